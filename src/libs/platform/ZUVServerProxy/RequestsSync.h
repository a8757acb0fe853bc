#pragma once

#include <ZUVServerProxy/RequestsBase.h>

// Requests that fetch users, clusters, configurations, members and snapshots.

//! Cluster information of a batch: SetParams(uint option, batch).
class GetBatchGroupInfoRequest : public ClusterBatchRequestBase {
    ZUV_REQUEST_DECL(GetBatchGroupInfoRequest)
};

//! The user's per-cluster configuration of a batch: SetParams(uint option, batch).
class GetBatchGroupUserCfgInfoRequest : public ClusterBatchRequestBase {
    ZUV_REQUEST_DECL(GetBatchGroupUserCfgInfoRequest)
};

//! Cluster information with the user's configuration, of a batch: SetParams(uint option, batch).
class GetBatchGroupInfoCfgRequest : public ClusterBatchRequestBase {
    ZUV_REQUEST_DECL(GetBatchGroupInfoCfgRequest)
};

//! The same for official clusters: SetParams(uint option, batch).
class GetBatchOfficalGroupUserCfgInfoRequest : public ClusterBatchRequestBase {
    ZUV_REQUEST_DECL(GetBatchOfficalGroupUserCfgInfoRequest)
};

//! Member lists of a batch of clusters, each with the member time tag held: SetParams(batch, uint option).
class GetBatchGroupMemberByTimeTagRequest : public IRequest {
    ZUV_REQUEST_DECL(GetBatchGroupMemberByTimeTagRequest)
public:
    bool SetParams(const std::vector<GroupMemberByTimeTag_s>& batch, uint option);

    const std::vector<GroupMemberByTimeTag_s>& batch() const { return m_batch; }
    uint option() const { return m_option; }

private:
    std::vector<GroupMemberByTimeTag_s> m_batch;
    uint m_option = 0;
};

//! Profile time tags of a batch of uids: SetParams(uids, uint option).
class GetBatchUserGeneralInfoTimeRequest : public UidBatchRequestBase {
    ZUV_REQUEST_DECL(GetBatchUserGeneralInfoTimeRequest)
};

//! Profiles of a batch of uids: SetParams(uids, uint option).
class GetBatchUserGeneralInfoRequest : public UidBatchRequestBase {
    ZUV_REQUEST_DECL(GetBatchUserGeneralInfoRequest)
};

//! Members of one cluster: all of them (scope 0, no uids) or the listed ones.
class GetGroupMemberListRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(GetGroupMemberListRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, uchar scope, const std::vector<quint64>& uids, bool option);

    uchar scope() const { return m_scope; }
    const std::vector<quint64>& uids() const { return m_uids; }
    bool option() const { return m_option; }

private:
    uchar m_scope = 0;
    std::vector<quint64> m_uids;
    bool m_option = false;
};

//! Members of one cluster changed since a member time tag (0: all).
class GetGroupMemberInfoByTimeTagRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(GetGroupMemberInfoByTimeTagRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, quint64 memberTimeTag);

    quint64 memberTimeTag() const { return m_memberTimeTag; }

private:
    quint64 m_memberTimeTag = 0;
};

//! Information of one cluster: SetParams(cluster id, cluster type).
class GetGroupInfoRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(GetGroupInfoRequest)
};

//! Snapshot of the official clusters: SetParams(snapshot time tag).
class GetGroupSnapshotNewRequest : public SnapshotRequestBase {
    ZUV_REQUEST_DECL(GetGroupSnapshotNewRequest)
};

//! Snapshot of every cluster changed since the snapshot time tag: SetParams(snapshot time tag).
class GetGroupSnapshotNew2Request : public SnapshotRequestBase {
    ZUV_REQUEST_DECL(GetGroupSnapshotNew2Request)
};

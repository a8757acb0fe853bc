#pragma once

#include <ZUVServerProxy/IRequest.h>

#include <string>
#include <vector>

// Shapes shared by several requests. Each concrete request derives from one of these and only adds its name;
// a subclass with more parameters hides the shape's SetParams() with its own.

//! A request about one cluster: SetParams(cluster id, cluster type). A zero cluster id is refused.
class ClusterRequestBase : public IRequest {
public:
    bool SetParams(quint64 clusterId, ushort clusterType);

    quint64 clusterId() const { return m_clusterId; }
    ushort clusterType() const { return m_clusterType; }

protected:
    bool checkCluster(quint64 clusterId) { return checkId(clusterId, "cluster id"); }
    void storeCluster(quint64 clusterId, ushort clusterType)
    {
        m_clusterId = clusterId;
        m_clusterType = clusterType;
    }

private:
    quint64 m_clusterId = 0;
    ushort m_clusterType = 0;
};

//! A cluster and one text (UTF-8); the text may be empty.
class ClusterTextRequestBase : public ClusterRequestBase {
public:
    bool SetParams(quint64 clusterId, ushort clusterType, const std::string& text);

    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

//! A cluster, an operation byte (1 set, 0 clear) and the mask of the flag it applies to.
class ClusterFlagRequestBase : public ClusterRequestBase {
public:
    bool SetParams(quint64 clusterId, ushort clusterType, uchar operation, uint mask);

    uchar operation() const { return m_operation; }
    uint mask() const { return m_mask; }

private:
    uchar m_operation = 0;
    uint m_mask = 0;
};

//! A batch of 1 to 255 clusters after a leading option word.
class ClusterBatchRequestBase : public IRequest {
public:
    bool SetParams(uint option, const std::vector<BatchGroupInfo_s>& batch);

    uint option() const { return m_option; }
    const std::vector<BatchGroupInfo_s>& batch() const { return m_batch; }

private:
    uint m_option = 0;
    std::vector<BatchGroupInfo_s> m_batch;
};

//! A batch of 1 to 255 uids and a trailing option word. Zero and repeated uids are passed on as given.
class UidBatchRequestBase : public IRequest {
public:
    bool SetParams(const std::vector<quint64>& uids, uint option);

    const std::vector<quint64>& uids() const { return m_uids; }
    uint option() const { return m_option; }

private:
    std::vector<quint64> m_uids;
    uint m_option = 0;
};

//! A request about one user: SetParams(uid). A zero uid is refused.
class UserRequestBase : public IRequest {
public:
    bool SetParams(quint64 uid);

    quint64 uid() const { return m_uid; }

private:
    quint64 m_uid = 0;
};

//! A cluster snapshot since a snapshot time tag (0: everything).
class SnapshotRequestBase : public IRequest {
public:
    bool SetParams(quint64 lastSnapTime);

    quint64 lastSnapTime() const { return m_lastSnapTime; }

private:
    quint64 m_lastSnapTime = 0;
};

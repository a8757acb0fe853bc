#include "RequestsSync.h"

ZUV_REQUEST_IMPL(GetBatchGroupInfoRequest)
ZUV_REQUEST_IMPL(GetBatchGroupUserCfgInfoRequest)
ZUV_REQUEST_IMPL(GetBatchGroupInfoCfgRequest)
ZUV_REQUEST_IMPL(GetBatchOfficalGroupUserCfgInfoRequest)
ZUV_REQUEST_IMPL(GetBatchGroupMemberByTimeTagRequest)
ZUV_REQUEST_IMPL(GetBatchUserGeneralInfoTimeRequest)
ZUV_REQUEST_IMPL(GetBatchUserGeneralInfoRequest)
ZUV_REQUEST_IMPL(GetGroupMemberListRequest)
ZUV_REQUEST_IMPL(GetGroupMemberInfoByTimeTagRequest)
ZUV_REQUEST_IMPL(GetGroupInfoRequest)
ZUV_REQUEST_IMPL(GetGroupSnapshotNewRequest)
ZUV_REQUEST_IMPL(GetGroupSnapshotNew2Request)

bool GetBatchGroupMemberByTimeTagRequest::SetParams(const std::vector<GroupMemberByTimeTag_s>& batch, uint option)
{
    if (!checkBatch(batch.size()))
        return false;
    m_batch = batch;
    m_option = option;
    return accept();
}

// The uid list is not capped: asking for the named members of one cluster is not a batch the engine splits.
bool GetGroupMemberListRequest::SetParams(
    quint64 clusterId, ushort clusterType, uchar scope, const std::vector<quint64>& uids, bool option)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_scope = scope;
    m_uids = uids;
    m_option = option;
    return accept();
}

bool GetGroupMemberInfoByTimeTagRequest::SetParams(quint64 clusterId, ushort clusterType, quint64 memberTimeTag)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_memberTimeTag = memberTimeTag;
    return accept();
}

#include "RequestsBase.h"

bool ClusterRequestBase::SetParams(quint64 clusterId, ushort clusterType)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    return accept();
}

bool ClusterTextRequestBase::SetParams(quint64 clusterId, ushort clusterType, const std::string& text)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_text = text;
    return accept();
}

bool ClusterFlagRequestBase::SetParams(quint64 clusterId, ushort clusterType, uchar operation, uint mask)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_operation = operation;
    m_mask = mask;
    return accept();
}

bool ClusterBatchRequestBase::SetParams(uint option, const std::vector<BatchGroupInfo_s>& batch)
{
    if (!checkBatch(batch.size()))
        return false;
    m_option = option;
    m_batch = batch;
    return accept();
}

bool UidBatchRequestBase::SetParams(const std::vector<quint64>& uids, uint option)
{
    if (!checkBatch(uids.size()))
        return false;
    m_uids = uids;
    m_option = option;
    return accept();
}

bool UserRequestBase::SetParams(quint64 uid)
{
    if (!checkId(uid, "uid"))
        return false;
    m_uid = uid;
    return accept();
}

bool SnapshotRequestBase::SetParams(quint64 lastSnapTime)
{
    m_lastSnapTime = lastSnapTime;
    return accept();
}

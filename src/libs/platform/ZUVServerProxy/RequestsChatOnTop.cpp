#include "RequestsChatOnTop.h"

ZUV_REQUEST_IMPL(SetChatOnTopRequest)
ZUV_REQUEST_IMPL(CloseChatOnTopRequest)
ZUV_REQUEST_IMPL(GetChatOnTopIDListRequest)

bool SetChatOnTopRequest::SetParams(quint64 clusterId, ushort clusterType, quint64 messageId, uchar operation,
    quint64 localUid, const std::string& text, uint dataLength, const char* data)
{
    if (!checkCluster(clusterId) || !checkId(messageId, "message id"))
        return false;
    if (!data && dataLength != 0)
        return refuse("data length given without data");
    storeCluster(clusterId, clusterType);
    m_messageId = messageId;
    m_operation = operation;
    m_localUid = localUid;
    m_text = text;
    // Copied now: the request outlives the caller's buffer once it is sent.
    m_data = data ? std::string(data, dataLength) : std::string();
    return accept();
}

bool CloseChatOnTopRequest::SetParams(quint64 clusterId, ushort clusterType, quint64 messageId)
{
    if (!checkCluster(clusterId) || !checkId(messageId, "message id"))
        return false;
    storeCluster(clusterId, clusterType);
    m_messageId = messageId;
    return accept();
}

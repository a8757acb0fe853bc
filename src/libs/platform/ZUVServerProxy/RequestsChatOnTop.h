#pragma once

#include <ZUVServerProxy/RequestsBase.h>

// Requests about messages pinned to the top of a cluster.

//! Pins (operation 1) or unpins (operation 0) a message.
//!
//! The trailing text, length and data pointer are passed through; the data is copied at SetParams(), so the
//! pointer need not outlive the call. A null pointer with a non-zero length, or a zero message id, is refused.
class SetChatOnTopRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(SetChatOnTopRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, quint64 messageId, uchar operation, quint64 localUid,
        const std::string& text, uint dataLength, const char* data);

    quint64 messageId() const { return m_messageId; }
    uchar operation() const { return m_operation; }
    quint64 localUid() const { return m_localUid; }
    const std::string& text() const { return m_text; }
    uint dataLength() const { return uint(m_data.size()); }
    //! A copy of the bytes handed in (empty for a null pointer).
    const std::string& data() const { return m_data; }

private:
    quint64 m_messageId = 0;
    uchar m_operation = 0;
    quint64 m_localUid = 0;
    std::string m_text;
    std::string m_data;
};

//! Closes the pinned bar of a message for the signed-in user only. A zero message id is refused.
class CloseChatOnTopRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(CloseChatOnTopRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, quint64 messageId);

    quint64 messageId() const { return m_messageId; }

private:
    quint64 m_messageId = 0;
};

//! The pinned and closed message lists of a cluster: SetParams(cluster id, cluster type).
class GetChatOnTopIDListRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(GetChatOnTopIDListRequest)
};

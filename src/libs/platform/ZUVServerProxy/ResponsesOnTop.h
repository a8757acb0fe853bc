#pragma once

// Answers and pushes about messages pinned to the top of a cluster.

#include "ResponsesCommon.h"

#include <QMetaType>

//! Answer to pinning (operation 1) or unpinning (operation 0); the source uid is who did it.
class SetChatOnTopResponse : public MessageProcessor,
                             public ServerAnswerParts::ClusterAddress,
                             public ServerAnswerParts::TargetMsgID {
public:
    quint8 GetOperation() const { return m_operation; }
    uint GetTimestamp() const { return m_timestamp; }
    void SetOperation(quint8 operation) { m_operation = operation; }
    void SetTimestamp(uint timestamp) { m_timestamp = timestamp; }

private:
    quint8 m_operation = 0;
    uint m_timestamp = 0;
};
Q_DECLARE_METATYPE(SetChatOnTopResponse)

//! Answer to closing the pinned bar for the user.
class CloseChatOnTopResponse : public MessageProcessor,
                               public ServerAnswerParts::ClusterAddress,
                               public ServerAnswerParts::TargetMsgID {
};
Q_DECLARE_METATYPE(CloseChatOnTopResponse)

//! Push: the pinned bar was closed for the user on another device.
class CloseChatOnTopInformResponse : public MessageProcessor,
                                     public ServerAnswerParts::ClusterAddress,
                                     public ServerAnswerParts::TargetMsgID {
};
Q_DECLARE_METATYPE(CloseChatOnTopInformResponse)

//! Answer to a request for a cluster's pinned and closed messages.
class GetChatOnTopIDListResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
public:
    const std::vector<MessageProcessor::OnTopMsgIDs_s>& GetMsgIDList() const { return m_msgIDList; }
    const std::vector<MessageProcessor::OnTopMsgIDs_s>& GetCloseMsgIDList() const { return m_closeMsgIDList; }
    void SetMsgIDList(std::vector<MessageProcessor::OnTopMsgIDs_s> list) { m_msgIDList = std::move(list); }
    void SetCloseMsgIDList(std::vector<MessageProcessor::OnTopMsgIDs_s> list) { m_closeMsgIDList = std::move(list); }

private:
    std::vector<MessageProcessor::OnTopMsgIDs_s> m_msgIDList;
    std::vector<MessageProcessor::OnTopMsgIDs_s> m_closeMsgIDList;
};
Q_DECLARE_METATYPE(GetChatOnTopIDListResponse)

//! Push: a cluster's pinned messages changed; carries the whole pinned and closed lists.
class ChatOnTopChangedInformResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
public:
    struct CancelMsgIDs_s {
        //! The cluster; the engine does not read it.
        quint64 clusterId{};
        quint64 msgID{};
    };

    const std::vector<MessageProcessor::OnTopMsgIDs_s>& GetMsgIDList() const { return m_msgIDList; }
    const std::vector<CancelMsgIDs_s>& GetCancelMsgIDList() const { return m_cancelMsgIDList; }
    void SetMsgIDList(std::vector<MessageProcessor::OnTopMsgIDs_s> list) { m_msgIDList = std::move(list); }
    void SetCancelMsgIDList(std::vector<CancelMsgIDs_s> list) { m_cancelMsgIDList = std::move(list); }

private:
    std::vector<MessageProcessor::OnTopMsgIDs_s> m_msgIDList;
    std::vector<CancelMsgIDs_s> m_cancelMsgIDList;
};
Q_DECLARE_METATYPE(ChatOnTopChangedInformResponse)

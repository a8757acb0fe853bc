#pragma once

#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZuvEngine {

//! Message types the engine writes; any 32-bit value is kept.
enum ChatMsgType : uint {
    ChatMsgTypeText = 0,
    ChatMsgTypeEvent = 7,
    ChatMsgTypeUndone = 101,
    ChatMsgTypeUnknown = 0xFFFFFFFFu, //!< no type decoded yet
};

//! Send states of a message.
enum MsgSentStatus : uint {
    MsgSentStatusSending = 0,
    MsgSentStatusSent = 1,
    MsgSentStatusFailed = 2,
};

//! A chat message, with the helpers that decode event messages and put member names into their text.
//!
//! Event text: every member an event speaks of appears as a span U+2068 '@' uid ':' name U+2069 (the two
//! invisible isolate marks keep right-to-left names apart). fillEventContent() rewrites the name inside the
//! span, so names can be filled in again when they change; eventDisplayText() gives the plain text.
class ZUVCOMMON_EXPORT ChatMsg {
public:
    //! Event kinds of deserializeEventData(); the 64-bit event value is the operator's uid.
    enum EventType : quint16 {
        EventMembersJoined = 1, //!< operator invited the members (or they joined, operator 0)
        EventMembersQuit = 2, //!< the members left
        EventMembersRemoved = 3, //!< operator removed the members
        EventOwnerChanged = 4, //!< operator handed the cluster to the (first) member
        EventClusterRenamed = 5, //!< operator renamed the cluster to the event's text
    };

    struct Data {
        ClusterID clusterID;
        quint64 msgID = 0;
        uint msgType = ChatMsgTypeUnknown;
        quint64 talkerUID = 0;
        uint msgTime = 0;
        QString content;
    };

    ChatMsg();
    explicit ChatMsg(const ClusterID& clusterID);
    ChatMsg(const ChatMsg& other);
    ChatMsg& operator=(const ChatMsg& other);
    ~ChatMsg();

    ZUV_GUARDED_FIELD(ClusterID, clusterID, setClusterID, clusterID)
    ZUV_GUARDED_FIELD(quint64, msgID, setMsgID, msgID)
    ZUV_GUARDED_FIELD(uint, msgType, setMsgType, msgType)
    ZUV_GUARDED_FIELD(quint64, talkerUID, setTalkerUID, talkerUID)
    ZUV_GUARDED_FIELD(uint, msgTime, setMsgTime, msgTime)
    ZUV_GUARDED_FIELD(QString, content, setContent, content)

    Data data() const;
    void setData(const Data& data);

    //! content with the name of every span of uid replaced by name; content without such a span is returned
    //! unchanged. Isolate marks inside name are dropped.
    static QString fillEventContent(quint64 uid, const QString& name, const QString& content);
    //! The same for every (uid, name) of names at once, in one pass over content: equal to applying the
    //! one-name form for each pair in turn.
    static QString fillEventContent(const std::map<quint64, QString>& names, const QString& content);

    //! Decodes an event payload (see serializeEventData()) into its text, with an empty name in every member
    //! span, and appends the uids the text speaks of (operator first, no duplicates) to uids. Never reads past
    //! len bytes; a truncated payload gives the text of what could be read.
    static QString deserializeEventData(
        quint16 eventType, quint64 eventValue, uint len, const void* data, std::vector<quint64>& uids);

    //! The payload deserializeEventData() reads: u32 count, that many u64 uids, then a string (u32 length
    //! and UTF-8 bytes), all big-endian.
    static std::string serializeEventData(const std::vector<quint64>& uids, const QString& text = QString());

    //! The text with each member span replaced by its name, or by "@uid" when the name is empty.
    static QString eventDisplayText(const QString& content);

private:
    mutable std::mutex m_mutex;
    Data m_d;
};

using ChatMsgPtr = std::shared_ptr<ChatMsg>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::ChatMsgPtr)

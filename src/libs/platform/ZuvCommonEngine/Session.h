#pragma once

#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <vector>

namespace ZuvEngine {

//! A note the last-message decoder leaves on a session (a shielded message, a pinned message).
struct SessionNote {
    bool isSet = false; //!< false until the decoder reported one
    quint64 msgID = 0;
    uint value = 0;
    QString text;

    friend bool operator==(const SessionNote& a, const SessionNote& b)
    {
        return a.isSet == b.isSet && a.msgID == b.msgID && a.value == b.value && a.text == b.text;
    }
    friend bool operator!=(const SessionNote& a, const SessionNote& b) { return !(a == b); }
};

//! One entry of the session list. Shared by pointer; every accessor is thread-safe.
//! A new session holds the message type ChatMsgTypeUnknown (all ones) until a type is decoded.
class ZUVCOMMON_EXPORT Session {
public:
    struct Data {
        ClusterID clusterID;
        quint64 talkerUID = 0;
        QString strTalker; //!< the talker's display text from the last message
        uint msgSentStatus = MsgSentStatusSending;
        quint64 msgID = 0;
        uint msgType = ChatMsgTypeUnknown;
        uint msgTime = 0;
        QString msgContent;
        bool msgIsUndone = false;
        uint unreadCount = 0;
        bool isMentionMe = false;
        quint64 lastMsgID = 0;
        quint64 topMsgID = 0; //!< first message not yet read
        quint64 svrIndex = 0; //!< the read cursor on the server
        bool isVisible = true;
        SessionNote shieldingNote;
        SessionNote shieldingSensitiveNote;
        SessionNote messageToTopNote;
    };

    Session();
    explicit Session(const ClusterID& clusterID);
    Session(const Session& other);
    Session& operator=(const Session& other);
    ~Session();

    ZUV_GUARDED_FIELD(ClusterID, clusterID, setClusterID, clusterID)
    ZUV_GUARDED_FIELD(quint64, talkerUID, setTalkerUID, talkerUID)
    ZUV_GUARDED_FIELD(QString, strTalker, setStrTalker, strTalker)
    ZUV_GUARDED_FIELD(uint, msgSentStatus, setMsgSentStatus, msgSentStatus)
    ZUV_GUARDED_FIELD(quint64, msgID, setMsgID, msgID)
    ZUV_GUARDED_FIELD(uint, msgType, setMsgType, msgType)
    ZUV_GUARDED_FIELD(uint, msgTime, setMsgTime, msgTime)
    ZUV_GUARDED_FIELD(QString, msgContent, setMsgContent, msgContent)
    ZUV_GUARDED_FIELD(bool, msgIsUndone, setMsgIsUndone, msgIsUndone)
    ZUV_GUARDED_FIELD(uint, unreadCount, setUnreadCount, unreadCount)
    ZUV_GUARDED_FIELD(bool, isMentionMe, setIsMentionMe, isMentionMe)
    ZUV_GUARDED_FIELD(quint64, lastMsgID, setLastMsgID, lastMsgID)
    ZUV_GUARDED_FIELD(quint64, topMsgID, setTopMsgID, topMsgID)
    ZUV_GUARDED_FIELD(quint64, svrIndex, setSvrIndex, svrIndex)
    ZUV_GUARDED_FIELD(bool, isVisible, setIsVisible, isVisible)

    //! The decoder's notes, kept as given (the latest of each kind).
    void shielding(quint64 msgID, uint value, const QString& text);
    void shieldingSensitive(quint64 msgID, uint value, const QString& text);
    void messageToTop(quint64 msgID, uint value, const QString& text);
    SessionNote shieldingNote() const;
    SessionNote shieldingSensitiveNote() const;
    SessionNote messageToTopNote() const;

    Data data() const;
    void setData(const Data& data);

private:
    mutable std::mutex m_mutex;
    Data m_d;
};

using SessionPtr = std::shared_ptr<Session>;
using Sessions = std::vector<SessionPtr>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::SessionPtr)

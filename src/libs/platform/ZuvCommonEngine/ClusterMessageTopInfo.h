#pragma once

#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/Global.h>

#include <QtCore/QMetaType>
#include <QtCore/QVector>

#include <memory>
#include <mutex>

namespace ZuvEngine {

//! A cluster's pinned messages and the ids of pinned messages whose bar the user closed. Thread-safe.
//!
//! The pinned list holds the newest pin first: insertTopMsgInfo() puts a record at index 0 (moving an earlier
//! record of the same message there), and getLastTopMsg() yields that record. setTopMsgInfoVec() keeps the
//! order it is given.
class ZUVCOMMON_EXPORT ClusterMessageTopInfo {
public:
    struct MessageTopInfo {
        quint64 msgId = 0;
        quint64 time = 0; //!< the server's timestamp of the pin
        quint64 operatorUid = 0; //!< who pinned it

        MessageTopInfo() = default;
        MessageTopInfo(quint64 msgId, quint64 time, quint64 operatorUid)
            : msgId(msgId)
            , time(time)
            , operatorUid(operatorUid)
        {
        }
        friend bool operator==(const MessageTopInfo& a, const MessageTopInfo& b)
        {
            return a.msgId == b.msgId && a.time == b.time && a.operatorUid == b.operatorUid;
        }
        friend bool operator!=(const MessageTopInfo& a, const MessageTopInfo& b) { return !(a == b); }
    };

    ClusterMessageTopInfo();
    explicit ClusterMessageTopInfo(const ClusterID& clusterId);
    ClusterMessageTopInfo(const ClusterMessageTopInfo& other);
    ClusterMessageTopInfo& operator=(const ClusterMessageTopInfo& other);
    ~ClusterMessageTopInfo();

    ClusterID getClusterId() const;
    void setClusterId(const ClusterID& clusterId);

    QVector<MessageTopInfo> getTopMsgInfoVec() const;
    void setTopMsgInfoVec(const QVector<MessageTopInfo>& infos);
    //! Pins msgId as the newest (index 0); an earlier record of msgId is replaced.
    void insertTopMsgInfo(quint64 msgId, quint64 time, quint64 operatorUid);
    //! Removes every pinned record of msgId; false when there was none. The closed list is not touched.
    bool removeTopMsgInfo(quint64 msgId);

    QVector<quint64> getCannelMsgInfoVec() const;
    void setCannelMsgInfoVec(const QVector<quint64>& msgIds);
    //! Appends msgId to the closed list unless it is there already.
    void insertCannelTopMsgInfo(quint64 msgId);

    //! The newest pinned message (index 0): true and its id, or false (msgId untouched) when none is pinned.
    bool getLastTopMsg(quint64& msgId) const;

private:
    mutable std::mutex m_mutex;
    ClusterID m_clusterId;
    QVector<MessageTopInfo> m_topMsgInfos;
    QVector<quint64> m_cannelMsgIds;
};

using ClusterMessageTopInfoPtr = std::shared_ptr<ClusterMessageTopInfo>;

} // namespace ZuvEngine

Q_DECLARE_TYPEINFO(ZuvEngine::ClusterMessageTopInfo::MessageTopInfo, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(ZuvEngine::ClusterMessageTopInfoPtr)

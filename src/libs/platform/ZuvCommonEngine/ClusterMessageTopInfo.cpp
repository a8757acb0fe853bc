/*
 * Keeps a cluster's pinned messages and its list of closed pin ids, each method working under one
 * mutex. Getters return copies, so a caller can walk a list without holding the lock and its edits
 * do not reach this object. The two lists are independent: pinning or unpinning a message leaves
 * the closed ids alone.
 */
#include "ClusterMessageTopInfo.h"

#include <algorithm>

namespace ZuvEngine {

ClusterMessageTopInfo::ClusterMessageTopInfo() = default;

ClusterMessageTopInfo::ClusterMessageTopInfo(const ClusterID& clusterId)
    : m_clusterId(clusterId)
{
}

ClusterMessageTopInfo::ClusterMessageTopInfo(const ClusterMessageTopInfo& other)
{
    std::lock_guard<std::mutex> locker(other.m_mutex);
    m_clusterId = other.m_clusterId;
    m_topMsgInfos = other.m_topMsgInfos;
    m_cannelMsgIds = other.m_cannelMsgIds;
}

ClusterMessageTopInfo& ClusterMessageTopInfo::operator=(const ClusterMessageTopInfo& other)
{
    if (this == &other)
        return *this;
    // The local copy is made under other's lock, which is released before this object's lock is
    // taken. Holding both at once could deadlock two threads that assign in opposite directions.
    const ClusterMessageTopInfo copy(other);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_clusterId = copy.m_clusterId;
    m_topMsgInfos = copy.m_topMsgInfos;
    m_cannelMsgIds = copy.m_cannelMsgIds;
    return *this;
}

ClusterMessageTopInfo::~ClusterMessageTopInfo() = default;

ClusterID ClusterMessageTopInfo::getClusterId() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_clusterId;
}

void ClusterMessageTopInfo::setClusterId(const ClusterID& clusterId)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_clusterId = clusterId;
}

QVector<ClusterMessageTopInfo::MessageTopInfo> ClusterMessageTopInfo::getTopMsgInfoVec() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_topMsgInfos;
}

void ClusterMessageTopInfo::setTopMsgInfoVec(const QVector<MessageTopInfo>& infos)
{
    QVector<MessageTopInfo> copy(infos);
    std::lock_guard<std::mutex> locker(m_mutex);
    // After the swap the previous list sits in copy, which is declared before the locker and so
    // destroyed after it: the old records are released once the mutex is free.
    m_topMsgInfos.swap(copy);
}

void ClusterMessageTopInfo::insertTopMsgInfo(quint64 msgId, quint64 time, quint64 operatorUid)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // The earlier record goes first, so a message is not listed twice. With ids 5, 7, 9 pinned,
    // inserting 7 leaves 5, 9 and then gives 7, 5, 9, with the new time and operator.
    m_topMsgInfos.erase(std::remove_if(m_topMsgInfos.begin(), m_topMsgInfos.end(),
                            [msgId](const MessageTopInfo& info) { return info.msgId == msgId; }),
        m_topMsgInfos.end());
    m_topMsgInfos.prepend(MessageTopInfo(msgId, time, operatorUid));
}

bool ClusterMessageTopInfo::removeTopMsgInfo(quint64 msgId)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const int before = m_topMsgInfos.size();
    m_topMsgInfos.erase(std::remove_if(m_topMsgInfos.begin(), m_topMsgInfos.end(),
                            [msgId](const MessageTopInfo& info) { return info.msgId == msgId; }),
        m_topMsgInfos.end());
    // A smaller size is the sign that at least one record matched.
    return m_topMsgInfos.size() != before;
}

QVector<quint64> ClusterMessageTopInfo::getCannelMsgInfoVec() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_cannelMsgIds;
}

void ClusterMessageTopInfo::setCannelMsgInfoVec(const QVector<quint64>& msgIds)
{
    QVector<quint64> copy(msgIds);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_cannelMsgIds.swap(copy);
}

void ClusterMessageTopInfo::insertCannelTopMsgInfo(quint64 msgId)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // An id already present keeps its position. The check covers this insert only;
    // setCannelMsgInfoVec() stores its list as given, duplicates included.
    if (!m_cannelMsgIds.contains(msgId))
        m_cannelMsgIds.append(msgId);
}

bool ClusterMessageTopInfo::getLastTopMsg(quint64& msgId) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_topMsgInfos.isEmpty())
        return false;
    msgId = m_topMsgInfos.constFirst().msgId;
    return true;
}

} // namespace ZuvEngine

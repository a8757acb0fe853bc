#include "ContactsDataStore.h"

#include "ContactsLogging.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <QDateTime>

namespace ZuvEngine {

namespace {
quint64 me()
{
    return CoreEngine::instance()->currentUid();
}

DataBaseEngine* database()
{
    return DataBaseEngine::instance();
}
}

ContactsDataStore::~ContactsDataStore()
{
    database()->flush();
}

void ContactsDataStore::reset()
{
    std::vector<UserInfoPtr> users;
    if (database()->loadAllUsers(users)) {
        QWriteLocker locker(&m_usersLock);
        for (const auto& user : users) {
            if (user)
                m_users[user->uid()] = user;
        }
    }

    std::vector<ClusterInfoPtr> clusters;
    if (database()->loadAllClusters(clusters)) {
        QWriteLocker locker(&m_clustersLock);
        for (const auto& cluster : clusters) {
            if (cluster) {
                m_clusters[cluster->id()] = cluster;
                indexOneToOneLocked(cluster);
            }
        }
    }
    qCInfo(lcStore) << "loaded" << users.size() << "users and" << clusters.size() << "clusters";
}

quint64 ContactsDataStore::getLastSnapTime()
{
    quint64 timeTag = 0;
    database()->getSnapshotTimeTag(timeTag);
    return timeTag;
}

void ContactsDataStore::setLastSnapTime(quint64 timeTag)
{
    database()->setSnapshotTimeTag(timeTag);
}

void ContactsDataStore::getClusters(std::vector<ClusterInfoPtr>& clusters)
{
    QReadLocker locker(&m_clustersLock);
    clusters.reserve(clusters.size() + m_clusters.size());
    for (const auto& entry : m_clusters)
        clusters.push_back(entry.second);
}

void ContactsDataStore::getUsers(std::vector<UserInfoPtr>& users)
{
    users.clear();
    QReadLocker locker(&m_usersLock);
    users.reserve(m_users.size());
    for (const auto& entry : m_users)
        users.push_back(entry.second);
}

std::vector<ClusterInfoPtr> ContactsDataStore::getMuteExpiringClusters()
{
    const quint64 uid = me();
    const qint64 now = CoreEngine::instance()->serverTime();
    const QDateTime current = CoreEngine::instance()->currentDateTime();

    std::vector<ClusterInfoPtr> expiring;
    QReadLocker locker(&m_clustersLock);
    for (const auto& entry : m_clusters) {
        const ClusterInfoPtr& cluster = entry.second;
        if (!cluster || entry.first.type() == 1 || !cluster->isValid(uid))
            continue;
        const ClusterMemberInfoPtr self = cluster->getMember(uid);
        if (!self || !self->isMute())
            continue;
        const quint32 allow = self->allowSpeakTime();
        if (qint64(allow) <= now) {
            expiring.push_back(cluster);
            continue;
        }
        const qint64 secondsLeft = current.secsTo(QDateTime::fromSecsSinceEpoch(allow));
        if (secondsLeft < 6)
            expiring.push_back(cluster);
    }
    return expiring;
}

UserInfoPtr ContactsDataStore::getUser(quint64 uid)
{
    QReadLocker locker(&m_usersLock);
    const auto it = m_users.find(uid);
    return it == m_users.end() ? UserInfoPtr() : it->second;
}

ClusterInfoPtr ContactsDataStore::findFriendCluster(quint64 uid)
{
    if (uid == me())
        return {};
    QReadLocker locker(&m_clustersLock);
    const std::vector<ClusterInfoPtr> candidates = oneToOneClustersOfLocked(uid);
    return candidates.empty() ? ClusterInfoPtr() : candidates.front();
}

ClusterInfoPtr ContactsDataStore::getCluster(const ClusterID& id)
{
    QReadLocker locker(&m_clustersLock);
    const auto it = m_clusters.find(id);
    return it == m_clusters.end() ? ClusterInfoPtr() : it->second;
}

bool ContactsDataStore::isFriend(quint64 uid)
{
    const quint64 self = me();
    QReadLocker locker(&m_clustersLock);
    for (const ClusterInfoPtr& cluster : oneToOneClustersOfLocked(uid)) {
        if (cluster->isFriendly() && cluster->isValid(self))
            return true;
    }
    return false;
}

void ContactsDataStore::indexOneToOneLocked(const ClusterInfoPtr& cluster)
{
    const ClusterID id = cluster->id();
    if (id.type() != 1)
        return;
    std::vector<quint64>& indexed = m_oneToOneMembers[id];
    for (quint64 uid : indexed) {
        auto it = m_oneToOneByMember.find(uid);
        if (it != m_oneToOneByMember.end()) {
            it->second.erase(id);
            if (it->second.empty())
                m_oneToOneByMember.erase(it);
        }
    }
    indexed.clear();
    for (const ClusterMemberInfoPtr& member : cluster->members()) {
        if (!member)
            continue;
        indexed.push_back(member->id());
        m_oneToOneByMember[member->id()].insert(id);
    }
}

std::vector<ClusterInfoPtr> ContactsDataStore::oneToOneClustersOfLocked(quint64 uid) const
{
    std::vector<ClusterInfoPtr> result;
    const auto candidates = m_oneToOneByMember.find(uid);
    if (candidates == m_oneToOneByMember.end())
        return result;
    for (const ClusterID& id : candidates->second) {
        const auto it = m_clusters.find(id);
        if (it != m_clusters.end() && it->second && it->second->hasMember(uid))
            result.push_back(it->second);
    }
    return result;
}

void ContactsDataStore::saveUsers(const std::vector<UserInfoPtr>& users)
{
    {
        QWriteLocker locker(&m_usersLock);
        for (const auto& user : users) {
            if (user)
                m_users[user->uid()] = user;
        }
    }
    database()->saveUsers(users);
}

void ContactsDataStore::saveClusters(std::vector<ClusterInfoPtr> clusters)
{
    {
        QWriteLocker locker(&m_clustersLock);
        for (const auto& cluster : clusters) {
            if (cluster) {
                m_clusters[cluster->id()] = cluster;
                indexOneToOneLocked(cluster);
            }
        }
    }
    database()->saveClusters(std::move(clusters));
}

void ContactsDataStore::saveMessageTopInfo(const std::shared_ptr<ClusterMessageTopInfo>& info)
{
    database()->saveMessageTopInfo(info);
}

void ContactsDataStore::getMessageTopInfos(std::vector<std::shared_ptr<ClusterMessageTopInfo>>& infos)
{
    database()->loadMessageTopInfos(infos);
}

void ContactsDataStore::saveSnapshotMessageRecords(const std::vector<SnapshotMsgRecord>& records)
{
    database()->saveSnapshotMessageRecords(records);
}

} // namespace ZuvEngine

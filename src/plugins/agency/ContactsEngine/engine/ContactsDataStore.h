#pragma once

#include <ZuvCommonEngine/Model.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <QReadWriteLock>

#include <map>
#include <set>
#include <memory>
#include <vector>

namespace ZuvEngine {

//! The signed-in user's users and clusters in memory, in front of the contacts database. Reads are answered
//! from memory; saves go to memory first and then to the database. Safe from any thread: the two locks
//! guard the maps only (the model objects guard their own fields). Nothing is ever removed.
class ContactsDataStore {
public:
    ContactsDataStore() = default;
    //! Writes every save still waiting in the database layer.
    ~ContactsDataStore();
    ContactsDataStore(const ContactsDataStore&) = delete;
    ContactsDataStore& operator=(const ContactsDataStore&) = delete;

    //! Loads users and clusters from the database into memory; entries already in memory stay.
    void reset();

    quint64 getLastSnapTime();
    void setLastSnapTime(quint64 timeTag);

    //! Appends every cluster in id order; the vector is not emptied first.
    void getClusters(std::vector<ClusterInfoPtr>& clusters);
    //! Replaces the vector's contents with every user in uid order.
    void getUsers(std::vector<UserInfoPtr>& users);
    //! Clusters whose mute on the signed-in user ends now or within 6 seconds.
    std::vector<ClusterInfoPtr> getMuteExpiringClusters();

    UserInfoPtr getUser(quint64 uid);
    //! The first one-to-one cluster holding a member record for uid; null for the signed-in user.
    ClusterInfoPtr findFriendCluster(quint64 uid);
    ClusterInfoPtr getCluster(const ClusterID& id);
    bool isFriend(quint64 uid);

    void saveUsers(const std::vector<UserInfoPtr>& users);
    void saveClusters(std::vector<ClusterInfoPtr> clusters);

    void saveMessageTopInfo(const std::shared_ptr<ClusterMessageTopInfo>& info);
    void getMessageTopInfos(std::vector<std::shared_ptr<ClusterMessageTopInfo>>& infos);
    void saveSnapshotMessageRecords(const std::vector<SnapshotMsgRecord>& records);

    //! Kept for the facade; full-text tables are not maintained here.
    void syncFtsTables() { }

private:
    //! Keeps the one-to-one index in step with one stored cluster. Clusters write lock held.
    void indexOneToOneLocked(const ClusterInfoPtr& cluster);
    //! The one-to-one clusters holding a record for uid, in id order, that still do.
    std::vector<ClusterInfoPtr> oneToOneClustersOfLocked(quint64 uid) const;

    QReadWriteLock m_usersLock;
    std::map<quint64, UserInfoPtr> m_users;
    QReadWriteLock m_clustersLock;
    std::map<ClusterID, ClusterInfoPtr> m_clusters;
    // One-to-one clusters by member uid, so friend lookups need not walk every cluster. Built from what was
    // saved; a candidate is checked against its cluster's current members before it is used.
    std::map<quint64, std::set<ClusterID>> m_oneToOneByMember;
    std::map<ClusterID, std::vector<quint64>> m_oneToOneMembers;
};

} // namespace ZuvEngine

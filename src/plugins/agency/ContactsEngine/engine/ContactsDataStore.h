#pragma once

#include <ZuvCommonEngine/Model.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <memory>
#include <mutex>
#include <vector>

namespace ZuvEngine {

//! The signed-in user's users and clusters in memory, in front of the contacts database. Reads are answered
//! from memory; saves go to memory first and then to the database. Safe from any thread: readers take no lock
//! and write nothing shared (they never wait for a save), a save is seen by every lookup that starts after it
//! returns, and a lookup sees a stored pointer either before or after its replacement. Writers of users and of
//! clusters each take a mutex of their own. The model objects guard their own fields. Nothing is ever removed.
class ContactsDataStore {
public:
    ContactsDataStore();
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
    //! Appends to missing each of uids that has no stored user, in order: one read section, no user copied.
    void appendMissingUsers(const std::vector<quint64>& uids, std::vector<quint64>& missing);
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
    struct Tables;

    //! Puts users or clusters in memory, one publication per entry; what they replace is freed once no reader
    //! can still hold it.
    void storeUsers(const std::vector<UserInfoPtr>& users);
    void storeClusters(const std::vector<ClusterInfoPtr>& clusters);

    // Users, clusters and the one-to-one clusters by member uid (ContactsDataStore.cpp). Each writer mutex
    // serialises the writers of its tables; readers go without.
    std::mutex m_usersWriter;
    std::mutex m_clustersWriter;
    std::unique_ptr<Tables> m_tables;
};

} // namespace ZuvEngine

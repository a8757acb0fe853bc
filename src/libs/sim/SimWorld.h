#pragma once

#include <ZUVServerProxy/MessageProcessor.h>
#include <ZuvCommonEngine/ClusterID.h>

#include <QString>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

//! The size and make-up of a generated account. The same description (seed included) always gives the same world.
struct SimAccountSpec {
    quint64 seed = 1;
    //! Clusters besides the assistant, which every account has.
    int clusters = 200;
    //! Users, the signed-in user included.
    int users = 2000;
    //! Average members of a class or group chat (each gets between half and one and a half times this).
    int membersPerCluster = 20;
    //! Shares of the cluster types; they need not add up to 1. Rounding leftovers go to the group chats.
    double classShare = 0.3;
    double groupShare = 0.4;
    double oneToOneShare = 0.25;
    double officialShare = 0.05;

    quint64 signedInUid = 10001;
    //! Uid of the first other user; the others follow one by one.
    quint64 firstUid = 200001;
    //! Id of the first generated cluster; the others follow one by one.
    quint64 firstClusterId = 5000001;
    //! The time tag counter starts after this.
    quint64 firstTimeTag = 1000000;
    //! Epoch seconds the generated message times and mutes are counted from.
    uint baseTime = 1700000000;
    //! Where the avatar pictures of the account are served; a local HTTP server, never a remote host.
    std::string avatarBase = "http://127.0.0.1:9";
};

//! A user of the world.
struct SimUser {
    quint64 uid = 0;
    //! The profile, with its time tag.
    MessageProcessor::GeneralInfo_s profile;
    quint64 privacyFlags = 0;
};

//! The last message of a cluster, as its snapshot entry shows it.
struct SimLastMessage {
    quint64 msgID = 0;
    quint64 lastMsgID = 0;
    quint64 talkerUID = 0;
    uint command = 0;
    //! The last-message binary of command.
    std::string data;
    uint msgTime = 0;
    uint unreadCount = 0;
    quint64 mentionMe = 0;
};

//! Time tags of the last change of each part of a cluster, so a snapshot can carry only what changed.
struct SimChangeStamps {
    quint64 info = 0;
    quint64 config = 0;
    quint64 message = 0;
    quint64 ownMember = 0;
    quint64 memberList = 0;
    quint64 pinned = 0;
    quint64 task = 0;
};

//! A cluster of the world, with the signed-in user's configuration of it.
struct SimCluster {
    MessageProcessor::ClusterInfo_s info;
    //! Every member record in the cluster's order; a member who left keeps a record with status 255.
    std::vector<MessageProcessor::ClusterMemberInfo_s> members;
    bool hasConfig = false;
    MessageProcessor::ClusterUserConfig_s config;
    bool hasMessage = false;
    SimLastMessage lastMessage;
    std::vector<MessageProcessor::OnTopMsgIDs_s> pinned;
    //! Pinned messages whose bar the signed-in user closed.
    std::vector<quint64> closedPins;
    quint64 taskTimeTag = 0;
    uint taskVersion = 0;
    std::string taskSnapshot;
    SimChangeStamps changed;

    ZuvEngine::ClusterID id() const { return ZuvEngine::ClusterID(info.id, info.type); }
    //! The record of uid, whatever its status, or nullptr.
    const MessageProcessor::ClusterMemberInfo_s* member(quint64 uid) const;
    MessageProcessor::ClusterMemberInfo_s* member(quint64 uid);
    //! uid has a record whose status is not 255.
    bool isMember(quint64 uid) const;
    //! The records whose status is not 255, in the cluster's order.
    std::vector<MessageProcessor::ClusterMemberInfo_s> validMembers() const;
    //! The newest member record's time tag (0 without members).
    quint64 memberTimeTag() const;
};

//! One entry of a snapshot, and whether it belongs to the top entries (the cluster is kept on top).
struct SimSnapEntry {
    MessageProcessor::ClusterSnapDataNew data;
    bool top = false;
};

//! Bits of a snapshot entry's snapFlags.
enum SimSnapFlag : quint16 {
    SnapInformation = 0x0001,
    SnapConfiguration = 0x0002,
    SnapMessage = 0x0004,
    SnapOwnMember = 0x0008,
    SnapTask = 0x0010,
    SnapPinned = 0x2000,
    SnapMemberList = 0x4000,
    SnapHidden = 0x8000,
};

//! Users, clusters, members, the signed-in user's configurations, last messages and pinned messages, with one
//! time tag counter that only grows. A plain value: not thread-safe (SimServer guards it with its lock).
class SimWorld {
public:
    explicit SimWorld(quint64 signedInUid = 10001);
    // A copy gets its own user index (the index points into the user map).
    SimWorld(const SimWorld& other);
    SimWorld& operator=(const SimWorld& other);
    SimWorld(SimWorld&&) = default;
    SimWorld& operator=(SimWorld&&) = default;

    //! A generated account; deterministic for a shape.
    static SimWorld generate(const SimAccountSpec& shape);

    quint64 signedInUid() const { return m_signedInUid; }

    //! The newest time tag handed out so far.
    quint64 timeTag() const { return m_tick; }
    //! A new time tag, greater than every earlier one.
    quint64 nextTimeTag() { return ++m_tick; }

    const std::map<quint64, SimUser>& users() const { return m_users; }
    const SimUser* user(quint64 uid) const;
    SimUser* user(quint64 uid);
    //! Adds or replaces a user (the caller sets the profile's time tag).
    void putUser(SimUser user);

    const std::map<ZuvEngine::ClusterID, SimCluster>& clusters() const { return m_clusters; }
    const SimCluster* cluster(const ZuvEngine::ClusterID& id) const;
    SimCluster* cluster(const ZuvEngine::ClusterID& id);
    //! The one-to-one cluster of the signed-in user with partner, or nullptr.
    SimCluster* oneToOneWith(quint64 partner);

    const std::set<quint64>& friends() const { return m_friends; }
    void addFriend(quint64 uid) { m_friends.insert(uid); }
    void removeFriend(quint64 uid) { m_friends.erase(uid); }

    //! Clusters in which the signed-in user is a valid member, in id order.
    std::vector<ZuvEngine::ClusterID> memberClusters() const;

    // Changes. Each gives the changed part a new time tag.

    //! A new cluster with no members; the caller adds them with join().
    SimCluster& createCluster(ZuvEngine::ClusterType type, const std::string& name, quint64 ownerUid);
    //! Adds uid (or brings back a member who left). nullptr when uid is no user or already a valid member.
    //! The signed-in user joining gets a configuration if the cluster has none.
    MessageProcessor::ClusterMemberInfo_s* join(
        SimCluster& cluster, quint64 uid, quint8 identity, quint8 lessonIdentity = 0);
    //! Marks uid as gone (status 255). nullptr when uid is not a valid member.
    MessageProcessor::ClusterMemberInfo_s* leave(SimCluster& cluster, quint64 uid);
    void touchInfo(SimCluster& cluster);
    void touchConfig(SimCluster& cluster);
    void touchMember(SimCluster& cluster, MessageProcessor::ClusterMemberInfo_s& member);
    void touchPinned(SimCluster& cluster);
    void touchTask(SimCluster& cluster);
    //! A new last message from talker; it counts as unread unless the signed-in user wrote it.
    void postMessage(SimCluster& cluster, quint64 talkerUid, uint command, std::string binary, uint msgTime);
    //! A new event message (ZuvEngine::ChatMsg::EventType) about uids, done by operatorUid.
    void postEvent(SimCluster& cluster, quint64 operatorUid, quint16 eventType, const std::vector<quint64>& uids,
        const QString& text, uint msgTime);

    //! Snapshot entries for the sync (every cluster of the user but the assistant) or for the official snapshot
    //! (the assistant and the official clusters), of the clusters that changed after the time tag since (0:
    //! all current memberships). Top entries first, each group in id order.
    enum class SnapshotScope { Sync, Official };
    std::vector<SimSnapEntry> snapshot(quint64 since, SnapshotScope scope) const;

private:
    quint64 m_signedInUid;
    quint64 m_tick = 0;
    quint64 m_nextClusterId = 1;
    //! In uid order for whoever lists them; looked up through m_userIndex, as a sync asks for every user.
    std::map<quint64, SimUser> m_users;
    std::unordered_map<quint64, SimUser*> m_userIndex;
    std::map<ZuvEngine::ClusterID, SimCluster> m_clusters;
    std::set<quint64> m_friends;
};

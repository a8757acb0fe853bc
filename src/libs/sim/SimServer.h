#pragma once

#include <sim/SimWorld.h>

#include <ZUVServerProxy/ServerTransport.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

//! Result and response codes the simulated server answers with. The two the engine knows keep their values;
//! the others are this server's own.
namespace SimCode {
constexpr uint BadParameter = 0x3010001;
constexpr uint NotFound = 0x3010002;
constexpr uint NotMember = 0x3010003;
constexpr uint AlreadyMember = 0x3010004;
//! The one-to-one cluster exists already (the answer still names it).
constexpr uint SingleChatExists = 0x303000c;
//! The member to mute is not in the cluster: the client's member list is out of date.
constexpr uint MembersOutdated = 0x3060015;
//! A mute that has not run out cannot be lifted.
constexpr uint StillMuted = 0x3060016;
} // namespace SimCode

//! The seeded misbehaviours of SimServer::arm(). Each is off until armed, decides at each of its chances with a
//! random source of its own (seeded from the server's seed and the switch), so a run can be replayed, and counts
//! how often it fired.
enum class SimSwitch {
    // Snapshot fragments (both snapshots, or the class armed).
    FragmentsShuffled, //!< a snapshot's fragments come in a random order
    FragmentsLastFirst, //!< the last fragment comes first
    FragmentDropped, //!< one fragment of a snapshot never comes
    FragmentRepeated, //!< one fragment comes twice
    FragmentSizesVary, //!< fragments of a snapshot have random sizes (1 to twice the fragment size)
    FragmentCountZero, //!< every fragment of a snapshot gives the count 0
    FragmentIndexPastCount, //!< one fragment gives an index equal to the count
    SnapshotsInterleaved, //!< fragments are spread out in time, so the two snapshots' fragments interleave
    OlderSnapshotForm, //!< the sync's snapshot comes in the older form (responseGroupSnapshotNewGet)
    // Whole answers.
    AnswerLost, //!< the answer (every fragment of it) never comes
    AnswerTwice, //!< the answer comes twice
    PushTwice, //!< a push comes twice
    Jitter, //!< each answer waits a random 0 to ms more, so answers of different requests overtake each other
    KthAnswerFailed, //!< only the k-th answer of the class since arming carries code and nothing else
    CodeWithData, //!< the answer carries code and still its data
    // Entries of batched answers.
    EntryLeftOut, //!< an entry is left out
    EntriesMerged, //!< entries about one id asked for twice come as one
    EntriesReordered, //!< the entries come in a random order
    EntryAdded, //!< an entry about an id nobody asked for (a real one of the world) is added
    StaleRecord, //!< a cluster-information, configuration or user record with an older time tag and other content
    MembersShuffled, //!< member lists come in any order, not oldest first
    // Races.
    PushesDuringSync, //!< while answering a sync request, someone changes the world; its push overtakes the answer
    PushBeforeAnswer, //!< the push an action brings comes before the action's answer
    // The fixed switches of the setters below, counted the same way.
    Refused, //!< setResponseCode
    EntryFailed, //!< setEntryFailure
    DuplicateEntries, //!< setDuplicateEntries
    SpoiltBinary, //!< setBinaryFault
    SlowAnswer, //!< setSlowAnswer
};
constexpr int SimSwitchCount = int(SimSwitch::SlowAnswer) + 1;

//! How an armed switch behaves.
struct SimSwitchOptions {
    //! The request class it applies to (e.g. "GetBatchGroupInfoRequest"); "" for every class it can apply to.
    std::string requestClass;
    //! Chance at each opportunity (an answer, a snapshot, an entry, a member list).
    double chance = 1.0;
    //! Fires at most this often (-1: no limit).
    int times = -1;
    //! KthAnswerFailed: which answer (from 1).
    int k = 1;
    //! KthAnswerFailed and CodeWithData: the code the answer carries.
    uint code = 0x3010001;
    //! Jitter: the largest extra delay; PushesDuringSync: none.
    int ms = 50;
};

//! How the last-message binaries of snapshot entries are spoilt.
enum class SimBinaryFault {
    None,
    Truncated, //!< cut to half their length
    Garbage, //!< replaced by random bytes
};

//! A simulated messaging server: a ServerTransport that keeps a world and answers every request the engine
//! sends, as the server would, from a thread of its own, by emitting the answer's signal on
//! ServerProxySignals::instance() with the request's sequence. Actions change the world and bring their answers
//! and the pushes a member receives; snapshots come in fragments and carry only what changed after the
//! snapshot time tag asked with.
//!
//! Thread-safe: deliver() and every other function may be called from any thread. deliver() only queues; the
//! server's thread answers in arrival order, each answer no earlier than the latency after it was handled.
//! No lock of the server is held while a signal is emitted.
//!
//! Member lists are delivered in time-tag order (oldest record first), so the last record of a list carries
//! the cluster's newest member time tag.
class SimServer : public ServerTransport {
public:
    //! A server with a generated account.
    explicit SimServer(const SimAccountSpec& shape);
    //! A server with the given world.
    explicit SimServer(SimWorld world);
    //! Stops the server's thread; answers not yet emitted are dropped.
    ~SimServer() override;
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    //! Creates a server with a generated account and installs it as the proxy's transport.
    static std::shared_ptr<SimServer> install(const SimAccountSpec& shape);

    void deliver(std::shared_ptr<const IRequest> request) override;

    // --- Settings ---------------------------------------------------------------------------------------

    //! Delay of every answer and push, in milliseconds (0, the default: as soon as handled).
    void setLatency(int ms);
    int latency() const;
    //! Entries per snapshot fragment (at least 1; default 200).
    void setFragmentSize(int entries);
    int fragmentSize() const;
    //! CPU time the server's own thread has used so far, in seconds; benchmarks report it beside the engine's.
    double threadCpuSeconds() const;

    // --- Reading the world ------------------------------------------------------------------------------

    quint64 signedInUid() const;
    //! The newest time tag of the world; a snapshot answered now carries it as its next snapshot time tag.
    quint64 currentTimeTag() const;
    std::vector<SimUser> users() const;
    std::optional<SimUser> user(quint64 uid) const;
    std::vector<SimCluster> clusters() const;
    std::optional<SimCluster> cluster(const ZuvEngine::ClusterID& id) const;
    //! Clusters in which the signed-in user is a valid member.
    std::vector<ZuvEngine::ClusterID> memberClusters() const;
    //! Runs reader on the world under the server's lock, for large comparisons without copies. reader must not
    //! call back into the server.
    void readWorld(const std::function<void(const SimWorld&)>& reader) const;

    // --- Changes made by others (each emits the pushes the signed-in user receives) ----------------------
    // byUid 0 means the cluster's owner (or another valid member when the owner is the signed-in user). Each
    // returns false, and changes nothing, when the cluster, user or member does not exist.

    //! GroupInfoChangedInform (and a rename event as the last message).
    bool renameCluster(const ZuvEngine::ClusterID& id, const std::string& name, quint64 byUid = 0);
    //! Any change of the information (id and type stay); GroupInfoChangedInform.
    bool changeClusterInfo(
        const ZuvEngine::ClusterID& id, const std::function<void(MessageProcessor::ClusterInfo_s&)>& edit);
    //! GroupStatusChangedInform.
    bool setClusterStatus(const ZuvEngine::ClusterID& id, quint8 status);
    //! GroupOwnerTransferInform.
    bool transferOwner(const ZuvEngine::ClusterID& id, quint64 newOwnerUid);
    //! A member joins (or is invited by byUid): AddGroupMemberInformToAll; the signed-in user joining gets
    //! GroupInvitedInform instead.
    bool addMember(const ZuvEngine::ClusterID& id, quint64 uid, quint8 identity = 0, quint64 byUid = 0);
    //! A member leaves (byUid == uid) or is removed: DeleteGroupMemberInformToAll; the signed-in user removed
    //! gets DeleteGroupMemberInform instead.
    bool removeMember(const ZuvEngine::ClusterID& id, quint64 uid, quint64 byUid = 0);
    //! A member is muted for seconds (0: unmuted): ModifyMemberGroupCardInform with the member's record.
    bool muteMember(const ZuvEngine::ClusterID& id, quint64 uid, uint seconds);
    //! A member changes its card name: ModifyMemberGroupCardInform.
    bool changeMemberCard(const ZuvEngine::ClusterID& id, quint64 uid, const std::string& nickname);
    //! A user changes the profile (the time tag grows): UserGeneralInfoSyncInform.
    bool changeUser(quint64 uid, const std::function<void(MessageProcessor::GeneralInfo_s&)>& edit);
    //! The signed-in user changes its configuration on another device: GroupUserCfgChangedInform.
    bool changeConfigElsewhere(
        const ZuvEngine::ClusterID& id, const std::function<void(MessageProcessor::ClusterUserConfig_s&)>& edit);
    //! A new text message from talkerUid; no push (the next snapshot carries it).
    bool postMessage(const ZuvEngine::ClusterID& id, quint64 talkerUid, const QString& text);
    //! How a user's change reaches the signed-in user.
    enum class UserPush {
        GeneralInfo, //!< UserGeneralInfoSyncInform with the profile
        NameChanged, //!< NameChangedInform with the nickname and telephone
        InfoChanged, //!< InfoChangedInform (type 0); the client asks for the profile
        AvatarChanged, //!< UserAvatarURLSyncInform with the avatar text
        Rerequest, //!< the server asks the client to fetch the user again
    };
    //! A user changes the profile (the time tag grows), told by the push of the kind.
    bool changeUser(quint64 uid, const std::function<void(MessageProcessor::GeneralInfo_s&)>& edit, UserPush kind);
    //! The signed-in user closes a pinned message's bar on another device: CloseChatOnTopInform.
    bool closePinnedElsewhere(const ZuvEngine::ClusterID& id, quint64 msgId);
    //! uid confirms the signed-in user's friend request: ContactAddConfirmInform.
    bool confirmContact(quint64 uid);
    //! byUid pins or unpins a message: ChatOnTopChangedInform with the whole lists.
    bool pinMessage(const ZuvEngine::ClusterID& id, quint64 msgId, bool pin, quint64 byUid = 0);
    //! GroupMemberTaskSnapshotChangedInform.
    bool changeTaskSnapshot(const ZuvEngine::ClusterID& id, const std::string& snapshot);
    //! byUid makes a cluster with the signed-in user and members in it: GroupInvitedInform. Returns its id
    //! (a null id when byUid is no user).
    ZuvEngine::ClusterID inviteSignedInUser(
        ZuvEngine::ClusterType type, const std::string& name, const std::vector<quint64>& members, quint64 byUid);

    // --- Misbehaviour, for tests ------------------------------------------------------------------------

    //! Answers to requests of the class (e.g. "GetBatchGroupInfoRequest") carry code and nothing else, the
    //! next times answers (-1: until cleared; code 0 clears). A refused action changes nothing.
    void setResponseCode(const std::string& requestClass, uint code, int times = -1);
    //! In batched answers to requestClass ("" for every class), the entry about id (cluster id or uid) fails
    //! with result and carries no record. result 0 clears.
    void setEntryFailure(const std::string& requestClass, quint64 id, uint result);
    //! Batched answers and snapshot fragments carry their first entry twice (once more at the end).
    void setDuplicateEntries(bool on);
    //! Every every-th snapshot entry with a message (by its position in the snapshot, from 0) has its binary
    //! spoilt.
    void setBinaryFault(SimBinaryFault fault, uint every = 1);
    //! Answers to requestClass wait ms more than the latency (0 clears); later answers may overtake them.
    void setSlowAnswer(const std::string& requestClass, int ms);
    //! Clears every misbehaviour switch (not the latency, the fragment size, the seed or the counters).
    void clearFaults();

    //! Seed of the switches' random sources; takes effect for switches armed afterwards.
    void setSeed(quint64 seed);
    //! Arms (or re-arms, with a fresh random source) one switch.
    void arm(SimSwitch which, SimSwitchOptions options = {});
    void disarm(SimSwitch which);
    //! How often the switch fired since the server started.
    size_t fired(SimSwitch which) const;
    //! The switch's name, as tests print it ("FragmentDropped").
    static const char* switchName(SimSwitch which);
    //! Requests refused as malformed (a batch of more than 255 or no ids, a wrong fixed parameter): each is
    //! logged as a warning and answered with SimCode::BadParameter. A correct client makes none.
    size_t refusedRequests() const;

    // --- Progress ---------------------------------------------------------------------------------------

    //! Waits until every request delivered so far is handled and every answer and push is emitted. False when
    //! the deadline passes first.
    bool waitIdle(std::chrono::milliseconds deadline) const;
    //! Requests handled so far, of one class or of all.
    size_t handledCount(const std::string& requestClass) const;
    size_t handledCount() const;

    //! The server's state; opaque outside the library.
    struct Private;

private:
    std::unique_ptr<Private> d;
};

#pragma once

#include "ContactsEngine.h"
#include "OutstandingRequests.h"
#include "UidSet.h"

#include <ZUVServerProxy/Responses.h>
#include <ZuvUtils/DelayTaskTool.h>
#include <ZuvUtils/TaskPool.h>

#include <QMap>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QTimer;
class ServerProxySignals;

namespace ZuvEngine {

class ContactsDataStore;

//! The one object behind the facade. Lives on the engine thread: every server answer runs there, queued.
//! Interface functions run on the caller's thread. Member functions are spread over one source file per
//! concern (ContactsEngineImpl<Concern>.cpp).
class ContactsEngineImpl : public ContactsEngine {
    Q_OBJECT
public:
    //! Progress bits of one sync: the cluster stage is complete at 31, the whole sync at 63.
    enum SyncFlag : uint {
        SyncClusterSnapshot = 1,
        SyncClusterInfo = 2,
        SyncClusterUserConfig = 4,
        SyncClusterInfoConfig = 8,
        SyncClusterMembers = 16,
        SyncUsersDone = 32,
        SyncUsersRunning = 64,
        SyncClusterStage = 31,
        SyncAll = 63,
    };

    explicit ContactsEngineImpl(QObject* parent = nullptr);
    ~ContactsEngineImpl() override;

    //! The data store; owned by the engine. For tools and tests that inspect state.
    ContactsDataStore* dataStore() const { return m_dataStore; }
    //! Current sync flag word, read under the sync lock.
    uint syncFlags() const;
    //! Sets the flag word directly; for tests that start from a given sync state.
    void setSyncFlagsForTest(uint flags);
    //! From now on answers and pushes are held until init() has loaded the store, then applied in order.
    //! ContactsEngine::instance() calls it before the engine moves to its thread.
    void holdAnswersUntilInit();
    //! Most answers and pushes held before init(); past it they are dropped and the next sync is a full one.
    static constexpr size_t MaxHeldAnswers = 10000;
    //! Answers held so far, waiting for init(). Engine thread.
    size_t heldAnswerCountForTest() const { return m_heldAnswers.size(); }
    //! How long any answer the sync waits for may take (30 s): a snapshot from its request to its first fragment
    //! and from there to its last, a batched request of the cluster stage, a user batch of the user stage. An
    //! answer still missing then counts as failed, so the stage goes on.
    void setAnswerTimeoutForTest(int ms);

public Q_SLOTS:
    // Start-up
    void init() override;
    void request() override;
    qulonglong getSnapshotTimeTag() override;
    bool isSyncAllComplete(ZuvEngine::ClusterID id) override;
    // Lookups
    bool curUserIsTeacherInClass(ZuvEngine::ClusterID id) override;
    bool hasTeacherInCluster(qulonglong teacherUid, ZuvEngine::ClusterID id) override;
    bool isAccountCancellation(ZuvEngine::ClusterID id) override;
    bool isAccountCancellation(qulonglong uid) override;
    // Display names
    void getFakeUserName(ZuvEngine::ClusterID id) override;
    bool hasFakeName(ZuvEngine::ClusterID id) override;
    QString makeClusterFakeName(ZuvEngine::ClusterID id, QFontMetrics fm, int width) override;
    QString getTargetAlias(bool& isAccountCancellation, qulonglong uid, bool bEmptyACDesc = false) override;
    QString getTargetAlias(qulonglong uid, bool bEmptyACDesc = false) override;
    QString getClusterAlias(bool& isAccountCancellation, ZuvEngine::ClusterID id, bool bEmptyACDesc = false) override;
    QString getClusterAlias(ZuvEngine::ClusterID id, bool bEmptyACDesc = false) override;
    std::map<quint64, QString> getClusterMembersNickname(ZuvEngine::ClusterID id, std::vector<quint64> members,
                                                         std::function<void(std::map<quint64, QString>)> func,
                                                         bool bForce = false, bool bOnlyUserInfo = false,
                                                         bool bEmptyACDesc = false, bool bDisplayNameWhenCancel = false,
                                                         bool bRequestBeforeSynced = false) override;
    std::map<quint64, QString> getClusterMembersNickname(qulonglong courseId, qulonglong classId,
                                                         std::vector<quint64> members) override;
    QString getClassNickName(bool tempClass, qulonglong courseId, qulonglong classId, qulonglong userId,
                             bool bOnlyUserInfo = false, bool bOnlyCourseDB = false) override;
    // Lookups
    void registerTempClassroom(qulonglong courseId, qulonglong classId, ZuvEngine::ClusterID id) override;
    ZuvEngine::ClusterID findClusterIDByTempClass(qulonglong courseId, qulonglong classId) override;
    ZuvEngine::UserInfoPtr findUserInfoByDB(qulonglong id) override;
    ZuvEngine::UserInfoPtr findUserInfo(qulonglong id, bool bForceRequest = false) override;
    std::vector<ZuvEngine::UserInfoPtr> findUserInfos(std::vector<quint64> ids, bool bForceRequest = false) override;
    ZuvEngine::UserInfoPtr findTargetUserInfo(ZuvEngine::ClusterID id) override;
    ZuvEngine::ClusterInfoPtr findTargetClusterInfo(qulonglong id) override;
    ZuvEngine::ClusterInfoPtr findClusterInfo(ZuvEngine::ClusterID id, bool bForceRequest = false) override;
    ZuvEngine::ClusterInfoPtr findClusterInfoNew(ZuvEngine::ClusterID id, bool bForceRequest = false) override;
    ZuvEngine::ClusterInfoPtr findClusterInfoByDB(ZuvEngine::ClusterID id) override;
    void getAllClusterInfo(std::vector<ZuvEngine::ClusterInfoPtr>& vecCluterInfos) override;
    bool isFriend(qulonglong id) override;
    // Actions
    void addFriend(qulonglong id, QString msg) override;
    void delFriend(ZuvEngine::ClusterID id, qulonglong targetUID) override;
    void createCluser(ZuvEngine::ClusterInfo::AuthType authType, qulonglong ownerUID, std::string name,
                      std::map<quint64, ZuvEngine::ClusterMemberInfo::Identity> members) override;
    void addCluserMembers(ZuvEngine::ClusterID target,
                          std::map<quint64, ZuvEngine::ClusterMemberInfo::Identity> members) override;
    void delCluserMembers(ZuvEngine::ClusterID target, std::vector<quint64> members) override;
    void quitCluster(ZuvEngine::ClusterID target) override;
    void modifyClusterStatus(ZuvEngine::ClusterID target, ZuvEngine::ClusterInfo::ClusterStatus status) override;
    void setClusterName(ZuvEngine::ClusterID target, QString name) override;
    void setClusterBrief(ZuvEngine::ClusterID target, QString brief) override;
    void setClusterNotice(ZuvEngine::ClusterID target, QString notice) override;
    void setClusterAlias(ZuvEngine::ClusterID id, QString alias) override;
    void modifyMemberGroupCard(ZuvEngine::ClusterID id, ZuvEngine::ClusterMemberInfoPtr memberInfo) override;
    void createSingleCluster(std::vector<ZuvEngine::ClusterID> targets,
                             std::function<void(std::vector<ZuvEngine::ClusterID>)> func) override;
    void createSingleCluster(qulonglong targetUID) override;
    void setClusterMuteStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterMemberMuteStatus(ZuvEngine::ClusterID id, std::set<quint64> members, int duration,
                                    bool isClear) override;
    void tryClearClusterMemberMuteStatus(ZuvEngine::ClusterID id) override;
    void setClusterMessageFreeStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterMessageTopStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterMessageHideStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterTaskFreeStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void searchUser(uchar type, QString input) override;
    // Event content
    void fillEventData(std::vector<quint64> members, ZuvEngine::SessionPtr& sessionPtr) override;
    void fillEventData(std::vector<quint64> members, ZuvEngine::ChatMsgPtr& msgPtr) override;
    // Actions, start-up
    void requestUserPrivacyFlag(qulonglong uid) override;
    void requestOfficialGroupSnapshot() override;
    // Privacy
    bool isOnlyVisibleToFriends(qulonglong uid, bool defaultValue = true) override;
    bool isOnlyVisibleToMyself(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowSearchByTelepone(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowAddByTelepone(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowAddByQrCode(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowAddByCluster(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowScheduling(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowSearchByEmail(qulonglong uid, bool defaultValue = true) override;
    void syncFtsTables() override;
    // Pinned messages
    void setMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId, qlonglong localUid) override;
    void cannelMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId, qlonglong localUid) override;
    void closeMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId) override;
    bool getToTopMessageID(ZuvEngine::ClusterID id, quint64& messageId, quint64& operatorUid, bool& needShow) override;
    void requestToTopMessageID(ZuvEngine::ClusterID id) override;
    void removeToTopMessage(ZuvEngine::ClusterID id, qulonglong messageId) override;
    bool needRequestMessageTopInfo(ZuvEngine::ClusterID id) override;
    // Assistant
    void setAssistantMenuInfo(ZuvEngine::AssistantMenuInfo& menuIndo) override;
    ZuvEngine::AssistantMenuInfo getAssistantMenuInfo() override;
    void setIsDomesticAssistant(bool isDomestic) override;
    bool isDomesticAssistant() override;
    // Last-message binary
    void updateSessionFromSnapBinary(uint lastMsgCommand, uint len, char* data, ZuvEngine::SessionPtr& session,
                                     bool bFillData = true) override;
    // Cluster name promise
    QtPromise::Promise<ZuvEngine::ClusterInfoPtr> getClusterName(ZuvEngine::ClusterID id) override;
    // Tab index
    int getCurrentTabIndex(ZuvEngine::ClusterID id, bool isDefaultIndex = true) override;
    void setCurrentTabIndex(ZuvEngine::ClusterID id, int index) override;
    void restoreCurrentTabInfo() override;

public:
    // Batched request senders. Pool senders queue one task per batch of at most 255 ids; direct senders
    // send on the calling thread.
    void requestClusterInfoList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestClusterCfgList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestClusterInfoCfgList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestOfficialClusterInfoCfgList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestClusterMemberListByTimeTag(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestUserInfoTimeTags(int interval, std::vector<quint64> uids);
    std::vector<uint> requestUsersInfo(std::vector<quint64> uids, bool force);
    void requestClusterMemberList(const ZuvEngine::ClusterID& id, std::vector<quint64> uids);
    void requestClusterMemberListByTimeTag(const ZuvEngine::ClusterID& id);
    void requestClusterSnapshot();

    // Engine internals, one section per concern. Public so tests can drive a single step.
    // ==== sync bookkeeping (ContactsEngineImplSync.cpp) ====
    //! Answered cluster ids strike the first equal entry off the pending list of sync bit 2, 4 or 8; an empty
    //! list then adds its bit, once the snapshot has been read (bit 1, see snapshotRead). Engine thread.
    void finishClusterInfoRequests(const std::vector<ZuvEngine::ClusterID>& clusters);
    void finishClusterCfgRequests(const std::vector<ZuvEngine::ClusterID>& clusters);
    void finishClusterInfoCfgRequests(const std::vector<ZuvEngine::ClusterID>& clusters);
    //! Strikes one answered member list off the pending member lists; an empty list adds sync bit 16 (once the
    //! snapshot has been read).
    void finishClusterMemberRequests(const ZuvEngine::ClusterID& id);
    //! The same for each cluster of a batch, in order (ContactsEngineImplMembers.cpp).
    void finishClusterMemberRequestsOf(const std::vector<ZuvEngine::ClusterID>& ids);
    //! Records an answer of the cluster stage that failed: the stage still completes, but the snapshot time tag it
    //! would store is held back, so the next sync asks again from the previous one. Logs what failed. Any thread.
    void noteSyncFailure(const QString& what);
    //! A failed answer whose clusters are not known: its bit counts as done, but only once the snapshot has been
    //! read (until then later fragments may still add pending ids). Engine thread.
    void failSyncBit(SyncFlag bit);
    //! A batched answer refused as a whole: the failure is noted and what the batch asked for counts as answered
    //! (failed) through finish, or bit when the batch is not known; the sync never waits for it.
    void failRefusedBatch(const char* answer, uint sequence, uint code, SyncFlag bit,
        void (ContactsEngineImpl::*finish)(const std::vector<ZuvEngine::ClusterID>&));
    //! The clusters a sent batch request asked for, taken off the record; false when the sequence is not one
    //! of ours (a test's answer). A batch of an earlier sync asked for nothing this one waits for: empty.
    //! Engine thread.
    bool takeSentBatch(uint sequence, std::vector<ZuvEngine::ClusterID>& asked);
    //! Matches a batched answer with its request: returns what counts as answered. When the request is known that
    //! is every cluster it asked for, once; the ones the answer left out are logged and noted as failed (missing
    //! receives them), entries it added are not counted. Otherwise the answer's own ids.
    std::vector<ZuvEngine::ClusterID> settleBatchAnswer(const char* answer, uint sequence,
        const std::vector<ZuvEngine::ClusterID>& entries, std::vector<ZuvEngine::ClusterID>* missing = nullptr);
    //! Adds cluster-stage bits; the fifth starts the user stage.
    void checkSyncStatus(SyncFlag flag);
    //! Notes one answered user-information request of the user stage.
    void checkSyncUserInfo(uint sequence);
    //! Sends the next user batch of the user stage, taking the uids it went through off the list; a batch that
    //! sends nothing is followed by the next one until one sends or the list is empty. Call it without the sync
    //! lock (it sends), on a list of its own.
    std::vector<uint> lineRequestUsersInfo(std::vector<quint64>& uids, std::vector<quint64>* taken = nullptr);
    //! Sends user batches until one is outstanding or no uid waits; true while an answer is awaited. Sync lock
    //! held on entry and return, released around the sending.
    bool continueUserStage(std::unique_lock<std::mutex>& syncLocker);
    //! Test seams: fill a pending list (bit 2, 4, 8 or 16) or the user-stage uids as the snapshot and member
    //! answers do, and run the senders on a pool of the test's (set it before anything is committed).
    void setPendingRequestsForTest(SyncFlag bit, std::vector<ZuvEngine::ClusterID> clusters);
    void appendUserStageUidsForTest(const std::vector<quint64>& uids);
    void setTaskPoolForTest(std::shared_ptr<TP::DelayTaskPool> pool);
    // ==== user information (ContactsEngineImplUsers.cpp) ====
    //! Asks the avatar manager for the user's avatar (size kind 0, forced); a null user: nothing.
    void downloadUserAvatar(ZuvEngine::UserInfoPtr user);
    //! Hands a user's avatar text to the avatar manager.
    void updateUserAvatarJson(quint64 uid, QString json);
    // ==== server record conversion (ContactsEngineImplConversion.cpp) ====
    // Free functions, not members: fillClusterInfo, newClusterInfo, fillClusterUserConfig, newClusterUserConfig,
    // fillClusterMemberInfo, newClusterMemberInfo and cachedIsOlder in ContactsRecordConversion.h; the change-note
    // words (ChangeNote), userNote/clusterNote/memberNote, pushChangeNotes, isHiddenCluster in ContactsChangeNotes.h.
    // ==== snapshots and sessions (ContactsEngineImplSnapshots.cpp) ====
    //! Appends clusters to the pending member lists under the member-list lock; true when the lists are empty after.
    bool addPendingMemberLists(const std::vector<ZuvEngine::ClusterID>& clusters);
    //! Every fragment of a sync snapshot is in: keeps the next snapshot time tag, adds the sync bits whose pending
    //! lists are empty by now (the member lists read under their lock at this moment), then the snapshot's own bit.
    void finishSnapshotSync(quint64 nextSnapTime);
    //! The state of this sync's snapshot answer, fragment by fragment. Engine thread.
    struct SnapshotProgress {
        uint sequence = 0; //!< of the current snapshot request; 0 before one was sent
        int count = 0; //!< fragments of the answer, 0 until its first valid fragment
        std::vector<bool> seen; //!< fragment indexes arrived
        size_t seenCount = 0;
        quint64 nextSnapTime = 0; //!< from the fragment with the last index
        bool closed = false; //!< read to its end, or counted as failed
    };
    //! Checks and takes one fragment of a sync snapshot answer (both forms); see the snapshot source for the rules.
    template <class Response> void takeSyncSnapshotFragment(const Response& response, bool older);
    //! The fragments of this sync's snapshot did not all arrive in time: the snapshot counts as failed.
    void onSnapshotFragmentsTimedOut();
    //! A cluster the sync's snapshot announced has been answered: when the part the answer brings (information,
    //! configuration) is older now than the snapshot announced (a stale record), the answer counts as failed.
    void checkAnnouncedTags(const char* answer, const ZuvEngine::ClusterInfoPtr& cluster, bool info, bool config);
    //! The session of a snapshot entry that carries a message, its last message decoded from the entry's binary.
    //! bFillData lets the decoder start event fills (only entries of a snapshot's first fragment may).
    ZuvEngine::SessionPtr makeSnapshotSession(const MessageProcessor::ClusterSnapDataNew& entry,
                                              bool bFillData = true);
    //! Takes the priority batch off list: up to 30 clusters of other types followed by up to 30 one-to-one chats,
    //! each group in list order. The list keeps what was not taken, in its order.
    std::vector<ZuvEngine::ClusterID> pickPriorityClusters(std::vector<ZuvEngine::ClusterID>& list);
    //! True once this sync's snapshot has been read to its last fragment (sync bit 1). Until then the finishers
    //! of sync bits 2, 4, 8 and 16 only strike answered ids: an empty list must not count while later fragments
    //! may still add pending ids; the last fragment adds the bits of the lists that are empty by then.
    bool snapshotRead() const { return (m_syncFlags.load() & SyncClusterSnapshot) != 0; }
    // ==== last-message binary (ContactsEngineImplSnapBinary.cpp) ====
    //! Event fills started since the last snapshot request.
    int snapshotFillCount() const;
    //! Claims one of the event fills a snapshot request allows; false when they are used up. Any thread.
    bool takeSnapshotFill();
    // ==== cluster information (ContactsEngineImplClusterInfo.cpp) ====
    //! Starts the download of a cluster's avatar (and of its head image, when its JSON avatar text names one).
    //! Only absolute http(s) addresses are handed on; others are logged and skipped. A null cluster: nothing.
    void downloadClusterAvatar(ZuvEngine::ClusterInfoPtr cluster);
    //! How one single-record cluster answer differs from the others (the rename answer is the full shape).
    struct ClusterRecordShape {
        enum AvatarDownload { NoAvatar, AvatarAlways, AvatarWhenMade };
        const char* faultText = "response error: "; //!< warning before a non-zero response code
        bool changeNotes = true;     //!< compare the name and push the notes (an empty list included)
        bool compareSettings = true; //!< emit updateClusterSetting when the settings word changed
        AvatarDownload avatar = NoAvatar;
        bool ownerSignal = false;    //!< emit updateClusterOwner after the membership signal
    };
    //! Takes one cluster record of a single-record answer into the cache: save, notes, signals.
    void takeClusterRecord(uint responseCode, const MessageProcessor::ClusterInfo_s& record,
                           const ClusterRecordShape& shape);
    // ==== per-cluster user configuration (ContactsEngineImplUserConfig.cpp) ====
    //! Sets the pending lists of sync bits 4 and 8, as a snapshot would before its requests; for tests that
    //! follow the configuration stage of a sync. Engine thread.
    void setPendingConfigRequestsForTest(std::vector<ZuvEngine::ClusterID> userConfig,
                                         std::vector<ZuvEngine::ClusterID> infoConfig);
    // ==== members (ContactsEngineImplMembers.cpp) ====
    //! Takes one cluster's member list in: converts the records under the time-tag rule, saves the cluster,
    //! strikes its member-list wait, releases the creation and nickname waiters of the cluster, then reports the
    //! changes when the signed-in user is a valid member. answered starts with the uids the server did not
    //! deliver. Users the store lacks are appended to requestNow when given, else queued for the user stage.
    //! complete: the answer is the whole list since the tag asked with, so it sets the cluster's member time tag.
    void takeClusterMemberList(const ZuvEngine::ClusterID& cid, std::vector<quint64> answered,
        const std::vector<MessageProcessor::ClusterMemberInfo_s>& records, bool pushNote,
        std::vector<quint64>* requestNow, bool complete);
    //! What one member list did to its cluster, between applying it and announcing it.
    struct MemberListChange {
        ZuvEngine::ClusterID cid;
        ZuvEngine::ClusterInfoPtr ci;
        std::vector<quint64> answered;
        std::vector<quint64> added, deleted, changed, settingsChanged;
    };
    //! Applies a member list to its cluster (cached, made, or made earlier in the same answer) without saving.
    MemberListChange applyClusterMemberList(const ZuvEngine::ClusterID& cid, std::vector<quint64> answered,
        const std::vector<MessageProcessor::ClusterMemberInfo_s>& records, std::vector<quint64>* requestNow,
        bool complete, const std::map<ZuvEngine::ClusterID, ZuvEngine::ClusterInfoPtr>& madeEarlier = {});
    //! The note, the sync bookkeeping, the waiters and the signals of an applied and saved member list.
    void announceClusterMemberList(MemberListChange change, bool pushNote);
    //! A member-list answer that failed for cid: strikes its wait (noting why, when given) and releases the waiting
    //! work.
    void failClusterMemberList(const ZuvEngine::ClusterID& cid, const QString& why);
    //! False (logged, noted as failed) for a member answer whose cluster is refused.
    bool acceptMemberAnswerCluster(const ZuvEngine::ClusterID& cid, const char* answer);
    //! Appends to the user-stage uids those not already there, in order. Takes the sync lock.
    void queueUserStageUids(const std::vector<quint64>& uids);
    //! Test seams: the nickname waiters, the user-stage uids (read under the sync lock) and the priority member
    //! clusters (engine thread).
    DelayTaskTool<std::tuple<ZuvEngine::ClusterID, std::vector<quint64>, std::vector<quint64>>>&
    nicknameWaitersForTest() { return m_nicknameWaiters; }
    std::vector<quint64> userStageUidsForTest() const;
    void setPriorityMemberClustersForTest(std::vector<ZuvEngine::ClusterID> clusters);
    // ==== actions (ContactsEngineImplActions.cpp) ====
    //! The creation waiters, for tests that trigger them directly.
    DelayTaskTool<std::vector<ZuvEngine::ClusterID>>& creationWaitersForTest() { return m_creationWaiters; }
    //! The match test of every creation waiter: an empty key matches; otherwise each id of the key strikes the
    //! first equal id off data, and the task matches once data is empty (struck ids stay struck).
    static bool createSingleClusterMatcher(const std::vector<ZuvEngine::ClusterID>& key,
                                           std::vector<ZuvEngine::ClusterID>& data);
    //! Sets (isClear false) or clears the user's message-flag bit mask on a cluster the store holds.
    void sendClusterMessageFlag(const ZuvEngine::ClusterID& id, bool isClear, uint mask);
    // ==== creation and waiters (ContactsEngineImplCreation.cpp) ====
    //! A created group's member list has arrived: announce the cluster. Runs as a creation waiter's action.
    void onGroupCreateFinished(const ZuvEngine::ClusterID& cid);
    //! A one-to-one cluster's member list has arrived: announce it, then post the caller notification.
    void onCreateSingleChatGroupFinished(const ZuvEngine::ClusterID& cid, quint64 targetUid);
    //! Hands cid to the createSingleCluster callbacks waiting for targetUid, oldest first. Engine thread.
    void onCreateSingleChatGroupNotifyCaller(const ZuvEngine::ClusterID& cid, quint64 targetUid);
    // ==== friend and invitation pushes (ContactsEngineImplFriendPushes.cpp) ====
    // ==== lookups (ContactsEngineImplLookups.cpp) ====
    //! Sends the uids gathered by findUserInfo in one forced request; engine thread.
    void flushUserLookups();
    //! Asks for a cluster's information configuration and all its members.
    void requestClusterOnDemand(const ZuvEngine::ClusterID& id, bool force);
    bool m_lookupFlushScheduled = false; // lookup lock
    // ==== start-up (ContactsEngineImpl.cpp) ====
    //! The work of request() on the engine thread.
    void startSync();
    //! Answers and pushes are held while the store waits for init(). Engine thread.
    bool holding() const;
    //! Keeps an answer or push to be applied after init() (dropped past the bound, with a warning).
    void hold(std::function<void()> work);
    //! Connects a hub signal to an engine slot, queued: run at once, or held while holding().
    template <class Answer>
    void connectHeld(void (ServerProxySignals::*signal)(Answer), void (ContactsEngineImpl::*slot)(Answer));
    //! init() has loaded the store: applies what was held, in arrival order. Engine thread.
    void releaseHeldAnswers();
    //! Ends the waits that outlived the answer time-out: each unanswered batch counts as answered, failed; an
    //! unanswered user batch lets the user stage go on. Engine thread.
    void expireUnansweredRequests();
    // ==== display names (ContactsEngineImplNames.cpp) ====
    //! The names of members as the store holds them now; nothing is requested. With the cluster stored: a card
    //! nickname (plus the cancellation suffix for a cancelled user), else the stored user's display name or the
    //! cancellation text. With the cluster not stored only stored users count. A uid with neither gets no entry.
    std::map<quint64, QString> storedMemberNames(const ZuvEngine::ClusterID& id, const std::vector<quint64>& uids,
                                                 bool bEmptyACDesc);
    //! The match test of every nickname waiter. A key with both lists empty matches every task; a key without
    //! users matches only its own cluster; otherwise the key's uids strike the first equal entries off the task's
    //! awaited users and members, and the task matches once both are empty.
    static bool nicknameWaitMatcher(
        const std::tuple<ZuvEngine::ClusterID, std::vector<quint64>, std::vector<quint64>>& key,
        std::tuple<ZuvEngine::ClusterID, std::vector<quint64>, std::vector<quint64>>& data);
    //! A lookup's answers have come in (or every waiter was released): records what is still missing so later
    //! lookups do not ask again, hands the late names to func and announces them. Runs outside every lock.
    void finishNicknameWait(const ZuvEngine::ClusterID& id, const std::vector<quint64>& members,
                            const std::vector<quint64>& awaitedUsers, const std::vector<quint64>& awaitedMembers,
                            const std::function<void(std::map<quint64, QString>)>& func, bool bEmptyACDesc);
    // Lookup sets beside the nickname bookkeeping lists (same content), all under the nickname lock.
    std::set<ZuvEngine::ClusterID> m_unresolvedNicknameClusterSet;
    std::map<ZuvEngine::ClusterID, std::set<quint64>> m_unresolvedNicknameMemberSets;
    std::set<quint64> m_unresolvedNicknameUidSet;
    // ==== event content (ContactsEngineImplEventFill.cpp) ====
    //! One message or session whose event text is refilled when the cluster's member cards change.
    struct EventFillRegistration {
        uint registeredAt = 0; //!< epoch seconds on the core clock
        ZuvEngine::ChatMsgPtr message;
        ZuvEngine::SessionPtr session;
        std::vector<quint64> members; //!< as the caller passed them
        //! Set by the late fill and by a refresh (event-text lock). The immediate fill may come last when an answer
        //! beats it; it then leaves the newer names in place.
        std::shared_ptr<bool> refilled;
    };
    //! Refills the event texts registered for cid after its member cards changed; each registration serves once.
    //! Engine thread.
    void refreshEventContent(const ZuvEngine::ClusterID& cid);
    //! Puts names into the registration's text, in ascending uid order. False when an immediate fill found the
    //! text already refilled and left it alone. Takes the event-text lock; emits nothing.
    bool writeEventNames(const EventFillRegistration& fill, const std::map<quint64, QString>& names, bool immediate);
    //! Purges registrations 30 seconds old or more, then appends this one. Takes the event-fill lock.
    void registerEventFill(const ZuvEngine::ClusterID& cid, EventFillRegistration registration);
    //! The fill both fillEventData forms share: names now from the store, late ones through the nickname waiter.
    void startEventFill(const ZuvEngine::ClusterID& cid, EventFillRegistration fill, bool bRequestBeforeSynced);
    //! Test seam: the registrations waiting for cid.
    size_t eventFillRegistrationCountForTest(const ZuvEngine::ClusterID& cid);
    std::map<ZuvEngine::ClusterID, std::vector<EventFillRegistration>> m_eventFillRegistrations; // event-fill lock
    std::mutex m_eventTextLock; // guards the read-modify-write of filled texts and the refilled flags
    // ==== privacy flags (ContactsEngineImplPrivacy.cpp) ====
    bool checkUserPrivacyFlag(quint64 uid, int mask, bool defaultValue);
    //! Keeps a privacy word stamped with the server time; also used by the user-search answer.
    void storeUserPrivacyFlags(quint64 uid, quint64 flags);
    // ==== tab index (ContactsEngineImplTabIndex.cpp) ====
    QString tabIndexFilePath(quint64 uid) const;
    //! Reads the signed-in user's tab-index file into memory; called by init().
    void loadClusterIndexMap();
    // ==== pinned messages (ContactsEngineImplMessageTop.cpp) ====
    //! The cluster's cache entry, made empty when missing. m_messageTopLock held.
    ZuvEngine::ClusterMessageTopInfoPtr messageTopEntryLocked(const ZuvEngine::ClusterID& id);
    //! Writes one entry to the database while the engine has a data store. Call it without m_messageTopLock.
    void saveMessageTopEntry(const ZuvEngine::ClusterMessageTopInfoPtr& entry);
    //! The list answer and the change push: both lists replaced, each element reported, then saved.
    void replaceMessageTopLists(const ZuvEngine::ClusterID& cid,
                                const QVector<ZuvEngine::ClusterMessageTopInfo::MessageTopInfo>& pinned,
                                const QVector<quint64>& closed);
    //! The close answer and the close push: the message joins the closed list, saved, reported with false.
    void closeMessageTopBar(const ZuvEngine::ClusterID& cid, quint64 msgId);
    //! Asks for the pinned lists of each cluster, in order (every snapshot fragment).
    void requestToTopMessageIDs(const std::vector<ZuvEngine::ClusterID>& clusters);
    //! Fills the pinned-message cache from the database (the last snapshot fragment).
    void loadMessageTopInfos();
    // ==== assistant (ContactsEngineImplAssistant.cpp) ====
    //! A successful assistant answer: the menu replaces the kept one; a cached assistant cluster takes the name
    //! and avatar, is saved, noted and announced. Engine thread.
    void applyAssistantInfo(const ZuvEngine::ClusterID& cid, const QString& name, const QString& avatar,
                            ZuvEngine::AssistantMenuInfo menu);
    //! Makes and saves the assistant's cluster under its default name, then asks for the assistant information.
    void createAssistantCluster(const ZuvEngine::ClusterID& id);
    //! Asks the web service for the assistant's name, avatar and menu.
    void requestAssistantInfo();

private Q_SLOTS:
    void onContactsAddReply(const ContactAddReplyInformResponse& response);
    void onContactsAddConfirm(const ContactAddConfirmInformResponse& response);
    void onNameChangedInform(const NameChangedInformResponse& response);
    void onInfoChangedInform(const InfoChangedInformResponse& response);
    void onMultiUserIntegratedInfoResponse(const GetBatchUserGeneralInfoResponse& response);
    void onGetBatchUserGeneralInfoTime(const GetBatchUserGeneralInfoTimeResponse& response);
    void onUserAvatarURLSyncInform(const UserAvatarURLSyncInformResponse& response);
    void onUserGeneralInfoSyncInform(const UserGeneralInfoSyncInformResponse& response);
    void onGroupSnapshotNewGet(const GetGroupSnapshotNewResponse& response);
    void onGroupSnapshotNew2Get(const GetGroupSnapshotNew2Response& response);
    void onOfficialGroupSnapshotGet(const GetGroupSnapshotNewResponse& response);
    void onGetBatchGroupInfo(const GetBatchGroupInfoResponse& response);
    void onGetBatchGroupInfoCfg(const GetBatchGroupInfoCfgResponse& response);
    void onGetBatchGroupUserCfgInfo(const GetBatchGroupUserCfgInfoResponse& response);
    void onGetBatchOfficalGroupUserCfgInfo(const GetBatchOfficalGroupUserCfgInfoResponse& response);
    void onGroupInfoGet(const GetGroupInfoResponse& response);
    void onClusterAdminListGet(const GetGroupAdminListResponse& response);
    void onGroupMemberListGet(const GetGroupMemberListResponse& response);
    void onGroupStatusChangedInform(const GroupStatusChangedInformResponse& response);
    void onInformGroupInvited(const GroupInvitedInformResponse& response);
    void onGroupOwnerTransferInform(const GroupOwnerTransferInformResponse& response);
    void onGroupAdminChangedInform(const GroupAdminChangedInformResponse& response);
    void onInformAddGroupMemberToAll(const AddGroupMemberInformToAllResponse& response);
    void onInformDeleteGroupMember(const DeleteGroupMemberInformResponse& response);
    void onInformDeleteGroupMemberToAll(const DeleteGroupMemberInformToAllResponse& response);
    void onApplyJoinGroup(const ApplyJoinGroupResponse& response);
    void onApplyJoinGroupReply(const ApplyJoinGroupReplyResponse& response);
    void onGroupCardPermission(const ModifyGroupCardPermissionResponse& response);
    void onModifyMemberGroupCard(const ModifyMemberGroupCardResponse& response);
    void onModifyMemberGroupCardInform(const ModifyMemberGroupCardInformResponse& response);
    void onGroupInfoChangedInform(const GroupInfoChangedInformResponse& response);
    void onSetGroupContactMsgSetting(const SetGroupContactMsgSettingResponse& response);
    void onSetGroupGlobalSetting(const SetGroupGlobalSettingResponse& response);
    void onSetGroupMsgFlagResponse(const SetGroupMsgFlagResponse& response);
    void onSetGroupMsgPersonalReadCursor(const SetGroupMsgPersonalReadCursorResponse& response);
    void onSetGroupMemberSilence(const SetGroupMemberSilenceResponse& response);
    void onApplyCancelGroupMemberSilence(const ApplyCancelGroupMemberSilenceResponse& response);
    void onGetBatchGroupName(const GetBatchGroupNameResponse& response);
    void onModifyGroupAlias(const ModifyGroupAliasResponse& response);
    void onSetGroupContactExternInfo(const SetGroupContactExternInfoResponse& response);
    void onGroupUserCfgChangedInform(const GroupUserCfgChangedInformResponse& response);
    void onGroupCreate(const GroupCreateResponse& response);
    void onCreateSingleChatGroup(const CreateSingleChatGroupResponse& response);
    void onAddGroupMember(const AddGroupMemberResponse& response);
    void onDeleteGroupMember(const DeleteGroupMemberResponse& response);
    void onGroupQuit(const GroupQuitResponse& response);
    void onModifyGroupStatus(const ModifyGroupStatusResponse& response);
    void onGroupRename(const GroupRenameResponse& response);
    void onSetGroupBrief(const SetGroupBriefResponse& response);
    void onSetGroupNotice(const SetGroupNoticeResponse& response);
    void onGetGroupMemberInfoByTimeTag(const GetGroupMemberInfoByTimeTagResponse& response);
    void onGetBatchGroupMemberByTimeTag(const GetBatchGroupMemberByTimeTagResponse& response);
    void onGroupMemberTaskSnapshotChangedInform(const GroupMemberTaskSnapshotChangedInformResponse& response);
    void onSearchUser(const AccurateSearchUserResponse& response);
    void onGetUserPrivacyCfg(const GetUserPrivacyCfgResponse& response);
    void onRerequestUsersInfo(qulonglong uid);
    void onResponseSetChatOnTop(const SetChatOnTopResponse& response);
    void onResponseCloseChatOnTop(const CloseChatOnTopResponse& response);
    void onResponseGetChatOnTopIDList(const GetChatOnTopIDListResponse& response);
    void onChatOnTopChangedInformResponse(const ChatOnTopChangedInformResponse& response);
    void onCloseChatOnTopInformResponse(const CloseChatOnTopInformResponse& response);
    void onDelClusterForMessageTop(const std::vector<ZuvEngine::ClusterID>& clusters);
    void onTimerCheckMuteStatus();
    void onAddClusterForMessageTop(const std::vector<ZuvEngine::ClusterID>& clusters);
    void onContactsDelete(const ContactDeleteResponse& response);

private:
    enum class BatchKind { ClusterInfo, ClusterCfg, ClusterInfoCfg, OfficialClusterInfoCfg, MemberByTimeTag };
    void commitClusterBatches(BatchKind kind, int interval, std::vector<ZuvEngine::ClusterID> clusters);
    //! Records a sent request of the cluster stage by its sequence (any thread).
    void recordSentBatch(uint sequence, BatchKind kind, std::vector<ZuvEngine::ClusterID> ids, uint generation);

    using NicknameWait = std::tuple<ZuvEngine::ClusterID, std::vector<quint64>, std::vector<quint64>>;

    // Answers held until init() has loaded the store (engine thread).
    bool m_holdUntilInit = false;
    bool m_storeLoaded = false;
    bool m_heldOverflowed = false; // some were dropped: the next sync is a full one
    std::deque<std::function<void()>> m_heldAnswers;
    // The clusters each sent batch request of the cluster stage asked for, by sequence. Written by the pool's
    // thread after Send(), read by the engine thread, which waits while a send is under way so that an answer
    // that beats its record still finds it.
    std::mutex m_sentBatchLock;
    std::condition_variable m_sentBatchChanged;
    struct SentBatch {
        BatchKind kind;
        std::vector<ZuvEngine::ClusterID> ids;
        std::chrono::steady_clock::time_point sent;
        uint generation; //!< the sync it was sent for
    };
    std::unordered_map<uint, SentBatch> m_sentBatches; // sent-batch lock
    int m_batchSendsInFlight = 0; // sent-batch lock
    std::atomic<uint> m_syncGeneration { 0 }; // counts request(); a batch of an earlier sync strikes nothing
    // What failed in this sync's cluster stage (sync lock), and the bits whose answers failed before the
    // snapshot was read (engine thread).
    std::vector<QString> m_syncFailures;
    uint m_failedSyncBits = 0;
    // True once this sync's snapshot was read to its end, so that its next time tag may be stored (engine thread).
    bool m_snapshotTagReady = false;
    // Set by request() on the host's thread until its work runs on the engine thread: answers of the sync
    // before it move no sync bit meanwhile (sync lock).
    bool m_syncRestartPending = false;
    // The information and configuration time tags the sync's snapshot announced per cluster (engine thread).
    std::unordered_map<ZuvEngine::ClusterID, std::pair<quint64, quint64>> m_announcedTags;
    SnapshotProgress m_snapshot; // engine thread
    QTimer* m_snapshotFragmentTimer = nullptr; // engine thread
    // Looks for sent batches and user batches that waited longer than the answer time-out (engine thread).
    QTimer* m_answerTimeoutTimer = nullptr;
    std::atomic<int> m_answerTimeoutMs { 30000 };
    std::chrono::steady_clock::time_point m_userStageSentAt; // sync lock: when the outstanding user batch went out

    ContactsDataStore* m_dataStore = nullptr;
    DelayTaskTool<std::vector<ZuvEngine::ClusterID>> m_creationWaiters;
    DelayTaskTool<NicknameWait> m_nicknameWaiters;
    std::vector<quint64> m_userStageUids;                       // sync lock
    UidSet m_userStageUidSet;                                   // sync lock; the uids of m_userStageUids
    std::vector<uint> m_userStageSequences;                     // sync lock
    std::vector<ZuvEngine::ClusterID> m_priorityMemberClusters; // engine thread
    std::vector<ZuvEngine::ClusterID> m_pendingClusterInfo;     // engine thread, sync bit 2
    std::vector<ZuvEngine::ClusterID> m_pendingUserConfig;      // engine thread, sync bit 4
    std::vector<ZuvEngine::ClusterID> m_pendingInfoConfig;      // engine thread, sync bit 8
    mutable std::mutex m_memberListLock;                        // taken before m_syncLock
    // Member-list lock, sync bit 16: how many answers each cluster still waits for, and their sum.
    std::unordered_map<ZuvEngine::ClusterID, size_t> m_pendingMemberLists;
    size_t m_pendingMemberListCount = 0;
    mutable std::mutex m_fakeNamesLock;
    std::map<ZuvEngine::ClusterID, std::string> m_fakeNames;
    mutable std::mutex m_messageTopLock;
    QMap<ZuvEngine::ClusterID, std::shared_ptr<ZuvEngine::ClusterMessageTopInfo>> m_messageTopInfos;
    mutable std::mutex m_assistantLock;
    bool m_domesticAssistant = true;
    ZuvEngine::AssistantMenuInfo m_assistantMenu;
    mutable std::mutex m_syncLock;
    std::atomic<uint> m_syncFlags { 0 };                        // written under the sync lock
    QTimer* m_muteCheckTimer = nullptr;                         // engine thread
    mutable std::mutex m_lookupLock;
    QTimer* m_userLookupTimer = nullptr;                        // lookup lock
    std::vector<quint64> m_lookupUids;                          // lookup lock
    quint64 m_nextSnapshotTimeTag = 0;                          // engine thread
    std::mutex m_nicknameLock;
    std::vector<ZuvEngine::ClusterID> m_unresolvedNicknameClusters;
    std::map<ZuvEngine::ClusterID, std::vector<quint64>> m_unresolvedNicknameMembers;
    std::vector<quint64> m_unresolvedNicknameUids;
    mutable std::mutex m_classroomLock;
    std::map<std::pair<quint64, quint64>, ZuvEngine::ClusterID> m_tempClassrooms;
    mutable std::mutex m_privacyLock;
    std::map<quint64, std::pair<qint64, quint64>> m_privacyFlags;
    std::shared_ptr<TP::DelayTaskPool> m_taskPool;
    std::mutex m_eventFillLock;
    QMutex m_onDemandLock;
    QMap<ZuvEngine::ClusterID, qint64> m_onDemandRequests;
    mutable std::mutex m_tabIndexLock;
    QMap<ZuvEngine::ClusterID, int> m_tabIndexes;               // tab-index lock
    quint64 m_tabFileUid = 0;                                   // tab-index lock
    std::atomic<int> m_snapshotFillCount { 0 };

    // ==== one request outstanding per key: privacy flags, user information, cluster names ====
    //! How long an asked key waits for its answer before it may be asked again (core clock, ms).
    static constexpr qint64 kAnswerTimeoutMs = 30000;
    //! The uids of uids that have no user-information request outstanding (or whose request timed out), in
    //! order and each once; they count as asked from now on. For the host's lookups only: the engine's own
    //! requests (sync stages, answers, pushes) always go out, and requestUsersInfo notes each uid it sends.
    std::vector<quint64> takeUnaskedUsers(const std::vector<quint64>& uids);
    //! Answers about these uids arrived: they may be asked for again.
    void usersAnswered(const std::vector<quint64>& uids);
    //! Logs "not synced all" at info level once until a lookup sees the sync complete, then at debug level.
    void logNotSyncedAll();
    //! Ends getClusterName calls that are settled or past their time-out; engine thread.
    void sweepClusterNameCalls();
    OutstandingRequests m_userInfoOutstanding { kAnswerTimeoutMs }; // every user-information request sent
    OutstandingRequests m_privacyOutstanding { kAnswerTimeoutMs }; // taken under the privacy lock
    std::atomic<bool> m_notSyncedAllLogged { false };
    struct ClusterNameCall;
    //! Pending getClusterName calls. Each ends at its answer, its time-out, or with the engine (rejected).
    struct ClusterNameCalls {
        ~ClusterNameCalls();
        std::mutex lock;
        std::vector<std::shared_ptr<ClusterNameCall>> calls;    // its lock
    } m_clusterNameCalls;
    bool m_clusterNameSweepDue = false;                         // engine thread
};

} // namespace ZuvEngine

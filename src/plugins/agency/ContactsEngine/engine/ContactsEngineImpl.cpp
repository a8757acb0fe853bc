/*
 * Gates server answers until the local store is loaded and starts each sync round. Answers are
 * queued from ServerProxySignals to the engine thread; in an engine made by instance() they wait
 * in m_heldAnswers until init() has filled the store and releaseHeldAnswers() replays them.
 * request() clears the completion flags under m_syncLock at once, then startSync() resets the
 * round's lists on the engine thread and sends the first requests, chosen from what the store
 * already holds. isSyncAllComplete() reads the same flags under the same lock.
 */
#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "OrgChartManager.h"
#include "SchoolChartManager.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <unordered_set>

namespace ZuvEngine {

// Joins a server signal to a handler that must not run before the store is loaded. Answer is
// deduced from both pointers, so signal and handler have to take exactly the same type. If Answer
// is const X&, Value is plain X, and the held copy outlives the emission.
template <class Answer>
void ContactsEngineImpl::connectHeld(
    void (ServerProxySignals::*signal)(Answer), void (ContactsEngineImpl::*slot)(Answer))
{
    using Value = std::decay_t<Answer>;
    // With this as context the functor runs on the thread the engine lives in at delivery, which
    // is the worker, although the connects are made before moveToThread(). holding() is likewise
    // asked at delivery: an answer emitted before init() but delivered after the release goes
    // straight to its handler.
    connect(
        ServerProxySignals::instance(), signal, this,
        [this, slot](Answer answer) {
            // Only an answer that is held is copied: a sync's answers carry thousands of records each.
            if (!holding())
                (this->*slot)(answer);
            else
                hold([this, slot, value = Value(answer)] { (this->*slot)(value); });
        },
        Qt::QueuedConnection);
}

// instance() calls this before the engine is moved and its thread started, so no answer can be
// delivered ahead of the flag. An engine built without this call applies answers at once, loaded
// store or not.
void ContactsEngineImpl::holdAnswersUntilInit() { m_holdUntilInit = true; }

// False from the start unless holdAnswersUntilInit() was called, and false for good once
// m_storeLoaded is set: a second init() does not start holding again.
bool ContactsEngineImpl::holding() const { return m_holdUntilInit && !m_storeLoaded; }

// Keeps the work as closures in arrival order, up to MaxHeldAnswers. Beyond that the newest are
// dropped, not the oldest, so what is kept is an unbroken run from the first answer on.
void ContactsEngineImpl::hold(std::function<void()> work)
{
    // Applied to an empty store they would save bare clusters over the stored ones.
    if (m_heldAnswers.size() >= MaxHeldAnswers) {
        // Warns for the first dropped answer only, or a burst would fill the log.
        if (!m_heldOverflowed)
            qCWarning(lcEngine) << "more than" << MaxHeldAnswers
                                << "answers arrived before init(): dropping the rest, the next sync is a full one";
        // Remembered for releaseHeldAnswers(), which then sets the stored snapshot time back to 0.
        m_heldOverflowed = true;
        return;
    }
    // Moved, not copied, because the closure owns a whole answer.
    m_heldAnswers.push_back(std::move(work));
}

// Opens the gate and replays what was held. It has to run on the engine thread, where the functors
// of connectHeld() read and fill the same state; init() sees to that.
void ContactsEngineImpl::releaseHeldAnswers()
{
    // init() may be called more than once; the replay and the reset of the snapshot time happen
    // the first time only.
    if (m_storeLoaded)
        return;
    // Set before the replay, so holding() is false from here on. Answers still in the event queue
    // do not overtake the held ones, since they wait until this function returns to the event
    // loop.
    m_storeLoaded = true;
    if (m_heldOverflowed) {
        // What was dropped is asked for again by a sync from scratch.
        m_dataStore->setLastSnapTime(0);
        // Cleared so that the overflow forces just one full sync.
        m_heldOverflowed = false;
    }
    // Swapped into a local queue so that the loop walks a container the handlers cannot reach, and
    // the copied answers are freed on return. Held answers A, B, C run as A, B, C.
    std::deque<std::function<void()>> held;
    held.swap(m_heldAnswers);
    if (!held.empty())
        qCInfo(lcEngine) << "applying" << held.size() << "answers that arrived before init()";
    for (const std::function<void()>& work : held)
        work();
}

// Runs on the thread that first calls instance(), before the move to the worker. The timers are
// children of the engine, so moveToThread() takes them along and they fire on the engine thread.
// They are only configured here, not started.
ContactsEngineImpl::ContactsEngineImpl(QObject* parent)
    : ContactsEngine(parent)
    , m_dataStore(new ContactsDataStore)
    , m_taskPool(std::make_shared<TP::DelayTaskPool>(1))
{
    // Once started it repeats every 60 seconds.
    m_muteCheckTimer = new QTimer(this);
    m_muteCheckTimer->setInterval(60000);
    connect(m_muteCheckTimer, &QTimer::timeout, this, &ContactsEngineImpl::onTimerCheckMuteStatus);

    // Fires once, 30 seconds after the latest start(); starting it again while it runs begins the
    // full wait anew.
    m_snapshotFragmentTimer = new QTimer(this);
    m_snapshotFragmentTimer->setSingleShot(true);
    m_snapshotFragmentTimer->setInterval(30000);
    connect(m_snapshotFragmentTimer, &QTimer::timeout, this, &ContactsEngineImpl::onSnapshotFragmentsTimedOut);
    m_answerTimeoutTimer = new QTimer(this);
    // Four ticks per timeout, so an overdue request is met at most about a quarter of the timeout
    // late: with a timeout of 20000 ms the ticks come every 5000 ms. The interval is computed
    // once, so a later change of m_answerTimeoutMs does not alter it by itself.
    m_answerTimeoutTimer->setInterval(m_answerTimeoutMs / 4);
    connect(m_answerTimeoutTimer, &QTimer::timeout, this, &ContactsEngineImpl::expireUnansweredRequests);

    // The server answers and pushes below all go through connectHeld(). A new handler that writes
    // to the store belongs in this list too; connected directly, it could run before init() has
    // loaded the store.
    connectHeld(&ServerProxySignals::responseContactsAddReply, &ContactsEngineImpl::onContactsAddReply);
    connectHeld(&ServerProxySignals::responseContactsAddConfirm, &ContactsEngineImpl::onContactsAddConfirm);
    connectHeld(&ServerProxySignals::responseNameChangedInform, &ContactsEngineImpl::onNameChangedInform);
    connectHeld(&ServerProxySignals::responseInfoChangedInform, &ContactsEngineImpl::onInfoChangedInform);
    connectHeld(&ServerProxySignals::responseMultiUserIntegratedInfoGet,
        &ContactsEngineImpl::onMultiUserIntegratedInfoResponse);
    connectHeld(
        &ServerProxySignals::responseGetBatchUserGeneralInfoTime, &ContactsEngineImpl::onGetBatchUserGeneralInfoTime);
    connectHeld(&ServerProxySignals::responseUserAvatarURLSyncInform, &ContactsEngineImpl::onUserAvatarURLSyncInform);
    connectHeld(
        &ServerProxySignals::responseUserGeneralInfoSyncInform, &ContactsEngineImpl::onUserGeneralInfoSyncInform);
    connectHeld(&ServerProxySignals::responseGroupSnapshotNewGet, &ContactsEngineImpl::onGroupSnapshotNewGet);
    connectHeld(&ServerProxySignals::responseGroupSnapshotNew2Get, &ContactsEngineImpl::onGroupSnapshotNew2Get);
    connectHeld(&ServerProxySignals::responseOfficialGroupSnapshotGet, &ContactsEngineImpl::onOfficialGroupSnapshotGet);
    connectHeld(&ServerProxySignals::responseGetBatchGroupInfo, &ContactsEngineImpl::onGetBatchGroupInfo);
    connectHeld(&ServerProxySignals::responseGetBatchGroupInfoCfg, &ContactsEngineImpl::onGetBatchGroupInfoCfg);
    connectHeld(&ServerProxySignals::responseGetBatchGroupUserCfgInfo, &ContactsEngineImpl::onGetBatchGroupUserCfgInfo);
    connectHeld(&ServerProxySignals::responseGetBatchOfficialGroupUserCfgInfo,
        &ContactsEngineImpl::onGetBatchOfficalGroupUserCfgInfo);
    connectHeld(&ServerProxySignals::responseGroupInfoGet, &ContactsEngineImpl::onGroupInfoGet);
    connectHeld(&ServerProxySignals::responseGroupAdminListGet, &ContactsEngineImpl::onClusterAdminListGet);
    connectHeld(&ServerProxySignals::responseGroupMemberListGet, &ContactsEngineImpl::onGroupMemberListGet);
    connectHeld(&ServerProxySignals::responseGroupStatusChangedInform, &ContactsEngineImpl::onGroupStatusChangedInform);
    connectHeld(&ServerProxySignals::informGroupInvited, &ContactsEngineImpl::onInformGroupInvited);
    connectHeld(&ServerProxySignals::responseGroupOwnerTransferInform, &ContactsEngineImpl::onGroupOwnerTransferInform);
    connectHeld(&ServerProxySignals::responseGroupAdminChangedInform, &ContactsEngineImpl::onGroupAdminChangedInform);
    connectHeld(&ServerProxySignals::informAddGroupMemberToAll, &ContactsEngineImpl::onInformAddGroupMemberToAll);
    connectHeld(&ServerProxySignals::informDeleteGroupMember, &ContactsEngineImpl::onInformDeleteGroupMember);
    connectHeld(&ServerProxySignals::informDeleteGroupMemberToAll, &ContactsEngineImpl::onInformDeleteGroupMemberToAll);
    connectHeld(&ServerProxySignals::responseApplyJoinGroup, &ContactsEngineImpl::onApplyJoinGroup);
    connectHeld(&ServerProxySignals::responseApplyJoinGroupReply, &ContactsEngineImpl::onApplyJoinGroupReply);
    connectHeld(&ServerProxySignals::responseGroupCardPermission, &ContactsEngineImpl::onGroupCardPermission);
    connectHeld(&ServerProxySignals::responseModifyMemberGroupCard, &ContactsEngineImpl::onModifyMemberGroupCard);
    connectHeld(
        &ServerProxySignals::responseModifyMemberGroupCardInform, &ContactsEngineImpl::onModifyMemberGroupCardInform);
    connectHeld(&ServerProxySignals::responseGroupInfoChangedInform, &ContactsEngineImpl::onGroupInfoChangedInform);
    connectHeld(
        &ServerProxySignals::responseSetGroupContactMsgSetting, &ContactsEngineImpl::onSetGroupContactMsgSetting);
    connectHeld(&ServerProxySignals::responseSetGroupGlobalSetting, &ContactsEngineImpl::onSetGroupGlobalSetting);
    connectHeld(&ServerProxySignals::responseGroupMsgFlagResponse, &ContactsEngineImpl::onSetGroupMsgFlagResponse);
    connectHeld(&ServerProxySignals::responseSetGroupMsgPersonalReadCursor,
        &ContactsEngineImpl::onSetGroupMsgPersonalReadCursor);
    connectHeld(&ServerProxySignals::responseSetGroupMemberSilence, &ContactsEngineImpl::onSetGroupMemberSilence);
    connectHeld(&ServerProxySignals::responseApplyCancelGroupMemberSilence,
        &ContactsEngineImpl::onApplyCancelGroupMemberSilence);
    connectHeld(&ServerProxySignals::responseGetBatchGroupName, &ContactsEngineImpl::onGetBatchGroupName);
    connectHeld(&ServerProxySignals::responseModifyGroupAlias, &ContactsEngineImpl::onModifyGroupAlias);
    connectHeld(
        &ServerProxySignals::responseSetGroupContactExternInfo, &ContactsEngineImpl::onSetGroupContactExternInfo);
    connectHeld(
        &ServerProxySignals::responseGroupUserCfgChangedInform, &ContactsEngineImpl::onGroupUserCfgChangedInform);
    connectHeld(&ServerProxySignals::responseGroupCreate, &ContactsEngineImpl::onGroupCreate);
    connectHeld(&ServerProxySignals::responseCreateSingleChatGroup, &ContactsEngineImpl::onCreateSingleChatGroup);
    connectHeld(&ServerProxySignals::responseAddGroupMember, &ContactsEngineImpl::onAddGroupMember);
    connectHeld(&ServerProxySignals::responseDeleteGroupMember, &ContactsEngineImpl::onDeleteGroupMember);
    connectHeld(&ServerProxySignals::responseGroupQuit, &ContactsEngineImpl::onGroupQuit);
    connectHeld(&ServerProxySignals::responseModifyGroupStatus, &ContactsEngineImpl::onModifyGroupStatus);
    connectHeld(&ServerProxySignals::responseGroupRename, &ContactsEngineImpl::onGroupRename);
    connectHeld(&ServerProxySignals::responseSetGroupBrief, &ContactsEngineImpl::onSetGroupBrief);
    connectHeld(&ServerProxySignals::responseSetGroupNotice, &ContactsEngineImpl::onSetGroupNotice);
    connectHeld(
        &ServerProxySignals::responseGetGroupMemberInfoByTimeTag, &ContactsEngineImpl::onGetGroupMemberInfoByTimeTag);
    connectHeld(
        &ServerProxySignals::responseGetBatchGroupMemberByTimeTag, &ContactsEngineImpl::onGetBatchGroupMemberByTimeTag);
    connectHeld(&ServerProxySignals::responseGroupMemberTaskSnapshotChangedInform,
        &ContactsEngineImpl::onGroupMemberTaskSnapshotChangedInform);
    connectHeld(&ServerProxySignals::responseSearchUser, &ContactsEngineImpl::onSearchUser);
    connectHeld(&ServerProxySignals::responseGetUserPrivacyCfg, &ContactsEngineImpl::onGetUserPrivacyCfg);
    connectHeld(&ServerProxySignals::responseRerequestUsersInfo, &ContactsEngineImpl::onRerequestUsersInfo);
    connectHeld(&ServerProxySignals::responseSetChatOnTop, &ContactsEngineImpl::onResponseSetChatOnTop);
    connectHeld(&ServerProxySignals::responseCloseChatOnTop, &ContactsEngineImpl::onResponseCloseChatOnTop);
    connectHeld(&ServerProxySignals::responseGetChatOnTopIDList, &ContactsEngineImpl::onResponseGetChatOnTopIDList);
    connectHeld(
        &ServerProxySignals::responseChatOnTopChangedInform, &ContactsEngineImpl::onChatOnTopChangedInformResponse);
    connectHeld(&ServerProxySignals::responseCloseChatOnTopInform, &ContactsEngineImpl::onCloseChatOnTopInformResponse);
    // Connected to the engine's own signal and queued, so the handler cannot change state in the
    // middle of the code that emits it. It does not come from the server, hence a plain connect.
    connect(this, &ContactsEngine::signalDelCluster, this, &ContactsEngineImpl::onDelClusterForMessageTop,
            Qt::QueuedConnection);

    // The managers are reached once, here: a completion queued before a manager's release must not bring a new
    // manager into being, so each functor holds a guarded pointer to its sender.
    QPointer<OrgChartManager> orgChart(OrgChartManager::instance());
    // The uids are read when the functor runs, not when the signal was emitted, so they reflect
    // the chart as it stands at that moment.
    connect(orgChart, &OrgChartManager::allSyncComplete, this, [this, orgChart] {
        if (orgChart)
            requestUserInfoTimeTags(800, orgChart->getAllUids());
    }, Qt::QueuedConnection);
    QPointer<SchoolChartManager> schoolChart(SchoolChartManager::instance());
    // Connected apart from the organisation chart, so each chart's users are asked for as soon as
    // that chart is done, in whichever order they finish.
    connect(schoolChart, &SchoolChartManager::syncComplete, this, [this, schoolChart] {
        if (schoolChart)
            requestUserInfoTimeTags(800, schoolChart->getAllUids());
    }, Qt::QueuedConnection);
}

// release() gets here after the worker thread has ended, so no handler runs alongside. The pool is
// stopped before the store is deleted, so that no batch is still being sent while the store goes
// away.
ContactsEngineImpl::~ContactsEngineImpl()
{
    // Finishes the batch being sent; waiting batches are dropped.
    if (m_taskPool)
        m_taskPool->stop();
    // Deleting the store also writes the saves still waiting in the database layer, so this step
    // can take time.
    delete m_dataStore;
    m_dataStore = nullptr;
    // The constructor brings both managers into being through instance(), so the engine takes them
    // down as well.
    OrgChartManager::release();
    SchoolChartManager::release();
}

// Takes the lock although the flags are atomic: the reader then waits for a reset in progress,
// which changes the flags together with the user-stage lists.
uint ContactsEngineImpl::syncFlags() const
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    return m_syncFlags.load();
}

// Replaces the flags alone. While m_syncRestartPending is set, isSyncAllComplete() stays false
// even if all SyncAll bits are given here.
void ContactsEngineImpl::setSyncFlagsForTest(uint flags)
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    m_syncFlags = flags;
}

void ContactsEngineImpl::init()
{
    // Must come before the held answers are released, since they are applied on top of the stored
    // users and clusters.
    m_dataStore->reset();
    SchoolChartManager::instance()->init();
    // The tab-index file of the signed-in user.
    loadClusterIndexMap();
    // What arrived before the load is applied now, on the engine thread, ahead of anything arriving later.
    if (QThread::currentThread() == thread())
        releaseHeldAnswers();
    else
        QMetaObject::invokeMethod(
            this, [this] { releaseHeldAnswers(); }, Qt::QueuedConnection);
    // Emitted on the calling thread. If that is not the engine thread, the release of held answers
    // has only been queued, so a receiver may run before they are applied.
    Q_EMIT initComplete();
}

void ContactsEngineImpl::request()
{
    const bool here = QThread::currentThread() == thread();
    {
        // From here on the sync is not complete, whichever thread asked; the rest runs on the engine thread,
        // which owns the lists it resets.
        std::lock_guard<std::mutex> locker(m_syncLock);
        // Cleared here and not just in startSync(), so that a caller who asks isSyncAllComplete()
        // right after request() does not get the result of the round before.
        m_syncFlags = 0;
        // Between this call and the queued startSync(), answers of the old round may still be
        // handled and set flags again; the mark keeps the sync incomplete meanwhile. On the engine
        // thread startSync() follows directly, so nothing can come between.
        m_syncRestartPending = !here;
    }
    if (here)
        startSync();
    else
        QMetaObject::invokeMethod(
            this, [this] { startSync(); }, Qt::QueuedConnection);
}

// Begins a round on the engine thread: forgets the bookkeeping of the last one, works out from the
// store what to ask for, and sends the requests. Stored users and clusters stay in place.
void ContactsEngineImpl::startSync()
{
    CommonEngine::instance().syncStart();
    {
        // The flags, the restart mark and the user-stage lists change in one locked step, so
        // nobody holding m_syncLock sees the mark lifted beside flags of the old round.
        std::lock_guard<std::mutex> locker(m_syncLock);
        m_syncFlags = 0;
        m_syncRestartPending = false;
        m_userStageUids.clear();
        m_userStageUidSet.clear();
        m_userStageSequences.clear();
        m_syncFailures.clear();
    }
    m_failedSyncBits = 0;
    m_snapshotTagReady = false;
    m_announcedTags.clear();
    m_pendingClusterInfo.clear();
    m_pendingUserConfig.clear();
    m_pendingInfoConfig.clear();
    {
        // The pending member lists have a mutex of their own, and list and count are cleared
        // together to stay in step. m_syncLock was released above, so the two are not nested here.
        std::lock_guard<std::mutex> locker(m_memberListLock);
        m_pendingMemberLists.clear();
        m_pendingMemberListCount = 0;
    }
    // Batches still out belong to the sync before: their answers strike nothing of this one.
    ++m_syncGeneration;
    m_nextSnapshotTimeTag = 0;

    const quint64 me = CoreEngine::instance()->currentUid();
    // The signed-in user goes first and is entered in seen as well, so meeting the same uid again
    // among cluster members does not add it twice.
    std::vector<quint64> uids { me };
    std::unordered_set<quint64> seen { me };
    // Keeps the order of first sight and drops repeats: with me = 5 and members 7, 9, 7, uids ends
    // as 5, 7, 9.
    const auto addUid = [&](quint64 uid) {
        if (seen.insert(uid).second)
            uids.push_back(uid);
    };
    // needInfo takes clusters without a name, needMembers those whose member list is empty and in
    // which the user is not valid.
    std::vector<ClusterID> needInfo;
    std::map<ClusterID, std::vector<quint64>> needMembers;
    // Clusters of the user whose member list never came in whole: asked for by time tag 0, all of it.
    std::vector<ClusterID> incompleteMembers;

    // Starts empty on purpose, because getClusters() appends and does not clear the vector.
    std::vector<ClusterInfoPtr> clusters;
    m_dataStore->getClusters(clusters);
    for (const ClusterInfoPtr& cluster : clusters) {
        if (!cluster)
            continue;
        const ClusterID id = cluster->id();
        // Clusters of type 1 may have an empty name without being asked for again; for other types
        // an empty name means the info has to be requested.
        if (id.type() != 1 && cluster->name().isEmpty()) {
            // Changes the object in hand; nothing is saved to the store here.
            cluster->setTimeTag(0);
            needInfo.push_back(id);
        }
        // A cluster where the user is valid adds its members to uids, and with a member time tag
        // of 0 has its whole list requested. One that is not valid but already has members gets no
        // member request. Status 255 rules out both kinds of member request.
        if (cluster->isValid(me)) {
            for (const ClusterMemberInfoPtr& member : cluster->vaildMmembers())
                addUid(member->id());
            if (cluster->memberInfoTimeTag() == 0 && cluster->status() != 255)
                incompleteMembers.push_back(id);
        } else if (cluster->members().empty() && cluster->status() != 255) {
            // Asks for a single record, the signed-in user's own, instead of the whole list.
            needMembers[id] = { me };
        }
    }

    // Adds stored users who did not turn up in a cluster above, so they are checked for changes
    // too; they come after the cluster members.
    std::vector<UserInfoPtr> users;
    m_dataStore->getUsers(users);
    for (const UserInfoPtr& user : users) {
        if (user)
            addUid(user->uid());
    }

    // The lists are moved because they are not used again. needInfo may be empty at this point,
    // while the member list request below is guarded.
    requestClusterInfoList(0, std::move(needInfo));
    requestUserInfoTimeTags(0, std::move(uids));
    for (auto& entry : needMembers)
        requestClusterMemberList(entry.first, entry.second);
    // Marked as pending before the request: the next call moves the vector away, and the
    // bookkeeping has to be in place when answers come in.
    if (!incompleteMembers.empty()) {
        addPendingMemberLists(incompleteMembers);
        requestClusterMemberListByTimeTag(1600, std::move(incompleteMembers));
    }
    // Answers are queued to this same thread, so none is handled before startSync() has returned
    // and the lists above are complete.
    requestClusterSnapshot();
    requestOfficialGroupSnapshot();
}

// If the parameters are refused, only a warning is logged and nothing is sent; no retry is
// arranged here.
void ContactsEngineImpl::requestOfficialGroupSnapshot()
{
    GetGroupSnapshotNewRequest request;
    if (request.SetParams(0))
        request.Send();
    else
        qCWarning(lcEngine) << "set params fault";
}

// Comes straight from the store, so it reads 0 after releaseHeldAnswers() has reset it because of
// dropped answers.
qulonglong ContactsEngineImpl::getSnapshotTimeTag()
{
    return m_dataStore->getLastSnapTime();
}

bool ContactsEngineImpl::isSyncAllComplete(ClusterID)
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    // All bits of SyncAll must be set, and further bits do not matter: if SyncAll were 7, flags of
    // 5 would give 5 and mean incomplete, while 15 would give 7 and mean complete. A pending
    // restart overrides the flags.
    return !m_syncRestartPending && (m_syncFlags.load() & SyncAll) == SyncAll;
}

} // namespace ZuvEngine

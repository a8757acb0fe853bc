/*
 * Drives the contacts synchronisation: it wires server replies to handlers, starts a sync run and
 * keeps the run's progress flags. The constructor connects the reply signals, init() prepares the
 * local data, and request() resets the progress state, then uses the stored clusters and users to
 * decide what to ask the server for. Replies come back through queued connections, so they are
 * handled from the event loop of the engine's thread. The flags and the user stage lists share
 * m_syncLock, while the pending member lists have a lock of their own. isSyncAllComplete() reads
 * the flags to tell whether a run is done.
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
#include <QTimer>

#include <unordered_set>

namespace ZuvEngine {

// The store and the task pool are created in the initialiser list, before a signal is connected,
// so no handler can run without them. The store is a raw pointer owned by this object and is
// deleted in the destructor.
ContactsEngineImpl::ContactsEngineImpl(QObject* parent)
    : ContactsEngine(parent)
    , m_dataStore(new ContactsDataStore)
    , m_taskPool(std::make_shared<TP::DelayTaskPool>(1))
{
    // Being a child of the engine, the timer is deleted by QObject and needs no delete in the
    // destructor.
    m_muteCheckTimer = new QTimer(this);
    // The interval is in milliseconds: 60000 / 1000 = 60 seconds between two mute checks. The
    // constructor just configures the timer and does not start it.
    m_muteCheckTimer->setInterval(60000);
    connect(m_muteCheckTimer, &QTimer::timeout, this, &ContactsEngineImpl::onTimerCheckMuteStatus);

    // Every reply is connected with Qt::QueuedConnection, so a handler runs later in the engine's
    // thread, whichever thread emitted the signal. The arguments are copied into the queued event,
    // which means that each argument type must be known to Qt's meta-type system. Deliveries still
    // waiting when the engine is destroyed are discarded by Qt.
    ServerProxySignals* hub = ServerProxySignals::instance();
    connect(hub, &ServerProxySignals::responseContactsAddReply, this, &ContactsEngineImpl::onContactsAddReply, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseContactsAddConfirm, this, &ContactsEngineImpl::onContactsAddConfirm, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseNameChangedInform, this, &ContactsEngineImpl::onNameChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseInfoChangedInform, this, &ContactsEngineImpl::onInfoChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseMultiUserIntegratedInfoGet, this, &ContactsEngineImpl::onMultiUserIntegratedInfoResponse, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchUserGeneralInfoTime, this, &ContactsEngineImpl::onGetBatchUserGeneralInfoTime, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseUserAvatarURLSyncInform, this, &ContactsEngineImpl::onUserAvatarURLSyncInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseUserGeneralInfoSyncInform, this, &ContactsEngineImpl::onUserGeneralInfoSyncInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupSnapshotNewGet, this, &ContactsEngineImpl::onGroupSnapshotNewGet, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupSnapshotNew2Get, this, &ContactsEngineImpl::onGroupSnapshotNew2Get, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseOfficialGroupSnapshotGet, this, &ContactsEngineImpl::onOfficialGroupSnapshotGet, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchGroupInfo, this, &ContactsEngineImpl::onGetBatchGroupInfo, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchGroupInfoCfg, this, &ContactsEngineImpl::onGetBatchGroupInfoCfg, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchGroupUserCfgInfo, this, &ContactsEngineImpl::onGetBatchGroupUserCfgInfo, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchOfficialGroupUserCfgInfo, this, &ContactsEngineImpl::onGetBatchOfficalGroupUserCfgInfo, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupInfoGet, this, &ContactsEngineImpl::onGroupInfoGet, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupAdminListGet, this, &ContactsEngineImpl::onClusterAdminListGet, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupMemberListGet, this, &ContactsEngineImpl::onGroupMemberListGet, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupStatusChangedInform, this, &ContactsEngineImpl::onGroupStatusChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::informGroupInvited, this, &ContactsEngineImpl::onInformGroupInvited, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupOwnerTransferInform, this, &ContactsEngineImpl::onGroupOwnerTransferInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupAdminChangedInform, this, &ContactsEngineImpl::onGroupAdminChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::informAddGroupMemberToAll, this, &ContactsEngineImpl::onInformAddGroupMemberToAll, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::informDeleteGroupMember, this, &ContactsEngineImpl::onInformDeleteGroupMember, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::informDeleteGroupMemberToAll, this, &ContactsEngineImpl::onInformDeleteGroupMemberToAll, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseApplyJoinGroup, this, &ContactsEngineImpl::onApplyJoinGroup, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseApplyJoinGroupReply, this, &ContactsEngineImpl::onApplyJoinGroupReply, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupCardPermission, this, &ContactsEngineImpl::onGroupCardPermission, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseModifyMemberGroupCard, this, &ContactsEngineImpl::onModifyMemberGroupCard, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseModifyMemberGroupCardInform, this, &ContactsEngineImpl::onModifyMemberGroupCardInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupInfoChangedInform, this, &ContactsEngineImpl::onGroupInfoChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupContactMsgSetting, this, &ContactsEngineImpl::onSetGroupContactMsgSetting, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupGlobalSetting, this, &ContactsEngineImpl::onSetGroupGlobalSetting, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupMsgFlagResponse, this, &ContactsEngineImpl::onSetGroupMsgFlagResponse, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupMsgPersonalReadCursor, this, &ContactsEngineImpl::onSetGroupMsgPersonalReadCursor, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupMemberSilence, this, &ContactsEngineImpl::onSetGroupMemberSilence, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseApplyCancelGroupMemberSilence, this, &ContactsEngineImpl::onApplyCancelGroupMemberSilence, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchGroupName, this, &ContactsEngineImpl::onGetBatchGroupName, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseModifyGroupAlias, this, &ContactsEngineImpl::onModifyGroupAlias, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupContactExternInfo, this, &ContactsEngineImpl::onSetGroupContactExternInfo, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupUserCfgChangedInform, this, &ContactsEngineImpl::onGroupUserCfgChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupCreate, this, &ContactsEngineImpl::onGroupCreate, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseCreateSingleChatGroup, this, &ContactsEngineImpl::onCreateSingleChatGroup, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseAddGroupMember, this, &ContactsEngineImpl::onAddGroupMember, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseDeleteGroupMember, this, &ContactsEngineImpl::onDeleteGroupMember, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupQuit, this, &ContactsEngineImpl::onGroupQuit, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseModifyGroupStatus, this, &ContactsEngineImpl::onModifyGroupStatus, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupRename, this, &ContactsEngineImpl::onGroupRename, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupBrief, this, &ContactsEngineImpl::onSetGroupBrief, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetGroupNotice, this, &ContactsEngineImpl::onSetGroupNotice, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetGroupMemberInfoByTimeTag, this, &ContactsEngineImpl::onGetGroupMemberInfoByTimeTag, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetBatchGroupMemberByTimeTag, this, &ContactsEngineImpl::onGetBatchGroupMemberByTimeTag, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGroupMemberTaskSnapshotChangedInform, this, &ContactsEngineImpl::onGroupMemberTaskSnapshotChangedInform, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSearchUser, this, &ContactsEngineImpl::onSearchUser, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetUserPrivacyCfg, this, &ContactsEngineImpl::onGetUserPrivacyCfg, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseRerequestUsersInfo, this, &ContactsEngineImpl::onRerequestUsersInfo, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseSetChatOnTop, this, &ContactsEngineImpl::onResponseSetChatOnTop, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseCloseChatOnTop, this, &ContactsEngineImpl::onResponseCloseChatOnTop, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseGetChatOnTopIDList, this, &ContactsEngineImpl::onResponseGetChatOnTopIDList, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseChatOnTopChangedInform, this, &ContactsEngineImpl::onChatOnTopChangedInformResponse, Qt::QueuedConnection);
    connect(hub, &ServerProxySignals::responseCloseChatOnTopInform, this, &ContactsEngineImpl::onCloseChatOnTopInformResponse, Qt::QueuedConnection);
    // The engine listens to its own signal, queued as well: the handler runs after the code that
    // emitted signalDelCluster has returned to the event loop, not in the middle of the deletion.
    connect(this, &ContactsEngine::signalDelCluster, this, &ContactsEngineImpl::onDelClusterForMessageTop,
            Qt::QueuedConnection);

    // The managers are reached once, here: a completion queued before a manager's release must not bring a new
    // manager into being, so each functor holds a guarded pointer to its sender.
    QPointer<OrgChartManager> orgChart(OrgChartManager::instance());
    // Passing this as the context object makes the functor run in the engine's thread and ends the
    // connection with the engine. The uids are read when the functor runs, not when the signal was
    // emitted, so they reflect the chart at that later moment. If the manager is gone by then,
    // nothing is requested.
    connect(orgChart, &OrgChartManager::allSyncComplete, this, [this, orgChart] {
        if (orgChart)
            requestUserInfoTimeTags(800, orgChart->getAllUids());
    }, Qt::QueuedConnection);
    // Same pattern as for the organisation chart; the functor keeps its own copy of the guarded
    // pointer, since the local variable ends with the constructor.
    QPointer<SchoolChartManager> schoolChart(SchoolChartManager::instance());
    connect(schoolChart, &SchoolChartManager::syncComplete, this, [this, schoolChart] {
        if (schoolChart)
            requestUserInfoTimeTags(800, schoolChart->getAllUids());
    }, Qt::QueuedConnection);
}

// The order matters: the pool is stopped first, so a batch that is still finishing finds the store
// and the managers alive. The timer and the signal connections go later, in the QObject base
// destructor.
ContactsEngineImpl::~ContactsEngineImpl()
{
    // Finishes the batch being sent; waiting batches are dropped.
    if (m_taskPool)
        m_taskPool->stop();
    // From here on the store is gone; the pointer is cleared so that it does not dangle while the
    // managers are released.
    delete m_dataStore;
    m_dataStore = nullptr;
    OrgChartManager::release();
    SchoolChartManager::release();
}

// Takes the lock although it reads a single value, so a caller waits while request() is resetting
// the flags together with the user stage lists.
uint ContactsEngineImpl::syncFlags() const
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    return m_syncFlags.load();
}

// Replaces the whole flag value instead of adding bits, and leaves the user stage lists as they
// are.
void ContactsEngineImpl::setSyncFlagsForTest(uint flags)
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    m_syncFlags = flags;
}

// The signal comes last, because a directly connected listener runs inside the emit, before init()
// returns, and must find the store reset and the index map loaded.
void ContactsEngineImpl::init()
{
    m_dataStore->reset();
    SchoolChartManager::instance()->init();
    // The tab-index file of the signed-in user.
    loadClusterIndexMap();
    Q_EMIT initComplete();
}

// Starts a sync run from scratch. It first clears what an earlier run left behind, then walks the
// local store to collect what has to be asked for, and sends the requests at the end, when the
// lists are complete.
void ContactsEngineImpl::request()
{
    CommonEngine::instance().syncStart();
    {
        // The flags and the three user stage collections are cleared under one lock, so another
        // thread that takes it sees either the old run or the empty new one, never a mix. The
        // block ends the lock before the next one is taken; the two are not nested here, so this
        // method imposes no lock order.
        std::lock_guard<std::mutex> locker(m_syncLock);
        m_syncFlags = 0;
        m_userStageUids.clear();
        m_userStageUidSet.clear();
        m_userStageSequences.clear();
    }
    // Entries still pending from an earlier run would otherwise carry over into this one.
    m_pendingClusterInfo.clear();
    m_pendingUserConfig.clear();
    m_pendingInfoConfig.clear();
    {
        std::lock_guard<std::mutex> locker(m_memberListLock);
        m_pendingMemberLists.clear();
    }
    m_nextSnapshotTimeTag = 0;

    // The signed-in user is placed in both the list and the set up front, so the own uid is asked
    // for even when the store is empty, and comes first.
    const quint64 me = CoreEngine::instance()->currentUid();
    std::vector<quint64> uids { me };
    std::unordered_set<quint64> seen { me };
    // insert().second is true just for a uid not seen before, so the vector has no duplicates and
    // keeps the order of discovery. With me = 10, a cluster of 10, 20 and 30 and stored users 20
    // and 40, the result is 10, 20, 30, 40.
    const auto addUid = [&](quint64 uid) {
        if (seen.insert(uid).second)
            uids.push_back(uid);
    };
    std::vector<ClusterID> needInfo;
    std::map<ClusterID, std::vector<quint64>> needMembers;

    std::vector<ClusterInfoPtr> clusters;
    m_dataStore->getClusters(clusters);
    for (const ClusterInfoPtr& cluster : clusters) {
        if (!cluster)
            continue;
        const ClusterID id = cluster->id();
        // A cluster without a name has its information requested again, with its time tag set back
        // to 0 first. Type 1 is exempt: an empty name there does not trigger a request.
        if (id.type() != 1 && cluster->name().isEmpty()) {
            cluster->setTimeTag(0);
            needInfo.push_back(id);
        }
        // Members are collected just from clusters in which the signed-in user is valid. If the
        // user is not valid, the member list is requested for the own uid alone, and then only
        // when no member is stored and the cluster's status is not 255. A cluster that has members
        // but not a valid own record adds nothing.
        if (cluster->isValid(me)) {
            for (const ClusterMemberInfoPtr& member : cluster->vaildMmembers())
                addUid(member->id());
        } else if (cluster->members().empty() && cluster->status() != 255) {
            needMembers[id] = { me };
        }
    }

    // Stored users come after the cluster members, which adds those who share no cluster with the
    // signed-in user; the others are filtered out by addUid.
    std::vector<UserInfoPtr> users;
    m_dataStore->getUsers(users);
    for (const UserInfoPtr& user : users) {
        if (user)
            addUid(user->uid());
    }

    // Both lists are moved into the calls and must not be used after them. The calls are made even
    // when no cluster lacks a name, so needInfo may be empty here.
    requestClusterInfoList(0, std::move(needInfo));
    requestUserInfoTimeTags(0, std::move(uids));
    // One request per cluster, in ClusterID order because needMembers is a std::map.
    for (auto& entry : needMembers)
        requestClusterMemberList(entry.first, entry.second);
    // When request() runs in the engine's thread, no reply can be handled before it returns, since
    // the replies are queued.
    requestClusterSnapshot();
    requestOfficialGroupSnapshot();
}

// When SetParams refuses the parameters, nothing is sent and the warning is the sole trace: the
// method returns nothing, so request() carries on without noticing.
void ContactsEngineImpl::requestOfficialGroupSnapshot()
{
    GetGroupSnapshotNewRequest request;
    if (request.SetParams(0))
        request.Send();
    else
        qCWarning(lcEngine) << "set params fault";
}

qulonglong ContactsEngineImpl::getSnapshotTimeTag()
{
    return m_dataStore->getLastSnapTime();
}

// The cluster argument is unnamed and unused, so the answer is the same for every cluster.
bool ContactsEngineImpl::isSyncAllComplete(ClusterID)
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    // Comparing with the mask requires all bits of SyncAll, not just one of them, and ignores
    // additional bits. If SyncAll were 0x7, flags of 0x5 would give false and 0xF would give true.
    return (m_syncFlags.load() & SyncAll) == SyncAll;
}

} // namespace ZuvEngine

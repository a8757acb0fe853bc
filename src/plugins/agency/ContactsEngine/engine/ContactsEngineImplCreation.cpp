#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <QMetaObject>

// The answers to creating a group and opening a one-to-one cluster. The server's id arrives first; the host is
// told only once the new cluster's member list is in the cache, so each answer leaves a creation waiter that the
// member-list answers complete.

namespace ZuvEngine {

namespace {

    // The one-to-one cluster exists already; it is fetched and announced like a new one.
    constexpr uint SingleClusterExistsCode = 0x303000c;
    // Also a success, without anything to report.
    constexpr uint SingleClusterAcceptedCode = 0x3030004;

    bool isSingleClusterSuccess(uint code)
    {
        return code == 0 || code == SingleClusterExistsCode || code == SingleClusterAcceptedCode;
    }

    // The key under which createSingleCluster callbacks wait for a partner's one-to-one cluster.
    ClusterID singleClusterTarget(quint64 targetUid) { return ClusterID(targetUid, ClusterTypeSingleChatTarget); }

} // namespace

void ContactsEngineImpl::onGroupCreate(const GroupCreateResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    // The server made the group without these; the creation itself goes on.
    for (const MessageProcessor::FailedMember_s& failed : response.GetFailedMemberUIDList())
        qCWarning(lcEngine).nospace() << "add members failed:" << failed.uid << " " << failed.result;

    requestClusterInfoCfgList(0, { cid });
    requestClusterMemberList(cid, {});
    // Answers are handled on this thread after this slot returns, so the waiter is always in place in time.
    m_creationWaiters.addTask({ cid }, &ContactsEngineImpl::createSingleClusterMatcher,
        DelayTaskTool<std::vector<ClusterID>>::Action([this, cid] { onGroupCreateFinished(cid); }));
}

void ContactsEngineImpl::onGroupCreateFinished(const ClusterID& cid)
{
    Q_EMIT signalAddCluster({ cid });
    Q_EMIT createClusterFinished(cid);
}

void ContactsEngineImpl::onCreateSingleChatGroup(const CreateSingleChatGroupResponse& response)
{
    const uint code = response.GetResponseCode();
    const quint64 targetUid = response.GetTargetUID();
    if (!isSingleClusterSuccess(code)) {
        qCWarning(lcEngine) << "response fault: " << code;
        // The one-argument trigger drops the waiting callbacks of the target without calling them.
        m_creationWaiters.trigger({ singleClusterTarget(targetUid) });
        return;
    }
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    if (code == SingleClusterExistsCode) {
        qCWarning(lcEngine).noquote() << "already exist:"
                                      << "\r target uid:" << targetUid << "\r cluster id:" << cid.toString()
                                      << "\r flag:" << int(response.GetP2PFlag());
    }

    // Reopening a chat the user had hidden shows it again.
    if (const ClusterInfoPtr cached = m_dataStore->getCluster(cid)) {
        const ClusterUserConfigPtr config = cached->userConfig();
        if (config && !config->isVisible())
            setClusterMessageHideStatus(cid, true);
    }

    requestClusterInfoCfgList(0, { cid });
    requestClusterMemberList(cid, {});
    m_creationWaiters.addTask({ cid }, &ContactsEngineImpl::createSingleClusterMatcher,
        DelayTaskTool<std::vector<ClusterID>>::Action(
            [this, cid, targetUid] { onCreateSingleChatGroupFinished(cid, targetUid); }));
}

void ContactsEngineImpl::onCreateSingleChatGroupFinished(const ClusterID& cid, quint64 targetUid)
{
    Q_EMIT signalAddCluster({ cid });
    Q_EMIT createSingleClusterFinished(cid, targetUid);
    // This runs inside a trigger of the creation waiters; the callers' functions are handed the cluster from
    // the event loop instead, once that trigger is over. A destroyed engine drops the posted call with it.
    QMetaObject::invokeMethod(
        this, [this, cid, targetUid] { onCreateSingleChatGroupNotifyCaller(cid, targetUid); }, Qt::QueuedConnection);
}

void ContactsEngineImpl::onCreateSingleChatGroupNotifyCaller(const ClusterID& cid, quint64 targetUid)
{
    // Only the callback tasks of the target match this key; a completion task waiting for [cid] stays.
    m_creationWaiters.trigger({ singleClusterTarget(targetUid) }, { cid });
}

} // namespace ZuvEngine

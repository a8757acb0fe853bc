#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <ZuvCommonEngine/CommonEngine.h>

#include <algorithm>
#include <unordered_map>

namespace ZuvEngine {

namespace {

constexpr size_t kUserBatchSize = 255;

// Strikes the first equal entry of each answered id off the pending list, in one pass: answers carry up to 255
// ids and the list may hold thousands, so a search per id would be quadratic. Same result as erasing the first
// match of each id in turn.
void strikeAnswered(std::vector<ClusterID>& pending, const std::vector<ClusterID>& answered)
{
    if (pending.empty() || answered.empty())
        return;
    std::unordered_map<ClusterID, size_t> toStrike;
    for (const ClusterID& id : answered)
        ++toStrike[id];
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&toStrike](const ClusterID& id) {
                                     const auto it = toStrike.find(id);
                                     if (it == toStrike.end() || it->second == 0)
                                         return false;
                                     --it->second;
                                     return true;
                                 }),
                  pending.end());
}

} // namespace

void ContactsEngineImpl::finishClusterInfoRequests(const std::vector<ClusterID>& clusters)
{
    strikeAnswered(m_pendingClusterInfo, clusters);
    if (m_pendingClusterInfo.empty() && snapshotRead())
        checkSyncStatus(SyncClusterInfo);
}

void ContactsEngineImpl::finishClusterCfgRequests(const std::vector<ClusterID>& clusters)
{
    strikeAnswered(m_pendingUserConfig, clusters);
    if (m_pendingUserConfig.empty() && snapshotRead())
        checkSyncStatus(SyncClusterUserConfig);
}

void ContactsEngineImpl::finishClusterInfoCfgRequests(const std::vector<ClusterID>& clusters)
{
    strikeAnswered(m_pendingInfoConfig, clusters);
    if (m_pendingInfoConfig.empty() && snapshotRead())
        checkSyncStatus(SyncClusterInfoConfig);
}

void ContactsEngineImpl::finishClusterMemberRequests(const ClusterID& id)
{
    bool allAnswered = false;
    {
        std::lock_guard<std::mutex> locker(m_memberListLock);
        const auto it = std::find(m_pendingMemberLists.begin(), m_pendingMemberLists.end(), id);
        if (it != m_pendingMemberLists.end())
            m_pendingMemberLists.erase(it);
        allAnswered = m_pendingMemberLists.empty() && snapshotRead();
    }
    // Decided under the member-list lock, acted on after it: the stage check emits signals.
    if (allAnswered)
        checkSyncStatus(SyncClusterMembers);
}

void ContactsEngineImpl::checkSyncStatus(SyncFlag flag)
{
    std::unique_lock<std::mutex> locker(m_syncLock);
    if ((m_syncFlags.load() & SyncClusterStage) == SyncClusterStage) {
        qCWarning(lcEngine) << "cluster sync completed";
        return;
    }
    m_syncFlags = m_syncFlags.load() | (uint(flag) & SyncClusterStage);
    if ((m_syncFlags.load() & SyncClusterStage) != SyncClusterStage)
        return;

    // The cluster stage is complete: the user stage starts with its first batch.
    m_syncFlags = m_syncFlags.load() | SyncUsersRunning;
    m_userStageSequences.clear();
    const bool awaiting = continueUserStage(locker);
    locker.unlock();

    m_dataStore->setLastSnapTime(m_nextSnapshotTimeTag);
    Q_EMIT syncComplete();
    // Nothing went out (no uids, or none could be asked for): the user stage ends at once.
    if (!awaiting)
        checkSyncUserInfo(0);
}

void ContactsEngineImpl::checkSyncUserInfo(uint sequence)
{
    std::unique_lock<std::mutex> locker(m_syncLock);
    if (!(m_syncFlags.load() & SyncUsersRunning)) {
        qCWarning(lcEngine) << "all sync completed";
        return;
    }
    const auto it = std::find(m_userStageSequences.begin(), m_userStageSequences.end(), sequence);
    if (it != m_userStageSequences.end())
        m_userStageSequences.erase(it);
    if (continueUserStage(locker))
        return;

    m_syncFlags = (m_syncFlags.load() | SyncUsersDone) & ~uint(SyncUsersRunning);
    const bool allDone = (m_syncFlags.load() & SyncAll) == SyncAll;
    locker.unlock();
    if (allDone) {
        Q_EMIT syncAllComplete();
        CommonEngine::instance().syncEnd();
    }
}

bool ContactsEngineImpl::continueUserStage(std::unique_lock<std::mutex>& syncLocker)
{
    while (m_userStageSequences.empty() && !m_userStageUids.empty()) {
        // The requests go out without the sync lock; their answers are handled on the engine thread, after this
        // returns, so recording the sequences once the lock is back loses none.
        std::vector<quint64> uids;
        uids.swap(m_userStageUids);
        syncLocker.unlock();
        std::vector<quint64> taken;
        std::vector<uint> sequences = lineRequestUsersInfo(uids, &taken);
        syncLocker.lock();
        for (quint64 uid : taken)
            m_userStageUidSet.erase(uid);
        if (!(m_syncFlags.load() & SyncUsersRunning))
            return true; // request() reset the sync meanwhile: this batch belongs to no stage
        // Uids appended while the lock was free go behind the ones still waiting.
        uids.insert(uids.end(), m_userStageUids.begin(), m_userStageUids.end());
        m_userStageUids.swap(uids);
        m_userStageSequences.insert(m_userStageSequences.end(), sequences.begin(), sequences.end());
    }
    return !m_userStageSequences.empty();
}

std::vector<uint> ContactsEngineImpl::lineRequestUsersInfo(std::vector<quint64>& uids, std::vector<quint64>* taken)
{
    std::vector<uint> result;
    // A block that sends nothing (all zeros, or it could not be filled) would never be answered; go on with the
    // next one, so the stage either waits for an answer or has nothing left.
    while (result.empty() && !uids.empty()) {
        if (uids.size() >= kUserBatchSize) {
            std::vector<quint64> block(uids.begin(), uids.begin() + kUserBatchSize);
            uids.erase(uids.begin(), uids.begin() + kUserBatchSize);
            if (taken)
                taken->insert(taken->end(), block.begin(), block.end());
            qCInfo(lcEngine) << "request user(lineRequestUsersInfo) info";
            result = requestUsersInfo(std::move(block), true);
        }
        if (result.empty()) {
            // The tail behind the last full block of 255 (the whole list when shorter).
            const size_t tailSize = uids.size() < kUserBatchSize ? uids.size() : uids.size() % kUserBatchSize;
            if (tailSize > 0) {
                std::vector<quint64> tail(uids.end() - tailSize, uids.end());
                uids.erase(uids.end() - tailSize, uids.end());
                if (taken)
                    taken->insert(taken->end(), tail.begin(), tail.end());
                qCInfo(lcEngine) << "request user(lineRequestUsersInfo) info";
                result = requestUsersInfo(std::move(tail), true);
            }
        }
    }
    return result;
}

void ContactsEngineImpl::setPendingRequestsForTest(SyncFlag bit, std::vector<ClusterID> clusters)
{
    switch (bit) {
    case SyncClusterInfo:
        m_pendingClusterInfo = std::move(clusters);
        break;
    case SyncClusterUserConfig:
        m_pendingUserConfig = std::move(clusters);
        break;
    case SyncClusterInfoConfig:
        m_pendingInfoConfig = std::move(clusters);
        break;
    case SyncClusterMembers: {
        std::lock_guard<std::mutex> locker(m_memberListLock);
        m_pendingMemberLists = std::move(clusters);
        break;
    }
    default:
        qCWarning(lcEngine) << "no pending list for sync bit" << uint(bit);
        break;
    }
}

void ContactsEngineImpl::appendUserStageUidsForTest(const std::vector<quint64>& uids)
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    m_userStageUids.insert(m_userStageUids.end(), uids.begin(), uids.end());
    m_userStageUidSet.insert(uids.begin(), uids.end());
}

} // namespace ZuvEngine

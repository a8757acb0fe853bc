#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <ZuvCommonEngine/CommonEngine.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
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
        // Counted by cluster: a sync of 40,000 clusters strikes each one, and a search per answer was quadratic.
        std::lock_guard<std::mutex> locker(m_memberListLock);
        const auto it = m_pendingMemberLists.find(id);
        if (it != m_pendingMemberLists.end()) {
            --m_pendingMemberListCount;
            if (--it->second == 0)
                m_pendingMemberLists.erase(it);
        }
        allAnswered = m_pendingMemberListCount == 0 && snapshotRead();
    }
    // Decided under the member-list lock, acted on after it: the stage check emits signals.
    if (allAnswered)
        checkSyncStatus(SyncClusterMembers);
}

void ContactsEngineImpl::noteSyncFailure(const QString& what)
{
    qCWarning(lcEngine).noquote() << "sync answer failed:" << what;
    std::lock_guard<std::mutex> locker(m_syncLock);
    // Kept for the closing warning; a handful names the fault well enough.
    if ((m_syncFlags.load() & SyncClusterStage) != SyncClusterStage && m_syncFailures.size() < 64)
        m_syncFailures.push_back(what);
}

void ContactsEngineImpl::failSyncBit(SyncFlag bit)
{
    if (snapshotRead())
        checkSyncStatus(bit);
    else
        m_failedSyncBits |= uint(bit);
}

void ContactsEngineImpl::failRefusedBatch(const char* answer, uint sequence, uint code, SyncFlag bit,
    void (ContactsEngineImpl::*finish)(const std::vector<ClusterID>&))
{
    noteSyncFailure(QStringLiteral("%1 (sequence %2): code %3").arg(QLatin1String(answer)).arg(sequence).arg(code));
    std::vector<ClusterID> asked;
    if (takeSentBatch(sequence, asked))
        (this->*finish)(asked);
    else
        failSyncBit(bit);
}

bool ContactsEngineImpl::takeSentBatch(uint sequence, std::vector<ClusterID>& asked)
{
    if (sequence == 0)
        return false;
    std::unique_lock<std::mutex> locker(m_sentBatchLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto it = m_sentBatches.find(sequence);
        if (it != m_sentBatches.end()) {
            if (it->second.generation == m_syncGeneration.load())
                asked = std::move(it->second.ids);
            else
                asked.clear();
            m_sentBatches.erase(it);
            return true;
        }
        // Not recorded (yet): only a send still under way can add it.
        if (m_batchSendsInFlight == 0)
            return false;
        if (m_sentBatchChanged.wait_until(locker, deadline) == std::cv_status::timeout)
            return false;
    }
}

std::vector<ClusterID> ContactsEngineImpl::settleBatchAnswer(
    const char* answer, uint sequence, const std::vector<ClusterID>& entries, std::vector<ClusterID>* missing)
{
    std::vector<ClusterID> asked;
    if (!takeSentBatch(sequence, asked))
        return entries;
    if (asked.empty())
        return asked; // sent for an earlier sync
    std::unordered_map<ClusterID, size_t> open;
    for (const ClusterID& id : asked)
        ++open[id];
    for (const ClusterID& id : entries) {
        const auto it = open.find(id);
        if (it == open.end() || it->second == 0) {
            // Not asked (or answered already): its data is taken, but it answers nothing of ours.
            qCInfo(lcEngine).noquote() << QStringLiteral(
                "%1 (sequence %2) answered cluster(%3), which it did not ask for")
                                              .arg(QLatin1String(answer))
                                              .arg(sequence)
                                              .arg(id.toString());
            continue;
        }
        --it->second;
    }
    for (const ClusterID& id : asked) {
        const auto it = open.find(id);
        if (it == open.end() || it->second == 0)
            continue;
        --it->second;
        noteSyncFailure(QStringLiteral("%1 (sequence %2) left out cluster(%3)")
                            .arg(QLatin1String(answer))
                            .arg(sequence)
                            .arg(id.toString()));
        if (missing)
            missing->push_back(id);
    }
    return asked;
}

void ContactsEngineImpl::expireUnansweredRequests()
{
    const auto now = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::milliseconds(m_answerTimeoutMs.load());
    std::vector<std::pair<uint, SentBatch>> expired;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> locker(m_sentBatchLock);
        for (auto it = m_sentBatches.begin(); it != m_sentBatches.end();) {
            if (now - it->second.sent >= timeout) {
                expired.emplace_back(it->first, std::move(it->second));
                it = m_sentBatches.erase(it);
            } else {
                ++it;
            }
        }
        waiting = !m_sentBatches.empty();
    }
    for (auto& entry : expired) {
        const SentBatch& batch = entry.second;
        if (batch.generation != m_syncGeneration.load())
            continue; // an earlier sync's: nothing waits for it
        noteSyncFailure(QStringLiteral("request (sequence %1, %2 clusters) unanswered after %3 ms")
                            .arg(entry.first)
                            .arg(batch.ids.size())
                            .arg(timeout.count()));
        switch (batch.kind) {
        case BatchKind::ClusterInfo:
            finishClusterInfoRequests(batch.ids);
            break;
        case BatchKind::ClusterCfg:
            finishClusterCfgRequests(batch.ids);
            break;
        case BatchKind::ClusterInfoCfg:
            finishClusterInfoCfgRequests(batch.ids);
            break;
        case BatchKind::MemberByTimeTag:
            for (const ClusterID& id : batch.ids)
                failClusterMemberList(id, QString());
            break;
        case BatchKind::OfficialClusterInfoCfg:
            break;
        }
    }

    bool userBatchExpired = false;
    {
        std::lock_guard<std::mutex> locker(m_syncLock);
        if ((m_syncFlags.load() & SyncUsersRunning) && !m_userStageSequences.empty()) {
            if (now - m_userStageSentAt >= timeout) {
                qCWarning(lcEngine) << "user batch unanswered after" << timeout.count() << "ms; the user stage goes on";
                m_userStageSequences.clear();
                userBatchExpired = true;
            } else {
                waiting = true;
            }
        }
    }
    if (userBatchExpired) {
        checkSyncUserInfo(0);
        waiting = true; // the next user batch, if any
    }
    if (!waiting && (m_syncFlags.load() & SyncAll) == SyncAll)
        m_answerTimeoutTimer->stop();
}

void ContactsEngineImpl::checkSyncStatus(SyncFlag flag)
{
    std::unique_lock<std::mutex> locker(m_syncLock);
    if (m_syncRestartPending)
        return; // request() has reset the sync; its work has not reached this thread yet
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
    // The next snapshot time tag covers every cluster the snapshot named; it is stored only when all of them
    // were taken in. Otherwise the previous tag stays and the next sync asks again from there.
    QString heldBack;
    if (!m_snapshotTagReady)
        heldBack = QStringLiteral("the snapshot was not read to its end");
    else if (!m_syncFailures.empty())
        heldBack = m_syncFailures.size() == 1
            ? m_syncFailures.front()
            : QStringLiteral("%1 (and %2 more)").arg(m_syncFailures.front()).arg(m_syncFailures.size() - 1);
    const bool awaiting = continueUserStage(locker);
    locker.unlock();

    if (heldBack.isEmpty()) {
        m_dataStore->setLastSnapTime(m_nextSnapshotTimeTag);
    } else {
        qCWarning(lcEngine).noquote() << QStringLiteral("snapshot time tag %1 not stored, %2 stays: %3")
                                             .arg(m_nextSnapshotTimeTag)
                                             .arg(m_dataStore->getLastSnapTime())
                                             .arg(heldBack);
    }
    Q_EMIT syncComplete();
    // Nothing went out (no uids, or none could be asked for): the user stage ends at once.
    if (!awaiting)
        checkSyncUserInfo(0);
}

void ContactsEngineImpl::checkSyncUserInfo(uint sequence)
{
    std::unique_lock<std::mutex> locker(m_syncLock);
    if (m_syncRestartPending)
        return;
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
        m_userStageSentAt = std::chrono::steady_clock::now();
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
        m_pendingMemberLists.clear();
        m_pendingMemberListCount = 0;
        for (const ClusterID& id : clusters)
            ++m_pendingMemberLists[id];
        m_pendingMemberListCount = clusters.size();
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

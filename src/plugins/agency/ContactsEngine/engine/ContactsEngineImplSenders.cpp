#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <type_traits>

namespace ZuvEngine {

namespace {
constexpr size_t kBatchSize = 255;
constexpr int kFirstBatchInterval = 200;

// The sequence of the sent request; 0 when nothing went out.
template <class Request, class Batch> uint sendBatch(uint option, const Batch& batch)
{
    Request request;
    if (!request.SetParams(option, batch)) {
        qCWarning(lcEngine) << "set params fault";
        return 0;
    }
    return request.Send() == 0 ? request.GetSequence() : 0;
}
} // namespace

void ContactsEngineImpl::setTaskPoolForTest(std::shared_ptr<TP::DelayTaskPool> pool)
{
    // The old pool is stopped by its destructor; nothing may be queued on it yet.
    m_taskPool = std::move(pool);
}

void ContactsEngineImpl::commitClusterBatches(BatchKind kind, int interval, std::vector<ClusterID> clusters)
{
    if (clusters.empty())
        return;

    // Member time tags are read now, on the caller's thread, so the task carries a fixed batch. The sync's
    // batches are recorded by sequence, so that their answers can tell which clusters they left out.
    const bool recorded = kind != BatchKind::OfficialClusterInfoCfg;
    const uint generation = m_syncGeneration.load();
    auto commit = [&](auto batch, int delay) {
        std::vector<ClusterID> ids;
        if (recorded) {
            ids.reserve(batch.size());
            for (const auto& item : batch)
                ids.emplace_back(item.clusterId, item.clusterType);
        }
        m_taskPool->commit(
            delay, [this, kind, recorded, generation, ids = std::move(ids), batch = std::move(batch)]() mutable {
                using Batch = std::decay_t<decltype(batch)>;
                if (recorded) {
                    std::lock_guard<std::mutex> locker(m_sentBatchLock);
                    ++m_batchSendsInFlight;
                }
                uint sequence = 0;
                if constexpr (std::is_same_v<Batch, std::vector<IRequest::GroupMemberByTimeTag_s>>) {
                    GetBatchGroupMemberByTimeTagRequest request;
                    if (request.SetParams(batch, 10) && request.Send() == 0)
                        sequence = request.GetSequence();
                    else if (!request.isFilled())
                        qCWarning(lcEngine) << "set params fault";
                } else {
                    switch (kind) {
                    case BatchKind::ClusterInfo:
                        sequence = sendBatch<GetBatchGroupInfoRequest>(2, batch);
                        break;
                    case BatchKind::ClusterCfg:
                        sequence = sendBatch<GetBatchGroupUserCfgInfoRequest>(2, batch);
                        break;
                    case BatchKind::ClusterInfoCfg:
                        sequence = sendBatch<GetBatchGroupInfoCfgRequest>(2, batch);
                        break;
                    case BatchKind::OfficialClusterInfoCfg:
                        sendBatch<GetBatchOfficalGroupUserCfgInfoRequest>(2, batch);
                        break;
                    case BatchKind::MemberByTimeTag:
                        break;
                    }
                }
                if (recorded)
                    recordSentBatch(sequence, kind, std::move(ids), generation);
            });
    };

    bool first = true;
    if (kind == BatchKind::MemberByTimeTag) {
        std::vector<IRequest::GroupMemberByTimeTag_s> batch;
        batch.reserve(std::min(clusters.size(), kBatchSize));
        for (const ClusterID& id : clusters) {
            const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
            batch.push_back({ id.id(), ushort(id.type()), cluster ? cluster->memberInfoTimeTag() : 0 });
            if (batch.size() == kBatchSize) {
                commit(std::move(batch), first ? kFirstBatchInterval : interval);
                first = false;
                batch = {};
            }
        }
        if (!batch.empty())
            commit(std::move(batch), first ? kFirstBatchInterval : interval);
        return;
    }

    std::vector<IRequest::BatchGroupInfo_s> batch;
    batch.reserve(std::min(clusters.size(), kBatchSize));
    for (const ClusterID& id : clusters) {
        batch.push_back({ id.id(), ushort(id.type()) });
        if (batch.size() == kBatchSize) {
            commit(std::move(batch), first ? kFirstBatchInterval : interval);
            first = false;
            batch = {};
        }
    }
    if (!batch.empty())
        commit(std::move(batch), first ? kFirstBatchInterval : interval);
}

void ContactsEngineImpl::requestClusterInfoList(int interval, std::vector<ClusterID> clusters)
{
    commitClusterBatches(BatchKind::ClusterInfo, interval, std::move(clusters));
}

void ContactsEngineImpl::requestClusterCfgList(int interval, std::vector<ClusterID> clusters)
{
    commitClusterBatches(BatchKind::ClusterCfg, interval, std::move(clusters));
}

void ContactsEngineImpl::requestClusterInfoCfgList(int interval, std::vector<ClusterID> clusters)
{
    commitClusterBatches(BatchKind::ClusterInfoCfg, interval, std::move(clusters));
}

void ContactsEngineImpl::requestOfficialClusterInfoCfgList(int interval, std::vector<ClusterID> clusters)
{
    commitClusterBatches(BatchKind::OfficialClusterInfoCfg, interval, std::move(clusters));
}

void ContactsEngineImpl::requestClusterMemberListByTimeTag(int interval, std::vector<ClusterID> clusters)
{
    commitClusterBatches(BatchKind::MemberByTimeTag, interval, std::move(clusters));
}

void ContactsEngineImpl::requestUserInfoTimeTags(int interval, std::vector<quint64> uids)
{
    for (size_t start = 0; start < uids.size(); start += kBatchSize) {
        const size_t end = std::min(uids.size(), start + kBatchSize);
        std::vector<quint64> batch(uids.begin() + start, uids.begin() + end);
        // A list that fits one batch goes at the first-batch interval; otherwise full blocks after the
        // first, and the shorter tail, use the caller's interval.
        const int delay = start == 0 ? kFirstBatchInterval : interval;
        m_taskPool->commit(delay, [batch = std::move(batch)] {
            GetBatchUserGeneralInfoTimeRequest request;
            if (request.SetParams(batch, 0))
                request.Send();
            else
                qCWarning(lcEngine) << "set params fault";
        });
    }
}

std::vector<uint> ContactsEngineImpl::requestUsersInfo(std::vector<quint64> uids, bool force)
{
    std::vector<uint> sequences;
    if (uids.empty())
        return sequences;
    if (!force && (m_syncFlags.load() & SyncAll) != SyncAll) {
        qCInfo(lcEngine) << "not sync all";
        return sequences;
    }
    uids.erase(std::remove(uids.begin(), uids.end(), 0), uids.end());
    for (size_t start = 0; start < uids.size(); start += kBatchSize) {
        const size_t end = std::min(uids.size(), start + kBatchSize);
        const std::vector<quint64> batch(uids.begin() + start, uids.begin() + end);
        GetBatchUserGeneralInfoRequest request;
        if (request.SetParams(batch, 0)) {
            // Noted before it goes: its answer may be handled before Send() returns here.
            m_userInfoOutstanding.note(batch, CoreEngine::instance()->serverTimeMs());
            request.Send();
            sequences.push_back(request.GetSequence());
        } else {
            qCWarning(lcEngine) << "set local ver fault";
        }
    }
    return sequences;
}

void ContactsEngineImpl::requestClusterMemberList(const ClusterID& id, std::vector<quint64> uids)
{
    const uchar scope = (!uids.empty() || id.type() == 1) ? 1 : 0;
    GetGroupMemberListRequest request;
    if (request.SetParams(id.id(), ushort(id.type()), scope, uids, false))
        request.Send();
    else
        qCWarning(lcEngine) << "set params fault";
}

void ContactsEngineImpl::recordSentBatch(uint sequence, BatchKind kind, std::vector<ClusterID> ids, uint generation)
{
    {
        std::lock_guard<std::mutex> locker(m_sentBatchLock);
        --m_batchSendsInFlight;
        if (sequence != 0)
            m_sentBatches[sequence] = SentBatch { kind, std::move(ids), std::chrono::steady_clock::now(), generation };
    }
    m_sentBatchChanged.notify_all();
}

void ContactsEngineImpl::requestClusterMemberListByTimeTag(const ClusterID& id)
{
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    GetGroupMemberInfoByTimeTagRequest request;
    {
        std::lock_guard<std::mutex> locker(m_sentBatchLock);
        ++m_batchSendsInFlight;
    }
    uint sequence = 0;
    if (request.SetParams(id.id(), ushort(id.type()), cluster ? cluster->memberInfoTimeTag() : 0)) {
        if (request.Send() == 0)
            sequence = request.GetSequence();
    } else {
        qCWarning(lcEngine) << "set params fault";
    }
    // Waited for like a batch of one: its answer, or its time-out, strikes the cluster's wait.
    recordSentBatch(sequence, BatchKind::MemberByTimeTag, { id }, m_syncGeneration.load());
}

void ContactsEngineImpl::requestClusterSnapshot()
{
    m_snapshotFillCount = 0;
    GetGroupSnapshotNew2Request request;
    if (request.SetParams(m_dataStore->getLastSnapTime()))
        request.Send();
    else
        qCWarning(lcEngine) << "set params fault";
    // A new snapshot answer is awaited: fragments of earlier ones no longer close anything. Answers are handled
    // on this thread after this returns, so the sequence is in place before any of them.
    if (QThread::currentThread() == thread()) {
        m_snapshot = SnapshotProgress();
        m_snapshot.sequence = request.GetSequence();
        // The first fragment is waited for as long as each later one.
        m_snapshotFragmentTimer->start();
        m_answerTimeoutTimer->start();
    }
}

} // namespace ZuvEngine

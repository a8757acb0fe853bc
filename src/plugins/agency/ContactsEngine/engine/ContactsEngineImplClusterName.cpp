#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QTimer>

#include <algorithm>

namespace ZuvEngine {

namespace {
constexpr int kSweepIntervalMs = 1000;

ClusterInfoPtr clusterNameFromRecord(const MessageProcessor::ClusterInfo_s& record)
{
    auto info = std::make_shared<ClusterInfo>();
    info->setId(ClusterID(record.id, record.type));
    info->setName(QString::fromStdString(record.name));
    info->setStatus(static_cast<ClusterInfo::ClusterStatus>(record.status));
    info->setSchoolId(record.schoolId);
    return info;
}

qint64 nowMs() { return CoreEngine::instance()->serverTimeMs(); }
} // namespace

// One getClusterName call. The hub hands every GetGroupInfoResponse to every receiver, so the call takes the
// answer about the cluster it asked for or, for a failure (which carries no cluster record), the answer with its
// own request's sequence. The sequence is known only once Send() has returned, and the answer may come before
// that: failures that arrive meanwhile are kept by sequence and looked at as soon as the sequence is known.
struct ContactsEngineImpl::ClusterNameCall {
    ClusterNameCall(const ClusterID& id, QtPromise::PromiseResolve<ClusterInfoPtr> resolve,
        QtPromise::PromiseReject<ClusterInfoPtr> reject)
        : id(id)
        , deadlineMs(nowMs() + kAnswerTimeoutMs)
        , resolve(std::move(resolve))
        , reject(std::move(reject))
    {
    }

    //! The hub's answer, on the emitting thread.
    void onAnswer(const GetGroupInfoResponse& response)
    {
        const MessageProcessor::ClusterInfo_s& record = response.GetClusterInfo();
        {
            std::lock_guard<std::mutex> locker(lock);
            if (settled)
                return;
            const bool aboutThisCluster = ClusterID(record.id, record.type) == id;
            if (!aboutThisCluster) {
                if (!sent) {
                    if (response.GetResponseCode() != 0)
                        earlyFailures.push_back(response.GetSequence());
                    return;
                }
                if (response.GetSequence() != sequence)
                    return;
            }
        }
        if (response.GetResponseCode() != 0)
            fail();
        else
            finish(clusterNameFromRecord(record));
    }

    //! Send() has returned with the request's sequence; a failure that answered it meanwhile ends the call.
    void onSent(uint requestSequence)
    {
        bool answered = false;
        {
            std::lock_guard<std::mutex> locker(lock);
            sequence = requestSequence;
            sent = true;
            answered = std::find(earlyFailures.begin(), earlyFailures.end(), sequence) != earlyFailures.end();
            earlyFailures.clear();
        }
        if (answered)
            fail();
    }

    bool isSettled()
    {
        std::lock_guard<std::mutex> locker(lock);
        return settled;
    }

    void fail() { settle(nullptr, false); }
    void finish(const ClusterInfoPtr& info) { settle(info, true); }

    //! Drops the hub connection and settles the promise, once; the functors go with it.
    void settle(const ClusterInfoPtr& info, bool fulfilled)
    {
        QMetaObject::Connection taken;
        std::unique_ptr<QtPromise::PromiseResolve<ClusterInfoPtr>> resolver;
        std::unique_ptr<QtPromise::PromiseReject<ClusterInfoPtr>> rejecter;
        {
            std::lock_guard<std::mutex> locker(lock);
            if (settled)
                return;
            settled = true;
            std::swap(taken, connection);
            resolver = std::make_unique<QtPromise::PromiseResolve<ClusterInfoPtr>>(std::move(resolve));
            rejecter = std::make_unique<QtPromise::PromiseReject<ClusterInfoPtr>>(std::move(reject));
        }
        QObject::disconnect(taken);
        if (fulfilled)
            (*resolver)(info);
        else
            (*rejecter)(QtPromise::PromiseError(QStringLiteral("Error!")));
    }

    const ClusterID id;
    const qint64 deadlineMs;
    std::mutex lock;
    bool settled = false;
    bool sent = false;
    uint sequence = 0;
    std::vector<uint> earlyFailures; // sequences of failures about other clusters that came before ours was known
    QMetaObject::Connection connection;
    QtPromise::PromiseResolve<ClusterInfoPtr> resolve;
    QtPromise::PromiseReject<ClusterInfoPtr> reject;
};

ContactsEngineImpl::ClusterNameCalls::~ClusterNameCalls()
{
    // The engine goes: nothing would end these calls any more.
    for (const std::shared_ptr<ClusterNameCall>& call : calls)
        call->fail();
}

QtPromise::Promise<ClusterInfoPtr> ContactsEngineImpl::getClusterName(ClusterID id)
{
    return QtPromise::makePromise<ClusterInfoPtr>([this, id](const QtPromise::PromiseResolve<ClusterInfoPtr>& resolve,
                                                      const QtPromise::PromiseReject<ClusterInfoPtr>& reject) {
        GetGroupInfoRequest request;
        if (!request.SetParams(id.id(), id.type())) {
            qCWarning(lcEngine) << "set params fault";
            reject(QtPromise::PromiseError(QStringLiteral("Error!")));
            return;
        }

        auto call = std::make_shared<ClusterNameCall>(id, resolve, reject);
        ServerProxySignals* hub = ServerProxySignals::instance();
        {
            // Held while connecting, so an answer racing the connect finds the handle stored when it settles.
            std::lock_guard<std::mutex> locker(call->lock);
            call->connection = QObject::connect(
                hub, &ServerProxySignals::responseGroupInfoGet, hub,
                [call](const GetGroupInfoResponse& response) { call->onAnswer(response); }, Qt::DirectConnection);
        }
        {
            std::lock_guard<std::mutex> locker(m_clusterNameCalls.lock);
            m_clusterNameCalls.calls.push_back(call);
        }
        // The sweep runs on the engine thread; a call from a host thread schedules it there. Its single-shot
        // timers belong to that thread's event dispatcher, so they end with the thread.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_clusterNameSweepDue)
                    return;
                m_clusterNameSweepDue = true;
                QTimer::singleShot(kSweepIntervalMs, this, &ContactsEngineImpl::sweepClusterNameCalls);
            },
            Qt::AutoConnection);

        request.Send();
        call->onSent(request.GetSequence());
    });
}

void ContactsEngineImpl::sweepClusterNameCalls()
{
    const qint64 now = nowMs();
    std::vector<std::shared_ptr<ClusterNameCall>> expired;
    bool empty = false;
    {
        std::lock_guard<std::mutex> locker(m_clusterNameCalls.lock);
        auto& calls = m_clusterNameCalls.calls;
        auto kept = calls.begin();
        for (auto& call : calls) {
            if (call->isSettled())
                continue;
            if (now >= call->deadlineMs)
                expired.push_back(std::move(call));
            else
                *kept++ = std::move(call);
        }
        calls.erase(kept, calls.end());
        empty = calls.empty();
    }
    for (const std::shared_ptr<ClusterNameCall>& call : expired) {
        qCWarning(lcEngine).noquote() << QStringLiteral("cluster(%1) name request timed out").arg(call->id.toString());
        call->fail();
    }
    if (empty)
        m_clusterNameSweepDue = false;
    else
        QTimer::singleShot(kSweepIntervalMs, this, &ContactsEngineImpl::sweepClusterNameCalls);
}

} // namespace ZuvEngine

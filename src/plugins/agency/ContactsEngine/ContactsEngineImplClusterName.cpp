/*
 * Turns a signal-based server request into a promise for one cluster's info. The call connects to
 * the shared ServerProxySignals hub first, sends the request second and records its sequence last.
 * Each call has its own heap-allocated state, shared by the slot and the sending code, and the
 * slot disconnects itself once it has taken an answer.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <atomic>

namespace ZuvEngine {

namespace {
ClusterInfoPtr clusterNameFromRecord(const MessageProcessor::ClusterInfo_s& record)
{
    auto info = std::make_shared<ClusterInfo>();
    info->setId(ClusterID(record.id, record.type));
    info->setName(QString::fromStdString(record.name));
    info->setStatus(static_cast<ClusterInfo::ClusterStatus>(record.status));
    info->setSchoolId(record.schoolId);
    return info;
}
}

// The hub hands every GetGroupInfoResponse to every receiver, so the promise only takes the answer about the
// cluster it asked for (or, for a failure, the answer to its own request); an unrelated answer leaves it pending.
QtPromise::Promise<ClusterInfoPtr> ContactsEngineImpl::getClusterName(ClusterID id)
{
    return QtPromise::makePromise<ClusterInfoPtr>([id](const QtPromise::PromiseResolve<ClusterInfoPtr>& resolve,
                                                       const QtPromise::PromiseReject<ClusterInfoPtr>& reject) {
        GetGroupInfoRequest request;
        // Rejected before anything is connected, so this path has no slot to remove.
        if (!request.SetParams(id.id(), id.type())) {
            qCWarning(lcEngine) << "set params fault";
            reject(QtPromise::PromiseError(QStringLiteral("Error!")));
            return;
        }

        struct Pending {
            std::atomic<bool> settled { false };
            std::atomic<uint> sequence { 0 };
            QMetaObject::Connection connection;
            std::mutex mutex;
        };
        auto pending = std::make_shared<Pending>();
        ServerProxySignals* hub = ServerProxySignals::instance();
        // Held until the connection is stored: the direct slot can run on another thread as soon
        // as connect() registers it, and must not disconnect an unassigned handle.
        std::unique_lock<std::mutex> connecting(pending->mutex);
        pending->connection = QObject::connect(
            hub, &ServerProxySignals::responseGroupInfoGet, hub,
            [id, pending, resolve, reject](const GetGroupInfoResponse& response) {
                const MessageProcessor::ClusterInfo_s& record = response.GetClusterInfo();
                const bool aboutThisCluster = ClusterID(record.id, record.type) == id;
                // Zero means the sequence is not recorded yet, so an answer carrying 0 cannot
                // match. With 7 recorded, a failure with sequence 7 is taken even if its record
                // names no cluster.
                const bool answersThisRequest = pending->sequence != 0 && response.GetSequence() == pending->sequence;
                if (!aboutThisCluster && !answersThisRequest)
                    return;
                // Lets one answer through; a second one already under way on another thread sees
                // true and returns.
                if (pending->settled.exchange(true))
                    return;
                {
                    std::lock_guard<std::mutex> locker(pending->mutex);
                    QObject::disconnect(pending->connection);
                }
                if (response.GetResponseCode() != 0)
                    reject(QtPromise::PromiseError(QStringLiteral("Error!")));
                else
                    resolve(clusterNameFromRecord(record));
            },
            Qt::DirectConnection);
        // Released before sending: the mutex is not recursive, so an answer delivered inside
        // Send() would block on its own thread.
        connecting.unlock();
        request.Send();
        pending->sequence = request.GetSequence();
    });
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

QtPromise::Promise<ClusterInfoPtr> ContactsEngineImpl::getClusterName(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return QtPromise::makePromise<ClusterInfoPtr>([](auto, auto reject) { reject(QtPromise::PromiseError(QStringLiteral("not built"))); });
}

} // namespace ZuvEngine

#include "AsyncFuture.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcAsyncFuture, "platform.asyncfuture")
}

namespace AsyncFuture::detail {

void reportLateSettlement(const char* what)
{
    qCWarning(lcAsyncFuture) << "deferred future already settled; ignoring" << what;
}

} // namespace AsyncFuture::detail

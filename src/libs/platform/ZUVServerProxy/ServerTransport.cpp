#include "ServerTransport.h"

#include <mutex>

namespace {

struct InstalledTransport {
    std::mutex mutex;
    std::shared_ptr<ServerTransport> transport;
};

InstalledTransport& installedTransport()
{
    static InstalledTransport holder;
    return holder;
}

} // namespace

ServerTransport::~ServerTransport() = default;

std::shared_ptr<ServerTransport> ServerTransport::install(std::shared_ptr<ServerTransport> transport)
{
    InstalledTransport& holder = installedTransport();
    std::shared_ptr<ServerTransport> previous;
    {
        std::lock_guard<std::mutex> guard(holder.mutex);
        previous = std::move(holder.transport);
        holder.transport = std::move(transport);
    }
    // The replaced transport may be destroyed by the caller; never under our lock.
    return previous;
}

std::shared_ptr<ServerTransport> ServerTransport::installed()
{
    InstalledTransport& holder = installedTransport();
    std::lock_guard<std::mutex> guard(holder.mutex);
    return holder.transport;
}

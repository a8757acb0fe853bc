#include "IRequest.h"

#include "RequestsLogging.h"
#include "ServerTransport.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

// Per-request send lines are debug level; off unless QT_LOGGING_RULES asks for them.
Q_LOGGING_CATEGORY(lcProxyRequest, "platform.proxy", QtInfoMsg)

namespace {

std::atomic<uint> s_nextSequence { 1 };

uint nextSequence()
{
    uint sequence = s_nextSequence.fetch_add(1, std::memory_order_relaxed);
    // 0 means "not sent"; skip it when the counter wraps.
    while (sequence == 0)
        sequence = s_nextSequence.fetch_add(1, std::memory_order_relaxed);
    return sequence;
}

struct FaultSwitch {
    std::atomic<bool> armed { false };
    std::mutex mutex;
    std::string className;
    std::function<bool(const IRequest&)> predicate;

    void rearm() { armed.store(!className.empty() || predicate, std::memory_order_release); }
};

FaultSwitch& faultSwitch()
{
    static FaultSwitch faults;
    return faults;
}

} // namespace

IRequest::~IRequest() = default;

int IRequest::Send()
{
    if (!m_filled) {
        qCWarning(lcProxyRequest, "%s not sent: its parameters were not accepted", name());
        return -1;
    }
    m_sequence = nextSequence();

    std::shared_ptr<ServerTransport> transport = ServerTransport::installed();
    if (!transport) {
        qCWarning(lcProxyRequest, "%s (sequence %u) not sent: no server transport installed", name(), m_sequence);
        return -1;
    }
    qCDebug(lcProxyRequest, "send %s, sequence %u", name(), m_sequence);
    try {
        transport->deliver(clone());
    } catch (const std::exception& e) {
        qCWarning(lcProxyRequest, "%s (sequence %u) not sent: transport failed: %s", name(), m_sequence, e.what());
        return -1;
    } catch (...) {
        qCWarning(lcProxyRequest, "%s (sequence %u) not sent: transport failed", name(), m_sequence);
        return -1;
    }
    return 0;
}

void IRequest::setFailParams(const char* className)
{
    FaultSwitch& faults = faultSwitch();
    std::lock_guard<std::mutex> guard(faults.mutex);
    faults.className = className ? className : "";
    faults.rearm();
}

void IRequest::setFailParamsIf(std::function<bool(const IRequest&)> predicate)
{
    FaultSwitch& faults = faultSwitch();
    std::function<bool(const IRequest&)> previous;
    {
        std::lock_guard<std::mutex> guard(faults.mutex);
        previous = std::move(faults.predicate);
        faults.predicate = std::move(predicate);
        faults.rearm();
    }
    // The replaced predicate's captures are released outside the lock.
}

bool IRequest::accept()
{
    FaultSwitch& faults = faultSwitch();
    bool fail = false;
    if (faults.armed.load(std::memory_order_acquire)) {
        std::function<bool(const IRequest&)> predicate;
        {
            std::lock_guard<std::mutex> guard(faults.mutex);
            fail = !faults.className.empty() && faults.className == name();
            predicate = faults.predicate;
        }
        if (!fail && predicate)
            fail = predicate(*this);
    }
    if (fail) {
        qCWarning(lcProxyRequest, "%s refused: fault switch armed", name());
        m_filled = false;
        return false;
    }
    m_filled = true;
    return true;
}

bool IRequest::refuse(const char* reason)
{
    qCWarning(lcProxyRequest, "%s refused: %s", name(), reason);
    m_filled = false;
    return false;
}

bool IRequest::checkId(quint64 id, const char* what)
{
    if (id != 0)
        return true;
    qCWarning(lcProxyRequest, "%s refused: %s is 0", name(), what);
    m_filled = false;
    return false;
}

bool IRequest::checkBatch(size_t size)
{
    if (size == 0)
        return refuse("empty batch");
    if (size > MaxBatchSize) {
        qCWarning(lcProxyRequest, "%s refused: batch of %zu entries, at most %zu allowed", name(), size, MaxBatchSize);
        m_filled = false;
        return false;
    }
    return true;
}

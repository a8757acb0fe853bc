/*
 * Stands in for the server connection: deliver() stores each request with its sender and time,
 * then runs the test's hook, which may answer it. Records, hook and the number of running hooks
 * share one mutex, and waitForCount() sleeps on the condition variable until both the records and
 * the hooks have caught up. Hooks run with the mutex released, so they may call back into the
 * recorder.
 */
#include "RecordingTransport.h"

#include <QThread>

std::shared_ptr<RecordingTransport> RecordingTransport::install()
{
    auto transport = std::make_shared<RecordingTransport>();
    ServerTransport::install(transport);
    return transport;
}

void RecordingTransport::deliver(std::shared_ptr<const IRequest> request)
{
    Record record;
    record.request = std::move(request);
    record.thread = QThread::currentThread();
    record.threadId = std::this_thread::get_id();
    record.time = std::chrono::steady_clock::now();

    std::function<void(const Record&)> hook;
    {
        // Storing the record and counting its hook happen under one lock; otherwise a waiter could
        // see the new record while its hook still had to run. The hook is copied so that
        // setOnRequest() can replace it meanwhile.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back(record);
        hook = m_onRequest;
        if (hook)
            ++m_hooksRunning;
    }
    if (hook) {
        // Counted down even if the hook throws, so waiters are not held forever.
        struct HookDone {
            RecordingTransport* self;
            ~HookDone()
            {
                std::lock_guard<std::mutex> guard(self->m_mutex);
                --self->m_hooksRunning;
            }
        } done { this };
        hook(record);
    }
    // Comes after HookDone has counted down, so a woken waiter finds the final state.
    m_changed.notify_all();
}

std::vector<RecordingTransport::Record> RecordingTransport::requests() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_records;
}

size_t RecordingTransport::count() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_records.size();
}

size_t RecordingTransport::count(const char* name) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return countLocked(name);
}

size_t RecordingTransport::countLocked(const char* name) const
{
    // The unnamed waitForCount() passes nullptr to mean every request.
    if (!name)
        return m_records.size();
    size_t n = 0;
    for (const Record& record : m_records) {
        if (std::strcmp(record.name(), name) == 0)
            ++n;
    }
    return n;
}

bool RecordingTransport::waitForCount(size_t n, std::chrono::milliseconds deadline) const
{
    return waitForCount(nullptr, n, deadline);
}

bool RecordingTransport::waitForCount(const char* name, size_t n, std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With two requests in and one hook still running, waiting for 2 goes on. Called from inside a
    // hook it would time out, since that hook counts as running.
    return m_changed.wait_for(lock, deadline, [&] { return m_hooksRunning == 0 && countLocked(name) >= n; });
}

void RecordingTransport::clear()
{
    std::vector<Record> dropped;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Swapped out so the requests are released after the lock, not under it.
        dropped.swap(m_records);
    }
    m_changed.notify_all();
}

void RecordingTransport::setOnRequest(std::function<void(const Record&)> hook)
{
    // Outlives the guard, so the old hook and its captures are destroyed unlocked. A delivery
    // already under way may still run its copy.
    std::function<void(const Record&)> previous;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        previous = std::move(m_onRequest);
        m_onRequest = std::move(hook);
    }
}

RecordingTransportScope::RecordingTransportScope()
    : m_transport(std::make_shared<RecordingTransport>())
{
    // install() hands back the transport it replaces, kept for the destructor.
    m_previous = ServerTransport::install(m_transport);
}

RecordingTransportScope::~RecordingTransportScope() { ServerTransport::install(m_previous); }

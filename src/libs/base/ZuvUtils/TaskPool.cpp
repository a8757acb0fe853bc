#include "TaskPool.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <chrono>
#include <exception>

namespace {

Q_LOGGING_CATEGORY(lcTaskPool, "utils.taskpool")

qint64 floorSeconds(qint64 ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

} // namespace

namespace TP {

DelayTaskPool::DelayTaskPool(unsigned short n, Clock clock)
    : m_state(std::make_shared<State>(clock ? std::move(clock) : Clock(&DelayTaskPool::systemClockMs)))
{
    const unsigned short count = n == 0 ? 1 : n;
    m_workers.reserve(count);
    for (unsigned short i = 0; i < count; ++i)
        m_workers.emplace_back([state = m_state] { workerLoop(state); });
}

DelayTaskPool::~DelayTaskPool() { stop(); }

qint64 DelayTaskPool::systemClockMs() { return QDateTime::currentMSecsSinceEpoch(); }

qint64 DelayTaskPool::msUntilDue(qint64 lastStartSecs, qint64 nowMs, int intervalMs)
{
    if (lastStartSecs == 0 || intervalMs <= 0)
        return 0;
    const qint64 startMs = lastStartSecs * 1000;
    // A previous start in the future means the wall clock stepped back; waiting for it to catch up would hold
    // every queued batch for as long as the step.
    if (nowMs < startMs)
        return 0;
    const qint64 elapsed = nowMs - startMs;
    return elapsed >= intervalMs ? 0 : intervalMs - elapsed;
}

bool DelayTaskPool::enqueue(int intervalMs, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (!m_state->stopped) {
            m_state->queue.push_back(Entry { intervalMs, std::move(task) });
            task = nullptr;
        }
    }
    if (task) {
        qCInfo(lcTaskPool) << "task pool is stoped";
        return false; // the packaged task dies with `task`, breaking its promise
    }
    m_state->wakeUp.notify_one();
    return true;
}

void DelayTaskPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (m_state->stopped)
            return;
        // Set under the lock so that a worker between its test and its wait cannot miss the wake-up.
        m_state->stopped = true;
    }
    m_state->wakeUp.notify_all();
    const std::thread::id self = std::this_thread::get_id();
    for (std::thread& worker : m_workers) {
        if (!worker.joinable())
            continue;
        if (worker.get_id() == self) {
            // It finishes its task and ends on the shared state, which outlives the pool for it.
            qCWarning(lcTaskPool) << "stop called from a task of the same pool; that worker is not joined";
            worker.detach();
            continue;
        }
        worker.join();
    }
}

void DelayTaskPool::recheckClock()
{
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        ++m_state->generation;
    }
    m_state->wakeUp.notify_all();
}

void DelayTaskPool::workerLoop(const std::shared_ptr<State>& state)
{
    State& s = *state;
    std::unique_lock<std::mutex> lock(s.lock);
    for (;;) {
        if (s.stopped)
            return;
        s.wakeUp.wait(lock, [&s] { return s.stopped || !s.queue.empty(); });
        if (s.queue.empty())
            return; // stopped

        // The clock is outside code: read it without the lock, and read again when another worker started a
        // task or the clock was moved in the meantime.
        const quint64 generation = s.generation;
        lock.unlock();
        const qint64 nowMs = s.clock();
        lock.lock();
        if (generation != s.generation || s.queue.empty())
            continue;

        const qint64 waitMs = msUntilDue(s.lastStart, nowMs, s.queue.front().intervalMs);
        if (waitMs > 0) {
            if (s.stopped)
                return;
            // Commits only append behind the head, so the head's due time is all that matters here; stop,
            // recheckClock() and a start by another worker wake us earlier.
            s.wakeUp.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;
        }

        s.lastStart = floorSeconds(nowMs);
        ++s.generation;
        std::function<void()> task = std::move(s.queue.front().task);
        s.queue.pop_front();
        const bool more = !s.queue.empty();
        lock.unlock();
        if (more)
            s.wakeUp.notify_one(); // the new head is due from this start on; let an idle worker look at it
        try {
            task();
        } catch (const std::exception& e) {
            qCWarning(lcTaskPool) << "task failed:" << e.what();
        } catch (...) {
            qCWarning(lcTaskPool) << "task failed";
        }
        task = nullptr;
        lock.lock();
    }
}

} // namespace TP

#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace TP {

//! Runs committed calls on its own worker threads, strictly in commit order, each one no earlier than its
//! interval after the start of the task before it.
//!
//! The previous start is kept in whole seconds of the wall clock, so the measured distance is the real one plus
//! the dropped fraction of that second (0 to 999 ms): an interval of 1000 ms or more gives a real gap between
//! intervalMs - 999 and intervalMs, and an interval under 1000 ms may impose no wait at all. A wall clock that
//! has stepped back behind the previous start makes the head due at once rather than holding the queue.
//!
//! Clock seam: the pool reads the wall clock only through its Clock (milliseconds since the epoch, UTC; the
//! system clock by default). The reading drives both the due test and the whole-second start bookkeeping.
//! Waiting itself uses the monotonic clock, so a settable clock that moves should call recheckClock() to have
//! waiting workers look at the head again at once instead of when their wait runs out.
class DelayTaskPool {
public:
    //! Milliseconds since the epoch (UTC). Called by the workers without the pool's lock held; it must not call
    //! back into the pool.
    using Clock = std::function<qint64()>;

    //! Starts n worker threads (one when n is 0).
    explicit DelayTaskPool(unsigned short n, Clock clock = Clock());
    //! Stops the pool; queued tasks are destroyed without running and their futures report a broken promise.
    ~DelayTaskPool();

    DelayTaskPool(const DelayTaskPool&) = delete;
    DelayTaskPool& operator=(const DelayTaskPool&) = delete;

    //! Queues f called with copies of args, to start no earlier than intervalMs after the previous task started.
    //! Whatever the call throws ends up in the future; the future may be dropped at once. On a stopped pool
    //! nothing is queued, "task pool is stoped" is logged and the future reports a broken promise.
    template <typename F, typename... Args> std::future<void> commit(int intervalMs, F&& f, Args&&... args)
    {
        auto task = std::make_shared<std::packaged_task<void()>>(
            [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                std::apply(fn, bound);
            });
        std::future<void> result = task->get_future();
        enqueue(intervalMs, [task] { (*task)(); });
        return result;
    }

    //! Sets the pool stopped and joins the workers. A worker that is looking at the head may still start it if it
    //! is due; every other queued task is dropped. A second call does nothing. Called from inside a task of this
    //! pool, it does not wait for that task's worker: the worker ends once the task returns, even when the pool
    //! has been destroyed by then. Not on two threads at once.
    void stop();

    //! Wakes the workers that wait for the head to become due, so they read the clock again. For settable clocks.
    void recheckClock();

    //! Milliseconds the head still has to wait: 0 when due. lastStartSecs is the previous start in whole seconds
    //! since the epoch (0 = nothing started yet), nowMs the current wall clock in milliseconds since the epoch.
    static qint64 msUntilDue(qint64 lastStartSecs, qint64 nowMs, int intervalMs);

    //! The default Clock: the system wall clock.
    static qint64 systemClockMs();

private:
    struct Entry {
        int intervalMs;
        std::function<void()> task;
    };

    // Everything a worker touches. Workers hold it by shared pointer: a worker that ran stop() from inside its own
    // task is detached, and it must still find the state after the pool object is gone.
    struct State {
        explicit State(Clock clock)
            : clock(std::move(clock))
        {
        }
        std::mutex lock;
        std::condition_variable wakeUp;
        std::deque<Entry> queue;
        std::atomic<bool> stopped { false };
        qint64 lastStart = 0;
        // Bumped on every start and every recheckClock(), so a worker can tell that the clock reading it took
        // without the lock is stale.
        quint64 generation = 0;
        const Clock clock;
    };

    //! False (after logging) when the pool is stopped; task is then dropped.
    bool enqueue(int intervalMs, std::function<void()> task);
    static void workerLoop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_workers;
};

} // namespace TP

#include <ZuvUtils/TaskPool.h>

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 10s;

// A wall clock the test sets by hand. It counts the readings taken since it was last set, so a test can wait
// until the pool has looked at the clock with the current value.
class ManualClock {
public:
    explicit ManualClock(qint64 ms)
        : m_ms(ms)
    {
    }

    TP::DelayTaskPool::Clock function()
    {
        return [this] { return read(); };
    }

    qint64 read()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_readsSinceSet;
        m_changed.notify_all();
        return m_ms;
    }
    qint64 peek()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ms;
    }
    void set(qint64 ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ms = ms;
        m_readsSinceSet = 0;
    }
    bool waitForRead()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [this] { return m_readsSinceSet > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_ms;
    int m_readsSinceSet = 0;
};

// Which tasks ran, in what order, at what clock value and on which thread.
class RunLog {
public:
    struct Run {
        int id;
        qint64 clockMs;
        std::thread::id thread;
    };

    std::function<void()> task(int id, ManualClock* clock = nullptr)
    {
        return [this, id, clock] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_runs.push_back(Run { id, clock ? clock->peek() : 0, std::this_thread::get_id() });
            m_changed.notify_all();
        };
    }
    bool waitForCount(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [&] { return m_runs.size() >= n; });
    }
    std::vector<Run> runs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runs;
    }
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (const Run& run : runs())
            out.push_back(run.id);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Run> m_runs;
};

// A gate that holds a task until the test opens it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waitOpen()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [this] { return m_open; });
    }
    void enter()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [this] { return m_entered; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_entered = false;
};

// Captures the messages of the pool's category.
struct LogCapture {
    LogCapture()
    {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }

    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (context.category && QString::fromLatin1(context.category) == QLatin1String("utils.taskpool")) {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_lines.push_back({ type, text });
        }
        if (s_previous)
            s_previous(type, context, text);
    }
    static int count(QtMsgType type, const QString& text)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        int n = 0;
        for (const auto& line : s_lines)
            n += line.first == type && line.second == text;
        return n;
    }

    static inline std::mutex s_mutex;
    static inline std::vector<std::pair<QtMsgType, QString>> s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

bool isBrokenPromise(std::future<void>& future)
{
    if (future.wait_for(0s) != std::future_status::ready)
        return false;
    try {
        future.get();
    } catch (const std::future_error& e) {
        return e.code() == std::future_errc::broken_promise;
    }
    return false;
}

constexpr qint64 sec(qint64 s, qint64 ms = 0) { return s * 1000 + ms; }

// Sets the clock and returns once the pool has read the new value.
bool moveClock(ManualClock& clock, TP::DelayTaskPool& pool, qint64 ms)
{
    clock.set(ms);
    pool.recheckClock();
    return clock.waitForRead();
}

} // namespace

struct DueCase {
    const char* name;
    qint64 lastStartSecs;
    qint64 nowMs;
    int intervalMs;
    qint64 expectedWaitMs;
};

void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }

class DelayTaskPoolDueRule : public testing::TestWithParam<DueCase> { };

TEST_P(DelayTaskPoolDueRule, measuresFromTheWholeSecondOfThePreviousStart)
{
    const DueCase& c = GetParam();
    EXPECT_EQ(TP::DelayTaskPool::msUntilDue(c.lastStartSecs, c.nowMs, c.intervalMs), c.expectedWaitMs);
}

INSTANTIATE_TEST_SUITE_P(Table, DelayTaskPoolDueRule,
    testing::Values(DueCase { "nothingStartedYet", 0, sec(1000, 100), 5000, 0 },
        // started at 1000.900, looked at 50 ms later: 950 ms are already counted
        DueCase { "droppedFractionCounts", 1000, sec(1000, 950), 200, 0 },
        DueCase { "sameSecondShort", 1000, sec(1000, 100), 800, 700 },
        // started at 1000.999: one real millisecond later the full 1000 ms count
        DueCase { "underOneSecondMayNotWait", 1000, sec(1001, 0), 800, 0 },
        DueCase { "longIntervalJustShort", 1000, sec(1001, 599), 1600, 1 },
        DueCase { "longIntervalMet", 1000, sec(1001, 600), 1600, 0 },
        DueCase { "zeroInterval", 1000, sec(1000, 0), 0, 0 },
        DueCase { "negativeInterval", 1000, sec(1000, 0), -50, 0 },
        DueCase { "clockSteppedBackALittle", 1000, sec(999, 999), 800, 0 },
        DueCase { "clockSteppedBackFar", 1000, sec(500, 0), 1600, 0 }),
    [](const testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

class DelayTaskPoolTest : public testing::Test {
protected:
    RunLog m_log;
};

TEST_F(DelayTaskPoolTest, keepsCommitOrderOnOneWorker)
{
    for (unsigned short workers : { 0, 1 }) {
        RunLog log;
        {
            TP::DelayTaskPool pool(workers);
            for (int i = 0; i < 50; ++i)
                pool.commit(0, log.task(i));
            ASSERT_TRUE(log.waitForCount(50)) << "workers=" << workers;
        }
        std::vector<int> expected(50);
        for (int i = 0; i < 50; ++i)
            expected[i] = i;
        EXPECT_EQ(log.ids(), expected) << "workers=" << workers;
        std::set<std::thread::id> threads;
        for (const RunLog::Run& run : log.runs())
            threads.insert(run.thread);
        EXPECT_EQ(threads.size(), 1u) << "workers=" << workers;
    }
}

TEST_F(DelayTaskPoolTest, firstTaskRunsAtOnceWhateverItsInterval)
{
    ManualClock clock(sec(1000, 100));
    TP::DelayTaskPool pool(1, clock.function());
    pool.commit(5000, m_log.task(1));
    EXPECT_TRUE(m_log.waitForCount(1));
}

// The clock never moves on its own here, so each start shows exactly which reading made the task due.
TEST_F(DelayTaskPoolTest, spacesStartsByTheWholeSecondRule)
{
    ManualClock clock(sec(1000, 100));
    TP::DelayTaskPool pool(1, clock.function());
    pool.commit(200, m_log.task(1, &clock));
    pool.commit(800, m_log.task(2, &clock));
    pool.commit(0, m_log.task(3, &clock)); // waits behind 2 although its own interval is met
    pool.commit(800, m_log.task(4, &clock)); // 2 starts in second 1000 at .800: already 800 ms counted
    pool.commit(1600, m_log.task(5, &clock));
    ASSERT_TRUE(m_log.waitForCount(1));
    ASSERT_TRUE(moveClock(clock, pool, sec(1000, 100))); // task 2 looked at, not due
    ASSERT_TRUE(moveClock(clock, pool, sec(1000, 799)));
    ASSERT_TRUE(moveClock(clock, pool, sec(1000, 800)));
    ASSERT_TRUE(m_log.waitForCount(4));
    ASSERT_TRUE(moveClock(clock, pool, sec(1000, 800))); // task 5 looked at, not due
    ASSERT_TRUE(moveClock(clock, pool, sec(1001, 599)));
    ASSERT_TRUE(moveClock(clock, pool, sec(1001, 600)));
    ASSERT_TRUE(m_log.waitForCount(5));

    const std::vector<RunLog::Run> runs = m_log.runs();
    ASSERT_EQ(m_log.ids(), (std::vector<int> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(runs[0].clockMs, sec(1000, 100));
    EXPECT_EQ(runs[1].clockMs, sec(1000, 800));
    EXPECT_EQ(runs[2].clockMs, sec(1000, 800));
    EXPECT_EQ(runs[3].clockMs, sec(1000, 800));
    EXPECT_EQ(runs[4].clockMs, sec(1001, 600));
}

TEST_F(DelayTaskPoolTest, wallClockSteppingBackDoesNotStallTheQueue)
{
    struct Case {
        const char* name;
        bool stepWhileWaiting;
    };
    for (const Case& c : { Case { "commitAfterStep", false }, Case { "stepWhileHeadWaits", true } }) {
        SCOPED_TRACE(c.name);
        RunLog log;
        ManualClock clock(sec(1000, 500));
        TP::DelayTaskPool pool(1, clock.function());
        pool.commit(0, log.task(1));
        ASSERT_TRUE(log.waitForCount(1));
        if (c.stepWhileWaiting) {
            pool.commit(1600, log.task(2));
            ASSERT_TRUE(moveClock(clock, pool, sec(1000, 500))); // task 2 looked at, not due
            clock.set(sec(900));
            pool.recheckClock();
        } else {
            clock.set(sec(900));
            pool.commit(1600, log.task(2));
        }
        EXPECT_TRUE(log.waitForCount(2));
    }
}

TEST_F(DelayTaskPoolTest, throwingTaskReportsThroughItsFutureAndTheNextStillRuns)
{
    TP::DelayTaskPool pool(1);
    std::future<void> failing = pool.commit(0, [] { throw std::runtime_error("boom"); });
    pool.commit(0, m_log.task(2));
    ASSERT_TRUE(m_log.waitForCount(1));
    ASSERT_EQ(failing.wait_for(kDeadline), std::future_status::ready);
    try {
        failing.get();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "boom");
    }
}

TEST_F(DelayTaskPoolTest, commitCopiesArgumentsAndTakesTemporariesAndMoveOnlyCallables)
{
    Gate gate;
    TP::DelayTaskPool pool(1);
    pool.commit(0, [&gate] {
        gate.enter();
        gate.waitOpen();
    });
    ASSERT_TRUE(gate.waitEntered());

    std::vector<int> list { 1, 2, 3 };
    std::string seen;
    std::mutex seenMutex;
    auto record = [&](const std::vector<int>& values, std::string tag, int n) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen += tag + ":" + std::to_string(values.size()) + ":" + std::to_string(n) + ";";
    };
    int n = 7;
    pool.commit(0, record, list, std::string("a"), n);
    auto owned = std::make_unique<int>(42);
    std::future<void> last = pool.commit(0, [p = std::move(owned), &record] { record({}, "b", *p); });
    list.clear();
    n = 0;
    gate.open();

    ASSERT_EQ(last.wait_for(kDeadline), std::future_status::ready);
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, "a:3:7;b:0:42;");
}

// Stop while the worker is busy and due tasks are queued behind it: none of them starts afterwards.
TEST_F(DelayTaskPoolTest, stopDropsQueuedTasksAndLaterCommitsOnlyLog)
{
    LogCapture capture;
    Gate gate;
    auto pool = std::make_unique<TP::DelayTaskPool>(1);
    pool->commit(0, [&gate] {
        gate.enter();
        gate.waitOpen();
    });
    ASSERT_TRUE(gate.waitEntered());
    std::vector<std::future<void>> queued;
    for (int i = 2; i <= 4; ++i)
        queued.push_back(pool->commit(0, m_log.task(i)));

    std::thread stopper([&] { pool->stop(); });
    // The stop flag has no signal of its own; the first commit that is refused shows it is set.
    std::future<void> refused;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
        std::future<void> probe = pool->commit(0, m_log.task(100));
        if (probe.wait_for(0s) == std::future_status::ready) {
            refused = std::move(probe);
            stopped = true;
        } else {
            queued.push_back(std::move(probe));
            std::this_thread::yield();
        }
    }
    gate.open();
    stopper.join();
    ASSERT_TRUE(stopped);

    EXPECT_TRUE(isBrokenPromise(refused));
    EXPECT_GE(LogCapture::count(QtInfoMsg, QStringLiteral("task pool is stoped")), 1);

    // Only the head a worker already looked at may still start; here the worker was busy, so at most one.
    EXPECT_LE(m_log.runs().size(), 1u);
    const std::size_t ranAfterStop = m_log.runs().size();
    pool.reset();
    EXPECT_EQ(m_log.runs().size(), ranAfterStop);
    std::size_t broken = 0;
    for (std::future<void>& future : queued)
        broken += isBrokenPromise(future);
    EXPECT_GE(broken + ranAfterStop, queued.size());
}

TEST_F(DelayTaskPoolTest, commitAfterStopLogsAndBreaksThePromise)
{
    LogCapture capture;
    TP::DelayTaskPool pool(2);
    pool.stop();
    pool.stop(); // joins once; a second join would throw
    std::future<void> future = pool.commit(0, m_log.task(1));
    EXPECT_TRUE(isBrokenPromise(future));
    EXPECT_EQ(LogCapture::count(QtInfoMsg, QStringLiteral("task pool is stoped")), 1);
    EXPECT_TRUE(m_log.runs().empty());
}

namespace {
// Tells when the thread that first touched it ends: its destructor runs after the thread function returned.
struct ThreadEnd {
    std::promise<void>* ended = nullptr;
    ~ThreadEnd()
    {
        if (ended)
            ended->set_value();
    }
};
thread_local ThreadEnd t_threadEnd;
} // namespace

// A task that stops its own pool leaves its worker detached; the pool may then be destroyed while that task is
// still running. The worker must end without touching the destroyed pool (the sanitizer build sees any touch).
TEST_F(DelayTaskPoolTest, stopFromInsideATaskLetsThePoolGoWhileTheTaskFinishes)
{
    LogCapture capture;
    auto pool = std::make_unique<TP::DelayTaskPool>(1);
    Gate stopped;
    Gate poolGone;
    std::promise<void> workerEnded;
    std::future<void> ended = workerEnded.get_future();
    TP::DelayTaskPool* raw = pool.get();
    pool->commit(0, [&, raw] {
        t_threadEnd.ended = &workerEnded;
        raw->stop();
        stopped.enter();
        poolGone.waitOpen();
    });
    pool->commit(0, m_log.task(2));

    ASSERT_TRUE(stopped.waitEntered());
    pool.reset(); // returns at once: the pool is already stopped and its last worker is detached
    poolGone.open();
    ASSERT_EQ(ended.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(m_log.runs().empty());
    EXPECT_EQ(LogCapture::count(
                  QtWarningMsg, QStringLiteral("stop called from a task of the same pool; that worker is not joined")),
        1);
}

/*
 * Checks that a connection pool gives each calling thread one lasting connection and asks its
 * factory for it on the thread's first call. A recording factory notes the index of each open and
 * the connections handed back, and a test can script what an open does. Where several threads
 * matter, a helper starts them one by one and keeps them alive, so that thread ids stay distinct
 * and the order of opens is known. The tests then cover simultaneous first calls, opens that fail
 * or throw, release, and what the pool's destructor gives back.
 */
#include <ZuvUtils/ConnectionPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Limits the wait in Callers::get(); a passing run goes on as soon as the result is there.
constexpr auto kDeadline = 10s;

// Keeps the index given to the factory and the opening thread, so a test can tell which call made
// a connection and where.
struct Conn {
    int index;
    std::thread::id openedOn;
};

// Records every call; what a createConnection call does can be scripted per call.
class RecordingFactory : public CP::ConnectionFactory<Conn> {
public:
    using Behaviour = std::function<std::shared_ptr<Conn>(int index)>;

    std::shared_ptr<Conn> createConnection(int index) override
    {
        Behaviour behaviour;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Noted before the scripted behaviour runs, so a call that then throws is counted too.
            m_indexes.push_back(index);
            // Copied under the lock but run after it is released. Were it run under the lock, this
            // mutex would itself keep opens apart, and the test for one open at a time would pass
            // whatever the pool did.
            behaviour = m_behaviour;
        }
        if (behaviour)
            return behaviour(index);
        return std::make_shared<Conn>(Conn { index, std::this_thread::get_id() });
    }

    void destroyConnection(std::shared_ptr<Conn> conn) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Holds a reference, so the connections can be examined after the pool is gone. Empty
        // pointers are recorded as well.
        m_destroyed.push_back(conn);
    }

    virtual ~RecordingFactory() { }

    void setBehaviour(Behaviour behaviour)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_behaviour = std::move(behaviour);
    }
    std::vector<int> indexes() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_indexes;
    }
    std::vector<std::shared_ptr<Conn>> destroyed() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_destroyed;
    }

private:
    // Guards the three fields below, as the factory may be called from several threads; mutable so
    // that the const getters can lock it and return copies.
    mutable std::mutex m_mutex;
    Behaviour m_behaviour;
    std::vector<int> m_indexes;
    std::vector<std::shared_ptr<Conn>> m_destroyed;
};

using Pool = CP::ConnectionPool<Conn>;

// Threads that call get() one after the other and stay alive until the object goes: an ended thread's id may be
// handed to the next thread, which would then receive the ended thread's connection.
class Callers {
public:
    ~Callers()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Set under the mutex, so a thread that has just tested the flag cannot miss the
            // wake-up. The lock must be released before the joins, because each woken thread needs
            // it to leave its wait.
            m_finish = true;
        }
        m_changed.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    //! get() on a new thread; returns once it has returned.
    std::shared_ptr<Conn> get(Pool& pool)
    {
        // Held while the thread starts; the thread can publish its result only once wait_for below
        // gives the mutex up.
        std::unique_lock<std::mutex> lock(m_mutex);
        std::shared_ptr<Conn> result;
        bool done = false;
        m_threads.emplace_back([&] {
            auto conn = pool.get();
            std::unique_lock<std::mutex> threadLock(m_mutex);
            result = conn;
            done = true;
            m_changed.notify_all();
            // Parks the thread, and its id with it, until the destructor sets the flag. The wait
            // frees the mutex for the next get().
            m_changed.wait(threadLock, [this] { return m_finish; });
        });
        // One condition variable serves both directions, so a wake-up may be meant for another
        // waiter; the predicate sorts that out.
        EXPECT_TRUE(m_changed.wait_for(lock, kDeadline, [&] { return done; }));
        return result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finish = false;
    std::vector<std::thread> m_threads;
};

TEST(ConnectionPool, sameThreadGetsTheSameConnectionAndTheFactoryRunsOnce)
{
    auto factory = std::make_shared<RecordingFactory>();
    Pool pool(5, factory);

    const auto first = pool.get();
    const auto second = pool.get();

    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // The open happens on the calling thread, not on a thread of the pool.
    EXPECT_EQ(first->openedOn, std::this_thread::get_id());
    EXPECT_EQ(factory->indexes(), std::vector<int>({ 0 }));
}

TEST(ConnectionPool, eachThreadGetsItsOwnConnectionBeyondThePoolSize)
{
    auto factory = std::make_shared<RecordingFactory>();
    Pool pool(5, factory);

    // One after the other, so the order of first calls is known.
    Callers callers;
    std::vector<std::shared_ptr<Conn>> conns;
    // Six callers on a pool built with 5: the sixth still gets a new connection, with index 5, so
    // the size is not an upper limit.
    for (int i = 0; i < 6; ++i)
        conns.push_back(callers.get(pool));

    std::set<Conn*> distinct;
    for (const auto& conn : conns) {
        ASSERT_TRUE(conn);
        distinct.insert(conn.get());
    }
    EXPECT_EQ(distinct.size(), 6u);
    EXPECT_EQ(factory->indexes(), std::vector<int>({ 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(pool.connectionCount(), 6u);
}

// Opens run one at a time under the pool's lock: six threads calling at once never overlap inside the factory, and
// each still gets a connection of its own, with the indexes 0 to 5 in the order in which they got in.
TEST(ConnectionPool, firstCallsOnSeveralThreadsOpenOneAtATime)
{
    auto factory = std::make_shared<RecordingFactory>();
    std::atomic<int> inside { 0 };
    std::atomic<int> mostInside { 0 };
    factory->setBehaviour([&](int index) {
        const int now = ++inside;
        int seen = mostInside.load();
        // Raises the recorded peak without a lock. A failed exchange reloads seen, so the loop
        // ends once this value is stored or another thread has stored one at least as high.
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) { }
        // Long enough for the other threads to arrive while this one is inside.
        std::this_thread::sleep_for(5ms);
        --inside;
        return std::make_shared<Conn>(Conn { index, std::this_thread::get_id() });
    });
    Pool pool(5, factory);

    // Sized in advance, so each thread writes its own element and no vector is reallocated while
    // the threads run.
    std::vector<std::shared_ptr<Conn>> conns(6);
    std::vector<std::shared_ptr<Conn>> again(6);
    std::vector<std::thread> threads;
    std::promise<void> go;
    // Lets all the threads wait for one signal, so their first calls arrive close together.
    std::shared_future<void> start = go.get_future().share();
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            conns[i] = pool.get();
            again[i] = pool.get();
        });
    }
    go.set_value();
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(mostInside.load(), 1);
    std::set<Conn*> distinct;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(conns[i]);
        EXPECT_EQ(conns[i], again[i]);
        distinct.insert(conns[i].get());
    }
    EXPECT_EQ(distinct.size(), 6u);
    EXPECT_EQ(factory->indexes(), std::vector<int>({ 0, 1, 2, 3, 4, 5 }));
}

TEST(ConnectionPool, failedOpenIsRememberedForThatThreadOnly)
{
    auto factory = std::make_shared<RecordingFactory>();
    const std::thread::id mainThread = std::this_thread::get_id();
    factory->setBehaviour([mainThread](int index) -> std::shared_ptr<Conn> {
        if (std::this_thread::get_id() == mainThread)
            return nullptr;
        return std::make_shared<Conn>(Conn { index, std::this_thread::get_id() });
    });
    Pool pool(5, factory);

    // The first call stores the empty result for this thread, and the second returns it without
    // asking the factory again.
    EXPECT_FALSE(pool.get());
    EXPECT_FALSE(pool.get());
    EXPECT_EQ(factory->indexes().size(), 1u);

    Callers callers;
    const auto other = callers.get(pool);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->index, 1); // the failed entry counts
}

TEST(ConnectionPool, throwingFactoryStoresNothingAndIsAskedAgain)
{
    auto factory = std::make_shared<RecordingFactory>();
    int calls = 0;
    factory->setBehaviour([&calls](int index) -> std::shared_ptr<Conn> {
        if (++calls == 1)
            throw std::runtime_error("cannot open");
        return std::make_shared<Conn>(Conn { index, std::this_thread::get_id() });
    });
    Pool pool(5, factory);

    // The exception passes through get() and leaves no entry, unlike an empty pointer. The next
    // call therefore opens with index 0 again, which gives the recorded indexes 0, 0.
    EXPECT_THROW(pool.get(), std::runtime_error);
    EXPECT_EQ(pool.connectionCount(), 0u);

    const auto conn = pool.get();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->index, 0);
    EXPECT_EQ(factory->indexes(), std::vector<int>({ 0, 0 }));
}

TEST(ConnectionPool, releaseChangesNothing)
{
    auto factory = std::make_shared<RecordingFactory>();
    Pool pool(5, factory);
    // Has its own factory, so its connection is one that the first pool has never seen.
    Pool otherPool(5, std::make_shared<RecordingFactory>());
    const auto mine = pool.get();
    const auto foreign = otherPool.get();

    // The thread's own connection, an empty pointer and another pool's connection: after each, the
    // thread must still get the same connection and the count must stay 1.
    const std::vector<std::shared_ptr<Conn>> released = { mine, nullptr, foreign };
    for (const auto& conn : released) {
        pool.release(conn);
        EXPECT_EQ(pool.get(), mine);
        EXPECT_EQ(pool.connectionCount(), 1u);
    }
    EXPECT_EQ(factory->indexes().size(), 1u);
    EXPECT_TRUE(factory->destroyed().empty());
}

TEST(ConnectionPool, destructionHandsEveryConnectionToTheFactoryOnce)
{
    auto factory = std::make_shared<RecordingFactory>();
    std::shared_ptr<Conn> kept;
    {
        Pool pool(5, factory);
        // Declared after the pool, so it is destroyed first and its threads have ended before the
        // pool's destructor runs.
        Callers callers;
        // Taken before the two other threads call, so this copy has index 0.
        kept = pool.get();
        callers.get(pool);
        callers.get(pool);
        EXPECT_TRUE(factory->destroyed().empty());
    }

    const auto destroyed = factory->destroyed();
    ASSERT_EQ(destroyed.size(), 3u);
    // A set, because the order of the handover is not part of what is checked. Three entries that
    // yield 0, 1 and 2 mean each connection came back exactly once.
    std::set<int> indexes;
    for (const auto& conn : destroyed) {
        ASSERT_TRUE(conn);
        indexes.insert(conn->index);
    }
    EXPECT_EQ(indexes, std::set<int>({ 0, 1, 2 }));
    // A caller's copy outlives the pool.
    EXPECT_EQ(kept->index, 0);
}

TEST(ConnectionPool, destructionHandsOverFailedEntriesAsEmptyPointers)
{
    auto factory = std::make_shared<RecordingFactory>();
    factory->setBehaviour([](int) { return std::shared_ptr<Conn>(); });
    {
        Pool pool(5, factory);
        EXPECT_FALSE(pool.get());
    }
    const auto destroyed = factory->destroyed();
    // The failed open has an entry too, so the factory's destroyConnection must cope with an empty
    // pointer.
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_FALSE(destroyed.front());
}

} // namespace

#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace CP {

//! Opens and closes the connections of one database for a ConnectionPool. Each database owner derives its own
//! factory that knows how to open and key its file.
template <typename T> class ConnectionFactory {
public:
    //! Opens a new connection; index is the number of connections the pool holds or is opening already. An empty
    //! pointer means no connection could be opened. Called without any lock of the pool held; may throw.
    virtual std::shared_ptr<T> createConnection(int index) = 0;
    //! Called once for every connection (empty ones included) when the pool is destroyed.
    virtual void destroyConnection(std::shared_ptr<T> conn) = 0;
    // Factories are held as std::shared_ptr<ConnectionFactory<T>>; a virtual destructor keeps deleting through
    // the base correct even when a factory was not made as its concrete type.
    virtual ~ConnectionFactory() = default;
};

//! A counter with its lock and condition; the pool keeps one with its size. Nothing waits on it, so the size
//! limits nothing: every thread gets its own connection.
class Semaphore {
public:
    explicit Semaphore(int count)
        : m_count(count)
    {
    }

    int count() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_count;
    }

private:
    mutable std::mutex m_mutex;
    int m_count;
    std::condition_variable m_condition;
};

//! Hands every calling thread a connection of its own, made by the factory on that thread's first get() and kept
//! for the pool's whole life. There is no waiting for a free connection and no limit on their number.
//!
//! A failed open (an empty pointer from the factory) is remembered: later get() calls from that thread return the
//! empty pointer again without a new attempt. If the factory throws, nothing is stored and the exception leaves
//! get(), so the next call tries again. The factory is always called without the pool's lock held, so opening a
//! slow file does not hold up other threads' get().
//!
//! A thread's entry stays after the thread ends; a later thread that receives the same std::thread::id then
//! receives that connection (never while the first thread still runs).
template <typename T> class ConnectionPool {
public:
    ConnectionPool(int size, std::shared_ptr<ConnectionFactory<T>> factory)
        : m_factory(std::move(factory))
        , m_semaphore(std::make_shared<Semaphore>(size))
    {
    }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    //! Hands every connection to the factory's destroyConnection, in ascending thread-id order. A connection
    //! closes when the last copy of its pointer goes, which is here unless a caller still holds one.
    ~ConnectionPool()
    {
        std::map<std::thread::id, std::shared_ptr<T>> connections;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            connections.swap(m_threadConnections);
        }
        if (!m_factory)
            return;
        for (auto& entry : connections)
            m_factory->destroyConnection(entry.second);
    }

    //! The calling thread's connection; empty when the factory could not open one (or there is no factory).
    std::shared_ptr<T> get()
    {
        const std::thread::id self = std::this_thread::get_id();
        int index = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            auto found = m_threadConnections.find(self);
            if (found != m_threadConnections.end())
                return found->second;
            index = static_cast<int>(m_threadConnections.size() + m_opening.size());
            m_opening.insert(self);
        }

        // Only this thread ever creates the entry for its own id, so nobody can race us to it.
        std::shared_ptr<T> conn;
        try {
            if (m_factory)
                conn = m_factory->createConnection(index);
        } catch (...) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_opening.erase(self);
            throw;
        }

        std::lock_guard<std::mutex> guard(m_mutex);
        m_opening.erase(self);
        m_threadConnections.emplace(self, conn);
        return conn;
    }

    //! Does nothing: the connection stays bound to its thread. Accepts empty pointers and foreign connections.
    void release(std::shared_ptr<T> conn) { (void)conn; }

    //! The size given at construction.
    int size() const { return m_semaphore->count(); }

    //! Number of threads holding an entry (failed opens included).
    std::size_t connectionCount() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threadConnections.size();
    }

private:
    std::shared_ptr<ConnectionFactory<T>> m_factory;
    std::shared_ptr<Semaphore> m_semaphore;
    mutable std::mutex m_mutex;
    // Threads whose connection is being opened right now (without the lock); they count for the next index.
    std::set<std::thread::id> m_opening;
    std::map<std::thread::id, std::shared_ptr<T>> m_threadConnections;
};

} // namespace CP

#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace CP {

//! Opens and closes the connections of one database for a ConnectionPool. Each database owner derives its own
//! factory that knows how to open and key its file.
template <typename T> class ConnectionFactory {
public:
    //! Opens a new connection; index is the number of connections the pool holds. An empty pointer means no
    //! connection could be opened and is kept for the calling thread. Called with the pool's lock held, so it must
    //! not call back into the pool. An exception stores nothing: the thread's next get() asks again (the way to
    //! report a failure that may pass, such as a busy file).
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
//! get() (with the lock released), so the next call tries again. Connections are opened one at a time under the
//! pool's lock: a thread's first get() waits while another thread's connection is being opened.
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
        // The factory runs under the lock: opens of one file never overlap, so no connection can find the file
        // busy because another one is switching its journal mode or keying it right then.
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_threadConnections.find(self);
        if (found != m_threadConnections.end())
            return found->second;
        std::shared_ptr<T> conn;
        if (m_factory)
            conn = m_factory->createConnection(static_cast<int>(m_threadConnections.size()));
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
    std::map<std::thread::id, std::shared_ptr<T>> m_threadConnections;
};

} // namespace CP

#pragma once

#include <ZUVServerProxy/IRequest.h>
#include <ZUVServerProxy/ServerTransport.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QThread;

//! A server transport that keeps every request sent, with the sending thread and the time, and lets a test
//! answer requests as they arrive. Thread-safe.
class RecordingTransport : public ServerTransport {
public:
    struct Record {
        std::shared_ptr<const IRequest> request;
        QThread* thread = nullptr; //!< the sender's QThread (only for identity; it may be gone by now)
        std::thread::id threadId;
        std::chrono::steady_clock::time_point time;

        const char* name() const { return request ? request->name() : ""; }
    };

    //! Creates a recorder and installs it as the proxy's transport.
    static std::shared_ptr<RecordingTransport> install();

    void deliver(std::shared_ptr<const IRequest> request) override;

    std::vector<Record> requests() const;
    size_t count() const;
    size_t count(const char* name) const;

    //! The recorded requests of one class, in sending order.
    template <class T> std::vector<std::shared_ptr<const T>> requestsOf() const
    {
        std::vector<std::shared_ptr<const T>> result;
        for (const Record& record : requests()) {
            if (auto request = std::dynamic_pointer_cast<const T>(record.request))
                result.push_back(std::move(request));
        }
        return result;
    }

    //! The last recorded request of one class, or nullptr.
    template <class T> std::shared_ptr<const T> lastOf() const
    {
        const std::vector<std::shared_ptr<const T>> all = requestsOf<T>();
        return all.empty() ? nullptr : all.back();
    }

    //! Waits until at least n requests (of the named class) have been delivered and their onRequest hooks have
    //! returned. False when the deadline passes first.
    bool waitForCount(size_t n, std::chrono::milliseconds deadline) const;
    bool waitForCount(const char* name, size_t n, std::chrono::milliseconds deadline) const;

    void clear();

    //! Called for each request after it is recorded, on the sending thread, outside the recorder's lock, so it
    //! may answer (emit a hub signal) or send further requests. An empty function removes the hook.
    void setOnRequest(std::function<void(const Record&)> hook);

private:
    size_t countLocked(const char* name) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Record> m_records;
    size_t m_hooksRunning = 0;
    std::function<void(const Record&)> m_onRequest;
};

//! Installs a fresh RecordingTransport for a scope and restores the previous transport afterwards.
class RecordingTransportScope {
public:
    RecordingTransportScope();
    ~RecordingTransportScope();
    RecordingTransportScope(const RecordingTransportScope&) = delete;
    RecordingTransportScope& operator=(const RecordingTransportScope&) = delete;

    RecordingTransport* operator->() const { return m_transport.get(); }
    RecordingTransport& operator*() const { return *m_transport; }
    const std::shared_ptr<RecordingTransport>& get() const { return m_transport; }

private:
    std::shared_ptr<RecordingTransport> m_transport;
    std::shared_ptr<ServerTransport> m_previous;
};

#pragma once

#include <atomic>

//! The core library's system-message manager; the engine only asks it to make its request.
class SysMsgManager {
public:
    static SysMsgManager* instance();

    void request();
    int requestCount() const { return m_requests.load(); }
    void resetRequestCount() { m_requests = 0; }

private:
    SysMsgManager() = default;
    std::atomic<int> m_requests { 0 };
};

#include "OutstandingRequests.h"

#include <algorithm>

namespace ZuvEngine {

namespace {
    // Answers that never came leave their entries behind until a sweep. A sweep walks every entry, so the next one
    // waits until the map has doubled: a lookup stays cheap however many uids are outstanding.
    constexpr size_t kFirstSweepAbove = 4096;
}

OutstandingRequests::OutstandingRequests(qint64 timeoutMs)
    : m_timeoutMs(timeoutMs)
    , m_sweepAbove(kFirstSweepAbove)
{
}

bool OutstandingRequests::outstandingLocked(quint64 key, qint64 nowMs) const
{
    const auto it = m_askedAt.find(key);
    return it != m_askedAt.end() && nowMs - it->second < m_timeoutMs;
}

void OutstandingRequests::noteLocked(quint64 key, qint64 nowMs)
{
    m_askedAt[key] = nowMs;
    if (m_askedAt.size() <= m_sweepAbove)
        return;
    for (auto it = m_askedAt.begin(); it != m_askedAt.end();)
        it = nowMs - it->second >= m_timeoutMs ? m_askedAt.erase(it) : std::next(it);
    m_sweepAbove = std::max(kFirstSweepAbove, 2 * m_askedAt.size());
}

bool OutstandingRequests::take(quint64 key, qint64 nowMs)
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (outstandingLocked(key, nowMs))
        return false;
    noteLocked(key, nowMs);
    return true;
}

std::vector<quint64> OutstandingRequests::take(const std::vector<quint64>& keys, qint64 nowMs)
{
    std::vector<quint64> granted;
    std::lock_guard<std::mutex> locker(m_lock);
    for (quint64 key : keys) {
        if (outstandingLocked(key, nowMs))
            continue; // also a key listed twice: the first one counts as asked
        noteLocked(key, nowMs);
        granted.push_back(key);
    }
    return granted;
}

void OutstandingRequests::note(const std::vector<quint64>& keys, qint64 nowMs)
{
    std::lock_guard<std::mutex> locker(m_lock);
    for (quint64 key : keys)
        noteLocked(key, nowMs);
}

void OutstandingRequests::answered(quint64 key)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_askedAt.erase(key);
}

void OutstandingRequests::answered(const std::vector<quint64>& keys)
{
    std::lock_guard<std::mutex> locker(m_lock);
    for (quint64 key : keys)
        m_askedAt.erase(key);
}

size_t OutstandingRequests::sizeForTest() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_askedAt.size();
}

} // namespace ZuvEngine

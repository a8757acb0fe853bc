#pragma once

#include <QtGlobal>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ZuvEngine {

//! The keys (uids) that have a request outstanding, each from the moment it was asked for until its answer or
//! until the time-out has passed. Callers that may skip a request ask take() first; senders that must send
//! note() what went out, so that other callers do not repeat it. Times are the core clock's, in ms.
//! Thread-safe; the lock is a leaf (nothing is called while it is held).
class OutstandingRequests {
public:
    explicit OutstandingRequests(qint64 timeoutMs);

    //! True when key has no request outstanding (or its request timed out); it counts as asked from nowMs on.
    bool take(quint64 key, qint64 nowMs);
    //! The keys of the list that take() would grant, in order and each once; they count as asked from nowMs on.
    std::vector<quint64> take(const std::vector<quint64>& keys, qint64 nowMs);
    //! These keys were asked for at nowMs, whatever was outstanding for them.
    void note(const std::vector<quint64>& keys, qint64 nowMs);
    //! Their answers arrived (failures included): they may be asked for again.
    void answered(quint64 key);
    void answered(const std::vector<quint64>& keys);

    size_t sizeForTest() const;

private:
    bool outstandingLocked(quint64 key, qint64 nowMs) const;
    void noteLocked(quint64 key, qint64 nowMs);

    const qint64 m_timeoutMs;
    mutable std::mutex m_lock;
    std::unordered_map<quint64, qint64> m_askedAt; // key -> when asked
    size_t m_sweepAbove; // past this size the expired entries are dropped
};

} // namespace ZuvEngine

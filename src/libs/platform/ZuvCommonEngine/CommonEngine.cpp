/*
 * Records sync state and pushed change notes for the whole process and announces each event by a
 * Qt signal. Every event method updates its state under the mutex, unlocks, then logs and emits.
 * The recorded batches are a bounded history, while the counters run on until reset().
 */
#include "CommonEngine.h"

#include "CommonLogging_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

Q_LOGGING_CATEGORY(lcCommon, "platform.common")

namespace ZuvEngine {

CommonEngine& CommonEngine::instance()
{
    // Never deleted: callers on any thread may still reach it while the process shuts down.
    static CommonEngine* const engine = new CommonEngine;
    return *engine;
}

// With no application object yet, the engine stays with the thread that made the first instance()
// call.
CommonEngine::CommonEngine()
{
    // Belong to the application's thread rather than to whichever thread asked first, which may end.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

CommonEngine::~CommonEngine() = default;

void CommonEngine::syncStart()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        // A flag, not a nesting depth: two starts followed by one end leave isSyncing() false,
        // with counts of 2 and 1.
        m_syncing = true;
        ++m_syncStartCount;
    }
    qCInfo(lcCommon) << "sync started";
    // Emitted after the lock is released, since a directly connected slot may call isSyncing() or
    // another method that takes this non-recursive mutex.
    Q_EMIT syncStarted();
}

void CommonEngine::syncEnd()
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_syncing = false;
        ++m_syncEndCount;
    }
    qCInfo(lcCommon) << "sync ended";
    Q_EMIT syncEnded();
}

void CommonEngine::pushUpdateMisc(const UpdateMiscList& notes)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        ++m_pushCount;
        m_batches.push_back(notes);
        m_keptNoteCount += notes.size();
        // Keep memory bounded over a long run: drop the oldest lists, but always keep the newest one.
        std::size_t drop = 0;
        // If the limit were 100, kept lists of 60 and 30 notes plus a new one of 50 make 140;
        // dropping the 60 leaves 80 and the loop stops. A single list of 150 stays whole.
        // pushCount() still includes dropped lists.
        while (m_keptNoteCount > MaxKeptNotes && drop + 1 < m_batches.size())
            m_keptNoteCount -= m_batches[drop++].size();
        if (drop > 0)
            m_batches.erase(m_batches.begin(), m_batches.begin() + std::ptrdiff_t(drop));
    }
    qCDebug(lcCommon) << "change notes pushed:" << notes.size();
    Q_EMIT updateMiscPushed(notes);
}

bool CommonEngine::isSyncing() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_syncing;
}

int CommonEngine::syncStartCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_syncStartCount;
}

int CommonEngine::syncEndCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_syncEndCount;
}

std::size_t CommonEngine::pushCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_pushCount;
}

std::vector<UpdateMiscList> CommonEngine::pushedBatches() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_batches;
}

UpdateMiscList CommonEngine::pushedNotes() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    UpdateMiscList all;
    // m_keptNoteCount equals the summed sizes of the kept lists, so one allocation is enough.
    all.reserve(m_keptNoteCount);
    for (const UpdateMiscList& batch : m_batches)
        all.insert(all.end(), batch.begin(), batch.end());
    return all;
}

void CommonEngine::reset()
{
    // Declared outside the locked block so that the old lists are freed after the mutex is
    // released. No signal is emitted for a reset.
    std::vector<UpdateMiscList> old;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_syncing = false;
        m_syncStartCount = 0;
        m_syncEndCount = 0;
        m_pushCount = 0;
        m_keptNoteCount = 0;
        old.swap(m_batches);
    }
}

} // namespace ZuvEngine

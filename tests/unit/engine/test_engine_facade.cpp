// The facade's singleton: one engine on one named thread, release and re-creation, queued task snapshots.
#include <ContactsEngine.h>

#include "support/RecordingTransport.h"
#include "support/TestSupport.h"

#include <ZuvCoreEngine/ServerProxySignals.h>

#include <gtest/gtest.h>

#include <QPointer>
#include <QThread>

#include <atomic>
#include <set>
#include <thread>

using namespace ZuvEngine;

namespace {

class EngineFacade : public ::testing::Test {
protected:
    void TearDown() override { ContactsEngine::release(); }

    TestSupport::ScopedDataDir m_dataDir;
    RecordingTransportScope m_transport;
};

TEST_F(EngineFacade, ConcurrentInstanceCallsMakeOneEngineOnOneNamedThread)
{
    constexpr int kThreads = 8;
    std::atomic<bool> go { false };
    std::vector<ContactsEngine*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            seen[i] = ContactsEngine::instance();
        });
    }
    go = true;
    for (auto& t : threads)
        t.join();

    const std::set<ContactsEngine*> engines(seen.begin(), seen.end());
    ASSERT_EQ(engines.size(), 1u);
    ContactsEngine* engine = *engines.begin();
    ASSERT_NE(engine, nullptr);
    QThread* thread = engine->thread();
    EXPECT_EQ(thread->objectName(), QStringLiteral("QThread-ContactsEngineImpl"));
    EXPECT_TRUE(thread->isRunning());
    EXPECT_NE(thread, QThread::currentThread());
}

// Qt's complaint when an object of another thread is deleted with its timers running.
std::atomic<int> g_timerWarnings { 0 };
QtMessageHandler g_previousHandler = nullptr;
void countTimerWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("Timers cannot be stopped from another thread")))
        ++g_timerWarnings;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

TEST_F(EngineFacade, ReleaseEndsASyncingEngineCleanlyAndWithoutEngineDoesNothing)
{
    ContactsEngine::release(); // no engine yet
    g_timerWarnings = 0;
    g_previousHandler = qInstallMessageHandler(countTimerWarnings);
    ContactsEngine* engine = ContactsEngine::instance();
    QPointer<QThread> thread = engine->thread();
    engine->init();
    engine->request();
    // The sync is under way (its answer time-outs run) and nothing answers.
    ASSERT_TRUE(m_transport->waitForCount(1, std::chrono::seconds(10)));
    ContactsEngine::release();
    ContactsEngine::release();
    qInstallMessageHandler(g_previousHandler);
    EXPECT_EQ(g_timerWarnings.load(), 0);
    EXPECT_TRUE(thread.isNull());
}

TEST_F(EngineFacade, InstanceAfterReleaseIsANewRunningEngine)
{
    ContactsEngine* first = ContactsEngine::instance();
    QPointer<QObject> firstGuard(first);
    QPointer<QThread> firstThread(first->thread());
    ContactsEngine::release();
    EXPECT_TRUE(firstGuard.isNull());
    EXPECT_TRUE(firstThread.isNull());

    ContactsEngine* second = ContactsEngine::instance();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->thread()->isRunning());
    EXPECT_EQ(second->thread()->objectName(), QStringLiteral("QThread-ContactsEngineImpl"));

    // The new engine answers on its thread.
    bool complete = true;
    TestSupport::runOn(second, [&] { complete = second->isSyncAllComplete(ClusterID()); });
    EXPECT_FALSE(complete);
}

// Once release() has begun, no answer or push may be posted to the engine thread any more: by the time that thread
// ends (and its event dispatcher goes), the engine no longer listens to the signal hub.
TEST_F(EngineFacade, ReleaseCutsTheEngineOffTheHubBeforeItsThreadEnds)
{
    ContactsEngine* engine = ContactsEngine::instance();
    ServerProxySignals* hub = ServerProxySignals::instance();
    std::atomic<int> stillConnected { -1 };
    QObject::connect(
        engine->thread(), &QThread::finished, engine->thread(),
        [&] {
            // disconnect() tells whether there was anything to cut: an answer signal and a push signal.
            const bool answer
                = QObject::disconnect(hub, &ServerProxySignals::responseGetUserPrivacyCfg, engine, nullptr);
            const bool push = QObject::disconnect(hub, &ServerProxySignals::responseNameChangedInform, engine, nullptr);
            stillConnected = int(answer) + int(push);
        },
        Qt::DirectConnection);
    ContactsEngine::release();
    EXPECT_EQ(stillConnected.load(), 0);
}

// A receiver on its own thread gets the map through a queued connection, byte for byte.
TEST_F(EngineFacade, QueuedTaskSnapshotsArriveIntact)
{
    ContactsEngine* engine = ContactsEngine::instance();

    QThread receiverThread;
    receiverThread.start();
    QObject receiver;
    receiver.moveToThread(&receiverThread);

    std::mutex mutex;
    TaskSnapshots received;
    QThread* receivedOn = nullptr;
    std::atomic<bool> arrived { false };
    QObject::connect(
        engine, &ContactsEngine::syncTaskSnapshot, &receiver,
        [&](const TaskSnapshots& snapshots) {
            std::lock_guard<std::mutex> locker(mutex);
            received = snapshots;
            receivedOn = QThread::currentThread();
            arrived = true;
        },
        Qt::QueuedConnection);

    TaskSnapshots sent;
    sent[ClusterID(7, ClusterType(0))] = std::make_tuple(quint64(0x1122334455667788ull), 3u, std::string("a\0b", 3));
    sent[ClusterID(9, ClusterType(1))] = std::make_tuple(quint64(1), 0u, std::string());
    TestSupport::runOn(engine, [&] { Q_EMIT engine->syncTaskSnapshot(sent); });

    ASSERT_TRUE(TestSupport::waitUntil([&] { return arrived.load(); }));
    {
        std::lock_guard<std::mutex> locker(mutex);
        EXPECT_EQ(received, sent);
        EXPECT_EQ(receivedOn, &receiverThread);
    }
    receiverThread.quit();
    receiverThread.wait();
}

} // namespace

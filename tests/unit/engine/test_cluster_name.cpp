// getClusterName: a promise that the server's answer about that cluster settles on the caller's thread.
#include "support/EngineHarness.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

// How many receivers the hub's answer signal has: the engine's own slot plus one per pending call.
int groupInfoReceivers()
{
    // receivers() is protected; named through a subclass, its member pointer applies to any QObject.
    struct Peek : QObject {
        static int count(const QObject* sender, const char* signal) { return (sender->*(&Peek::receivers))(signal); }
    };
    return Peek::count(ServerProxySignals::instance(), SIGNAL(responseGroupInfoGet(GetGroupInfoResponse)));
}

GetGroupInfoResponse answerFor(const ClusterID& id, const std::string& name, uint code = 0)
{
    GetGroupInfoResponse response;
    response.SetResponseCode(code);
    MessageProcessor::ClusterInfo_s record;
    record.id = id.id();
    record.type = id.type();
    record.name = name;
    record.status = 1;
    record.schoolId = 77;
    record.notice = "not carried";
    response.SetClusterInfo(record);
    return response;
}

TEST(ClusterName, ResolvesFromTheAnswerAboutThatClusterOnTheCallersThread)
{
    EngineHarness harness;
    const ClusterID id(42, 0);
    ClusterInfoPtr result;
    QThread* ranOn = nullptr;
    auto promise = harness.engine()->getClusterName(id);
    promise.then([&](const ClusterInfoPtr& info) {
        result = info;
        ranOn = QThread::currentThread();
    });
    ASSERT_EQ(harness.transport().count("GetGroupInfoRequest"), 1u);

    Q_EMIT ServerProxySignals::instance()->responseGroupInfoGet(answerFor(ClusterID(43, 0), "another"));
    Q_EMIT ServerProxySignals::instance()->responseGroupInfoGet(answerFor(id, "Physik Ü"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return result != nullptr; }));
    EXPECT_EQ(ranOn, QThread::currentThread());
    EXPECT_EQ(result->id(), id);
    EXPECT_EQ(result->name(), QStringLiteral("Physik Ü"));
    EXPECT_EQ(result->status(), 1);
    EXPECT_EQ(result->schoolId(), 77u);
    EXPECT_TRUE(result->notice().isEmpty());
    EXPECT_TRUE(result->members().empty());
    EXPECT_EQ(harness.store()->getCluster(id), nullptr);
}

TEST(ClusterName, FailuresReject)
{
    EngineHarness harness;
    IRequest::setFailParams("GetGroupInfoRequest");
    auto refused = harness.engine()->getClusterName(ClusterID(5, 0));
    IRequest::setFailParams("");
    EXPECT_TRUE(refused.isRejected());
    EXPECT_EQ(refused.error().message, QStringLiteral("Error!"));

    auto failed = harness.engine()->getClusterName(ClusterID(6, 0));
    Q_EMIT ServerProxySignals::instance()->responseGroupInfoGet(answerFor(ClusterID(6, 0), "", 9));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return failed.isSettled(); }));
    EXPECT_TRUE(failed.isRejected());
    EXPECT_EQ(failed.error().message, QStringLiteral("Error!"));
    EXPECT_FALSE(failed.error().contextDestroyed);
}

// The transport may answer before Send() returns. A failure answer carries no cluster record, only the request's
// sequence; it must still end the call, whether it comes on the sending thread or on another one.
TEST(ClusterName, FailureAnsweredBeforeSendReturnsRejects)
{
    for (bool otherThread : { false, true }) {
        SCOPED_TRACE(otherThread ? "answered from another thread" : "answered inside Send()");
        EngineHarness harness;
        const int before = groupInfoReceivers();
        std::thread answerer;
        harness.transport().setOnRequest([&](const RecordingTransport::Record& record) {
            GetGroupInfoResponse failure;
            failure.SetResponseCode(3);
            failure.SetSequence(record.request->GetSequence());
            if (!otherThread) {
                Q_EMIT ServerProxySignals::instance()->responseGroupInfoGet(failure);
                return;
            }
            answerer = std::thread([failure] { Q_EMIT ServerProxySignals::instance()->responseGroupInfoGet(failure); });
            answerer.join(); // the answer is handled before Send() returns
        });
        auto promise = harness.engine()->getClusterName(ClusterID(8, 0));
        harness.transport().setOnRequest({});
        ASSERT_TRUE(TestSupport::waitUntil([&] { return promise.isSettled(); }));
        EXPECT_TRUE(promise.isRejected());
        EXPECT_EQ(promise.error().message, QStringLiteral("Error!"));
        EXPECT_EQ(groupInfoReceivers(), before);
    }
}

// A call nobody answers ends rejected at its time-out (30 s on the core clock), and its hub connection goes with
// it; a call still pending when the engine goes is rejected too. Nothing is kept for good.
TEST(ClusterName, UnansweredCallsEndAtTheirTimeOutOrWithTheEngine)
{
    std::atomic<qint64> nowMs { 1'700'000'000'000 };
    CoreEngine::instance()->setClock([&nowMs] { return nowMs.load(); });
    const int before = groupInfoReceivers();
    QtPromise::Promise<ClusterInfoPtr> orphan;
    {
        EngineHarness harness;
        const int withEngine = groupInfoReceivers();
        auto early = harness.engine()->getClusterName(ClusterID(20, 0));
        nowMs += 10 * 1000;
        auto late = harness.engine()->getClusterName(ClusterID(21, 0));
        EXPECT_EQ(groupInfoReceivers(), withEngine + 2);

        nowMs += 20 * 1000; // the first call is 30 s old, the second 20 s
        ASSERT_TRUE(TestSupport::waitUntil([&] { return early.isSettled(); }));
        EXPECT_TRUE(early.isRejected());
        EXPECT_EQ(early.error().message, QStringLiteral("Error!"));
        EXPECT_FALSE(late.isSettled());
        EXPECT_EQ(groupInfoReceivers(), withEngine + 1);
        orphan = late;
    }
    CoreEngine::instance()->setClock({});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return orphan.isSettled(); }));
    EXPECT_TRUE(orphan.isRejected());
    EXPECT_EQ(groupInfoReceivers(), before);
}

} // namespace

// getClusterName: a promise that the server's answer about that cluster settles on the caller's thread.
#include "support/EngineHarness.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>

#include <gtest/gtest.h>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

// Builds the answer that the tests emit by hand. The id and type go into the record so that the
// answer can be matched to a pending call, and a nonzero code stands for a failure, as 9 does in
// FailuresReject.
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
    // Filled in on purpose: the test expects notice() to be empty, which would prove nothing if
    // the answer had no notice.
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

    // The answer about cluster 43 goes out first. If it settled the promise, the id and name
    // checks below would see 43 and "another".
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
    // Asking for a name must not add the cluster to the store.
    EXPECT_EQ(harness.store()->getCluster(id), nullptr);
}

TEST(ClusterName, FailuresReject)
{
    EngineHarness harness;
    IRequest::setFailParams("GetGroupInfoRequest");
    auto refused = harness.engine()->getClusterName(ClusterID(5, 0));
    IRequest::setFailParams("");
    // Checked without waiting, so the refused request has to reject before getClusterName returns.
    // The second case has to wait for its answer.
    EXPECT_TRUE(refused.isRejected());
    EXPECT_EQ(refused.error().message, QStringLiteral("Error!"));

    auto failed = harness.engine()->getClusterName(ClusterID(6, 0));
    // The id matches the request, so it is code 9 alone that turns this answer into a rejection.
    Q_EMIT ServerProxySignals::instance()->responseGroupInfoGet(answerFor(ClusterID(6, 0), "", 9));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return failed.isSettled(); }));
    EXPECT_TRUE(failed.isRejected());
    EXPECT_EQ(failed.error().message, QStringLiteral("Error!"));
    EXPECT_FALSE(failed.error().contextDestroyed);
}

} // namespace

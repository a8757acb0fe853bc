// Lookups answer from the store and ask the server only where they say so.
#include "support/EngineHarness.h"
#include "support/LogLines.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

// The defaults describe a present member without a teaching role. The tests below use status 255
// for someone who has left, and lesson identities 3 and 4 for teachers.
ClusterMemberInfoPtr member(quint64 uid, uchar status = 0, uchar lessonIdentity = 0)
{
    auto m = std::make_shared<ClusterMemberInfo>(uid);
    m->setMemberStatus(status);
    m->setLessonIdentity(lessonIdentity);
    return m;
}

ClusterInfoPtr cluster(quint64 id, ClusterType type, std::vector<ClusterMemberInfoPtr> members)
{
    auto c = std::make_shared<ClusterInfo>(ClusterID(id, type));
    c->setName(QStringLiteral("c%1").arg(id));
    c->setMembers(members);
    return c;
}

class Lookups : public ::testing::Test {
protected:
    void markClusterStageDone()
    {
        // The five cluster-stage bits, as the sync bookkeeping would leave them.
        harness.onEngineThread([this] { harness.engine()->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterStage); });
    }

    EngineHarness harness;
    // Initialised from the harness, so it must stay declared after it: members are built in
    // declaration order.
    ContactsEngineImpl* engine = harness.engine();
};

TEST_F(Lookups, MissingUsersAreGatheredIntoOneForcedRequest)
{
    EXPECT_EQ(engine->findUserInfo(501), nullptr);
    EXPECT_EQ(engine->findUserInfo(502), nullptr);
    EXPECT_EQ(engine->findUserInfo(501), nullptr);
    // Uid 0 is answered with null like a miss but never gathered, which is why the request below
    // holds just 501 and 502.
    EXPECT_EQ(engine->findUserInfo(0), nullptr);

    ASSERT_TRUE(harness.transport().waitForCount("GetBatchUserGeneralInfoRequest", 1, 5s));
    // Settling gives a second request time to show up before the exact count is checked.
    harness.settle();
    const auto sent = harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_EQ(sent.size(), 1u); // forced, although no sync has completed
    EXPECT_EQ(sent[0]->uids(), (std::vector<quint64> { 501, 502 })); // 501 is asked for once

    // A later miss starts a new batch.
    engine->findUserInfo(503);
    ASSERT_TRUE(harness.transport().waitForCount("GetBatchUserGeneralInfoRequest", 2, 5s));
    EXPECT_EQ(harness.transport().lastOf<GetBatchUserGeneralInfoRequest>()->uids(), (std::vector<quint64> { 503 }));
}

TEST_F(Lookups, ForcedLookupReturnsTheStoredUserAndStillAsks)
{
    auto stored = std::make_shared<UserInfo>(600);
    harness.store()->saveUsers({ stored });
    // The comparison is between shared pointers, so the lookup must hand back the very object that
    // was saved, not an equal copy.
    EXPECT_EQ(engine->findUserInfo(600, true), stored);
    ASSERT_TRUE(harness.transport().waitForCount("GetBatchUserGeneralInfoRequest", 1, 5s));

    // Unlike the single forced lookup, the forced list lookup returns nothing, not even the stored
    // user 600.
    EXPECT_TRUE(engine->findUserInfos({ 600, 601 }, true).empty());
    // No wait comes before this count, so the forced list lookup has to have sent its request by
    // the time it returns.
    const auto all = harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]->uids(), (std::vector<quint64> { 601 })); // 600's request is still outstanding

    // The missing 601 is left out of the result rather than held as a null entry, so positions in
    // the result do not match positions in the argument.
    const auto found = engine->findUserInfos({ 601, 600 });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], stored);
    EXPECT_TRUE(engine->findUserInfos({}).empty());
}

// Host threads looking the same missing users up over and over send one request per uid; a uid is asked for again
// only after its answer (a failed entry included) or after 30 seconds without one. Only the asking lookup logs
// "request user(...) info" at info level.
TEST_F(Lookups, OneUserInformationRequestPerUidUntilItsAnswerOrTimeOut)
{
    // A fixed clock keeps the 30 seconds from running out while the threads work, and the atomic
    // lets other threads read it while the test moves it on.
    std::atomic<qint64> nowMs { 1'700'000'000'000 };
    CoreEngine::instance()->setClock([&nowMs] { return nowMs.load(); });
    TestSupport::LogLines lines(TestSupport::LogLines::Info);
    const auto askedFor = [this](quint64 uid) {
        harness.settle(); // the gathered uids go out from the engine thread
        size_t n = 0;
        // Which uids share a request depends on thread timing, so the count goes by uid over all
        // requests instead of by request.
        for (const auto& request : harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>())
            n += std::count(request->uids().begin(), request->uids().end(), uid);
        return n;
    };
    // The total is only a lower bound to wait for; the exact count per uid is checked after it.
    const auto waitForAsks = [&](size_t total) {
        return TestSupport::waitUntil([&] {
            size_t n = 0;
            for (quint64 uid = 900; uid <= 903; ++uid)
                n += askedFor(uid);
            return n >= total;
        });
    };

    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        // The single lookups cover 900 to 902; 903 is reached only through the list lookup. Thread
        // t makes that one at i = t, t + 50, t + 100 and t + 150, all of one parity, so threads 0
        // and 2 force it and threads 1 and 3 do not.
        hosts.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                engine->findUserInfo(900 + quint64(i % 3));
                if (i % 50 == t)
                    engine->findUserInfos({ 901, 903 }, i % 2 == 0);
            }
        });
    }
    for (std::thread& host : hosts)
        host.join();
    ASSERT_TRUE(waitForAsks(4));
    for (quint64 uid = 900; uid <= 903; ++uid)
        EXPECT_EQ(askedFor(uid), 1u) << uid;
    // Each thread looks 900 up 67 times, so 268 lookups must leave a single line.
    EXPECT_EQ(lines.count(QStringLiteral("request user(900) info")), 1);

    GetBatchUserGeneralInfoResponse answer;
    GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s found;
    found.uid = 900;
    found.nickname = "Ada";
    GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s failed;
    failed.uid = 901;
    failed.result = 4;
    // The answer has one good and one failed entry and leaves out 902 and 903, which therefore
    // stay outstanding.
    answer.SetBatchIntegrateInfoList({ found, failed });
    harness.answer(&ServerProxySignals::responseMultiUserIntegratedInfoGet, answer);

    // Forced so that it asks even though the answer has brought the user in.
    engine->findUserInfo(900, true); // answered: may ask again
    engine->findUserInfo(901); // its entry failed: may ask again
    engine->findUserInfo(902); // no answer yet
    // Four requests for uids so far, plus the repeats for 900 and 901, make six.
    ASSERT_TRUE(waitForAsks(6));
    EXPECT_EQ(askedFor(900), 2u);
    EXPECT_EQ(askedFor(901), 2u);
    EXPECT_EQ(askedFor(902), 1u);

    // Exactly 30,000 ms are added, so the limit itself already counts as timed out.
    nowMs += 30 * 1000; // 902 and 903 waited for 30 s
    engine->findUserInfos({ 902, 903 });
    ASSERT_TRUE(waitForAsks(8));
    EXPECT_EQ(askedFor(902), 2u);
    EXPECT_EQ(askedFor(903), 2u);
    // The clock lambda refers to the local nowMs, while the engine instance lives on after this
    // test.
    CoreEngine::instance()->setClock({});
}

TEST_F(Lookups, ClusterLookupsRequestOnlyWhenTheySaySo)
{
    const ClusterID missing(700, 0);
    EXPECT_EQ(engine->findClusterInfo(missing), nullptr);
    EXPECT_EQ(engine->findClusterInfoNew(missing), nullptr); // cluster stage not complete yet
    EXPECT_EQ(engine->findClusterInfoNew(ClusterID(701, 2)), nullptr); // not type 0
    EXPECT_EQ(engine->findClusterInfo(ClusterID(0, 0), true), nullptr);
    // A count of zero proves something only once a stray request has had time to arrive.
    harness.settle();
    EXPECT_EQ(harness.transport().count("GetGroupMemberListRequest"), 0u);

    // The explicit request flag works although the cluster stage is not complete, which
    // findClusterInfoNew insists on.
    engine->findClusterInfo(missing, true);
    ASSERT_TRUE(harness.transport().waitForCount("GetBatchGroupInfoCfgRequest", 1, 5s));
    // Only the group info request was waited for, so the member list request must be out by the
    // time that one is seen.
    const auto members = harness.transport().lastOf<GetGroupMemberListRequest>();
    ASSERT_NE(members, nullptr);
    EXPECT_TRUE(members->uids().empty());
    EXPECT_EQ(members->scope(), 0);
}

TEST_F(Lookups, OnDemandClusterRequestsAreSpacedByAMinute)
{
    qint64 nowMs = 1'700'000'000'000;
    CoreEngine::instance()->setClock([&nowMs] { return nowMs; });
    markClusterStageDone();
    const ClusterID id(800, 0);
    // The advances add up: the second step stands at 59 s and sends nothing, the third at 60 s and
    // sends again, so a full minute is enough.
    const struct {
        qint64 advanceSeconds;
        size_t expectedRequests;
    } steps[] = { { 0, 1 }, { 59, 1 }, { 1, 2 } };
    for (const auto& step : steps) {
        nowMs += step.advanceSeconds * 1000;
        engine->findClusterInfoNew(id);
        EXPECT_EQ(harness.transport().count("GetGroupMemberListRequest"), step.expectedRequests)
            << "after " << step.advanceSeconds << "s";
    }
    CoreEngine::instance()->setClock({});
}

TEST_F(Lookups, TeachersAndTargets)
{
    const quint64 me = harness.me();
    harness.store()->saveClusters({
        // In cluster 1 the signed-in user is a teacher who has left, next to one present teacher
        // and one who has left. Clusters 3 and 4 are one-to-one, the first without a partner.
        cluster(1, 0, { member(me, 255, 4), member(20, 0, 3), member(21, 255, 3) }),
        cluster(2, 0, { member(me), member(22, 0, 3) }),
        cluster(3, 1, { member(me) }),
        cluster(4, 1, { member(me), member(23) }),
    });
    harness.store()->saveUsers({ std::make_shared<UserInfo>(23) });

    EXPECT_TRUE(engine->curUserIsTeacherInClass(ClusterID(1, 0))); // my status is not looked at
    EXPECT_FALSE(engine->hasTeacherInCluster(me, ClusterID(1, 0)));
    EXPECT_FALSE(engine->hasTeacherInCluster(20, ClusterID(1, 0))); // not valid for me
    // User 22 has the same role as 20 above, but here the signed-in user is still a member.
    EXPECT_TRUE(engine->hasTeacherInCluster(22, ClusterID(2, 0)));
    EXPECT_FALSE(engine->curUserIsTeacherInClass(ClusterID(9, 0)));

    EXPECT_EQ(engine->findTargetUserInfo(ClusterID(3, 1)), nullptr); // only my own record
    ASSERT_NE(engine->findTargetUserInfo(ClusterID(4, 1)), nullptr);
    EXPECT_EQ(engine->findTargetUserInfo(ClusterID(4, 1))->uid(), 23u);
    // The reverse direction: from the partner's uid to the one-to-one cluster that holds them.
    EXPECT_EQ(engine->findTargetClusterInfo(23)->id(), ClusterID(4, 1));
    EXPECT_FALSE(engine->isAccountCancellation(ClusterID(2, 0)));
}

TEST_F(Lookups, TemporaryClassroomsKeepTheFirstRegistration)
{
    engine->registerTempClassroom(5, 6, ClusterID(10, 0));
    engine->registerTempClassroom(5, 6, ClusterID(11, 0));
    EXPECT_EQ(engine->findClusterIDByTempClass(5, 6), ClusterID(10, 0));
    // An unknown pair gives a default ClusterID, not an error.
    EXPECT_EQ(engine->findClusterIDByTempClass(5, 7), ClusterID());
}

TEST_F(Lookups, AssistantValues)
{
    EXPECT_TRUE(engine->isDomesticAssistant());
    engine->setIsDomesticAssistant(false);
    EXPECT_FALSE(engine->isDomesticAssistant());
}

// Host threads look users up while the engine thread flushes: every uid is asked for exactly once.
TEST_F(Lookups, ConcurrentLookupsFromHostThreads)
{
    constexpr int kThreads = 6;
    constexpr quint64 kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // The ranges do not overlap: thread 0 takes 100000 to 100049, thread 1 starts at
            // 100050, and so on, 300 uids in all.
            for (quint64 i = 0; i < kPerThread; ++i)
                engine->findUserInfo(100000 + t * kPerThread + i);
        });
    }
    for (auto& thread : threads)
        thread.join();
    size_t total = 0;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        // The lambda runs once per poll and writes to the outer variable, so the sum has to start
        // afresh each time.
        total = 0;
        for (const auto& request : harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>())
            total += request->uids().size();
        return total == kThreads * kPerThread;
    }));
}

} // namespace

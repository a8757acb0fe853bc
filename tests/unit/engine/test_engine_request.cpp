// request(): what a sync asks the server for, given what the store holds.
#include <ContactsDataStore.h>
#include <ContactsEngineImpl.h>

#include "support/RecordingTransport.h"
#include "support/Records.h"
#include "support/TestSupport.h"

#include "support/LogLines.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

// These tests fill an engine's store, call request() and compare the requests caught by a
// recording transport with what the store lacked. The engine is mostly built directly on the
// test's thread, without the singleton. Some requests leave through a pool, so the tests wait for
// those before reading the record, while the others are there as soon as request() returns. The
// last test is about the time before init(): pushes reach an engine on its own thread, are held,
// and take effect after the stored data is loaded.
constexpr quint64 kMe = 10001;

using TestSupport::memberInfo;

// Status here belongs to the cluster, not to a member: 255 marks a cluster that is gone.
ClusterInfoPtr cluster(quint64 id, ClusterType type, const QString& name, std::vector<ClusterMemberInfoPtr> members,
                       uchar status = 0)
{
    auto c = std::make_shared<ClusterInfo>(ClusterID(id, type));
    c->setName(name);
    c->setStatus(status);
    // A tag other than 0, so that a reset to 0 by request() can be seen.
    c->setTimeTag(77);
    c->setMembers(members);
    return c;
}

UserInfoPtr user(quint64 uid)
{
    auto u = std::make_shared<UserInfo>(uid);
    u->setNickname(QStringLiteral("user %1").arg(uid));
    return u;
}

// One store content and the requests it should lead to. The lists are compared whole, so an empty
// one demands that nothing of that kind was recorded.
struct RequestCase {
    const char* name;
    std::vector<ClusterInfoPtr> clusters;
    std::vector<UserInfoPtr> users;
    std::vector<quint64> expectedTimeTagUids;        // in order
    std::vector<ClusterID> expectedInfoClusters;     // in order
    // A cluster paired with the uids asked for in it.
    std::vector<std::pair<ClusterID, std::vector<quint64>>> expectedMemberLists;
    // Clusters whose time tag must have gone from 77 to 0 in the store.
    std::vector<ClusterID> expectedTimeTagZeroed;
};

std::vector<RequestCase> requestCases()
{
    // In the second case the one-to-one cluster gets no information request, yet its partner 2 is
    // still asked for. In the third, cluster 5 is gone and cluster 8 has a member, so only 6 leads
    // to a member request; member 9 is not asked for, as kMe is not in cluster 8. In the fourth,
    // 11 has left, and 14 drops out because kMe has left cluster 13. In the last, kMe comes first
    // although it is second in the member list, and 22 appears once despite two clusters and a
    // user record.
    return {
        { "empty store asks only for the signed-in user", {}, {}, { kMe }, {}, {}, {} },
        { "nameless one-to-one is not asked for, nameless group is, with its time tag reset",
          { cluster(1, 1, QString(), { memberInfo(kMe), memberInfo(2) }),
            cluster(3, 0, QString(), { memberInfo(kMe), memberInfo(4) }) },
          {},
          { kMe, 2, 4 },
          { ClusterID(3, 0) },
          {},
          { ClusterID(3, 0) } },
        { "non-member cluster without members asks for my membership unless it is gone",
          { cluster(5, 0, QStringLiteral("five"), {}, 255), cluster(6, 0, QStringLiteral("six"), {}, 0),
            cluster(8, 2, QStringLiteral("eight"), { memberInfo(9) }) },
          {},
          { kMe },
          {},
          { { ClusterID(6, 0), { kMe } } },
          {} },
        { "left members and invalid clusters do not contribute uids",
          { cluster(10, 0, QStringLiteral("ten"), { memberInfo(kMe), memberInfo(11, 255), memberInfo(12) }),
            cluster(13, 0, QStringLiteral("thirteen"), { memberInfo(kMe, 255), memberInfo(14) }) },
          {},
          { kMe, 12 },
          {},
          {},
          {} },
        { "a uid in several clusters and in the users is asked for once",
          { cluster(20, 0, QStringLiteral("a"), { memberInfo(21), memberInfo(kMe), memberInfo(22) }),
            cluster(23, 1, QStringLiteral("b"), { memberInfo(kMe), memberInfo(22) }) },
          { user(22), user(21), user(24), user(kMe) },
          { kMe, 21, 22, 24 },
          {},
          {},
          {} },
    };
}

class EngineRequest : public ::testing::TestWithParam<RequestCase> {
protected:
    TestSupport::ScopedDataDir m_dataDir { kMe };
    RecordingTransportScope m_transport;
};

TEST_P(EngineRequest, AsksForWhatTheStoreLacks)
{
    const RequestCase& c = GetParam();
    ContactsEngineImpl engine;
    engine.dataStore()->saveClusters(c.clusters);
    engine.dataStore()->saveUsers(c.users);
    // The counter belongs to a shared instance and keeps counting across tests, so the test checks
    // the difference and not the value.
    const int syncStarts = CommonEngine::instance().syncStartCount();

    engine.request();

    EXPECT_EQ(CommonEngine::instance().syncStartCount(), syncStarts + 1);
    // Time tags and cluster information go through the pool; the rest is sent at once.
    ASSERT_TRUE(m_transport->waitForCount("GetBatchUserGeneralInfoTimeRequest", 1, 5s));
    // Waiting is possible only when a request is due; for the other cases the comparison with an
    // empty list below does the check.
    if (!c.expectedInfoClusters.empty()) {
        ASSERT_TRUE(m_transport->waitForCount("GetBatchGroupInfoRequest", 1, 5s));
    }

    const auto timeTags = m_transport->requestsOf<GetBatchUserGeneralInfoTimeRequest>();
    // One request must carry all the uids, so the order can be compared in a single list.
    ASSERT_EQ(timeTags.size(), 1u);
    EXPECT_EQ(timeTags[0]->uids(), c.expectedTimeTagUids);

    const auto infos = m_transport->requestsOf<GetBatchGroupInfoRequest>();
    // Joined over the requests, so the check does not depend on how clusters are split into
    // batches.
    std::vector<ClusterID> infoClusters;
    for (const auto& request : infos) {
        EXPECT_EQ(request->option(), 2u);
        for (const auto& entry : request->batch())
            infoClusters.emplace_back(entry.clusterId, entry.clusterType);
    }
    EXPECT_EQ(infoClusters, c.expectedInfoClusters);

    const auto memberLists = m_transport->requestsOf<GetGroupMemberListRequest>();
    // An assertion, because the loop below indexes the expected list by the position of the
    // recorded request.
    ASSERT_EQ(memberLists.size(), c.expectedMemberLists.size());
    for (size_t i = 0; i < memberLists.size(); ++i) {
        EXPECT_EQ(ClusterID(memberLists[i]->clusterId(), memberLists[i]->clusterType()),
                  c.expectedMemberLists[i].first);
        EXPECT_EQ(memberLists[i]->uids(), c.expectedMemberLists[i].second);
        EXPECT_EQ(memberLists[i]->scope(), 1);
    }

    // Both snapshots are asked for once whatever the store holds, even when it is empty.
    EXPECT_EQ(m_transport->count("GetGroupSnapshotNew2Request"), 1u);
    EXPECT_EQ(m_transport->count("GetGroupSnapshotNewRequest"), 1u);

    for (const ClusterID& id : c.expectedTimeTagZeroed) {
        EXPECT_EQ(engine.dataStore()->getCluster(id)->timeTag(), 0u) << id.toString().toStdString();
    }
    // Nothing has answered, so the sync cannot count as complete.
    EXPECT_FALSE(engine.isSyncAllComplete(ClusterID()));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineRequest, ::testing::ValuesIn(requestCases()),
                         [](const ::testing::TestParamInfo<RequestCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the index is used and not the descriptive text, which has
                             // spaces.
                             return "case" + std::to_string(info.index);
                         });

TEST(EngineRequestSnapshot, AsksWithTheStoredSnapshotTimeTag)
{
    TestSupport::ScopedDataDir dataDir { kMe };
    RecordingTransportScope transport;
    ContactsEngineImpl engine;
    engine.dataStore()->setLastSnapTime(123456);

    engine.request();

    // Read without waiting, because snapshot requests are sent at once and do not pass through the
    // pool.
    const auto snapshot = transport->lastOf<GetGroupSnapshotNew2Request>();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->lastSnapTime(), 123456u);
    const auto official = transport->lastOf<GetGroupSnapshotNewRequest>();
    ASSERT_NE(official, nullptr);
    // The stored tag belongs to the other snapshot; this request starts from 0 even though the
    // store holds 123456.
    EXPECT_EQ(official->lastSnapTime(), 0u);
    EXPECT_EQ(engine.getSnapshotTimeTag(), 123456u);
}

TEST(EngineRequestSnapshot, RefusedParamsAreNotSent)
{
    TestSupport::ScopedDataDir dataDir { kMe };
    RecordingTransportScope transport;
    ContactsEngineImpl engine;
    // The setting is static and would outlast this engine, so it is set back right after the call,
    // before the expectation.
    IRequest::setFailParams("GetGroupSnapshotNewRequest");
    engine.requestOfficialGroupSnapshot();
    IRequest::setFailParams("");
    EXPECT_EQ(transport->count("GetGroupSnapshotNewRequest"), 0u);
}

// A store of many users must not make request() quadratic; this checks the result, the benchmark the speed.
TEST(EngineRequestLarge, ManyUsersAreAskedForOnceInBatches)
{
    TestSupport::ScopedDataDir dataDir { kMe };
    RecordingTransportScope transport;
    ContactsEngineImpl engine;
    std::vector<UserInfoPtr> users;
    // 600 records for 300 uids: 1 and 301 both become 20001, and 300 and 600 both become 20000.
    // The range is 20000 to 20299, which leaves kMe out.
    for (quint64 uid = 1; uid <= 600; ++uid)
        users.push_back(user(uid % 300 + 20000));
    engine.dataStore()->saveUsers(users);

    engine.request();

    ASSERT_TRUE(transport->waitForCount("GetBatchUserGeneralInfoTimeRequest", 2, 10s));
    // The uids are summed over the batches, so the exact batch size does not matter as long as
    // there are at least two.
    size_t total = 0;
    for (const auto& request : transport->requestsOf<GetBatchUserGeneralInfoTimeRequest>())
        total += request->uids().size();
    // The 300 distinct users plus kMe. A uid asked for twice would raise the sum.
    EXPECT_EQ(total, 301u);
}

// A cluster of the user whose member list never came in whole carries member time tag 0: the sync asks for all
// of it by that tag. A cluster with a tag, one the user left and one that is gone are not asked for here.
TEST(EngineRequestMembers, IncompleteMemberListsAreAskedForByTimeTagZero)
{
    TestSupport::ScopedDataDir dataDir { kMe };
    RecordingTransportScope transport;
    ContactsEngineImpl engine;
    // Its member time tag is never set and stays 0. The 77 from the helper is the cluster's own
    // tag, a different one.
    auto incomplete = cluster(30, ClusterTypeGroup, QStringLiteral("a"), { memberInfo(kMe), memberInfo(31) });
    auto complete = cluster(32, ClusterTypeGroup, QStringLiteral("b"), { memberInfo(kMe) });
    complete->setMemberInfoTimeTag(8);
    // Clusters c and d also have member tag 0, so it is the member status in one and the cluster
    // status in the other that must keep them out.
    auto left = cluster(33, ClusterTypeGroup, QStringLiteral("c"), { memberInfo(kMe, 255), memberInfo(31) });
    auto gone = cluster(34, ClusterTypeGroup, QStringLiteral("d"), { memberInfo(kMe) }, 255);
    engine.dataStore()->saveClusters({ incomplete, complete, left, gone });

    engine.request();

    ASSERT_TRUE(transport->waitForCount("GetBatchGroupMemberByTimeTagRequest", 1, 5s));
    const auto requests = transport->requestsOf<GetBatchGroupMemberByTimeTagRequest>();
    ASSERT_EQ(requests.size(), 1u);
    // One entry in one request: any of the other three clusters slipping in would show here.
    ASSERT_EQ(requests[0]->batch().size(), 1u);
    EXPECT_EQ(ClusterID(requests[0]->batch()[0].clusterId, requests[0]->batch()[0].clusterType), incomplete->id());
    EXPECT_EQ(requests[0]->batch()[0].memberTimeTag, 0u);
}

// Answers and pushes that arrive between instance() and init() wait for the load and are then applied in order;
// applied to the empty store they would save a bare cluster over the stored one. Past the bound they are dropped
// and the next sync is a full one.
TEST(EngineStartUp, AnswersBeforeInitWaitForTheLoad)
{
    const ClusterID cid(3001, ClusterTypeGroup);
    const struct {
        const char* name;
        size_t pushes;
    } rows[] = { { "one push", 1 }, { "more than the bound", ContactsEngineImpl::MaxHeldAnswers + 5 } };
    // The second row goes five past the bound, so the same steps are checked with and without
    // dropped pushes.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::ScopedDataDir dataDir { kMe };
        RecordingTransportScope transport;
        {
            // A first engine fills the database and is destroyed at the end of this block, so the
            // next one can get the cluster only by loading it.
            ContactsEngineImpl first;
            auto stored = cluster(
                cid.id(), cid.type(), QStringLiteral("kept"), { memberInfo(kMe), memberInfo(21), memberInfo(22) });
            stored->setMemberInfoTimeTag(9);
            first.dataStore()->saveClusters({ stored });
            first.dataStore()->setLastSnapTime(500);
        }

        // Starts listening before the engine exists, so that a warning during the hold or in
        // init() is caught.
        TestSupport::LogLines warnings(TestSupport::LogLines::Warning);
        QThread thread;
        auto* engine = new ContactsEngineImpl;
        // Called before the engine's thread runs and before the first push, so no push can be
        // applied to the empty store.
        engine->holdAnswersUntilInit();
        engine->moveToThread(&thread);
        thread.start();

        AddGroupMemberInformToAllResponse push;
        push.SetClusterID(cid.id());
        push.SetClusterType(cid.type());
        push.SetClusterMemberInfoList({ TestSupport::memberRecord(23, 2) });
        // The emits come from the test's thread while the engine lives on another, so the pushes
        // are queued there. They are identical: member 23 joins, over and over.
        for (size_t i = 0; i < row.pushes; ++i)
            Q_EMIT ServerProxySignals::instance()->informAddGroupMemberToAll(push);
        // An empty call as a barrier: it runs on the engine's thread behind the pushes already
        // queued, so they have been dealt with when it returns.
        TestSupport::runOn(engine, [] {});
        EXPECT_EQ(engine->dataStore()->getCluster(cid), nullptr) << "applied before the load";
        size_t held = 0;
        TestSupport::runOn(engine, [&] { held = engine->heldAnswerCountForTest(); });
        // One push gives 1; in the second row the count stops at MaxHeldAnswers and the five
        // beyond it are not kept.
        EXPECT_EQ(held, std::min(row.pushes, ContactsEngineImpl::MaxHeldAnswers));

        engine->init();
        // The same barrier after init(), so that work it left on the engine's thread is finished
        // before the store is read.
        TestSupport::runOn(engine, [] {});
        const ClusterInfoPtr after = engine->dataStore()->getCluster(cid);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->name(), QStringLiteral("kept"));
        // kMe, 21 and 22 from the database plus 23 from the push. Repeated pushes add 23 once, and
        // the overflowing row still gets it from the pushes that were held.
        EXPECT_EQ(after->memberCount(), 4u);
        EXPECT_EQ(after->memberInfoTimeTag(), 9u);
        const bool overflow = row.pushes > ContactsEngineImpl::MaxHeldAnswers;
        // After an overflow the stored 500 is replaced by 0, so the next snapshot request asks
        // from the beginning and makes up for what was dropped. Without one, the tag must stay.
        EXPECT_EQ(engine->dataStore()->getLastSnapTime(), overflow ? 0u : 500u);
        EXPECT_EQ(warnings.hasStart(QStringLiteral("more than")), overflow);

        // The engine belongs to this thread, so the thread is ended first; deleting the engine
        // from here while its events could still run would be a race.
        thread.quit();
        thread.wait();
        delete engine;

        // What the database holds after a restart.
        ContactsDataStore reopened;
        // A new store has nothing in memory, so this checks that the merged cluster was written
        // back and that no bare one replaced it.
        reopened.reset();
        const ClusterInfoPtr saved = reopened.getCluster(cid);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->memberCount(), 4u);
        EXPECT_EQ(saved->name(), QStringLiteral("kept"));
    }
}

} // namespace

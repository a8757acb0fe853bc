// Sync bookkeeping: the cluster stage's five bits, the user stage's batches, and the signals that end them.
#include "support/EngineHarness.h"
#include "support/LogLines.h"
#include "support/Records.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

using Flag = ContactsEngineImpl::SyncFlag;

using TestSupport::LogLines;

// GoogleTest builds a new fixture object for each test, so each one starts with its own engine,
// recording transport and signal log, and with no sync bits set. Tests run on the test thread and
// hand engine work over through onEngineThread; the checks that follow a call read its results
// directly, so they depend on that work being finished by then.
class Sync : public ::testing::Test {
protected:
    ContactsEngineImpl* engine() const { return m_harness.engine(); }
    RecordingTransport& transport() const { return m_harness.transport(); }
    EngineSignalLog& signalLog() const { return m_harness.signalLog(); }

    // The cast lets a test pass several bits in one call: 31 is 1 | 2 | 4 | 8 | 16, the whole
    // cluster stage at once.
    void checkSyncStatus(uint bits)
    {
        m_harness.onEngineThread([&] { engine()->checkSyncStatus(Flag(bits)); });
    }

    // Answers a user-information request with an empty profile list.
    void answerUsers(uint sequence, uint code = 0)
    {
        // The sequence ties the answer to a request. A test that wants the user stage to move on
        // must pass the sequence of the batch that is out; any other number is ignored by the
        // stage.
        GetBatchUserGeneralInfoResponse response;
        response.SetSequence(sequence);
        response.SetResponseCode(code);
        m_harness.answer(&ServerProxySignals::responseMultiUserIntegratedInfoGet, response);
    }

    // Returns the list as it stands at the time of the call. It does not grow with later sends, so
    // the tests call it again after each answer, and they index it in sending order.
    std::vector<std::shared_ptr<const GetBatchUserGeneralInfoRequest>> userRequests() const
    {
        return transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    }

    EngineHarness m_harness;
};

TEST(SyncStages, FiveClusterBitsInAnyOrderCompleteTheClusterStageOnce)
{
    // In each order the five bits are together for the first time at the last step, because the
    // loop below expects no syncComplete before any step. Repeated bits and combined values are
    // included: in { 2, 2, 1, 16, 4, 8 } the sum of distinct bits is 23 before the final 8. A new
    // order has to keep that property.
    const std::vector<std::vector<uint>> orders = {
        { 1, 2, 4, 8, 16 },
        { 16, 8, 4, 2, 1 },
        { 2, 2, 1, 16, 4, 8 },
        { 8, 1, 16, 1, 8, 4, 2 },
        { 31 },
        { 4, 31 },
    };
    for (const std::vector<uint>& order : orders) {
        EngineHarness harness;
        LogLines warnings(LogLines::Warning);
        // The count belongs to the CommonEngine singleton, which outlives the harness of each
        // round, so the test compares against the value read here and not against zero.
        const int syncEnds = CommonEngine::instance().syncEndCount();
        for (size_t i = 0; i < order.size(); ++i) {
            // Checked before the step, so the last pass still sees an open stage with one step to
            // go.
            EXPECT_EQ(harness.signalLog().count("syncComplete"), 0u) << "before step " << i;
            EXPECT_FALSE(harness.engine()->isSyncAllComplete(ClusterID()));
            harness.onEngineThread([&] { harness.engine()->checkSyncStatus(Flag(order[i])); });
        }
        // No user waits, so the user stage ends at once.
        EXPECT_EQ(harness.signalLog().names(), (std::vector<QByteArray> { "syncComplete", "syncAllComplete" }));
        EXPECT_EQ(CommonEngine::instance().syncEndCount(), syncEnds + 1);
        // 63 is the five cluster bits, 31, plus 32, which is present once the user stage has
        // ended. The bit 64 that marks a running user stage must be gone by now.
        EXPECT_EQ(harness.engine()->syncFlags(), 63u);
        EXPECT_TRUE(harness.engine()->isSyncAllComplete(ClusterID()));
        // Zero here and one after the late bit below: the pair shows that the line comes from the
        // late bit and not from normal completion.
        EXPECT_EQ(warnings.count(QStringLiteral("cluster sync completed")), 0);

        // A late bit changes nothing.
        harness.onEngineThread([&] { harness.engine()->checkSyncStatus(Flag(16)); });
        EXPECT_EQ(warnings.count(QStringLiteral("cluster sync completed")), 1);
        EXPECT_EQ(harness.engine()->syncFlags(), 63u);
        EXPECT_EQ(harness.signalLog().count("syncComplete"), 1u);
        // With no uids queued, neither stage has a reason to send, so nothing at all may have
        // reached the transport.
        EXPECT_EQ(harness.transport().count(), 0u);
    }
}

// One row of the user stage test: uids is what gets queued, zeros included, and batches lists only
// requests that really go out. A block that sends nothing therefore has no entry, and a row may
// expect no batches at all. The name becomes part of the test name.
struct StageCase {
    const char* name;
    std::vector<quint64> uids;
    std::vector<std::vector<quint64>> batches; // what each user batch asks for, in order
};

// Both ends are included, so range(256, 510) has 255 values. The size is computed unsigned: last
// may be as low as first - 1, which gives an empty list, but a smaller one would wrap round to a
// huge size.
std::vector<quint64> range(quint64 first, quint64 last)
{
    std::vector<quint64> v(last - first + 1);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<quint64> concat(std::initializer_list<std::vector<quint64>> parts)
{
    std::vector<quint64> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The expected batches hold at most 255 uids and contain no zero. 600 uids split into 255, 255 and
// 90. In the row with five uids followed by 250 zeros, those 255 places form one full block, yet
// the request is expected to carry just the five.
std::vector<StageCase> stageCases()
{
    // Exactly one block of zeros, so whatever a row puts behind it begins on a block boundary.
    const std::vector<quint64> zeros(255, 0);
    return {
        { "600 uids", range(1, 600), { range(1, 255), range(256, 510), range(511, 600) } },
        { "exactly 255", range(1, 255), { range(1, 255) } },
        { "a few", { 7, 8 }, { { 7, 8 } } },
        // The zero block sends nothing; the tail behind the last full block follows in the same call.
        { "zero block then the rest", concat({ zeros, range(1, 10) }), { range(1, 10) } },
        // After the tail is answered only zeros are left: nothing to send, nothing outstanding, the stage ends.
        { "zero blocks around a tail", concat({ zeros, zeros, range(1, 7) }), { range(1, 7) } },
        { "a zero block is skipped for the next one", concat({ zeros, range(1, 5), std::vector<quint64>(250, 0) }),
          { range(1, 5) } },
        // Two batches in a row send nothing; the stage goes on to the uids behind them.
        { "two zero blocks before the rest",
          concat({ zeros, zeros, range(1, 5), std::vector<quint64>(250, 0) }), { range(1, 5) } },
        { "only zeros", std::vector<quint64>(300, 0), {} },
    };
}

// Sync already derives from testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring a second Test base into the class.
class UserStage : public Sync, public ::testing::WithParamInterface<StageCase> {
};

// Walks one row through the whole stage: the first batch leaves when the cluster stage completes,
// and each further one leaves only in reaction to the answer of the batch before it. For a row
// without batches the loop is skipped and the final checks apply straight after
// checkSyncStatus(31).
TEST_P(UserStage, BatchesFollowTheAnswersOfTheOneBefore)
{
    const StageCase& c = GetParam();
    const int syncEnds = CommonEngine::instance().syncEndCount();
    // The uids have to be queued before the cluster bits are complete. The user stage begins
    // within that call and would end at once on an empty queue.
    engine()->appendUserStageUidsForTest(c.uids);
    // Records what isSyncAllComplete says during the emission itself. The direct connection runs
    // the lambda inside the emit, so an engine that signalled first and updated its state
    // afterwards would leave this false, while a check made after the call could not tell the
    // difference.
    bool completeWhenEmitted = false;
    QObject::connect(engine(), &ContactsEngine::syncAllComplete, engine(),
                     [&] { completeWhenEmitted = engine()->isSyncAllComplete(ClusterID()); }, Qt::DirectConnection);

    checkSyncStatus(31);
    EXPECT_EQ(signalLog().count("syncComplete"), 1u);

    for (size_t i = 0; i < c.batches.size(); ++i) {
        // Fetched anew in each round, since the answer at the end of the round before has added a
        // request.
        const auto requests = userRequests();
        // An ASSERT, because the lines below index requests[i]. The exact size also shows that no
        // batch is sent ahead of the answer it waits for.
        ASSERT_EQ(requests.size(), i + 1) << "batch " << i;
        EXPECT_EQ(requests[i]->uids(), c.batches[i]) << "batch " << i;
        EXPECT_EQ(signalLog().count("syncAllComplete"), 0u);
        EXPECT_FALSE(engine()->isSyncAllComplete(ClusterID()));
        // 31 | 64 is 95: the cluster stage is complete and the user stage is running. The 32 of a
        // finished user stage is still missing, which is why isSyncAllComplete is false.
        EXPECT_EQ(engine()->syncFlags(), 31u | 64u);

        // An answer to some other request does not move the stage on.
        answerUsers(requests[i]->GetSequence() + 100000);
        EXPECT_EQ(userRequests().size(), i + 1);

        // The matching sequence makes the stage either send the next batch, seen at the top of the
        // next round, or end, seen after the loop.
        answerUsers(requests[i]->GetSequence());
    }
    EXPECT_EQ(userRequests().size(), c.batches.size());
    // Comparing the complete list of names checks the order of the two signals, that each came
    // once, and that no other logged signal came in between.
    EXPECT_EQ(signalLog().names(), (std::vector<QByteArray> { "syncComplete", "syncAllComplete" }));
    EXPECT_TRUE(completeWhenEmitted);
    EXPECT_EQ(engine()->syncFlags(), 63u);
    EXPECT_EQ(CommonEngine::instance().syncEndCount(), syncEnds + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserStage, ::testing::ValuesIn(stageCases()),
                         [](const ::testing::TestParamInfo<StageCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "600 uids" becomes "600_uids". Rows must still
                             // have different names after the replacement. The cast is needed
                             // because isalnum is undefined for negative char values.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(Sync, UserAnswerOutsideTheUserStageChangesNothing)
{
    LogLines warnings(LogLines::Warning);
    // 1 | 2 leaves three cluster bits open, so no user stage is running when the answer arrives.
    // The answer is logged once; the flags stay at 3 and no signal follows.
    checkSyncStatus(1 | 2);
    answerUsers(5);
    EXPECT_EQ(warnings.count(QStringLiteral("all sync completed")), 1);
    EXPECT_EQ(engine()->syncFlags(), 3u);
    EXPECT_EQ(signalLog().entries().size(), 0u);
}

// A user batch whose answer never comes does not hold the user stage for good: after the answer time-out the stage
// goes on with the next batch and ends.
TEST_F(Sync, UnansweredUserBatchTimesOut)
{
    engine()->setAnswerTimeoutForTest(100);
    // 300 uids make two batches, 1 to 255 and 256 to 300. The first is left unanswered on purpose.
    engine()->appendUserStageUidsForTest(range(1, 300));
    m_harness.onEngineThread([&] { engine()->requestClusterSnapshot(); });
    checkSyncStatus(31);
    ASSERT_EQ(userRequests().size(), 1u);
    // Nothing answers the first batch, so only the time-out can bring out the second one. Polling
    // is needed because that happens on the engine thread at a later moment.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return userRequests().size() == 2; })) << "the next batch never went";
    // The second batch is answered normally. The stage then ends with the full 63, although the
    // first batch got no answer.
    answerUsers(userRequests()[1]->GetSequence());
    EXPECT_EQ(signalLog().count("syncAllComplete"), 1u);
    EXPECT_EQ(engine()->syncFlags(), 63u);
}

// A batch sent for the sync before request() answers nothing the new sync waits for, even about the same cluster.
TEST_F(Sync, AnswerOfAnEarlierSyncStrikesNothing)
{
    // The same cluster is asked for in both syncs, so its id cannot tell the late answer from a
    // current one. What differs is the sequence of the request.
    const ClusterID a(2001, ClusterTypeGroup);
    m_harness.onEngineThread([&] { engine()->requestClusterInfoList(0, { a }); });
    // The request need not be on the transport when the call returns, and its sequence can be read
    // only once it has been recorded.
    ASSERT_TRUE(transport().waitForCount("GetBatchGroupInfoRequest", 1, 10s));
    const uint earlier = transport().lastOf<GetBatchGroupInfoRequest>()->GetSequence();

    // All three calls run as one piece of work on the engine thread, so nothing queued can run
    // between them. The pending list is set after request(), because request() resets the lists.
    m_harness.onEngineThread([&] {
        engine()->request();
        engine()->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterInfo, { a });
        engine()->finishSnapshotSync(5); // the new snapshot is read; only a's information is out
    });
    // The wait for a is open at this point. Without this check, a bit already set here would be
    // blamed on the late answer further down.
    EXPECT_EQ(engine()->syncFlags() & ContactsEngineImpl::SyncClusterInfo, 0u);

    GetBatchGroupInfoResponse late;
    late.SetSequence(earlier);
    // The entry names cluster a, the very id that is pending, so striking by id alone would empty
    // the list and add the bit.
    MessageProcessor::TargetClusterInfo3_s e;
    e.info.id = a.id();
    e.info.type = a.type();
    late.SetTargetClusterInfoList({ e });
    m_harness.answer(&ServerProxySignals::responseGetBatchGroupInfo, late);
    EXPECT_EQ(engine()->syncFlags() & ContactsEngineImpl::SyncClusterInfo, 0u) << "the late answer closed the wait";
}

// A failed answer that names no cluster counts for its bit like an empty list: only once the snapshot has been read,
// since later fragments may still add pending ids. The stage then ends with the snapshot time tag held back.
TEST_F(Sync, FailureBeforeTheSnapshotIsReadCountsAtItsEnd)
{
    // A value different from the 9 passed to finishSnapshotSync below, so that the last check can
    // tell a tag held back from one stored.
    m_harness.store()->setLastSnapTime(3);
    m_harness.onEngineThread(
        [&] { engine()->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterInfo, { ClusterID(1, 2) }); });
    // Neither a sequence nor a cluster list is set: the refusal gives no id that could be struck
    // from the pending list.
    GetBatchGroupInfoResponse refused;
    refused.SetResponseCode(5);
    m_harness.answer(&ServerProxySignals::responseGetBatchGroupInfo, refused);
    EXPECT_EQ(engine()->syncFlags(), 0u) << "a bit before the snapshot was read";

    // Closing the snapshot completes the cluster stage although ClusterID(1, 2) was not answered:
    // the earlier refusal now counts for its bit, and the other lists are empty. No users wait, so
    // the flags go straight from 0 to 63.
    m_harness.onEngineThread([&] { engine()->finishSnapshotSync(9); });
    EXPECT_EQ(engine()->syncFlags(), 63u);
    EXPECT_EQ(signalLog().count("syncAllComplete"), 1u);
    EXPECT_EQ(m_harness.store()->getLastSnapTime(), 3u);
}

TEST_F(Sync, UidsAddedDuringTheStageAreAskedForAfterTheWaitingOnes)
{
    // Uids 1 to 255 leave with the first batch, and 256 to 300 stay queued.
    engine()->appendUserStageUidsForTest(range(1, 300));
    checkSyncStatus(31);
    ASSERT_EQ(userRequests().size(), 1u);
    // Added while the first batch is still out. The new uids join the end of the queue and must
    // not cause a request of their own.
    engine()->appendUserStageUidsForTest({ 900, 901 });
    answerUsers(userRequests()[0]->GetSequence());
    ASSERT_EQ(userRequests().size(), 2u);
    // The 45 waiting uids and the 2 new ones share one batch of 47, in the order in which they
    // were queued.
    EXPECT_EQ(userRequests()[1]->uids(), concat({ range(256, 300), { 900, 901 } }));
    answerUsers(userRequests()[1]->GetSequence());
    EXPECT_EQ(signalLog().count("syncAllComplete"), 1u);
}

// Pending lists: each answered id strikes its first equal entry; the bit is added once the list is empty.
TEST(SyncStages, FinishersStrikeAnsweredClustersAndAddTheirBit)
{
    const ClusterID a(1, 2), b(2, 2), c(3, 0), x(99, 2);
    // Pairs each pending list's bit with the finisher that strikes from it, so that the same steps
    // run against all four.
    const struct {
        Flag bit;
        std::function<void(ContactsEngineImpl*, const std::vector<ClusterID>&)> finish;
    } finishers[] = {
        { ContactsEngineImpl::SyncClusterInfo,
          [](ContactsEngineImpl* e, const std::vector<ClusterID>& ids) { e->finishClusterInfoRequests(ids); } },
        { ContactsEngineImpl::SyncClusterUserConfig,
          [](ContactsEngineImpl* e, const std::vector<ClusterID>& ids) { e->finishClusterCfgRequests(ids); } },
        { ContactsEngineImpl::SyncClusterInfoConfig,
          [](ContactsEngineImpl* e, const std::vector<ClusterID>& ids) { e->finishClusterInfoCfgRequests(ids); } },
        { ContactsEngineImpl::SyncClusterMembers,
          [](ContactsEngineImpl* e, const std::vector<ClusterID>& ids) {
              // This finisher takes one cluster per call, unlike the other three. The loop gives
              // it the same interface; step { a, c } becomes two calls.
              for (const ClusterID& id : ids)
                  e->finishClusterMemberRequests(id);
          } },
    };
    // (answered ids, bit set afterwards), applied in turn to the pending list a, b, a, c.
    const std::vector<std::pair<std::vector<ClusterID>, bool>> steps = {
        { { a }, false },    // one of the two a's
        { { x }, false },    // not pending
        { { a, c }, false }, // b is left
        { { b }, true },
    };
    // Each finisher gets new engines, so bits and pending lists of one do not reach the next.
    for (const auto& f : finishers) {
        {
            EngineHarness harness;
            ContactsEngineImpl* engine = harness.engine();
            harness.onEngineThread([&] {
                // An empty list adds its bit only after the snapshot has been read. Without this
                // call the last step would empty the list and still leave the bit unset.
                engine->checkSyncStatus(ContactsEngineImpl::SyncClusterSnapshot);
                // The list a, b, a, c shrinks to b, a, c after step 0, stays so for x, is down to
                // b after { a, c }, and is empty after { b }. Were both a's struck by the first
                // step, the bit would still appear only at the end, since b remains until then.
                engine->setPendingRequestsForTest(f.bit, { a, b, a, c });
            });
            for (size_t i = 0; i < steps.size(); ++i) {
                harness.onEngineThread([&] { f.finish(engine, steps[i].first); });
                EXPECT_EQ((engine->syncFlags() & f.bit) != 0, steps[i].second)
                    << "bit " << uint(f.bit) << " step " << i;
            }
        }
        {
            // An empty list adds the bit even when the answer removed nothing, but only once the snapshot has
            // been read: until its last fragment more pending ids may come.
            EngineHarness fresh;
            // Nothing was ever pending here, so the list is empty from the start. The flags must
            // still be 0, because the snapshot has not been read.
            fresh.onEngineThread([&] { f.finish(fresh.engine(), { x }); });
            EXPECT_EQ(fresh.engine()->syncFlags(), 0u) << "bit " << uint(f.bit);
            fresh.onEngineThread([&] {
                fresh.engine()->checkSyncStatus(ContactsEngineImpl::SyncClusterSnapshot);
                f.finish(fresh.engine(), { x });
            });
            // The same call after the snapshot bit gives exactly two bits: 1 for the snapshot and
            // the finisher's own.
            EXPECT_EQ(fresh.engine()->syncFlags(), 1u | f.bit) << "bit " << uint(f.bit);
        }
    }
}

TEST_F(Sync, FinisherAfterTheClusterStageLogsAndChangesNothing)
{
    LogLines warnings(LogLines::Warning);
    // With no users queued this ends both stages, so the finisher below meets a sync that is
    // already at 63. Its call is logged once and must neither emit syncComplete again nor change a
    // bit.
    checkSyncStatus(31);
    m_harness.onEngineThread([&] { engine()->finishClusterInfoRequests({ ClusterID(42, 2) }); });
    EXPECT_EQ(warnings.count(QStringLiteral("cluster sync completed")), 1);
    EXPECT_EQ(signalLog().count("syncComplete"), 1u);
    EXPECT_EQ(engine()->syncFlags(), 63u);
}

// syncComplete is emitted with no lock of the member finisher held: a receiver may call into it again.
TEST_F(Sync, MemberFinisherEmitsWithoutItsLock)
{
    // 1 | 2 | 4 | 8 is 15 and leaves only the member bit, 16. The finisher call below therefore
    // completes the cluster stage itself, and syncComplete is emitted from inside it.
    checkSyncStatus(1 | 2 | 4 | 8);
    std::atomic<bool> reentered { false };
    // The direct connection runs this receiver within the emit on the engine thread, so the second
    // finishClusterMemberRequests is nested in the first. If the outer call still held its lock,
    // the inner one would wait for it forever.
    QObject::connect(engine(), &ContactsEngine::syncComplete, engine(), [&] {
        engine()->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterMembers, {});
        engine()->finishClusterMemberRequests(ClusterID(5, 2));
        reentered = true;
    }, Qt::DirectConnection);
    // Written on the engine thread and polled from the test thread, hence atomic.
    std::atomic<bool> done { false };
    // Queued, not run through onEngineThread: the test thread has to stay free so that it can
    // notice when the call does not come back.
    QMetaObject::invokeMethod(engine(), [&] {
        engine()->finishClusterMemberRequests(ClusterID(5, 2));
        done = true;
    }, Qt::QueuedConnection);
    if (!TestSupport::waitUntil([&] { return done.load(); }, 10s)) {
        // The engine thread is stuck on the lock; the harness could not be torn down.
        std::fprintf(stderr, "finishClusterMemberRequests deadlocked: syncComplete was emitted under its lock\n");
        // _Exit runs no destructors and need not flush open streams, so the message is pushed out
        // by hand before it.
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(reentered);
    EXPECT_EQ(signalLog().count("syncComplete"), 1u);
}

// One cluster stage driven through its real requests: a cached cluster A whose information, configuration and
// member list are newer on the server, and a cluster B new to the store. Each answer of the stage can fail in each
// way; the stage must still end, and the snapshot time tag it would store (200) is stored only when every answer
// came back whole. Otherwise the previous one (100) stays, so the next sync asks again.
namespace stagefaults {

    // Names the answer a row spoils. SnapshotTag is not an answer of its own: it is the snapshot
    // answer again, sent for a last tag other than the stored one.
    enum class Answer { None, Snapshot, SnapshotTag, Info, Config, InfoConfig, Members };
    // Code refuses the whole answer, and Entry fails its entries while the response code stays 0.
    // LeftOut and Swapped change which clusters are answered, Stale sends time tags below the
    // announced ones, and Lost means that nothing is sent.
    enum class Fault { Code, Entry, LeftOut, Swapped, Stale, Lost };

    // One fault in one answer. The helpers below act only when both answer and fault match, so the
    // Code in the rows for None and SnapshotTag has no effect: code() returns 0 for them.
    struct Row {
        const char* name;
        Answer answer;
        Fault fault;
        // Null in the one row without a failure. It also selects the final checks: the old tag has
        // to stay when it is set, the new one has to be stored when it is null.
        const char* warning; // a line naming the failed answer starts with this
    };

    // A is cached before the sync and B is not. The third id is asked for by nobody and appears
    // only in the entries of Swapped rows.
    const ClusterID kA(2001, ClusterTypeGroup), kB(2002, ClusterTypeGroup), kStranger(2999, ClusterTypeGroup);
    constexpr quint64 kOldTag = 100, kNewTag = 200;

    // The information, configuration and combined answers each have a row for all six faults. The
    // member answer has none for Stale, because its entries are built without stale(). Lost rows
    // expect "snapshot" or "request" in the warning instead of a response name, as no response
    // exists.
    std::vector<Row> rows()
    {
        return {
            { "all answered", Answer::None, Fault::Code, nullptr },
            { "snapshot refused", Answer::Snapshot, Fault::Code, "sync answer failed: GetGroupSnapshotNew2Response" },
            { "snapshot for another tag", Answer::SnapshotTag, Fault::Code,
                "sync answer failed: GetGroupSnapshotNew2Response" },
            { "info refused", Answer::Info, Fault::Code, "sync answer failed: GetBatchGroupInfoResponse" },
            { "info entry failed", Answer::Info, Fault::Entry, "sync answer failed: GetBatchGroupInfoResponse" },
            { "info entry left out", Answer::Info, Fault::LeftOut, "sync answer failed: GetBatchGroupInfoResponse" },
            { "info answers another cluster", Answer::Info, Fault::Swapped,
                "sync answer failed: GetBatchGroupInfoResponse" },
            { "config refused", Answer::Config, Fault::Code, "sync answer failed: GetBatchGroupUserCfgInfoResponse" },
            { "config entry failed", Answer::Config, Fault::Entry,
                "sync answer failed: GetBatchGroupUserCfgInfoResponse" },
            { "config entry left out", Answer::Config, Fault::LeftOut,
                "sync answer failed: GetBatchGroupUserCfgInfoResponse" },
            { "config answers another cluster", Answer::Config, Fault::Swapped,
                "sync answer failed: GetBatchGroupUserCfgInfoResponse" },
            { "info config refused", Answer::InfoConfig, Fault::Code,
                "sync answer failed: GetBatchGroupInfoCfgResponse" },
            { "info config entry failed", Answer::InfoConfig, Fault::Entry,
                "sync answer failed: GetBatchGroupInfoCfgResponse" },
            { "info config entry left out", Answer::InfoConfig, Fault::LeftOut,
                "sync answer failed: GetBatchGroupInfoCfgResponse" },
            { "info config answers another cluster", Answer::InfoConfig, Fault::Swapped,
                "sync answer failed: GetBatchGroupInfoCfgResponse" },
            // A record older than the snapshot announced (with other content) is taken in, but covers nothing.
            { "info older than announced", Answer::Info, Fault::Stale,
                "sync answer failed: GetBatchGroupInfoResponse" },
            { "config older than announced", Answer::Config, Fault::Stale,
                "sync answer failed: GetBatchGroupUserCfgInfoResponse" },
            { "info config older than announced", Answer::InfoConfig, Fault::Stale,
                "sync answer failed: GetBatchGroupInfoCfgResponse" },
            // An answer that never comes counts as failed once the answer time-out has run out.
            { "snapshot never answered", Answer::Snapshot, Fault::Lost, "sync answer failed: snapshot" },
            { "info never answered", Answer::Info, Fault::Lost, "sync answer failed: request" },
            { "config never answered", Answer::Config, Fault::Lost, "sync answer failed: request" },
            { "info config never answered", Answer::InfoConfig, Fault::Lost, "sync answer failed: request" },
            { "members never answered", Answer::Members, Fault::Lost, "sync answer failed: request" },
            { "members refused", Answer::Members, Fault::Code,
                "sync answer failed: GetBatchGroupMemberByTimeTagResponse" },
            { "members entry failed", Answer::Members, Fault::Entry,
                "sync answer failed: GetBatchGroupMemberByTimeTagResponse" },
            { "members entry left out", Answer::Members, Fault::LeftOut,
                "sync answer failed: GetBatchGroupMemberByTimeTagResponse" },
            { "members answer another cluster", Answer::Members, Fault::Swapped,
                "sync answer failed: GetBatchGroupMemberByTimeTagResponse" },
        };
    }

    // 20 equals the infoTimeTag that the snapshot announces for both clusters, so such a record
    // covers the wait. 19 is one behind and does not.
    MessageProcessor::ClusterInfo_s info(const ClusterID& id, bool stale = false)
    {
        MessageProcessor::ClusterInfo_s i;
        i.id = id.id();
        i.type = id.type();
        i.timeTag = stale ? 19 : 20;
        i.name = "named";
        return i;
    }

    MessageProcessor::ClusterUserConfig_s config(bool stale = false)
    {
        MessageProcessor::ClusterUserConfig_s c;
        c.timeTag = stale ? 19 : 20;
        return c;
    }

    // The ids an answer carries: the asked one, none, or a cluster nobody asked for.
    std::vector<ClusterID> answeredIds(const Row& row, Answer answer, const ClusterID& asked)
    {
        // A row spoils one answer; the others still carry the cluster that was asked for.
        if (row.answer != answer)
            return { asked };
        if (row.fault == Fault::LeftOut)
            return {};
        if (row.fault == Fault::Swapped)
            return { kStranger };
        // Code, Entry, Stale and Lost keep the right id. Their damage is done through code(),
        // entryResult(), stale() and lost().
        return { asked };
    }

    bool stale(const Row& row, Answer answer) { return row.answer == answer && row.fault == Fault::Stale; }
    // A nonzero result fails the entry alone. The response code of the same answer stays 0, since
    // a row has just one fault, so the failure can be noticed only by looking at the entries.
    uint entryResult(const Row& row, Answer answer)
    {
        return row.answer == answer && row.fault == Fault::Entry ? 7 : 0;
    }
    uint code(const Row& row, Answer answer) { return row.answer == answer && row.fault == Fault::Code ? 5 : 0; }
    bool lost(const Row& row, Answer answer) { return row.answer == answer && row.fault == Fault::Lost; }

    class ClusterStageFaults : public ::testing::TestWithParam<Row> { };

    // Sends the answers of one sync in a fixed order, with the row's fault in one of them.
    // Whatever the fault, the stage has to end once; what differs between the rows is the stored
    // tag and the warnings.
    TEST_P(ClusterStageFaults, StageEndsAndTheSnapshotTagWaitsForEveryAnswer)
    {
        const Row& row = GetParam();
        EngineHarness h;
        RecordingTransport& transport = h.transport();
        ContactsEngineImpl* engine = h.engine();
        LogLines warnings(LogLines::Warning);

        // Short only where an answer is lost on purpose; elsewhere a slow machine must not see one time out.
        engine->setAnswerTimeoutForTest(row.fault == Fault::Lost ? 300 : 30000);
        // Stored before the request goes out, as the sync starts from this tag and the snapshot
        // answer has to name the same one.
        h.store()->setLastSnapTime(kOldTag);
        std::vector<UserInfoPtr> users;
        // The member lists further down name this account and user 40. Both are stored, so the
        // user stage has nobody to look up; this test answers no user request, and one would keep
        // the stage open until its time-out.
        for (quint64 uid : { h.me(), quint64(40), quint64(41) })
            users.push_back(std::make_shared<UserInfo>(uid));
        h.store()->saveUsers(users);
        auto a = std::make_shared<ClusterInfo>(kA);
        a->setName(QStringLiteral("a"));
        // Cluster A is cached with tag 10 for information and configuration, against the 20 the
        // snapshot announces, so both have to be fetched again.
        a->setTimeTag(10);
        auto aConfig = std::make_shared<ClusterUserConfig>();
        aConfig->setTimeTag(10);
        a->setUserConfig(aConfig);
        a->addMember(TestSupport::memberInfo(h.me()));
        a->setMemberInfoTimeTag(5);
        h.store()->saveClusters({ a });

        h.onEngineThread([&] { engine->requestClusterSnapshot(); });
        const auto snapshotRequest = transport.lastOf<GetGroupSnapshotNew2Request>();
        ASSERT_TRUE(snapshotRequest);

        GetGroupSnapshotNew2Response snapshot;
        snapshot.SetSequence(snapshotRequest->GetSequence());
        snapshot.SetResponseCode(code(row, Answer::Snapshot));
        // 99 in the SnapshotTag row, 100 otherwise. The response code is 0 in that row, so the
        // mismatch with the stored tag is the only sign that the answer does not fit.
        snapshot.SetLastSnapTime(row.answer == Answer::SnapshotTag ? kOldTag - 1 : kOldTag);
        snapshot.SetNextSnapTime(kNewTag);
        // Fragment 0 of 1 is also the last one, so this single answer brings the whole snapshot.
        snapshot.SetFragmentIndex(0);
        snapshot.SetFragmentNum(1);
        MessageProcessor::ClusterSnapDataNew2 entryA;
        entryA.clusterId = kA.id();
        entryA.clusterType = kA.type();
        entryA.snapFlags = 0x1 | 0x2 | 0x4000; // information, configuration, member list
        entryA.infoTimeTag = 20;
        entryA.configTimeTag = 20;
        MessageProcessor::ClusterSnapDataNew2 entryB;
        entryB.clusterId = kB.id();
        entryB.clusterType = kB.type();
        // B is not in the store, so its information and configuration are fetched together through
        // GetBatchGroupInfoCfgRequest. Its member list is asked for as well, although no flag for
        // it is set here.
        entryB.snapFlags = 0x1; // information
        entryB.infoTimeTag = 20;
        snapshot.SetClusterSnap({ entryA, entryB });
        if (!lost(row, Answer::Snapshot))
            h.answer(&ServerProxySignals::responseGroupSnapshotNew2Get, snapshot);

        const bool snapshotFails = row.answer == Answer::Snapshot || row.answer == Answer::SnapshotTag;
        // No answer was sent, so the cluster stage ends only when the time-out has run out.
        if (lost(row, Answer::Snapshot)) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return h.signalLog().count("syncComplete") == 1; }));
        }
        // A failed snapshot names no clusters to fetch, so there are no further requests to answer
        // and the test goes straight to the final checks.
        if (!snapshotFails) {
            // All four requests have to be recorded before the first answer is built, because
            // lastOf is dereferenced below without a null check.
            for (const char* name : { "GetBatchGroupInfoRequest", "GetBatchGroupUserCfgInfoRequest",
                     "GetBatchGroupInfoCfgRequest", "GetBatchGroupMemberByTimeTagRequest" })
                ASSERT_TRUE(transport.waitForCount(name, 1, 10s)) << name;
            EXPECT_EQ(h.signalLog().count("syncComplete"), 0u) << "the stage waits for its answers";

            GetBatchGroupInfoResponse infoAnswer;
            infoAnswer.SetSequence(transport.lastOf<GetBatchGroupInfoRequest>()->GetSequence());
            infoAnswer.SetResponseCode(code(row, Answer::Info));
            std::vector<MessageProcessor::TargetClusterInfo3_s> infos;
            // Asked for kA: a cached cluster has its information and its configuration fetched by
            // separate requests, while the new kB is covered by the combined one below.
            for (const ClusterID& id : answeredIds(row, Answer::Info, kA))
                infos.push_back({ entryResult(row, Answer::Info), info(id, stale(row, Answer::Info)) });
            infoAnswer.SetTargetClusterInfoList(infos);
            if (!lost(row, Answer::Info))
                h.answer(&ServerProxySignals::responseGetBatchGroupInfo, infoAnswer);

            GetBatchGroupUserCfgInfoResponse configAnswer;
            configAnswer.SetSequence(transport.lastOf<GetBatchGroupUserCfgInfoRequest>()->GetSequence());
            configAnswer.SetResponseCode(code(row, Answer::Config));
            std::vector<MessageProcessor::TargetClusterInfo2_s> configs;
            for (const ClusterID& id : answeredIds(row, Answer::Config, kA))
                configs.push_back({ entryResult(row, Answer::Config), id.id(), quint16(id.type()),
                    config(stale(row, Answer::Config)) });
            configAnswer.SetTargetClusterInfoList(configs);
            if (!lost(row, Answer::Config))
                h.answer(&ServerProxySignals::responseGetBatchGroupUserCfgInfo, configAnswer);

            GetBatchGroupInfoCfgResponse infoConfigAnswer;
            infoConfigAnswer.SetSequence(transport.lastOf<GetBatchGroupInfoCfgRequest>()->GetSequence());
            infoConfigAnswer.SetResponseCode(code(row, Answer::InfoConfig));
            std::vector<MessageProcessor::TargetClusterInfo_s> infoConfigs;
            for (const ClusterID& id : answeredIds(row, Answer::InfoConfig, kB))
                infoConfigs.push_back({ entryResult(row, Answer::InfoConfig), info(id, stale(row, Answer::InfoConfig)),
                    config(stale(row, Answer::InfoConfig)) });
            infoConfigAnswer.SetTargetClusterInfoList(infoConfigs);
            if (!lost(row, Answer::InfoConfig))
                h.answer(&ServerProxySignals::responseGetBatchGroupInfoCfg, infoConfigAnswer);

            // In Lost rows the short time-out may already have ended the stage here, so the count
            // says nothing certain.
            if (row.fault != Fault::Lost) {
                EXPECT_EQ(h.signalLog().count("syncComplete"), 0u) << "the member lists are still out";
            }
            GetBatchGroupMemberByTimeTagResponse membersAnswer;
            membersAnswer.SetSequence(transport.lastOf<GetBatchGroupMemberByTimeTagRequest>()->GetSequence());
            membersAnswer.SetResponseCode(code(row, Answer::Members));
            std::vector<GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s> lists;
            // One answer carries the lists of both clusters, so a fault hits both entries: Swapped
            // gives two entries for the stranger, LeftOut an empty list.
            for (const ClusterID& asked : { kA, kB }) {
                for (const ClusterID& id : answeredIds(row, Answer::Members, asked)) {
                    GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s list;
                    list.result = entryResult(row, Answer::Members);
                    list.id = id.id();
                    list.type = id.type();
                    list.members = { TestSupport::memberRecord(h.me(), 3), TestSupport::memberRecord(40, 3) };
                    lists.push_back(list);
                }
            }
            membersAnswer.SetGroupMemberList(lists);
            if (!lost(row, Answer::Members))
                h.answer(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, membersAnswer);
        }

        // The faulty sync itself ends, as the host is told (a lost answer at its time-out).
        ASSERT_TRUE(TestSupport::waitUntil([&] { return h.signalLog().count("syncAllComplete") == 1; }));
        // The wait above ends as soon as syncAllComplete is logged. By then syncComplete must have
        // come as well, and once only, even where a time-out closed the stage.
        EXPECT_EQ(h.signalLog().count("syncComplete"), 1u);
        EXPECT_EQ(h.signalLog().count("syncAllComplete"), 1u);
        EXPECT_TRUE(engine->isSyncAllComplete(ClusterID()));
        if (row.warning) {
            EXPECT_EQ(h.store()->getLastSnapTime(), kOldTag) << "a failed answer holds the snapshot time tag back";
            EXPECT_TRUE(warnings.hasStart(QString::fromLatin1(row.warning)))
                << warnings.lines().join('\n').toStdString();
            // Holding the tag back is logged on its own line, in addition to the one that names
            // the failed answer.
            EXPECT_TRUE(warnings.hasStart(QStringLiteral("snapshot time tag ")));
        } else {
            EXPECT_EQ(h.store()->getLastSnapTime(), kNewTag);
            EXPECT_FALSE(warnings.hasStart(QStringLiteral("sync answer failed")))
                << warnings.lines().join('\n').toStdString();
        }
    }

    INSTANTIATE_TEST_SUITE_P(
        Rows, ClusterStageFaults, ::testing::ValuesIn(rows()), [](const ::testing::TestParamInfo<Row>& info) {
            std::string name = info.param.name;
            for (char& ch : name)
                if (!isalnum(static_cast<unsigned char>(ch)))
                    ch = '_';
            return name;
        });

} // namespace stagefaults

// The snapshot closes only when its last bits are in: the member lists are read at that moment, under their lock.
TEST_F(Sync, SnapshotCloseReadsTheMemberListsThen)
{
    // The cluster is pending before the snapshot closes, so the close has to find it in the member
    // list and leave that one bit open.
    const ClusterID a(5, ClusterTypeGroup);
    m_harness.onEngineThread([&] {
        engine()->addPendingMemberLists({ a });
        engine()->finishSnapshotSync(7);
    });
    EXPECT_EQ(engine()->syncFlags() & ContactsEngineImpl::SyncClusterMembers, 0u);
    // Striking the last pending cluster adds the missing bit and ends the sync. No answer failed,
    // so the tag 7 handed over at the close is stored now.
    m_harness.onEngineThread([&] { engine()->finishClusterMemberRequests(a); });
    EXPECT_EQ(engine()->syncFlags(), 63u);
    EXPECT_EQ(m_harness.store()->getLastSnapTime(), 7u);
}

// request() from a host thread: the sync is not complete from the moment it returns, and the lists it resets are
// reset on the engine thread, which owns them.
TEST_F(Sync, RequestFromAHostThreadResetsTheFlagsAtOnceAndWorksOnTheEngineThread)
{
    // Stands for a finished earlier sync, so that the drop to 0 in request() can be seen.
    engine()->setSyncFlagsForTest(63);
    ASSERT_TRUE(engine()->isSyncAllComplete(ClusterID()));
    // Kept for the final loop, which compares it with the thread each snapshot request was sent
    // from.
    QThread* engineThread = nullptr;
    m_harness.onEngineThread([&] { engineThread = QThread::currentThread(); });

    // The engine thread is busy; an answer of the sync before is queued behind what it does.
    std::promise<void> release;
    // Shared because the lambda below copies it; a plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    QMetaObject::invokeMethod(
        engine(), [released] { released.wait(); }, Qt::QueuedConnection);
    // Queued behind the blocking job and ahead of anything request() queues. If it were counted
    // for the new sync, 31 would complete the cluster stage at once.
    QMetaObject::invokeMethod(
        engine(), [this] { engine()->checkSyncStatus(Flag(31)); }, Qt::QueuedConnection);

    engine()->request();
    // The engine thread is still blocked, so the cleared flags can only come from request()
    // itself, on the calling thread. The reset of the lists and the snapshot request have to wait
    // for the release.
    EXPECT_FALSE(engine()->isSyncAllComplete(ClusterID()));
    EXPECT_EQ(engine()->syncFlags(), 0u);
    EXPECT_EQ(transport().count("GetGroupSnapshotNew2Request"), 0u) << "nothing is sent from the host's thread";

    release.set_value();
    ASSERT_TRUE(transport().waitForCount("GetGroupSnapshotNew2Request", 1, 10s));
    // Lets the engine thread work off what is queued, so the missing syncComplete below is not
    // just one that has yet to come.
    m_harness.settle();
    EXPECT_EQ(signalLog().count("syncComplete"), 0u) << "the old answer completed the new sync";
    EXPECT_FALSE(engine()->isSyncAllComplete(ClusterID()));
    for (const auto& record : transport().requests()) {
        if (std::string(record.name()) == "GetGroupSnapshotNew2Request") {
            EXPECT_EQ(record.thread, engineThread);
        }
    }
}

// The engine's own user-information requests (the user stage, the answers and pushes that find users missing)
// always go out, also for a uid a host lookup has asked for already: that lookup's answer may fail or carry an
// older profile, and the user stage must hear its own answers. What they send counts as outstanding, so host
// lookups of those uids do not ask again until the answer or its time-out.
TEST(EngineUserRequests, GoOutAndHoldBackHostLookups)
{
    using Send = std::function<void(EngineHarness&, const std::vector<quint64>&)>;
    const auto members = [](const std::vector<quint64>& uids) {
        std::vector<MessageProcessor::ClusterMemberInfo_s> records;
        for (quint64 uid : uids)
            records.push_back(TestSupport::memberRecord(uid));
        return records;
    };
    // Each path makes the engine itself ask for the given uids through a different cause. A new
    // cause belongs here as one more row; the checks below are the same for all.
    const struct {
        const char* name;
        Send send;
    } paths[] = {
        { "user stage",
            [](EngineHarness& h, const std::vector<quint64>& uids) {
                h.onEngineThread([&] {
                    h.engine()->appendUserStageUidsForTest(uids);
                    h.engine()->checkSyncStatus(Flag(31));
                });
            } },
        { "time-tag answer",
            [](EngineHarness& h, const std::vector<quint64>& uids) {
                std::vector<GetBatchUserGeneralInfoTimeResponse::BatchIntegratedInfoTime_s> entries;
                for (quint64 uid : uids)
                    entries.push_back({ 0, uid, 5 });
                GetBatchUserGeneralInfoTimeResponse answer;
                answer.SetBatchIntegrateInfoTimeList(entries);
                h.answer(&ServerProxySignals::responseGetBatchUserGeneralInfoTime, answer);
            } },
        { "member list of a one-to-one chat shown first",
            [&members](EngineHarness& h, const std::vector<quint64>& uids) {
                const ClusterID chat(3001, ClusterTypeFriend);
                h.onEngineThread([&] { h.engine()->setPriorityMemberClustersForTest({ chat }); });
                GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s entry;
                entry.id = chat.id();
                entry.type = chat.type();
                entry.members = members(uids);
                GetBatchGroupMemberByTimeTagResponse answer;
                answer.SetGroupMemberList({ entry });
                h.answer(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, answer);
            } },
        { "member-added push",
            [&members](EngineHarness& h, const std::vector<quint64>& uids) {
                AddGroupMemberInformToAllResponse push;
                push.SetClusterID(3002);
                push.SetClusterType(2);
                push.SetClusterMemberInfoList(members(uids));
                h.answer(&ServerProxySignals::informAddGroupMemberToAll, push);
            } },
        { "invitation",
            [&members](EngineHarness& h, const std::vector<quint64>& uids) {
                MessageProcessor::ClusterInfo_s info;
                info.id = 3003;
                info.type = 2;
                info.timeTag = 1;
                GroupInvitedInformResponse push;
                push.SetClusterInfo(info);
                push.SetClusterMemberInfoList(members(uids));
                h.answer(&ServerProxySignals::informGroupInvited, push);
            } },
        { "info-changed push",
            [](EngineHarness& h, const std::vector<quint64>& uids) {
                // This push carries one uid, so two uids take two pushes and may end up in
                // separate requests.
                for (quint64 uid : uids) {
                    InfoChangedInformResponse push;
                    push.SetUID(uid);
                    h.answer(&ServerProxySignals::responseInfoChangedInform, push);
                }
            } },
        { "server asks to fetch again",
            [](EngineHarness& h, const std::vector<quint64>& uids) {
                for (quint64 uid : uids)
                    Q_EMIT ServerProxySignals::instance()->responseRerequestUsersInfo(uid);
                // The signal is emitted directly and not through answer(), so the path has to
                // settle the harness itself.
                h.settle();
            } },
    };
    constexpr quint64 kLooked = 701; // a host lookup asked for it first
    constexpr quint64 kFresh = 702; // the engine asks for it first
    constexpr quint64 kMarker = 799;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        EngineHarness harness;
        ContactsEngineImpl* engine = harness.engine();
        // Counts how often a uid occurs over all recorded requests, not how many requests there
        // are, so the result does not depend on how a path spreads its uids over batches.
        const auto askedFor = [&harness](quint64 uid) {
            size_t n = 0;
            for (const auto& request : harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>())
                n += std::count(request->uids().begin(), request->uids().end(), uid);
            return n;
        };
        // Settles at each poll, as the requests leave later than the calls that cause them. It
        // accepts more than n asks; the exact numbers are checked separately afterwards.
        const auto waitForAsk = [&](quint64 uid, size_t n) {
            return TestSupport::waitUntil([&] {
                harness.settle();
                return askedFor(uid) >= n;
            });
        };

        // Left unanswered, so kLooked counts as outstanding when the engine's own request for it
        // comes.
        engine->findUserInfo(kLooked);
        ASSERT_TRUE(waitForAsk(kLooked, 1));
        path.send(harness, { kLooked, kFresh });
        ASSERT_TRUE(waitForAsk(kFresh, 1));
        // One ask from the host lookup and one from the engine. A count of 1 would mean that the
        // engine's request had been dropped as a duplicate.
        EXPECT_EQ(askedFor(kLooked), 2u) << "the outstanding lookup must not hold the engine's request back";

        // Four threads with 100 rounds of three lookups make 1200 calls for uids that are already
        // outstanding. None of them may lead to another ask, whichever of the lookup calls is
        // used.
        std::vector<std::thread> hosts;
        for (int t = 0; t < 4; ++t) {
            hosts.emplace_back([engine] {
                for (int i = 0; i < 100; ++i) {
                    engine->findUserInfo(kFresh);
                    engine->findUserInfo(kLooked, true);
                    engine->findUserInfos({ kFresh });
                }
            });
        }
        for (std::thread& host : hosts)
            host.join();
        // The marker's batch leaves after every lookup gathered before it.
        engine->findUserInfo(kMarker);
        ASSERT_TRUE(waitForAsk(kMarker, 1));
        // These counts mean something only after the marker has gone out. Directly after the
        // joins, a surplus ask could still be waiting in a batch not yet sent, and the check would
        // pass too early.
        EXPECT_EQ(askedFor(kFresh), 1u);
        EXPECT_EQ(askedFor(kLooked), 2u);
    }
}

} // namespace

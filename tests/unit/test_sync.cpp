// Sync bookkeeping: the cluster stage's five bits, the user stage's batches, and the signals that end them.
#include "support/EngineHarness.h"
#include "support/LogLines.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCommonEngine/CommonEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <numeric>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

using Flag = ContactsEngineImpl::SyncFlag;

using TestSupport::LogLines;

class Sync : public ::testing::Test {
protected:
    ContactsEngineImpl* engine() const { return m_harness.engine(); }
    RecordingTransport& transport() const { return m_harness.transport(); }
    EngineSignalLog& signalLog() const { return m_harness.signalLog(); }

    void checkSyncStatus(uint bits)
    {
        m_harness.onEngineThread([&] { engine()->checkSyncStatus(Flag(bits)); });
    }

    // Answers a user-information request with an empty profile list.
    void answerUsers(uint sequence, uint code = 0)
    {
        GetBatchUserGeneralInfoResponse response;
        response.SetSequence(sequence);
        response.SetResponseCode(code);
        m_harness.answer(&ServerProxySignals::responseMultiUserIntegratedInfoGet, response);
    }

    std::vector<std::shared_ptr<const GetBatchUserGeneralInfoRequest>> userRequests() const
    {
        return transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    }

    EngineHarness m_harness;
};

TEST(SyncStages, FiveClusterBitsInAnyOrderCompleteTheClusterStageOnce)
{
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
        const int syncEnds = CommonEngine::instance().syncEndCount();
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(harness.signalLog().count("syncComplete"), 0u) << "before step " << i;
            EXPECT_FALSE(harness.engine()->isSyncAllComplete(ClusterID()));
            harness.onEngineThread([&] { harness.engine()->checkSyncStatus(Flag(order[i])); });
        }
        // No user waits, so the user stage ends at once.
        EXPECT_EQ(harness.signalLog().names(), (std::vector<QByteArray> { "syncComplete", "syncAllComplete" }));
        EXPECT_EQ(CommonEngine::instance().syncEndCount(), syncEnds + 1);
        EXPECT_EQ(harness.engine()->syncFlags(), 63u);
        EXPECT_TRUE(harness.engine()->isSyncAllComplete(ClusterID()));
        EXPECT_EQ(warnings.count(QStringLiteral("cluster sync completed")), 0);

        // A late bit changes nothing.
        harness.onEngineThread([&] { harness.engine()->checkSyncStatus(Flag(16)); });
        EXPECT_EQ(warnings.count(QStringLiteral("cluster sync completed")), 1);
        EXPECT_EQ(harness.engine()->syncFlags(), 63u);
        EXPECT_EQ(harness.signalLog().count("syncComplete"), 1u);
        EXPECT_EQ(harness.transport().count(), 0u);
    }
}

struct StageCase {
    const char* name;
    std::vector<quint64> uids;
    std::vector<std::vector<quint64>> batches; // what each user batch asks for, in order
};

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

std::vector<StageCase> stageCases()
{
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

class UserStage : public Sync, public ::testing::WithParamInterface<StageCase> {
};

TEST_P(UserStage, BatchesFollowTheAnswersOfTheOneBefore)
{
    const StageCase& c = GetParam();
    const int syncEnds = CommonEngine::instance().syncEndCount();
    engine()->appendUserStageUidsForTest(c.uids);
    bool completeWhenEmitted = false;
    QObject::connect(engine(), &ContactsEngine::syncAllComplete, engine(),
                     [&] { completeWhenEmitted = engine()->isSyncAllComplete(ClusterID()); }, Qt::DirectConnection);

    checkSyncStatus(31);
    EXPECT_EQ(signalLog().count("syncComplete"), 1u);

    for (size_t i = 0; i < c.batches.size(); ++i) {
        const auto requests = userRequests();
        ASSERT_EQ(requests.size(), i + 1) << "batch " << i;
        EXPECT_EQ(requests[i]->uids(), c.batches[i]) << "batch " << i;
        EXPECT_EQ(signalLog().count("syncAllComplete"), 0u);
        EXPECT_FALSE(engine()->isSyncAllComplete(ClusterID()));
        EXPECT_EQ(engine()->syncFlags(), 31u | 64u);

        // An answer to some other request does not move the stage on.
        answerUsers(requests[i]->GetSequence() + 100000);
        EXPECT_EQ(userRequests().size(), i + 1);

        answerUsers(requests[i]->GetSequence());
    }
    EXPECT_EQ(userRequests().size(), c.batches.size());
    EXPECT_EQ(signalLog().names(), (std::vector<QByteArray> { "syncComplete", "syncAllComplete" }));
    EXPECT_TRUE(completeWhenEmitted);
    EXPECT_EQ(engine()->syncFlags(), 63u);
    EXPECT_EQ(CommonEngine::instance().syncEndCount(), syncEnds + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserStage, ::testing::ValuesIn(stageCases()),
                         [](const ::testing::TestParamInfo<StageCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(Sync, UserAnswerOutsideTheUserStageChangesNothing)
{
    LogLines warnings(LogLines::Warning);
    checkSyncStatus(1 | 2);
    answerUsers(5);
    EXPECT_EQ(warnings.count(QStringLiteral("all sync completed")), 1);
    EXPECT_EQ(engine()->syncFlags(), 3u);
    EXPECT_EQ(signalLog().entries().size(), 0u);
}

TEST_F(Sync, UidsAddedDuringTheStageAreAskedForAfterTheWaitingOnes)
{
    engine()->appendUserStageUidsForTest(range(1, 300));
    checkSyncStatus(31);
    ASSERT_EQ(userRequests().size(), 1u);
    engine()->appendUserStageUidsForTest({ 900, 901 });
    answerUsers(userRequests()[0]->GetSequence());
    ASSERT_EQ(userRequests().size(), 2u);
    EXPECT_EQ(userRequests()[1]->uids(), concat({ range(256, 300), { 900, 901 } }));
    answerUsers(userRequests()[1]->GetSequence());
    EXPECT_EQ(signalLog().count("syncAllComplete"), 1u);
}

// Pending lists: each answered id strikes its first equal entry; the bit is added once the list is empty.
TEST(SyncStages, FinishersStrikeAnsweredClustersAndAddTheirBit)
{
    const ClusterID a(1, 2), b(2, 2), c(3, 0), x(99, 2);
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
    for (const auto& f : finishers) {
        {
            EngineHarness harness;
            ContactsEngineImpl* engine = harness.engine();
            harness.onEngineThread([&] {
                engine->checkSyncStatus(ContactsEngineImpl::SyncClusterSnapshot);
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
            fresh.onEngineThread([&] { f.finish(fresh.engine(), { x }); });
            EXPECT_EQ(fresh.engine()->syncFlags(), 0u) << "bit " << uint(f.bit);
            fresh.onEngineThread([&] {
                fresh.engine()->checkSyncStatus(ContactsEngineImpl::SyncClusterSnapshot);
                f.finish(fresh.engine(), { x });
            });
            EXPECT_EQ(fresh.engine()->syncFlags(), 1u | f.bit) << "bit " << uint(f.bit);
        }
    }
}

TEST_F(Sync, FinisherAfterTheClusterStageLogsAndChangesNothing)
{
    LogLines warnings(LogLines::Warning);
    checkSyncStatus(31);
    m_harness.onEngineThread([&] { engine()->finishClusterInfoRequests({ ClusterID(42, 2) }); });
    EXPECT_EQ(warnings.count(QStringLiteral("cluster sync completed")), 1);
    EXPECT_EQ(signalLog().count("syncComplete"), 1u);
    EXPECT_EQ(engine()->syncFlags(), 63u);
}

// syncComplete is emitted with no lock of the member finisher held: a receiver may call into it again.
TEST_F(Sync, MemberFinisherEmitsWithoutItsLock)
{
    checkSyncStatus(1 | 2 | 4 | 8);
    std::atomic<bool> reentered { false };
    QObject::connect(engine(), &ContactsEngine::syncComplete, engine(), [&] {
        engine()->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterMembers, {});
        engine()->finishClusterMemberRequests(ClusterID(5, 2));
        reentered = true;
    }, Qt::DirectConnection);
    std::atomic<bool> done { false };
    QMetaObject::invokeMethod(engine(), [&] {
        engine()->finishClusterMemberRequests(ClusterID(5, 2));
        done = true;
    }, Qt::QueuedConnection);
    if (!TestSupport::waitUntil([&] { return done.load(); }, 10s)) {
        // The engine thread is stuck on the lock; the harness could not be torn down.
        std::fprintf(stderr, "finishClusterMemberRequests deadlocked: syncComplete was emitted under its lock\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(reentered);
    EXPECT_EQ(signalLog().count("syncComplete"), 1u);
}

} // namespace

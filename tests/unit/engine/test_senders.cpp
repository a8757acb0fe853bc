// Batched request senders: batch cutting, the intervals batches are committed with, and what each request
// carries.
#include "support/EngineHarness.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvUtils/TaskPool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

// Messages of the engine's category, from any thread.
class EngineLog {
public:
    // Only one instance may live at a time, because the state is static: a nested one would save
    // handler as its own predecessor, and handler would then call itself without end. The lock is
    // held across the installation, so a message that arrives at once waits until s_previous is
    // set.
    EngineLog()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // Lines outlive their instance until the next one is built. Clearing them here keeps a
        // test from matching a message of an earlier one.
        s_lines.clear();
        s_previous = qInstallMessageHandler(&EngineLog::handler);
    }
    ~EngineLog()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        qInstallMessageHandler(s_previous);
        s_previous = nullptr;
    }

    // Matches the level and the complete text, not a part of it.
    static bool has(QtMsgType type, const QString& text)
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        for (const auto& line : s_lines) {
            if (line.first == type && line.second == text)
                return true;
        }
        return false;
    }
    // For messages logged on another thread, such as the pool's; gives up after 5 s and then
    // returns false.
    static bool waitFor(QtMsgType type, const QString& text)
    {
        return TestSupport::waitUntil([&] { return has(type, text); }, 5s);
    }

private:
    // Runs on whichever thread logs; the previous handler is read under the lock that its installer holds.
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            // The category can be null, so it is checked before the comparison.
            if (context.category && qstrcmp(context.category, "contacts.engine") == 0)
                s_lines.emplace_back(type, text);
            previous = s_previous;
        }
        // Called after the lock is released: s_mutex is not recursive, and a previous handler that
        // logs something itself would block on it.
        if (previous)
            previous(type, context, text);
    }

    // Static because Qt takes a plain function as message handler, which has no instance to reach
    // the lines through.
    static inline std::mutex s_mutex;
    static inline std::vector<std::pair<QtMsgType, QString>> s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

// Arms IRequest's fault switch for one class for a scope.
struct FailParams {
    // The switch is one setting for the process. The destructor clears it even when an ASSERT
    // leaves the scope early, so later cases send normally.
    explicit FailParams(const char* name) { IRequest::setFailParams(name); }
    ~FailParams() { IRequest::setFailParams(nullptr); }
};

// A pool clock that shows, without wall-clock timing, which interval each queued batch waits for.
//
// Every pool task here sends exactly one request, so the transport's count tells how many tasks have started.
// The clock stands still at the last start's whole second (where the pool keeps it), so a waiting head is due
// only when the test moves the clock: probe(n, offset) shows offset ms past that second while n requests have
// been sent. Moving it to interval - 1 must leave the head waiting; moving it to interval must start it.
// Going back to the whole second after a start is allowed: the pool only measures from its last start.
class ProbeClock {
public:
    static constexpr qint64 kStartMs = 1700000000000; // a whole second

    // Requests sent before the clock existed are taken as already seen, so they do not shift the
    // base.
    explicit ProbeClock(const RecordingTransport& transport)
        : m_transport(transport)
        , m_seenCount(transport.count())
    {
    }

    qint64 read()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t count = m_transport.count();
        // A changed count means a task has started since the last reading. If that reading was
        // kStartMs + 1600, the base becomes kStartMs + 1000; after a reading of kStartMs + 800 it
        // stays at kStartMs.
        if (count != m_seenCount) {
            // The previous reading started a task: the pool now measures from that reading's whole second.
            m_base = m_lastReading - m_lastReading % 1000;
            m_seenCount = count;
        }
        // The offset holds only while the count is the probed one. Once the head has started and
        // sent its request, the clock falls back to the base, so the old offset cannot make the
        // next batch due as well.
        const bool armed = count == m_armedCount;
        m_lastReading = m_base + (armed ? m_offset : 0);
        if (armed)
            ++m_armedReads;
        return m_lastReading;
    }

    // The three values change together under the lock, and the reading count restarts, so
    // armedReads() tells how often the pool has looked at this very offset.
    void probe(size_t count, qint64 offset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armedCount = count;
        m_offset = offset;
        m_armedReads = 0;
    }

    size_t armedReads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_armedReads;
    }

private:
    const RecordingTransport& m_transport;
    mutable std::mutex m_mutex;
    size_t m_seenCount;
    qint64 m_base = kStartMs;
    qint64 m_lastReading = kStartMs;
    // No real count equals this value, so the clock stays at its base until the first probe.
    size_t m_armedCount = size_t(-1);
    qint64 m_offset = 0;
    size_t m_armedReads = 0;
};

// Tests that check intervals call usePoolWithProbeClock() first, which gives the engine a pool
// driven by the test. The others leave the harness's setup as it is and look only at what was
// sent.
class Senders : public ::testing::Test {
protected:
    void usePoolWithProbeClock()
    {
        m_clock = std::make_unique<ProbeClock>(transport());
        // A single worker, so the batches start one after another and the request count identifies
        // the task that has started.
        m_pool = std::make_shared<TP::DelayTaskPool>(1, [clock = m_clock.get()] { return clock->read(); });
        engine()->setTaskPoolForTest(m_pool);
        // One task ahead, so that the first batch of the call under test has a start to be measured from.
        m_pool->commit(0, [] {
            GetGroupSnapshotNewRequest marker;
            if (marker.SetParams(0))
                marker.Send();
        });
        // Waiting for the marker fixes the count at 1 and gives the next batch a start to measure
        // from.
        ASSERT_TRUE(transport().waitForCount(1, 5s));
    }

    // The pool task that sends request number before + 1 waits exactly intervalMs after the start of the one
    // before. (With interval 0 it may have started already.)
    void expectNextStartAfter(size_t before, int intervalMs)
    {
        // With interval 0 there is no earlier moment at which the task should still wait, so that
        // half of the check is left out.
        if (intervalMs > 0) {
            // For an interval of 800 the clock first shows 799 ms after the last start, where the
            // task must still wait, and then 800 ms, where it must start.
            m_clock->probe(before, intervalMs - 1);
            // Makes the waiting worker read the changed clock; the clock does not advance by
            // itself.
            m_pool->recheckClock();
            // Three readings at this offset: at least two were judged (one may straddle the recheck), and the
            // worker only reads again at the same count after judging the head not due.
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return m_clock->armedReads() >= 3 || transport().count() > before; }, 5s));
            ASSERT_EQ(transport().count(), before) << "started before " << intervalMs << " ms";
        }
        m_clock->probe(before, intervalMs);
        m_pool->recheckClock();
        ASSERT_TRUE(transport().waitForCount(before + 1, 5s)) << "not started at " << intervalMs << " ms";
    }

    ContactsEngineImpl* engine() const { return m_harness.engine(); }
    RecordingTransport& transport() const { return m_harness.transport(); }

    EngineHarness m_harness;
    std::unique_ptr<ProbeClock> m_clock;
    std::shared_ptr<TP::DelayTaskPool> m_pool;
};

// A new value needs a case in the switch that calls the sender and in the one that collects its
// requests. The switch for the expected entries has a default, which assumes type 2, option 2 and
// no time tag.
enum class PoolSender { ClusterInfo, ClusterCfg, ClusterInfoCfg, OfficialInfoCfg, MemberByTimeTag, UserTimeTags };

// batchSizes and intervals run side by side, one element for each request expected. interval is
// what the caller passes in, while intervals lists what each batch must really wait.
struct BatchCase {
    const char* name;
    PoolSender sender;
    size_t listSize;
    int interval;
    std::vector<size_t> batchSizes;
    std::vector<int> intervals;
};

// A request takes at most 255 entries, so 600 become 255, 255 and 90, and 256 become 255 and 1.
// The first batch waits 200 ms whatever the caller passes, and the following ones wait the passed
// interval: 510 time tags at 0 give 200 and 0. An empty list queues nothing.
std::vector<BatchCase> batchCases()
{
    return {
        { "600 clusters at 800", PoolSender::ClusterInfo, 600, 800, { 255, 255, 90 }, { 200, 800, 800 } },
        { "255 clusters make one batch", PoolSender::ClusterInfo, 255, 0, { 255 }, { 200 } },
        { "256 clusters make two", PoolSender::ClusterCfg, 256, 800, { 255, 1 }, { 200, 800 } },
        { "one cluster", PoolSender::ClusterInfoCfg, 1, 0, { 1 }, { 200 } },
        { "510 official clusters", PoolSender::OfficialInfoCfg, 510, 800, { 255, 255 }, { 200, 800 } },
        { "member lists at 1600", PoolSender::MemberByTimeTag, 600, 1600, { 255, 255, 90 }, { 200, 1600, 1600 } },
        { "255 time tags", PoolSender::UserTimeTags, 255, 0, { 255 }, { 200 } },
        { "510 time tags at 0", PoolSender::UserTimeTags, 510, 0, { 255, 255 }, { 200, 0 } },
        { "600 time tags at 800", PoolSender::UserTimeTags, 600, 800, { 255, 255, 90 }, { 200, 800, 800 } },
        { "no clusters", PoolSender::ClusterInfo, 0, 800, {}, {} },
        { "no uids", PoolSender::UserTimeTags, 0, 800, {}, {} },
    };
}

class SenderBatches : public Senders, public ::testing::WithParamInterface<BatchCase> {
};

// Every batch's entries, in sending order, as (id, type, option, extra) tuples: extra is the member time tag.
struct SentEntry {
    quint64 id;
    ushort type;
    uint option;
    quint64 extra;
    // Needed for comparing the collected vector with the expected one as a whole.
    bool operator==(const SentEntry& o) const
    {
        return id == o.id && type == o.type && option == o.option && extra == o.extra;
    }
};

// Gives one inner vector per request, in sending order. The option belongs to the request and is
// copied into each of its entries, so a single comparison covers it too. It fits requests whose
// batch entries carry an id and a type.
template <class Request> std::vector<std::vector<SentEntry>> clusterBatches(const RecordingTransport& transport)
{
    std::vector<std::vector<SentEntry>> batches;
    for (const auto& request : transport.requestsOf<Request>()) {
        std::vector<SentEntry> entries;
        for (const auto& e : request->batch())
            entries.push_back({ e.clusterId, e.clusterType, request->option(), 0 });
        batches.push_back(entries);
    }
    return batches;
}

TEST_P(SenderBatches, CutsBatchesAndCommitsThemWithTheirIntervals)
{
    const BatchCase& c = GetParam();
    // Cluster k (1-based) is (k, type 2); the stored cluster 3 has a member time tag.
    auto stored = std::make_shared<ClusterInfo>(ClusterID(3, 2));
    // The other ids have no stored cluster, so their member time tag is expected to be 0.
    stored->setMemberInfoTimeTag(77);
    m_harness.store()->saveClusters({ stored });
    std::vector<ClusterID> clusters;
    std::vector<quint64> uids;
    for (size_t k = 1; k <= c.listSize; ++k) {
        clusters.emplace_back(k, 2);
        uids.push_back(k);
    }

    // Has to come before the sender is called, because its batches must land in the pool with the
    // probe clock.
    usePoolWithProbeClock();
    // The marker that usePoolWithProbeClock() sent is already counted, so batch i is request
    // number base + i + 1.
    const size_t base = transport().count();
    switch (c.sender) {
    case PoolSender::ClusterInfo:
        engine()->requestClusterInfoList(c.interval, clusters);
        break;
    case PoolSender::ClusterCfg:
        engine()->requestClusterCfgList(c.interval, clusters);
        break;
    case PoolSender::ClusterInfoCfg:
        engine()->requestClusterInfoCfgList(c.interval, clusters);
        break;
    case PoolSender::OfficialInfoCfg:
        engine()->requestOfficialClusterInfoCfgList(c.interval, clusters);
        break;
    case PoolSender::MemberByTimeTag:
        engine()->requestClusterMemberListByTimeTag(c.interval, clusters);
        break;
    case PoolSender::UserTimeTags:
        engine()->requestUserInfoTimeTags(c.interval, uids);
        break;
    }
    // The helper's ASSERT leaves only the helper. The wrapper around the call stops this test as
    // well, instead of probing further batches after a miss.
    for (size_t i = 0; i < c.intervals.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(expectNextStartAfter(base + i, c.intervals[i]));
    // Nothing more was queued: a marker committed now is the next task to run.
    m_pool->commit(0, [] {
        GetGroupSnapshotNewRequest marker;
        if (marker.SetParams(0))
            marker.Send();
    });
    // The single worker runs the marker after whatever was queued before it. An exact total of
    // base, the batches and one marker therefore shows that no extra batch was committed, also for
    // the empty lists.
    ASSERT_TRUE(transport().waitForCount(base + c.intervals.size() + 1, 5s));
    EXPECT_EQ(transport().count(), base + c.intervals.size() + 1);
    // The marker from the setup and the one committed above.
    EXPECT_EQ(transport().count("GetGroupSnapshotNewRequest"), 2u);

    // The entries: every cluster (or uid) once, in order, with the sender's option.
    std::vector<std::vector<SentEntry>> batches;
    std::vector<SentEntry> expected;
    switch (c.sender) {
    case PoolSender::ClusterInfo:
        batches = clusterBatches<GetBatchGroupInfoRequest>(transport());
        break;
    case PoolSender::ClusterCfg:
        batches = clusterBatches<GetBatchGroupUserCfgInfoRequest>(transport());
        break;
    case PoolSender::ClusterInfoCfg:
        batches = clusterBatches<GetBatchGroupInfoCfgRequest>(transport());
        break;
    case PoolSender::OfficialInfoCfg:
        batches = clusterBatches<GetBatchOfficalGroupUserCfgInfoRequest>(transport());
        break;
    case PoolSender::MemberByTimeTag:
        // Read here and not through clusterBatches because these entries also carry the member
        // time tag, which goes into extra.
        for (const auto& request : transport().requestsOf<GetBatchGroupMemberByTimeTagRequest>()) {
            std::vector<SentEntry> entries;
            for (const auto& e : request->batch())
                entries.push_back({ e.clusterId, e.clusterType, request->option(), e.memberTimeTag });
            batches.push_back(entries);
        }
        break;
    case PoolSender::UserTimeTags:
        // Uids have no cluster type, so that field is filled with 0 on both sides of the
        // comparison.
        for (const auto& request : transport().requestsOf<GetBatchUserGeneralInfoTimeRequest>()) {
            std::vector<SentEntry> entries;
            for (quint64 uid : request->uids())
                entries.push_back({ uid, 0, request->option(), 0 });
            batches.push_back(entries);
        }
        break;
    }
    for (size_t k = 1; k <= c.listSize; ++k) {
        switch (c.sender) {
        case PoolSender::MemberByTimeTag:
            // Only cluster 3 is stored with a tag, so it alone expects 77; this sender uses option
            // 10.
            expected.push_back({ k, 2, 10, k == 3 ? 77u : 0u });
            break;
        case PoolSender::UserTimeTags:
            expected.push_back({ k, 0, 0, 0 });
            break;
        default:
            expected.push_back({ k, 2, 2, 0 });
            break;
        }
    }
    std::vector<size_t> sizes;
    std::vector<SentEntry> all;
    // The sizes check where the list was cut. The joined entries check that nothing was lost,
    // repeated or reordered at the cuts.
    for (const auto& batch : batches) {
        sizes.push_back(batch.size());
        all.insert(all.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(sizes, c.batchSizes);
    EXPECT_TRUE(all == expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SenderBatches, ::testing::ValuesIn(batchCases()),
                         [](const ::testing::TestParamInfo<BatchCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "600 clusters at 800" becomes 600_clusters_at_800. The names must
                             // still differ from each other after the replacement.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(Senders, TimeTagsKeepZerosAndDuplicates)
{
    // The uids go out exactly as given, unlike in requestUsersInfo, which drops zeros.
    engine()->requestUserInfoTimeTags(0, { 0, 5, 5, 0 });
    // This sender works through the pool, so the request has to be waited for.
    ASSERT_TRUE(transport().waitForCount("GetBatchUserGeneralInfoTimeRequest", 1, 5s));
    EXPECT_EQ(transport().lastOf<GetBatchUserGeneralInfoTimeRequest>()->uids(), (std::vector<quint64> { 0, 5, 5, 0 }));
}

TEST_F(Senders, MemberListScopeByte)
{
    // The scope is 0 only for an empty uid list with a type other than 1. Type 1 gives 1 even
    // without uids, and a list of uids gives 1 for types 0 and 2.
    const struct {
        ClusterID id;
        std::vector<quint64> uids;
        uchar scope;
    } cases[] = {
        { ClusterID(7, 0), {}, 0 },
        { ClusterID(7, 1), {}, 1 },
        { ClusterID(7, 2), {}, 0 },
        { ClusterID(7, 0), { 10001 }, 1 },
        { ClusterID(7, 2), { 3, 4 }, 1 },
    };
    for (const auto& c : cases) {
        // Without this, lastOf() could return the request of the case before when the current one
        // sends nothing.
        transport().clear();
        engine()->requestClusterMemberList(c.id, c.uids);
        // Read without waiting: this sender does not go through the pool and has sent its request
        // by the time it returns.
        const auto request = transport().lastOf<GetGroupMemberListRequest>();
        ASSERT_TRUE(request) << c.id.toString();
        EXPECT_EQ(request->clusterId(), c.id.id());
        EXPECT_EQ(request->clusterType(), c.id.type());
        EXPECT_EQ(request->scope(), c.scope) << c.id.toString() << " with " << c.uids.size() << " uids";
        EXPECT_EQ(request->uids(), c.uids);
        EXPECT_FALSE(request->option());
    }
}

TEST_F(Senders, UsersInfoDropsZerosAndCutsBlocks)
{
    std::vector<quint64> many(600);
    // 1 to 600, without a zero, so nothing is dropped and the blocks are 255, 255 and 90.
    std::iota(many.begin(), many.end(), 1);
    const struct {
        const char* name;
        std::vector<quint64> uids;
        std::vector<size_t> batchSizes;
    } cases[] = {
        { "nothing", {}, {} },
        { "zeros dropped", { 0, 0, 5 }, { 1 } },
        { "only zeros", { 0, 0 }, {} },
        { "600 uids", many, { 255, 255, 90 } },
    };
    for (const auto& c : cases) {
        transport().clear();
        // true forces the request, so the state of the sync plays no part here.
        const std::vector<uint> sequences = engine()->requestUsersInfo(c.uids, true);
        const auto requests = transport().requestsOf<GetBatchUserGeneralInfoRequest>();
        // Both sizes are asserted because the loop below uses one index for requests, batchSizes
        // and sequences.
        ASSERT_EQ(requests.size(), c.batchSizes.size()) << c.name;
        ASSERT_EQ(sequences.size(), requests.size()) << c.name;
        std::vector<quint64> sent;
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i]->uids().size(), c.batchSizes[i]) << c.name;
            EXPECT_EQ(requests[i]->option(), 0u);
            // The caller gets one sequence number per request, in sending order.
            EXPECT_EQ(requests[i]->GetSequence(), sequences[i]) << c.name;
            sent.insert(sent.end(), requests[i]->uids().begin(), requests[i]->uids().end());
        }
        // What must arrive over all blocks together: the input without its zeros, in its original
        // order.
        std::vector<quint64> nonZero;
        std::copy_if(c.uids.begin(), c.uids.end(), std::back_inserter(nonZero), [](quint64 u) { return u != 0; });
        EXPECT_EQ(sent, nonZero) << c.name;
    }
}

TEST_F(Senders, UsersInfoWithoutForceWaitsForTheWholeSync)
{
    EngineLog log;
    const struct {
        uint flags;
        bool sent;
    } cases[] = { { 0, false }, { 31, false }, { 31 | 64, false }, { 63, true }, { 63 | 64, true } };
    // The six low bits, 63 together, must all be set. 31 lacks one of them, and 64 neither makes
    // up for it (31 | 64) nor gets in the way (63 | 64).
    for (const auto& c : cases) {
        transport().clear();
        engine()->setSyncFlagsForTest(c.flags);
        const std::vector<uint> sequences = engine()->requestUsersInfo({ 42 }, false);
        EXPECT_EQ(transport().count("GetBatchUserGeneralInfoRequest"), c.sent ? 1u : 0u) << c.flags;
        // A request that was held back returns no sequence number either.
        EXPECT_EQ(sequences.size(), c.sent ? 1u : 0u) << c.flags;
    }
    EXPECT_TRUE(EngineLog::has(QtInfoMsg, QStringLiteral("not sync all")));
}

TEST_F(Senders, RequestThatCannotBeFilledIsLoggedAndNotSent)
{
    const ClusterID id(9, 2);
    const struct {
        // The class name serves twice: it arms the fault for that request and then counts what was
        // sent under it.
        const char* request;
        std::function<void(ContactsEngineImpl*)> send;
        // requestUsersInfo logs a different text from the others, and its row also checks that it
        // returns no sequence for the request it could not fill.
        const char* log;
    } cases[] = {
        { "GetBatchGroupInfoRequest", [&](ContactsEngineImpl* e) { e->requestClusterInfoList(0, { id }); },
          "set params fault" },
        { "GetBatchGroupUserCfgInfoRequest", [&](ContactsEngineImpl* e) { e->requestClusterCfgList(0, { id }); },
          "set params fault" },
        { "GetBatchGroupInfoCfgRequest", [&](ContactsEngineImpl* e) { e->requestClusterInfoCfgList(0, { id }); },
          "set params fault" },
        { "GetBatchOfficalGroupUserCfgInfoRequest",
          [&](ContactsEngineImpl* e) { e->requestOfficialClusterInfoCfgList(0, { id }); }, "set params fault" },
        { "GetBatchGroupMemberByTimeTagRequest",
          [&](ContactsEngineImpl* e) { e->requestClusterMemberListByTimeTag(0, std::vector<ClusterID> { id }); },
          "set params fault" },
        { "GetBatchUserGeneralInfoTimeRequest", [](ContactsEngineImpl* e) { e->requestUserInfoTimeTags(0, { 5 }); },
          "set params fault" },
        { "GetGroupMemberListRequest", [&](ContactsEngineImpl* e) { e->requestClusterMemberList(id, {}); },
          "set params fault" },
        { "GetGroupMemberInfoByTimeTagRequest", [&](ContactsEngineImpl* e) { e->requestClusterMemberListByTimeTag(id); },
          "set params fault" },
        { "GetGroupSnapshotNew2Request", [](ContactsEngineImpl* e) { e->requestClusterSnapshot(); },
          "set params fault" },
        { "GetBatchUserGeneralInfoRequest",
          [](ContactsEngineImpl* e) { EXPECT_TRUE(e->requestUsersInfo({ 5 }, true).empty()); },
          "set local ver fault" },
    };
    for (const auto& c : cases) {
        // A new log for each case: most cases expect the same text, and a line left from the one
        // before would satisfy the wait at once.
        EngineLog log;
        // Must stay armed until the log line has been seen, since a pool sender fills its request
        // only after the call has returned.
        FailParams fail(c.request);
        c.send(engine());
        // Pool senders fail on the pool's thread: the log line is the event to wait for.
        EXPECT_TRUE(EngineLog::waitFor(QtWarningMsg, QString::fromLatin1(c.log))) << c.request;
        EXPECT_EQ(transport().count(c.request), 0u) << c.request;
    }
}

TEST_F(Senders, SingleClusterMemberTimeTagAndSnapshot)
{
    auto stored = std::make_shared<ClusterInfo>(ClusterID(5, 2));
    stored->setMemberInfoTimeTag(1234);
    m_harness.store()->saveClusters({ stored });
    m_harness.store()->setLastSnapTime(9876);

    engine()->requestClusterMemberListByTimeTag(ClusterID(5, 2));
    // Cluster 6 is not stored. The request is still sent, with a time tag of 0, where the stored
    // cluster 5 sends its 1234.
    engine()->requestClusterMemberListByTimeTag(ClusterID(6, 0));
    const auto requests = transport().requestsOf<GetGroupMemberInfoByTimeTagRequest>();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]->memberTimeTag(), 1234u);
    EXPECT_EQ(requests[1]->clusterId(), 6u);
    EXPECT_EQ(requests[1]->memberTimeTag(), 0u);

    // Taken just before the request, so the count of 0 below is checked after a fill has been
    // taken.
    engine()->takeSnapshotFill();
    engine()->requestClusterSnapshot();
    EXPECT_EQ(engine()->snapshotFillCount(), 0);
    // Checked first because the next line dereferences the result.
    ASSERT_TRUE(transport().lastOf<GetGroupSnapshotNew2Request>());
    // The snapshot request carries the last snapshot time read from the store.
    EXPECT_EQ(transport().lastOf<GetGroupSnapshotNew2Request>()->lastSnapTime(), 9876u);
}

} // namespace

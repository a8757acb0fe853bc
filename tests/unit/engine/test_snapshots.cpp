// Snapshot answers: what each entry asks for, reports and saves, and how the fragments drive the cluster stage.
#include "support/EngineHarness.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/BinaryWriter.h>
#include <ZuvCoreEngine/SysMsgManager.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace ZuvEngine {
// It sits in the namespace of ClusterID because gtest finds PrintTo through argument-dependent
// lookup; elsewhere a failed comparison would print the raw bytes of the id.
inline void PrintTo(const ClusterID& id, std::ostream* os) { *os << id.toString().toStdString(); }
} // namespace ZuvEngine

namespace {

using Entry = MessageProcessor::ClusterSnapDataNew2;
using Ids = std::vector<ClusterID>;

// The id of the own member record in every cluster that makeCluster builds. The tests read the
// saved member status back under this id.
constexpr quint64 kMe = 10001;
// A class: the only kind whose pinned messages are asked for.
const ClusterID kCid(7001, ClusterTypeClass);
// Queued behind the sends under test; once it is sent, everything committed before it has been sent.
const ClusterID kSentinel(987654321, ClusterTypeGroup);

// Bits of an entry's snapFlags, combined with |. The underlying type has to be an unsigned 16-bit
// one, since fHidden takes the top bit.
enum : quint16 {
    fInfo = 0x1,
    fConfig = 0x2,
    fMessage = 0x4,
    fOwnMember = 0x8,
    fTask = 0x10,
    fPinned = 0x2000,
    fMemberList = 0x4000,
    fHidden = 0x8000,
};

constexpr uint kUndone = 0x3060043; // decoded: reads nothing, sets a message type
// Stands for a message that stays undecoded: a message entry with this command leaves a record in
// the database, while one with kUndone leaves none.
constexpr uint kUnknownCommand = 0x1234567;

// Builds an entry whose time tags are newer than those of a default Cached (20 against 10), so
// each flag takes effect unless a case changes a tag. The three message ids differ on purpose:
// read cursor 40, message 44, last message 45. A wrong field in a session therefore shows up as a
// wrong number.
Entry entry(const ClusterID& id, quint16 flags)
{
    Entry e;
    e.clusterId = id.id();
    e.clusterType = id.type();
    e.snapFlags = flags;
    e.infoTimeTag = 20;
    e.configTimeTag = 20;
    e.readCursorMsgID = 40;
    e.lastMsgID = 45;
    e.unreadCount = 3;
    e.mentionMe = 9;
    e.msgID = 44;
    e.talkerUID = 555;
    e.lastMsgCommand = kUnknownCommand;
    // The explicit length keeps the zero byte inside the data; built from the bare literal, the
    // string would end after "ab".
    e.msgData = common::util::Binary(std::string("ab\0c", 4));
    e.msgTime = 1000;
    e.memberTimeTag = 20;
    e.taskTimeTag = 30;
    e.taskVersion = 2;
    e.taskSnapshot = "task text";
    return e;
}

// A cluster as the store holds it before an answer.
struct Cached {
    quint64 timeTag = 10;
    uchar status = 0;
    std::optional<quint64> configTimeTag = 10; // none: no configuration
    quint64 selfTimeTag = 10;
    uchar selfStatus = 0;
};

// Builds the cluster in memory; nothing reaches the store until a test passes it to save().
ClusterInfoPtr makeCluster(const ClusterID& id, const Cached& c)
{
    auto cluster = std::make_shared<ClusterInfo>(id);
    cluster->setName(QStringLiteral("cluster %1").arg(id.id()));
    cluster->setTimeTag(c.timeTag);
    cluster->setStatus(c.status);
    // Having no configuration and having one with time tag 0 are separate states here, and the
    // entry cases cover both.
    if (c.configTimeTag) {
        auto config = std::make_shared<ClusterUserConfig>();
        config->setTimeTag(*c.configTimeTag);
        cluster->setUserConfig(config);
    }
    auto self = std::make_shared<ClusterMemberInfo>(kMe);
    self->setTimeTag(c.selfTimeTag);
    self->setMemberStatus(c.selfStatus);
    cluster->addMember(self);
    cluster->addMember(std::make_shared<ClusterMemberInfo>(kMe + 1));
    return cluster;
}

// Ids run upwards without gaps from firstId: clusters(1000, 45, type) gives 1000 to 1044. Tests
// that use several ranges start them far enough apart that they do not overlap.
Ids clusters(quint64 firstId, size_t n, ClusterType type)
{
    Ids ids;
    for (size_t i = 0; i < n; ++i)
        ids.emplace_back(firstId + i, type);
    return ids;
}

// Joins the parts in the given order and keeps duplicates, so the result can be compared with a
// sending order.
Ids concat(std::initializer_list<Ids> parts)
{
    Ids all;
    for (const Ids& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class Snapshots : public ::testing::Test {
protected:
    // Delivers one fragment of a snapshot answer. The defaults describe a snapshot made of a
    // single fragment, which is both first and last; tests with several fragments pass index and
    // count themselves.
    void answerNew2(std::vector<Entry> entries, quint16 index = 0, quint16 count = 1, std::vector<Entry> top = {})
    {
        GetGroupSnapshotNew2Response response;
        // The answer must carry the tag the store holds at this moment, or it is refused as a
        // mismatch. It is read anew on each call because a completed cluster stage stores a new
        // tag.
        response.SetLastSnapTime(harness.store()->getLastSnapTime());
        response.SetNextSnapTime(kNextSnapTime);
        response.SetFragmentIndex(index);
        response.SetFragmentNum(count);
        response.SetTopClusterSnap(std::move(top));
        response.SetClusterSnap(std::move(entries));
        harness.answer(&ServerProxySignals::responseGroupSnapshotNew2Get, response);
    }

    void answerOfficial(std::vector<Entry> entries, uint code = 0)
    {
        GetGroupSnapshotNewResponse response;
        response.SetResponseCode(code);
        response.SetLastSnapTime(4242); // the official answer has no time-tag check
        // The official answer takes another element type, so the range constructor builds one
        // ClusterSnapDataNew from each entry.
        std::vector<MessageProcessor::ClusterSnapDataNew> plain(entries.begin(), entries.end());
        response.SetClusterSnap(std::move(plain));
        harness.answer(&ServerProxySignals::responseOfficialGroupSnapshotGet, response);
    }

    void save(const ClusterInfoPtr& cluster) { harness.store()->saveClusters({ cluster }); }

    // Waits until every send the pool holds so far has gone out.
    void drainPool()
    {
        // The sentinel goes through the same information request as the real sends, and is queued
        // on the engine thread after whatever the last answer put there.
        harness.onEngineThread([this] { engine->requestClusterInfoList(0, { kSentinel }); });
        // Sentinels of earlier calls stay in the transport's log, so the wait compares with a
        // running total. With a plain "has one been sent" check, a second call in the same test
        // would return at once.
        ++m_sentinels;
        // ASSERT_TRUE leaves just this function on a time-out; the calling test goes on and its
        // own checks then fail as well.
        ASSERT_TRUE(TestSupport::waitUntil([this] { return sentinelsSent() == m_sentinels; }));
    }

    // The clusters of each batch request of one class, in sending order (the sentinel left out).
    template <class Request> std::vector<Ids> batches() const
    {
        // One inner list for each request keeps the batch borders, which the tests of the priority
        // pick depend on.
        std::vector<Ids> result;
        for (const auto& request : harness.transport().requestsOf<Request>()) {
            Ids ids;
            for (const auto& item : request->batch()) {
                const ClusterID id(item.clusterId, item.clusterType);
                if (id != kSentinel)
                    ids.push_back(id);
            }
            // A request that held nothing but the sentinel is dropped here, so drainPool() does
            // not change the number or the positions of the batches a test sees.
            if (!ids.empty())
                result.push_back(std::move(ids));
        }
        return result;
    }
    // Joins the batches and loses their borders, but keeps repeats: a cluster asked for twice
    // appears twice, so comparing with a list of one id also proves it was asked for once.
    template <class Request> Ids sent() const
    {
        Ids all;
        for (const Ids& batch : batches<Request>())
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }

    // Collects the cluster ids from the first argument of each emission with this name, in the
    // order of emission. It suits signals whose first argument is a list of ids.
    Ids signalled(const char* name) const
    {
        Ids all;
        for (const auto& e : harness.signalLog().entriesOf(name)) {
            const Ids ids = e.args.at(0).value<Ids>();
            all.insert(all.end(), ids.begin(), ids.end());
        }
        return all;
    }
    // Joins the sessions of all emissions in order, so sessions of several fragments end up in one
    // list.
    Sessions sessions() const
    {
        Sessions all;
        for (const auto& e : harness.signalLog().entriesOf("receiveSessions")) {
            const Sessions part = e.args.at(0).value<Sessions>();
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    // Merges the emissions by cluster, and a later snapshot of the same cluster replaces an
    // earlier one. The size therefore counts clusters, not emissions.
    TaskSnapshots tasks(const char* name = "syncTaskSnapshot") const
    {
        TaskSnapshots all;
        for (const auto& e : harness.signalLog().entriesOf(name)) {
            for (const auto& item : e.args.at(0).value<TaskSnapshots>())
                all[item.first] = item.second;
        }
        return all;
    }

    // Reads the database rather than the store, so a test can tell a saved change from one that
    // was made in memory alone. Returns null when the cluster was never saved, which callers must
    // check before they use it.
    static ClusterInfoPtr savedCluster(const ClusterID& id)
    {
        std::vector<ClusterInfoPtr> all;
        DataBaseEngine::instance()->loadAllClusters(all);
        for (const ClusterInfoPtr& cluster : all) {
            if (cluster && cluster->id() == id)
                return cluster;
        }
        return nullptr;
    }

    // Pinned messages are asked for with one request per cluster, not in a batch, so batches() and
    // sent() cannot be used for them.
    bool pinnedAskedFor(const ClusterID& id) const
    {
        for (const auto& request : harness.transport().requestsOf<GetChatOnTopIDListRequest>()) {
            if (ClusterID(request->clusterId(), request->clusterType()) == id)
                return true;
        }
        return false;
    }

    uint flags() const { return engine->syncFlags(); }
    // Runs the finishers on the engine's own thread. Tests check flags and signals right after it,
    // so they count on fn having run when this returns.
    void onEngine(const std::function<void()>& fn) { harness.onEngineThread(fn); }

    // Differs from both starting tags the tests use, 0 and 100, so a stored new tag cannot be
    // mistaken for the old one.
    static constexpr quint64 kNextSnapTime = 500;
    // Must stay declared before engine: members are initialised in declaration order, and engine
    // is taken from the harness.
    EngineHarness harness;
    ContactsEngineImpl* engine = harness.engine();

private:
    // Counts sentinel items, not requests, so it stays right whether a sentinel travels in a batch
    // of its own or with other clusters.
    size_t sentinelsSent() const
    {
        size_t n = 0;
        for (const auto& request : harness.transport().requestsOf<GetBatchGroupInfoRequest>()) {
            for (const auto& item : request->batch())
                n += ClusterID(item.clusterId, item.clusterType) == kSentinel ? 1 : 0;
        }
        return n;
    }
    // Number of sentinels queued so far by drainPool().
    size_t m_sentinels = 0;
};

// ---- one entry, one case -------------------------------------------------------------------------------------

enum Lists : uint { LInfo = 1, LConfig = 2, LInfoConfig = 4, LMembers = 8, LPinned = 16 };

// One row of the table in entryCases(). Rows are filled by position and leave out trailing fields,
// so a new field belongs at the end; one put in the middle would shift the values of existing
// rows.
struct EntryCase {
    const char* name;
    std::optional<Cached> cached; // none: the cluster is not cached
    quint16 flags;
    // Must hold a function, because the test calls it without a check and an empty std::function
    // throws. Rows with nothing to change pass the no-op lambda "none".
    std::function<void(Entry&)> tweak; // changes to the default entry
    uint lists; // the lists the cluster lands in
    bool added = false;
    bool removed = false;
    // Left empty, it means the status must still be the cached one. Rows without a cached cluster
    // are not checked against it.
    std::optional<uchar> savedStatus = {}; // what the database holds afterwards (cached cases)
    std::optional<uchar> savedSelfStatus = {};
    bool task = false;
    bool visible = true;
    // One more than the read cursor where the entry's cursor is taken over: 40 gives 41. It stays
    // 0 where the cursor is not used.
    quint64 topMsgID = 0;
    // 45 where the session comes from the entry's message, 40 where a hidden session without a
    // message shows the read cursor, otherwise 0.
    quint64 lastMsgID = 0;
    bool record = false; // an undecoded last message kept for the database
};

// Returns the default cached cluster with the changes a row needs, so each row names just the
// values that matter for it.
Cached cached(std::function<void(Cached&)> tweak = {})
{
    Cached c;
    if (tweak)
        tweak(c);
    return c;
}

// Each row sets up one branch of the handling of an entry. The comparison of tags is strict for
// information and configuration, where 20 against 20 is ignored, but not for the own member
// record, where 20 against 20 takes the status and a cached 30 keeps it.
std::vector<EntryCase> entryCases()
{
    const auto none = [](Entry&) {};
    return {
        { "uncached cluster that is gone is asked for but not added", std::nullopt, fInfo,
            [](Entry& e) { e.clusterStatus = 255; }, LInfoConfig | LMembers },
        { "uncached cluster is added and asked for", std::nullopt, 0, none, LInfoConfig | LMembers, true },
        { "newer information changes and saves the status", cached(), fInfo, [](Entry& e) { e.clusterStatus = 1; },
            LInfo, false, false, 1 },
        { "newer information of a gone cluster is saved, not asked for", cached(), fInfo,
            [](Entry& e) { e.clusterStatus = 255; }, 0, false, false, 255 },
        { "information with an equal time tag is ignored", cached([](Cached& c) { c.timeTag = 20; }), fInfo,
            [](Entry& e) { e.clusterStatus = 1; }, 0, false, false, 0 },
        { "newer configuration is asked for and moves the read cursor", cached(), fConfig, none, LConfig, false, false,
            0, 0, false, true, 41 },
        { "configuration with an equal time tag is ignored", cached([](Cached& c) { c.configTimeTag = 20; }), fConfig,
            none, 0 },
        // The configuration answer alone reaches only configured clusters: a stored cluster without one gets it
        // with its information, whatever the entry says.
        { "configuration with time tag 0, as a bare stored cluster comes back: asked with the information",
            cached([](Cached& c) { c.configTimeTag = 0; }), 0, none, LInfoConfig },
        { "dismissed cluster without configuration: asked all the same", cached([](Cached& c) {
             // The entry has no flags at all, so the request follows from the missing
             // configuration alone, and status 255 of the cached cluster does not hold it back.
             c.configTimeTag.reset();
             c.status = 255;
         }),
            0, none, LInfoConfig },
        { "no cached configuration: asked with the information, no read cursor",
            cached([](Cached& c) { c.configTimeTag.reset(); }), fConfig, none, LInfoConfig },
        { "own member record newer than the entry keeps its status", cached([](Cached& c) { c.selfTimeTag = 30; }),
            fOwnMember, [](Entry& e) { e.memberStatus = 1; }, LMembers, false, false, 0, 0 },
        { "own member record with an equal tag takes the status and is saved",
            cached([](Cached& c) { c.selfTimeTag = 20; }), fOwnMember, [](Entry& e) { e.memberStatus = 1; }, LMembers,
            false, false, 0, 1 },
        { "own member record older than the entry takes the status and is saved", cached(), fOwnMember,
            [](Entry& e) { e.memberStatus = 1; }, LMembers, false, false, 0, 1 },
        { "validity lost: removed, its member list not fetched, no task", cached(), fOwnMember | fMemberList | fTask,
            [](Entry& e) { e.memberStatus = 255; }, 0, false, true, 0, 255 },
        { "validity gained: added", cached([](Cached& c) { c.selfStatus = 255; }), fOwnMember, none, LMembers, true,
            false, 0, 0 },
        { "member list and own member bits ask for the member list once", cached([](Cached& c) { c.selfTimeTag = 30; }),
            fOwnMember | fMemberList, none, LMembers, false, false, 0, 0 },
        { "message: session from the entry, undecoded message recorded", cached(), fMessage, none, 0, false, false, 0,
            0, false, true, 0, 45, true },
        { "hidden message", cached(), fMessage | fHidden, none, 0, false, false, 0, 0, false, false, 0, 45, true },
        { "decoded message keeps no record", cached(), fMessage, [](Entry& e) { e.lastMsgCommand = kUndone; }, 0, false,
            false, 0, 0, false, true, 0, 45, false },
        { "message session takes the read cursor without comparing configurations",
            cached([](Cached& c) { c.configTimeTag.reset(); }), fMessage | fConfig, none, LInfoConfig, false, false, 0,
            0, false, true, 41, 45, true },
        { "hidden session without a message shows the read cursor", cached(), fHidden, none, 0, false, false, 0, 0,
            false, false, 0, 40 },
        { "task snapshot", cached(), fTask, none, 0, false, false, 0, 0, true },
        { "task snapshot of a gone cluster is dropped", cached(), fTask | fInfo,
            [](Entry& e) { e.clusterStatus = 255; }, 0, false, false, 255, 0, false },
        { "pinned messages changed", cached(), fPinned, none, LPinned, false, false, 0, 0 },
    };
}

// The generated test names carry just an index, so this printed name is what identifies a failing
// row.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class SnapshotEntry : public Snapshots, public ::testing::WithParamInterface<EntryCase> { };

// Sends one entry as a whole snapshot and checks each place it can leave a trace: requests, stage
// bits, signals, the session and the database.
TEST_P(SnapshotEntry, ListsSignalsAndSaves)
{
    const EntryCase& c = GetParam();
    if (c.cached)
        save(makeCluster(kCid, *c.cached));
    // The row is const and shared, so the changes go into an entry built for this run.
    Entry e = entry(kCid, c.flags);
    c.tweak(e);

    answerNew2({ e });
    // Has to come before the requests are compared. Without it, a list expected to be empty could
    // pass merely because its request had not gone out yet.
    drainPool();

    const Ids expected { kCid };
    EXPECT_EQ(sent<GetBatchGroupInfoRequest>(), (c.lists & LInfo) ? expected : Ids());
    EXPECT_EQ(sent<GetBatchGroupUserCfgInfoRequest>(), (c.lists & LConfig) ? expected : Ids());
    EXPECT_EQ(sent<GetBatchGroupInfoCfgRequest>(), (c.lists & LInfoConfig) ? expected : Ids());
    EXPECT_EQ(sent<GetBatchGroupMemberByTimeTagRequest>(), (c.lists & LMembers) ? expected : Ids());
    EXPECT_EQ(pinnedAskedFor(kCid), (c.lists & LPinned) != 0);

    // One fragment: the bit of every list that stayed empty is set with the snapshot bit.
    uint expectedFlags = ContactsEngineImpl::SyncClusterSnapshot;
    // For a row with LMembers alone, the bits expected here are those of the snapshot,
    // information, configuration and information with configuration; the member bit is left out
    // until its list is answered.
    expectedFlags |= (c.lists & LInfo) ? 0u : uint(ContactsEngineImpl::SyncClusterInfo);
    expectedFlags |= (c.lists & LConfig) ? 0u : uint(ContactsEngineImpl::SyncClusterUserConfig);
    expectedFlags |= (c.lists & LInfoConfig) ? 0u : uint(ContactsEngineImpl::SyncClusterInfoConfig);
    expectedFlags |= (c.lists & LMembers) ? 0u : uint(ContactsEngineImpl::SyncClusterMembers);
    // Masked, because syncFlags() may hold bits outside the cluster stage, which this test says
    // nothing about.
    EXPECT_EQ(flags() & ContactsEngineImpl::SyncClusterStage, expectedFlags);
    // The pending lists hold exactly the cluster: answering it closes the cluster stage.
    onEngine([this] {
        // All four finishers run for each row, including those whose list never held the cluster;
        // their bit is already set, so the extra call changes nothing. An id left over in a list
        // would keep its bit clear and fail the next check.
        engine->finishClusterInfoRequests({ kCid });
        engine->finishClusterCfgRequests({ kCid });
        engine->finishClusterInfoCfgRequests({ kCid });
        engine->finishClusterMemberRequests(kCid);
    });
    EXPECT_EQ(flags() & ContactsEngineImpl::SyncClusterStage, uint(ContactsEngineImpl::SyncClusterStage));
    // The stage may have been closed by the answer itself, when all lists were empty, or by the
    // last finisher. Either way it is announced once and not again by the remaining calls.
    EXPECT_EQ(harness.signalLog().count("syncComplete"), 1u);

    EXPECT_EQ(signalled("signalAddCluster"), c.added ? expected : Ids());
    EXPECT_EQ(signalled("signalDelCluster"), c.removed ? expected : Ids());

    const TaskSnapshots taskSnapshots = tasks();
    if (c.task) {
        // An ASSERT, since the next lines dereference begin().
        ASSERT_EQ(taskSnapshots.size(), 1u);
        EXPECT_EQ(taskSnapshots.begin()->first, kCid);
        EXPECT_EQ(taskSnapshots.begin()->second, std::make_tuple(quint64(30), 2u, std::string("task text")));
    } else {
        EXPECT_TRUE(taskSnapshots.empty());
    }

    const Sessions all = sessions();
    // Every row yields exactly one session, even when the cluster is gone or has just been
    // removed.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->clusterID(), kCid);
    EXPECT_EQ(all[0]->isVisible(), c.visible);
    EXPECT_EQ(all[0]->topMsgID(), c.topMsgID);
    // With a read cursor of 40, topMsgID is 41 and svrIndex is 40 again. The test for 0 keeps the
    // unsigned subtraction from wrapping round.
    EXPECT_EQ(all[0]->svrIndex(), c.topMsgID ? c.topMsgID - 1 : 0);
    EXPECT_EQ(all[0]->lastMsgID(), c.lastMsgID);
    EXPECT_EQ(DataBaseEngine::instance()->loadSnapshotMessageRecords().size(), c.record ? 1u : 0u);

    const ClusterInfoPtr saved = savedCluster(kCid);
    // An uncached cluster is not written to the database by the snapshot, even in the row where it
    // is signalled as added. There is no saved state left to compare, so the test ends here.
    if (!c.cached) {
        EXPECT_EQ(saved, nullptr);
        return;
    }
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->status(), c.savedStatus.value_or(c.cached->status));
    ASSERT_NE(saved->getMember(kMe), nullptr);
    EXPECT_EQ(saved->getMember(kMe)->memberStatus(), c.savedSelfStatus.value_or(c.cached->selfStatus));
}

// gtest allows just letters, digits and underscores in a test name, and the row names hold spaces
// and punctuation, so the index is used.
INSTANTIATE_TEST_SUITE_P(Cases, SnapshotEntry, ::testing::ValuesIn(entryCases()),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return "case" + std::to_string(info.index); });

// ---- whole answers -------------------------------------------------------------------------------------------

TEST(SnapshotRefused, ClosesTheClusterStageAndAppliesNothing)
{
    // Each row breaks one condition and keeps the other: code 7 comes with the matching tag 100,
    // and tag 99 comes with code 0. A refusal therefore points to one cause.
    const struct {
        const char* name;
        uint code;
        quint64 answerTag;
    } cases[] = {
        { "non-zero code", 7, 100 },
        { "time tag mismatch", 0, 99 },
    };
    for (const auto& c : cases) {
        // Each row gets a harness of its own, so the counts of signals and requests start from
        // nothing; that is why this test does not use the fixture.
        EngineHarness h;
        h.store()->setLastSnapTime(100);
        GetGroupSnapshotNew2Response response;
        response.SetResponseCode(c.code);
        response.SetLastSnapTime(c.answerTag);
        // If it were applied, this entry would leave plenty of traces: a session, an added
        // cluster, a request for information with configuration, and a message record. The checks
        // below look for each of them.
        response.SetClusterSnap({ entry(kCid, fMessage) });
        // Taken as a starting value, because the manager is reached through instance() and is not
        // part of the harness made for this row.
        const int sysRequests = SysMsgManager::instance()->requestCount();
        h.answer(&ServerProxySignals::responseGroupSnapshotNew2Get, response);

        EXPECT_EQ(
            h.engine()->syncFlags() & ContactsEngineImpl::SyncClusterStage, uint(ContactsEngineImpl::SyncClusterStage))
            << c.name;
        // A refused answer still reports completion, so whoever waits for the sync is not left
        // waiting.
        EXPECT_EQ(h.signalLog().count("syncComplete"), 1u) << c.name;
        EXPECT_EQ(h.signalLog().count("receiveSessions"), 0u) << c.name;
        EXPECT_EQ(h.signalLog().count("signalAddCluster"), 0u) << c.name;
        EXPECT_EQ(h.signalLog().count("syncSnapshotComplete"), 0u) << c.name;
        EXPECT_EQ(SysMsgManager::instance()->requestCount(), sysRequests) << c.name;
        EXPECT_EQ(h.transport().count("GetBatchGroupInfoCfgRequest"), 0u) << c.name;
        EXPECT_TRUE(DataBaseEngine::instance()->loadSnapshotMessageRecords().empty()) << c.name;
    }
}

TEST_F(Snapshots, OneFragmentIsFirstAndLast)
{
    const int sysRequests = SysMsgManager::instance()->requestCount();
    // An uncached cluster lands in two lists, information with configuration and members, so those
    // two bits must still be missing after the answer.
    answerNew2({ entry(ClusterID(11, 2), 0) });

    // Compares the whole log, which fixes the order of the signals and also shows that
    // syncComplete has not been emitted yet.
    EXPECT_EQ(harness.signalLog().names(),
        (std::vector<QByteArray> { "receiveSessions", "signalAddCluster", "syncSnapshotComplete" }));
    EXPECT_EQ(flags() & ContactsEngineImpl::SyncClusterStage,
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo
            | ContactsEngineImpl::SyncClusterUserConfig));
    EXPECT_EQ(SysMsgManager::instance()->requestCount(), sysRequests + 1);
    EXPECT_EQ(harness.store()->getLastSnapTime(), 0u); // stored when the cluster stage completes

    // Answers the two lists that are still open; the second call empties the last one and
    // completes the stage.
    onEngine([this] {
        engine->finishClusterInfoCfgRequests({ ClusterID(11, 2) });
        engine->finishClusterMemberRequests(ClusterID(11, 2));
    });
    EXPECT_EQ(harness.signalLog().count("syncComplete"), 1u);
    EXPECT_EQ(harness.store()->getLastSnapTime(), kNextSnapTime);
}

// Fragment 0's follow-up answers arrive before fragment 1 adds ids of its own: the stage must wait for those.
TEST_F(Snapshots, BitsCountOnlyAfterTheLastFragment)
{
    const ClusterID a(21, 2), b(22, 2);
    // The system messages are asked for once per snapshot, so after both fragments the count may
    // have grown by one and not by two.
    const int sysRequests = SysMsgManager::instance()->requestCount();
    answerNew2({ entry(a, 0) }, 0, 2);
    EXPECT_EQ(flags(), 0u);
    EXPECT_EQ(harness.signalLog().count("syncSnapshotComplete"), 0u);

    onEngine([&] {
        engine->finishClusterInfoCfgRequests({ a });
        engine->finishClusterMemberRequests(a);
        // An empty answer is the simplest way to set a bit too early: the information list is
        // empty, and after the two calls above so are the others, yet no bit may be set while
        // fragment 1 is due.
        engine->finishClusterInfoRequests({});
    });
    EXPECT_EQ(flags(), 0u) << "a finisher counted before the snapshot was read";

    answerNew2({ entry(b, 0) }, 1, 2);
    // By now a has been answered and b has not, so the two lists that hold b stay open.
    EXPECT_EQ(flags() & ContactsEngineImpl::SyncClusterStage,
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo
            | ContactsEngineImpl::SyncClusterUserConfig));
    EXPECT_EQ(harness.signalLog().count("syncSnapshotComplete"), 1u);
    EXPECT_EQ(SysMsgManager::instance()->requestCount(), sysRequests + 1);
    EXPECT_EQ(harness.signalLog().count("syncComplete"), 0u);

    // One open list is enough to hold the stage back; the member answer for b closes it.
    onEngine([&] { engine->finishClusterInfoCfgRequests({ b }); });
    EXPECT_EQ(harness.signalLog().count("syncComplete"), 0u);
    onEngine([&] { engine->finishClusterMemberRequests(b); });
    EXPECT_EQ(harness.signalLog().count("syncComplete"), 1u);
    EXPECT_EQ(signalled("signalAddCluster"), (Ids { a, b }));
}

TEST_F(Snapshots, PicksOnlyOnTheFirstFragment)
{
    // Fragment 0: 45 non-friend clusters and 10 one-to-one chats with newer information, interleaved; the pick
    // takes the first 30 non-friends and all friends, the rest follows. Fragment 1 sends its list whole.
    const Ids groups = clusters(1000, 45, ClusterTypeGroup);
    const Ids friends = clusters(2000, 10, ClusterTypeFriend);
    const Ids later = clusters(3000, 40, ClusterTypeGroup);
    std::vector<Entry> first;
    // Friend i follows group i for the first 10 places, then groups alone. The pick must therefore
    // reorder the list, as its first batch holds the groups before the friends.
    for (size_t i = 0; i < groups.size(); ++i) {
        first.push_back(entry(groups[i], fInfo));
        if (i < friends.size())
            first.push_back(entry(friends[i], fInfo));
    }
    std::vector<Entry> second;
    for (const ClusterID& id : later)
        second.push_back(entry(id, fInfo));
    // The clusters have to be cached. The entry's tag 20 against the stored 10 then asks for
    // information alone; uncached ones would go to the list for information with configuration,
    // and this test would see no batches.
    for (const auto* list : { &groups, &friends, &later }) {
        for (const ClusterID& id : *list)
            save(makeCluster(id, Cached()));
    }

    answerNew2(first, 0, 2);
    // Waiting here makes sure the two batches of fragment 0 are logged before fragment 1 queues
    // its own, so the order of the three batches is fixed.
    drainPool();
    answerNew2(second, 1, 2);
    drainPool();

    const std::vector<Ids> sentBatches = batches<GetBatchGroupInfoRequest>();
    ASSERT_EQ(sentBatches.size(), 3u);
    // The pick holds 30 groups and 10 friends, 40 in all; the 15 groups left over form the second
    // batch. Fragment 1 then sends its 40 in one batch, although that is more than 30 of one kind.
    EXPECT_EQ(sentBatches[0], concat({ Ids(groups.begin(), groups.begin() + 30), friends }));
    EXPECT_EQ(sentBatches[1], Ids(groups.begin() + 30, groups.end()));
    EXPECT_EQ(sentBatches[2], later);
}

TEST_F(Snapshots, MemberListsOfTheFirstFragmentArePickedToo)
{
    // With 35 clusters and a limit of 30 for non-friends, each list splits into 30 and 5. Being
    // uncached, they land in both the member list and the list for information with configuration.
    const Ids uncached = clusters(4000, 35, ClusterTypeGroup);
    std::vector<Entry> entries;
    for (const ClusterID& id : uncached)
        entries.push_back(entry(id, 0));
    answerNew2(entries);
    drainPool();

    const std::vector<Ids> members = batches<GetBatchGroupMemberByTimeTagRequest>();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0], Ids(uncached.begin(), uncached.begin() + 30));
    EXPECT_EQ(members[1], Ids(uncached.begin() + 30, uncached.end()));
    const std::vector<Ids> infoConfig = batches<GetBatchGroupInfoCfgRequest>();
    ASSERT_EQ(infoConfig.size(), 2u);
    EXPECT_EQ(infoConfig[0].size(), 30u);
}

TEST_F(Snapshots, TopEntriesComeFirst)
{
    // The top entry is cluster 32, passed after the ordinary one, so the order of the sessions
    // shows that top entries are put in front and not just kept as they came.
    answerNew2({ entry(ClusterID(31, 2), 0) }, 0, 1, { entry(ClusterID(32, 2), 0) });
    const Sessions all = sessions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->clusterID(), ClusterID(32, 2));
    EXPECT_EQ(all[1]->clusterID(), ClusterID(31, 2));
}

// No slot may hold the member-list lock while it sends or signals: a receiver that strikes a member list (as a
// member answer would) must get the lock at once.
TEST_F(Snapshots, SignalsAndSendsRunWithoutTheMemberListLock)
{
    // Guards probes and strikers, since probes can run on different threads, a striker's own
    // thread among them.
    std::mutex mutex;
    std::vector<std::pair<QByteArray, bool>> probes;
    // A striker blocked by a held lock gets it once the slot ends; the threads are joined after the answers.
    std::vector<std::thread> strikers;
    // Called in the middle of a signal or a send. It blocks there and lets another thread take the
    // member-list lock; success within 5 seconds means the caller does not hold it.
    const auto probe = [&](const QByteArray& what) {
        // Shared, because the striker can outlive this call when the lock is held, and it still
        // has to set the promise afterwards.
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> struck = done->get_future();
        std::thread striker([this, done] {
            // Cluster (1, 2) occurs in none of the answers of this test, so the call takes the
            // lock without removing an id the test relies on.
            engine->finishClusterMemberRequests(ClusterID(1, 2));
            done->set_value();
        });
        // A wait with a limit turns a held lock into a recorded failure. With an endless wait, the
        // slot would wait for the striker and the striker for the slot.
        const bool free = struck.wait_for(5s) == std::future_status::ready;
        // Locked after the wait and not before it: the striker may emit a signal that is probed
        // too, and that inner probe needs this mutex before the striker can finish.
        std::lock_guard<std::mutex> locker(mutex);
        strikers.push_back(std::move(striker));
        probes.emplace_back(what, free);
    };
    // Ends the connections when the test returns. It is declared after the containers the probes
    // write to, so it is destroyed before them.
    QObject context;
    for (const char* name : { "receiveSessions", "signalAddCluster", "signalDelCluster", "syncTaskSnapshot",
             "syncSnapshotComplete", "syncComplete" }) {
        const QByteArray signal = name;
        // The connections must be direct. The probe then runs inside the emitting call, where a
        // held lock would still be held; a queued one would run after the slot had released it.
        // Each signal needs its own branch because its member pointer has its own type.
        if (signal == "receiveSessions")
            QObject::connect(
                engine, &ContactsEngine::receiveSessions, &context, [=] { probe(signal); }, Qt::DirectConnection);
        else if (signal == "signalAddCluster")
            QObject::connect(
                engine, &ContactsEngine::signalAddCluster, &context, [=] { probe(signal); }, Qt::DirectConnection);
        else if (signal == "signalDelCluster")
            QObject::connect(
                engine, &ContactsEngine::signalDelCluster, &context, [=] { probe(signal); }, Qt::DirectConnection);
        else if (signal == "syncTaskSnapshot")
            QObject::connect(
                engine, &ContactsEngine::syncTaskSnapshot, &context, [=] { probe(signal); }, Qt::DirectConnection);
        else if (signal == "syncSnapshotComplete")
            QObject::connect(
                engine, &ContactsEngine::syncSnapshotComplete, &context, [=] { probe(signal); }, Qt::DirectConnection);
        else
            QObject::connect(
                engine, &ContactsEngine::syncComplete, &context, [=] { probe(signal); }, Qt::DirectConnection);
    }
    // The older form sends its member requests directly.
    harness.transport().setOnRequest([&](const RecordingTransport::Record& record) {
        if (QByteArray(record.name()) == "GetGroupMemberInfoByTimeTagRequest")
            probe(record.name());
    });

    // A cached cluster with nothing to fetch: the answer closes the cluster stage itself.
    const ClusterID quiet(40, 2);
    save(makeCluster(quiet, Cached()));
    // All four lists stay empty for this entry, so syncComplete is emitted from the answer slot
    // itself and not from a finisher.
    answerNew2({ entry(quiet, 0) });

    const ClusterID leaving(41, 2);
    save(makeCluster(leaving, Cached()));
    Entry gone = entry(leaving, fOwnMember | fTask);
    gone.memberStatus = 255;
    // Together these two entries raise the remaining signals: 42 is uncached, so it is added and
    // brings the task snapshot, while 41 loses its validity and is removed.
    answerNew2({ entry(ClusterID(42, 2), fTask), gone });

    GetGroupSnapshotNewResponse older;
    // The stage closed by the first answer may have changed the stored tag, so it is read again
    // instead of being assumed.
    older.SetLastSnapTime(harness.store()->getLastSnapTime());
    older.SetClusterSnap({ entry(ClusterID(43, 2), 0) });
    harness.answer(&ServerProxySignals::responseGroupSnapshotNewGet, older);
    // The callback refers to locals of this test, and the harness outlives them, so it is taken
    // off before they go.
    harness.transport().setOnRequest({});
    harness.settle();

    // A joined striker may itself have emitted a signal and so added another striker. The loop
    // goes on until a round finds none, since destroying a thread that was not joined ends the
    // program.
    for (;;) {
        std::vector<std::thread> batch;
        {
            // The lock covers the swap alone. Joining under it could block for ever, because a
            // striker that is still in a probe needs the same mutex.
            std::lock_guard<std::mutex> locker(mutex);
            batch.swap(strikers);
        }
        if (batch.empty())
            break;
        for (std::thread& striker : batch)
            striker.join();
    }

    std::vector<QByteArray> seen;
    std::lock_guard<std::mutex> locker(mutex);
    for (const auto& p : probes) {
        EXPECT_TRUE(p.second) << p.first.toStdString() << " ran under the member-list lock";
        seen.push_back(p.first);
    }
    // A signal that never fired would have recorded no failure, so each expected name must also be
    // found among the probes.
    for (const char* name : { "receiveSessions", "signalAddCluster", "signalDelCluster", "syncTaskSnapshot",
             "syncSnapshotComplete", "syncComplete", "GetGroupMemberInfoByTimeTagRequest" }) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), QByteArray(name)), seen.end()) << name << " never probed";
    }
}

TEST_F(Snapshots, SnapshotMessageRecordBytes)
{
    Entry undecoded = entry(ClusterID(51, 2), fMessage);
    // Five bytes by explicit length, two of them not printable, so a change to the raw data shows
    // in the stored body.
    undecoded.msgData = common::util::Binary(std::string("\x01\x02xyz", 5));
    Entry empty = entry(ClusterID(52, 1), fMessage);
    // Covers a message without any data and with command 0: it counts as undecoded too and gets a
    // record.
    empty.msgData = common::util::Binary();
    empty.lastMsgCommand = 0;
    Entry decoded = entry(ClusterID(53, 2), fMessage);
    decoded.lastMsgCommand = kUndone;
    // The decoded entry stands in the middle, so the two records that are left must be the first
    // and the last entry, in that order.
    answerNew2({ undecoded, decoded, empty });

    const std::vector<SnapshotMsgRecord> records = DataBaseEngine::instance()->loadSnapshotMessageRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].reserved, 0u);
    // The record takes the id of the message, 44, and not the last message id of the cluster, 45.
    EXPECT_EQ(records[0].messageId, 44u);
    EXPECT_EQ(records[0].messageType, 0xFFFFFFFFu);
    EXPECT_EQ(records[0].cluster, ClusterID(51, 2));
    EXPECT_EQ(records[0].zero, 0u);
    EXPECT_EQ(records[0].command, kUnknownCommand);
    EXPECT_EQ(records[0].length, 5u);
    // The body is the length as four bytes, highest first, followed by the data: 4 + 5 = 9 bytes.
    // The size is given because the first byte is already zero.
    EXPECT_EQ(records[0].body, QByteArray("\x00\x00\x00\x05\x01\x02xyz", 9));
    EXPECT_EQ(records[1].cluster, ClusterID(52, 1));
    EXPECT_EQ(records[1].command, 0u);
    // The length counts the data without its four-byte prefix, so an empty message has length 0
    // but a body of four zero bytes.
    EXPECT_EQ(records[1].length, 0u);
    EXPECT_EQ(records[1].body, QByteArray(4, '\0'));

    const Sessions all = sessions();
    ASSERT_EQ(all.size(), 3u);
    const Session& s = *all[0];
    EXPECT_EQ(s.talkerUID(), 555u);
    EXPECT_EQ(s.msgSentStatus(), uint(MsgSentStatusSent));
    EXPECT_EQ(s.msgID(), 44u);
    EXPECT_EQ(s.msgTime(), 1000u);
    EXPECT_EQ(s.unreadCount(), 3u);
    // The entry holds 9, so any value other than zero has to count as a mention and not just 1.
    EXPECT_TRUE(s.isMentionMe());
    EXPECT_EQ(s.lastMsgID(), 45u);
    // The entry lacks the configuration bit, so its read cursor 40 is not carried into the
    // session.
    EXPECT_EQ(s.topMsgID(), 0u);
    EXPECT_EQ(all[1]->msgType(), uint(ChatMsgTypeUndone));
}

TEST_F(Snapshots, EventFillsOnlyFromTheFirstFragment)
{
    BinaryWriter event;
    // The values are written in the order and widths the event is read in; changing a type here
    // shifts everything after it.
    event << quint16(1) << quint64(2) << quint32(2);
    event.writeBinary("hi", 2);
    Entry e = entry(ClusterID(61, 2), fMessage);
    e.lastMsgCommand = 0x306003f;
    e.msgData = common::util::Binary(event.data());

    answerNew2({ e }, 0, 2);
    EXPECT_EQ(engine->snapshotFillCount(), 1);
    // A new cluster id and a new index make this a fragment in its own right, so the unchanged
    // count comes from its position and not from being a repeat.
    e.clusterId = 62;
    answerNew2({ e }, 1, 2);
    EXPECT_EQ(engine->snapshotFillCount(), 1);
}

TEST_F(Snapshots, OfficialAnswerKeepsOutOfTheSync)
{
    // The cached one is a class, whose pinned messages would be asked for if the official form read the bit.
    const ClusterID known(71, ClusterTypeClass), unknown(72, ClusterTypeOfficial);
    save(makeCluster(known, Cached()));
    const int sysRequests = SysMsgManager::instance()->requestCount();
    // Tag 20 against the stored 10 lets the new status 1 through to the database, and the task bit
    // checks that task snapshots are still passed on in this form.
    Entry knownEntry = entry(known, fInfo | fTask | fPinned);
    knownEntry.clusterStatus = 1;

    answerOfficial({ entry(unknown, fMessage), knownEntry });
    drainPool();

    EXPECT_EQ(flags(), 0u);
    EXPECT_EQ(harness.signalLog().count("syncSnapshotComplete"), 0u);
    EXPECT_EQ(SysMsgManager::instance()->requestCount(), sysRequests);
    // Both clusters are asked for in the order of the entries, whether they are cached or not, and
    // through the request of the official form.
    EXPECT_EQ(sent<GetBatchOfficalGroupUserCfgInfoRequest>(), (Ids { unknown, known }));
    EXPECT_TRUE(sent<GetBatchGroupInfoRequest>().empty());
    EXPECT_TRUE(sent<GetBatchGroupInfoCfgRequest>().empty());
    EXPECT_TRUE(sent<GetBatchGroupMemberByTimeTagRequest>().empty());
    EXPECT_FALSE(pinnedAskedFor(known));
    EXPECT_EQ(signalled("signalAddCluster"), (Ids { unknown }));
    EXPECT_EQ(sessions().size(), 2u);
    EXPECT_EQ(tasks().size(), 1u);
    // The unknown cluster brings an undecoded message, which leaves a record in the newer snapshot
    // form but not in this one.
    EXPECT_EQ(DataBaseEngine::instance()->loadSnapshotMessageRecords().size(), 0u);
    ASSERT_NE(savedCluster(known), nullptr);
    EXPECT_EQ(savedCluster(known)->status(), 1);

    // Emptied so that the next check can demand that nothing at all was signalled.
    harness.signalLog().clear();
    // A refused official answer is silent. It does not close the cluster stage the way a refused
    // snapshot answer does.
    answerOfficial({ entry(ClusterID(73, 3), 0) }, 5);
    EXPECT_TRUE(harness.signalLog().entries().empty());
    EXPECT_EQ(flags(), 0u);
}

TEST_F(Snapshots, OlderFormAsksPerClusterAndClosesTheStage)
{
    const ClusterID a(81, 2), b(82, ClusterTypeClass);
    save(makeCluster(b, Cached()));
    GetGroupSnapshotNewResponse older;
    older.SetNextSnapTime(kNextSnapTime);
    // The entries carry task, hidden and pinned bits that the newer form would act on, so the
    // checks below show that this form leaves them alone.
    older.SetClusterSnap({ entry(a, fTask), entry(b, fMemberList | fHidden | fMessage | fPinned) });
    harness.answer(&ServerProxySignals::responseGroupSnapshotNewGet, older);
    drainPool();

    std::vector<ClusterID> direct;
    for (const auto& request : harness.transport().requestsOf<GetGroupMemberInfoByTimeTagRequest>())
        direct.emplace_back(request->clusterId(), request->clusterType());
    // Cluster a is asked for because it is uncached, b because of its member list bit; each gets a
    // request of its own and nothing goes into the batch.
    EXPECT_EQ(direct, (Ids { a, b }));
    EXPECT_TRUE(sent<GetBatchGroupMemberByTimeTagRequest>().empty());
    EXPECT_EQ(sent<GetBatchGroupInfoCfgRequest>(), (Ids { a }));
    EXPECT_EQ(harness.signalLog().count("syncTaskSnapshot"), 0u);
    EXPECT_EQ(harness.signalLog().count("syncSnapshotComplete"), 0u);
    EXPECT_FALSE(pinnedAskedFor(b));
    const Sessions all = sessions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1]->isVisible()); // the older form does not hide message sessions
    EXPECT_EQ(DataBaseEngine::instance()->loadSnapshotMessageRecords().size(), 0u);
    // The uncached cluster a keeps two lists open, so the stage has its other bits but is not
    // closed yet.
    EXPECT_EQ(flags() & ContactsEngineImpl::SyncClusterStage,
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo
            | ContactsEngineImpl::SyncClusterUserConfig));
}

TEST_F(Snapshots, TaskSnapshotPushIsPassedOn)
{
    GroupMemberTaskSnapshotChangedInformResponse push;
    push.SetResponseCode(3); // not read
    push.SetClusterID(91);
    push.SetClusterType(2);
    push.SetTaskSnapshotTimeTag(1234);
    push.SetTaskSnapshotVersion(5);
    push.SetTaskSnapshot("changed");
    harness.answer(&ServerProxySignals::responseGroupMemberTaskSnapshotChangedInform, push);

    const TaskSnapshots pushed = tasks("updateTaskSnapshot");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed.begin()->first, ClusterID(91, 2));
    EXPECT_EQ(pushed.begin()->second, std::make_tuple(quint64(1234), 5u, std::string("changed")));
    // A push and a snapshot use different signals, and a push must not look like part of the sync.
    EXPECT_EQ(harness.signalLog().count("syncTaskSnapshot"), 0u);
}

// ---- the priority pick ---------------------------------------------------------------------------------------

TEST_F(Snapshots, PickPriorityClusters)
{
    const Ids others45 = clusters(100, 45, ClusterTypeGroup);
    const Ids friends10 = clusters(200, 10, ClusterTypeFriend);
    const Ids friends35 = clusters(300, 35, ClusterTypeFriend);
    const Ids mixedTypes { ClusterID(1, 0), ClusterID(2, 1), ClusterID(3, 3), ClusterID(4, 4), ClusterID(5, 2) };
    // 31 of each, interleaved, then one more of each: the walk stops once both groups hold 30.
    Ids interleaved;
    // Index i runs from 0 to 31, so groups 400 to 431 alternate with friends 500 to 531. After 30
    // pairs both groups are full, and 430, 530, 431 and 531 remain in that order.
    for (quint64 i = 0; i < 32; ++i) {
        interleaved.emplace_back(400 + i, ClusterTypeGroup);
        interleaved.emplace_back(500 + i, ClusterTypeFriend);
    }
    const Ids others32 = clusters(400, 32, ClusterTypeGroup);
    const Ids friends32 = clusters(500, 32, ClusterTypeFriend);

    const struct {
        const char* name;
        Ids list;
        Ids picked;
        Ids left;
    } cases[] = {
        { "empty", {}, {}, {} },
        { "others before friends", concat({ friends10, others45 }),
            concat({ Ids(others45.begin(), others45.begin() + 30), friends10 }),
            Ids(others45.begin() + 30, others45.end()) },
        { "friends only", friends35, Ids(friends35.begin(), friends35.begin() + 30),
            Ids(friends35.begin() + 30, friends35.end()) },
        { "every type but 1 counts as other", mixedTypes,
            { ClusterID(1, 0), ClusterID(3, 3), ClusterID(4, 4), ClusterID(5, 2), ClusterID(2, 1) }, {} },
        { "both full: the rest stays in order", interleaved,
            concat({ Ids(others32.begin(), others32.begin() + 30), Ids(friends32.begin(), friends32.begin() + 30) }),
            { ClusterID(430, 2), ClusterID(530, 1), ClusterID(431, 2), ClusterID(531, 1) } },
    };
    for (const auto& c : cases) {
        // The call takes the picked ids out of the list it is given, so it works on a copy and the
        // copy is compared with what should be left.
        Ids list = c.list;
        EXPECT_EQ(engine->pickPriorityClusters(list), c.picked) << c.name;
        EXPECT_EQ(list, c.left) << c.name;
    }
}

// ---- fragments ----------------------------------------------------------------------------------------------

// Each fragment carries one session of a cluster of its own. Fragments are taken in as they come; only the closing
// step waits for every index. A fragment that cannot be valid, or a snapshot whose fragments do not all arrive in
// time, fails the snapshot: the stage closes and the stored tag (100) stays.
struct Fragment {
    int index;
    int count;
    bool otherRequest = false; // answers an earlier snapshot request
    bool afterTimeout = false; // sent once the time-out has run out
};

struct FragmentCase {
    const char* name;
    std::vector<Fragment> fragments;
    // Counted from 1 over deliveries, repeats included: the case with a repeated fragment closes
    // after its fourth delivery although the snapshot has three fragments.
    size_t closedAfter; // fragments delivered when the stage closes; 0: it never closes
    bool tagStored; // the next snapshot time tag was stored
    // Includes sessions of fragments taken in before a failure, and also of one that arrives after
    // the time-out; a refused or repeated fragment adds none.
    size_t sessions; // sessions the host received in the end
    bool timesOut = false;
};

std::vector<FragmentCase> fragmentCases()
{
    // In the two invalid cases with a good first fragment, the second one fails the snapshot, and
    // the single session is that of the first. The answer to an earlier request is taken in as
    // well, which makes two sessions in the last row, but it does not close the stage.
    return {
        { "in order", { { 0, 3 }, { 1, 3 }, { 2, 3 } }, 3, true, 3 },
        { "last first", { { 2, 3 }, { 0, 3 }, { 1, 3 } }, 3, true, 3 },
        { "a repeated fragment is ignored", { { 1, 3 }, { 1, 3 }, { 0, 3 }, { 2, 3 } }, 4, true, 3 },
        { "count 0", { { 0, 0 } }, 1, false, 0 },
        { "index past the count", { { 0, 2 }, { 2, 2 } }, 2, false, 1 },
        { "counts disagree", { { 0, 3 }, { 1, 2 } }, 2, false, 1 },
        { "a fragment never arrives", { { 0, 3 }, { 2, 3 } }, 0, false, 2, true },
        { "the missing one arrives too late", { { 0, 3 }, { 2, 3 }, { 1, 3, false, true } }, 0, false, 3, true },
        { "an earlier request's answer closes nothing", { { 0, 1, true }, { 0, 1 } }, 2, true, 2 },
    };
}

class SnapshotFragments : public Snapshots, public ::testing::WithParamInterface<FragmentCase> { };

TEST_P(SnapshotFragments, CloseOnlyWhenEveryIndexArrived)
{
    const FragmentCase& c = GetParam();
    harness.store()->setLastSnapTime(100);
    // Short where the case is meant to run out of time, and long enough elsewhere that the
    // time-out does not interfere.
    engine->setAnswerTimeoutForTest(c.timesOut ? 150 : 60000);
    // A real request is made first, because the answers have to carry its sequence number to
    // belong to this snapshot.
    onEngine([this] { engine->requestClusterSnapshot(); });
    const auto request = harness.transport().lastOf<GetGroupSnapshotNew2Request>();
    ASSERT_TRUE(request);

    bool timedOut = false;
    for (size_t i = 0; i < c.fragments.size(); ++i) {
        const Fragment& f = c.fragments[i];
        if (f.afterTimeout) {
            ASSERT_TRUE(TestSupport::waitUntil([this] { return harness.signalLog().count("syncComplete") == 1; }));
            timedOut = true;
        }
        // The id follows the delivery and not the fragment index. A repeated fragment thus brings
        // a new cluster, and taking it in by mistake would show as an extra session.
        const ClusterID id(8000 + i, ClusterTypeGroup);
        // For a cached cluster, a message entry asks for nothing further. All lists stay empty, so
        // the closing of the stage depends on the fragments alone.
        save(makeCluster(id, Cached()));
        GetGroupSnapshotNew2Response response;
        response.SetSequence(request->GetSequence() + (f.otherRequest ? 1000 : 0));
        // The answer to an earlier request differs in its tag as well as in its sequence number:
        // 42 instead of the stored 100.
        response.SetLastSnapTime(f.otherRequest ? 42 : 100);
        response.SetNextSnapTime(kNextSnapTime);
        response.SetFragmentIndex(quint16(f.index));
        response.SetFragmentNum(quint16(f.count));
        response.SetClusterSnap({ entry(id, fMessage) });
        harness.answer(&ServerProxySignals::responseGroupSnapshotNew2Get, response);
        // With closedAfter 3 this turns true at i = 2 and stays true, so later deliveries are also
        // checked not to announce completion again.
        const bool closed = c.closedAfter != 0 && i + 1 >= c.closedAfter;
        EXPECT_EQ(harness.signalLog().count("syncComplete"), closed || timedOut ? 1u : 0u) << "after fragment " << i;
    }
    // The case with a late fragment has already waited inside the loop; here the wait is for the
    // case where nothing more arrives.
    if (c.timesOut && !timedOut) {
        ASSERT_TRUE(TestSupport::waitUntil([this] { return harness.signalLog().count("syncComplete") == 1; }))
            << "a snapshot missing fragments must fail at its time-out";
    }
    // Lets outstanding work finish before the final counts, so a second completion signal would be
    // noticed.
    harness.settle();
    EXPECT_EQ(harness.signalLog().count("syncComplete"), 1u);
    EXPECT_EQ(harness.signalLog().count("syncAllComplete"), 1u);
    EXPECT_EQ(harness.signalLog().count("syncSnapshotComplete"), c.tagStored ? 1u : 0u);
    EXPECT_EQ(harness.store()->getLastSnapTime(), c.tagStored ? kNextSnapTime : 100u);
    EXPECT_EQ(sessions().size(), c.sessions);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotFragments, ::testing::ValuesIn(fragmentCases()),
    [](const ::testing::TestParamInfo<FragmentCase>& info) {
        std::string name = info.param.name;
        // Turns "in order" into "in_order", since gtest accepts no spaces or punctuation. Case
        // names must still differ after this. The cast matters because isalnum is undefined for
        // negative char values.
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace

// End to end through a misbehaving server: each fault of a table, armed during a first sync and during an
// incremental one, fires, the faulty sync still ends, and after a restart one good sync leaves the store equal
// to the server field by field. Then a restart whose pushes arrive before init(), and seeded chaos runs.
#include "support/SimSync.h"
#include "support/TestSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngineImpl.h>

#include <sim/SimRandom.h>
#include <sim/SimServer.h>

#include <ZuvCommonEngine/ClusterMemberInfo.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>
#include <sstream>

using namespace ZuvEngine;
using namespace std::chrono_literals;
using TestSupport::SimSyncRun;

namespace {

// Small, so the whole table runs in CI; fragments of 8 entries, so a snapshot has several.
SimAccountSpec faultAccount(quint64 seed = 5)
{
    SimAccountSpec shape;
    shape.seed = seed;
    shape.clusters = 60;
    shape.users = 400;
    shape.membersPerCluster = 10;
    return shape;
}
constexpr int kFragmentSize = 8;
// Longer than the first batch of a call waits in the engine's task pool (200 ms), so the follow-up requests of
// answers that came after the sync ended (user profiles after their time tags) are sent and answered too.
constexpr auto kQuiet = 400ms;
// The engine's wait for an answer during a faulty sync (30 s in use): a lost answer or fragment then costs the
// table seconds, not half a minute.
constexpr int kFaultyAnswerTimeoutMs = 5000;
constexpr auto kFaultySyncDeadline = 40s;

//! The clusters the others change while the user is away, in id order: every fourth but the assistant.
std::vector<ClusterID> clustersToChange(const SimServer& server)
{
    std::vector<ClusterID> result;
    const std::vector<ClusterID> ids = server.memberClusters();
    for (size_t i = 0; i < ids.size(); i += 4) {
        if (ids[i].type() != ClusterTypeAssistant)
            result.push_back(ids[i]);
    }
    return result;
}

//! Others change a part of every kind, so an incremental sync sends every request a sync sends: renames and
//! notices (information), aliases on another device (configuration, official ones included), joins, leaves,
//! cards and mutes (member lists), profiles (users), and new messages.
void othersChangeThings(SimServer& server)
{
    SimRandom rng(3);
    const quint64 me = server.signedInUid();
    std::vector<quint64> strangers;
    for (const SimUser& u : server.users())
        strangers.push_back(u.uid);
    int k = 0;
    for (const ClusterID& id : clustersToChange(server)) {
        const SimCluster c = *server.cluster(id);
        std::vector<quint64> others;
        for (const auto& m : c.validMembers()) {
            if (m.uid != me)
                others.push_back(m.uid);
        }
        const quint64 other = others.empty() ? 0 : others.front();
        const std::string mark = " #" + std::to_string(k);
        switch (k++ % 6) {
        case 0:
            if (id.type() != ClusterTypeFriend)
                server.renameCluster(id, c.info.name + mark, other);
            else
                server.changeClusterInfo(id, [&](MessageProcessor::ClusterInfo_s& info) { info.notice += mark; });
            break;
        case 1:
            server.changeConfigElsewhere(id, [&](MessageProcessor::ClusterUserConfig_s& cfg) { cfg.alias += mark; });
            break;
        case 2:
            if (id.type() != ClusterTypeFriend) {
                for (int tries = 0; tries < 20; ++tries) {
                    if (server.addMember(id, rng.pick(strangers), 0, other))
                        break;
                }
            }
            break;
        case 3:
            if (others.size() > 1 && id.type() != ClusterTypeFriend)
                server.removeMember(id, others.back(), other);
            break;
        case 4:
            for (quint64 uid : others) {
                server.changeMemberCard(id, uid, "card" + mark);
                server.muteMember(id, uid, 900);
            }
            break;
        default:
            if (other)
                server.changeUser(other, [&](MessageProcessor::GeneralInfo_s& p) { p.signature += mark; });
            break;
        }
        if (other)
            server.postMessage(id, other, QStringLiteral("news%1").arg(k));
    }
    // A pinned bar closed on another device, a friend request confirmed, a profile told of by each push form.
    for (const ClusterID& id : server.memberClusters()) {
        const SimCluster c = *server.cluster(id);
        if (!c.pinned.empty() && server.closePinnedElsewhere(id, c.pinned.front().msgID))
            break;
    }
    server.confirmContact(strangers.back());
    using Push = SimServer::UserPush;
    for (Push kind : { Push::NameChanged, Push::InfoChanged, Push::AvatarChanged, Push::Rerequest }) {
        server.changeUser(
            strangers[10 + int(kind)], [](MessageProcessor::GeneralInfo_s& p) { p.nickname += " (new)"; }, kind);
    }
    // A class the user was put in meanwhile: new to the store.
    server.inviteSignedInUser(ClusterTypeClass, "Joined while away", { strangers[1], strangers[2], strangers[3] },
        strangers[4] == me ? strangers[5] : strangers[4]);
    for (const ClusterID& id : server.memberClusters()) {
        if (id.type() == ClusterTypeOfficial) {
            server.changeConfigElsewhere(id, [](MessageProcessor::ClusterUserConfig_s& cfg) { cfg.alias += " (o)"; });
            break;
        }
    }
}

//! The user adds a member to one group chat and removes one from another: actions whose answers come with a
//! push.
void addAndRemoveMembers(SimServer& server, ContactsEngineImpl& engine)
{
    const quint64 me = server.signedInUid();
    std::vector<SimCluster> groups;
    for (const ClusterID& id : server.memberClusters()) {
        const SimCluster c = *server.cluster(id);
        if (id.type() == ClusterTypeGroup && c.info.status == 0 && c.validMembers().size() > 2)
            groups.push_back(c);
    }
    ASSERT_GE(groups.size(), 2u);
    quint64 stranger = 0;
    for (const SimUser& u : server.users()) {
        if (u.uid != me && !groups[0].member(u.uid)) {
            stranger = u.uid;
            break;
        }
    }
    quint64 leaving = 0;
    for (const auto& m : groups[1].validMembers()) {
        if (m.uid != me && m.uid != groups[1].info.ownerUID)
            leaving = m.uid;
    }
    engine.addCluserMembers(groups[0].id(), { { stranger, ClusterMemberInfo::IdentityMember } });
    engine.delCluserMembers(groups[1].id(), { leaving });
}

// --- The fault table --------------------------------------------------------------------------------------

enum StageMask { FirstSync = 1, IncrementalSync = 2, BothSyncs = 3 };

struct FaultRow {
    const char* name;
    //! The syncs that send the request the fault is about.
    int stages;
    //! The switch whose counter proves the fault fired.
    SimSwitch counted;
    std::function<void(SimServer&)> arm;
    //! What the user does while the faulty sync runs, if anything.
    std::function<void(SimServer&, ContactsEngineImpl&)> during = nullptr;
};

SimSwitchOptions only(const char* requestClass, int times = -1, double chance = 1.0)
{
    SimSwitchOptions o;
    o.requestClass = requestClass;
    o.times = times;
    o.chance = chance;
    return o;
}

SimSwitchOptions anyClass(double chance)
{
    SimSwitchOptions o;
    o.chance = chance;
    return o;
}

constexpr uint kRefusal = 0x3010001;
const char* const kSnapshot = "GetGroupSnapshotNew2Request";

std::function<void(SimServer&)> refuse(const char* requestClass, int times = -1)
{
    return [=](SimServer& s) { s.setResponseCode(requestClass, kRefusal, times); };
}

std::function<void(SimServer&)> arm(SimSwitch which, SimSwitchOptions options = {})
{
    return [=](SimServer& s) { s.arm(which, options); };
}

const std::vector<FaultRow>& faultRows()
{
    static const std::vector<FaultRow> rows = {
        // Refused answers.
        { "cluster_info_refused", IncrementalSync, SimSwitch::Refused, refuse("GetBatchGroupInfoRequest") },
        { "info_configuration_refused", BothSyncs, SimSwitch::Refused, refuse("GetBatchGroupInfoCfgRequest") },
        { "user_configuration_refused", IncrementalSync, SimSwitch::Refused,
            refuse("GetBatchGroupUserCfgInfoRequest") },
        { "official_configuration_refused", BothSyncs, SimSwitch::Refused,
            refuse("GetBatchOfficalGroupUserCfgInfoRequest") },
        { "member_lists_refused", BothSyncs, SimSwitch::Refused, refuse("GetBatchGroupMemberByTimeTagRequest") },
        { "user_info_refused", BothSyncs, SimSwitch::Refused, refuse("GetBatchUserGeneralInfoRequest") },
        { "snapshot_refused", BothSyncs, SimSwitch::Refused, refuse(kSnapshot, 1) },
        { "failed_batch_entry", BothSyncs, SimSwitch::EntryFailed,
            [](SimServer& s) { s.setEntryFailure("", clustersToChange(s).at(1).id(), 0x3010002); } },
        { "second_user_batch_failed", FirstSync, SimSwitch::KthAnswerFailed,
            [](SimServer& s) {
                SimSwitchOptions o = only("GetBatchUserGeneralInfoRequest");
                o.k = 2;
                s.arm(SimSwitch::KthAnswerFailed, o);
            } },
        { "info_code_with_data", BothSyncs, SimSwitch::CodeWithData,
            arm(SimSwitch::CodeWithData, only("GetBatchGroupInfoCfgRequest")) },
        { "push_before_answer", BothSyncs, SimSwitch::PushBeforeAnswer, arm(SimSwitch::PushBeforeAnswer),
            [](SimServer& s, ContactsEngineImpl& engine) { addAndRemoveMembers(s, engine); } },
        // Snapshot fragments.
        { "fragment_missing", BothSyncs, SimSwitch::FragmentDropped,
            arm(SimSwitch::FragmentDropped, only(kSnapshot, 1)) },
        { "last_fragment_first", BothSyncs, SimSwitch::FragmentsLastFirst,
            arm(SimSwitch::FragmentsLastFirst, only(kSnapshot)) },
        { "last_fragment_first_late", BothSyncs, SimSwitch::FragmentsLastFirst,
            [](SimServer& s) {
                s.arm(SimSwitch::FragmentsLastFirst, only(kSnapshot));
                s.arm(SimSwitch::SnapshotsInterleaved, only(kSnapshot));
            } },
        { "fragments_shuffled_late", BothSyncs, SimSwitch::FragmentsShuffled,
            [](SimServer& s) {
                s.arm(SimSwitch::FragmentsShuffled, only(kSnapshot));
                s.arm(SimSwitch::SnapshotsInterleaved, only(kSnapshot));
            } },
        { "fragment_count_zero", BothSyncs, SimSwitch::FragmentCountZero,
            arm(SimSwitch::FragmentCountZero, only(kSnapshot)) },
        { "fragment_index_past_count", BothSyncs, SimSwitch::FragmentIndexPastCount,
            arm(SimSwitch::FragmentIndexPastCount, only(kSnapshot)) },
        { "fragment_repeated", BothSyncs, SimSwitch::FragmentRepeated,
            arm(SimSwitch::FragmentRepeated, only(kSnapshot)) },
        { "fragments_shuffled", BothSyncs, SimSwitch::FragmentsShuffled,
            arm(SimSwitch::FragmentsShuffled, only(kSnapshot)) },
        { "fragment_sizes_vary", BothSyncs, SimSwitch::FragmentSizesVary,
            arm(SimSwitch::FragmentSizesVary, only(kSnapshot)) },
        { "snapshots_interleaved", BothSyncs, SimSwitch::SnapshotsInterleaved, arm(SimSwitch::SnapshotsInterleaved) },
        { "older_snapshot_form", BothSyncs, SimSwitch::OlderSnapshotForm, arm(SimSwitch::OlderSnapshotForm) },
        // Whole answers.
        { "member_answer_lost", BothSyncs, SimSwitch::AnswerLost,
            arm(SimSwitch::AnswerLost, only("GetBatchGroupMemberByTimeTagRequest", 1)) },
        { "answers_twice", BothSyncs, SimSwitch::AnswerTwice, arm(SimSwitch::AnswerTwice) },
        { "jitter", BothSyncs, SimSwitch::Jitter, arm(SimSwitch::Jitter) },
        { "slow_configuration", BothSyncs, SimSwitch::SlowAnswer,
            [](SimServer& s) {
                s.setSlowAnswer("GetBatchGroupUserCfgInfoRequest", 300);
                s.setSlowAnswer("GetBatchGroupInfoCfgRequest", 300);
            } },
        // Entries of batched answers.
        { "entries_left_out", BothSyncs, SimSwitch::EntryLeftOut, arm(SimSwitch::EntryLeftOut, anyClass(0.2)) },
        { "entries_reordered", BothSyncs, SimSwitch::EntriesReordered, arm(SimSwitch::EntriesReordered) },
        { "entry_added", BothSyncs, SimSwitch::EntryAdded, arm(SimSwitch::EntryAdded) },
        { "duplicate_entries", BothSyncs, SimSwitch::DuplicateEntries,
            [](SimServer& s) { s.setDuplicateEntries(true); } },
        { "stale_records", BothSyncs, SimSwitch::StaleRecord, arm(SimSwitch::StaleRecord, anyClass(0.2)) },
        { "members_shuffled", BothSyncs, SimSwitch::MembersShuffled, arm(SimSwitch::MembersShuffled) },
        { "truncated_binaries", BothSyncs, SimSwitch::SpoiltBinary,
            [](SimServer& s) { s.setBinaryFault(SimBinaryFault::Truncated, 1); } },
        { "garbage_binaries", BothSyncs, SimSwitch::SpoiltBinary,
            [](SimServer& s) { s.setBinaryFault(SimBinaryFault::Garbage, 1); } },
        // Races.
        { "pushes_during_sync", BothSyncs, SimSwitch::PushesDuringSync,
            arm(SimSwitch::PushesDuringSync, anyClass(0.5)) },
        { "pushes_twice", BothSyncs, SimSwitch::PushTwice,
            [](SimServer& s) {
                s.arm(SimSwitch::PushesDuringSync, anyClass(0.5));
                s.arm(SimSwitch::PushTwice);
            } },
    };
    return rows;
}

enum class Stage { First, Incremental };

struct FaultCase {
    FaultRow row;
    Stage stage;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.row.name << (c.stage == Stage::First ? " (first sync)" : " (incremental sync)");
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    return std::string(info.param.row.name) + (info.param.stage == Stage::First ? "_first" : "_incremental");
}

std::vector<FaultCase> faultCases(const std::vector<const char*>& names)
{
    std::vector<FaultCase> cases;
    for (const char* name : names) {
        for (const FaultRow& row : faultRows()) {
            if (std::string(row.name) != name)
                continue;
            if (row.stages & FirstSync)
                cases.push_back({ row, Stage::First });
            if (row.stages & IncrementalSync)
                cases.push_back({ row, Stage::Incremental });
        }
    }
    return cases;
}

//! Arms the fault for a first or an incremental sync, runs that sync, then restarts and syncs once more from
//! a well-behaved server.
void runFaultCase(const FaultCase& c)
{
    SimSyncRun run(faultAccount());
    SimServer& server = run.server();
    server.setFragmentSize(kFragmentSize);
    run.start();
    if (c.stage == Stage::Incremental) {
        ASSERT_TRUE(run.sync());
        ASSERT_TRUE(run.settle());
        run.release();
        othersChangeThings(server);
        ASSERT_TRUE(server.waitIdle(10s));
        run.start();
    }

    const size_t firedBefore = server.fired(c.row.counted);
    run.engine()->setAnswerTimeoutForTest(kFaultyAnswerTimeoutMs);
    c.row.arm(server);
    const bool ended = run.sync(kFaultySyncDeadline, [&] {
        if (c.row.during)
            c.row.during(server, *run.engine());
    });
    // Requests the engine sends after the sync (user profiles after their time tags) meet the fault too.
    run.settle(kQuiet);
    server.clearFaults();
    EXPECT_GT(server.fired(c.row.counted), firedBefore) << "the fault never fired";
    EXPECT_TRUE(ended) << "the faulty sync never ended";
    ASSERT_TRUE(server.waitIdle(10s));

    run.restart();
    ASSERT_TRUE(run.sync()) << "the good sync after the restart never ended";
    // Users missing from the store are fetched after their time tags, through the task pool.
    ASSERT_TRUE(run.settle(kQuiet));
    EXPECT_EQ(server.refusedRequests(), 0u);
    TestSupport::expectStoreMatchesWorld(*run.engine()->dataStore(), server);
}

std::vector<FaultCase> tableCases()
{
    std::vector<const char*> names;
    for (const FaultRow& row : faultRows())
        names.push_back(row.name);
    return faultCases(names);
}

class SyncFault : public ::testing::TestWithParam<FaultCase> { };

TEST_P(SyncFault, FaultyStageEndsAndARestartWithAGoodSyncEqualsTheServer) { runFaultCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, SyncFault, ::testing::ValuesIn(tableCases()), caseName);

// --- Pushes before init() --------------------------------------------------------------------------------

// A host makes the engine before anyone signs in; the server's pushes about changes made while the client was
// closed arrive before init() has loaded the store. Nothing stored may be lost to them.
TEST(SyncRestart, PushesArrivingBeforeInitLoseNothing)
{
    SimSyncRun run(faultAccount(9));
    SimServer& server = run.server();
    server.setFragmentSize(kFragmentSize);
    run.start();
    ASSERT_TRUE(run.sync());
    ASSERT_TRUE(run.settle());
    run.release();

    ContactsEngineImpl* engine = run.create();
    othersChangeThings(server);
    ASSERT_TRUE(server.waitIdle(10s));
    // Every push has reached the engine thread before the load.
    TestSupport::runOn(engine, [] {});
    engine->init();
    ASSERT_TRUE(run.sync());
    ASSERT_TRUE(run.settle(kQuiet));
    TestSupport::expectStoreMatchesWorld(*run.engine()->dataStore(), server);

    // What the sync stored is what the next start reads.
    run.restart();
    TestSupport::expectStoreMatchesWorld(*run.engine()->dataStore(), server);
}

// --- Chaos ------------------------------------------------------------------------------------------------

// Switches the engine survived before its watermarks were held back after failures, and those it needs that
// for (spread-out fragments among them: a last fragment that came early closed the stage).
const std::vector<SimSwitch> kSurvivedSwitches = { SimSwitch::FragmentsShuffled, SimSwitch::FragmentsLastFirst,
    SimSwitch::FragmentRepeated, SimSwitch::FragmentSizesVary, SimSwitch::FragmentIndexPastCount,
    SimSwitch::OlderSnapshotForm, SimSwitch::AnswerTwice, SimSwitch::Jitter, SimSwitch::EntriesReordered,
    SimSwitch::EntryAdded, SimSwitch::MembersShuffled };
const std::vector<SimSwitch> kFailureSwitches = { SimSwitch::SnapshotsInterleaved, SimSwitch::FragmentCountZero,
    SimSwitch::KthAnswerFailed, SimSwitch::CodeWithData, SimSwitch::EntryLeftOut, SimSwitch::PushesDuringSync,
    SimSwitch::PushTwice, SimSwitch::FragmentDropped, SimSwitch::AnswerLost, SimSwitch::StaleRecord };

//! A random mix of three switches of the pool, each with a random chance and, where it takes one, a random
//! request class.
std::string armChaos(SimServer& server, SimRandom& rng, const std::vector<SimSwitch>& pool)
{
    static const std::vector<std::string> batchClasses = { "GetBatchGroupInfoRequest", "GetBatchGroupInfoCfgRequest",
        "GetBatchGroupUserCfgInfoRequest", "GetBatchGroupMemberByTimeTagRequest", "GetBatchUserGeneralInfoRequest",
        "GetBatchOfficalGroupUserCfgInfoRequest" };
    std::ostringstream mix;
    for (quint64 index : rng.sample(pool.size(), 3)) {
        const SimSwitch which = pool[size_t(index)];
        SimSwitchOptions o;
        o.chance = which == SimSwitch::EntryLeftOut || which == SimSwitch::StaleRecord ? 0.05 + 0.2 * rng.unit()
                                                                                       : 0.3 + 0.7 * rng.unit();
        if (which == SimSwitch::KthAnswerFailed || which == SimSwitch::CodeWithData) {
            o.requestClass = rng.pick(batchClasses);
            o.k = int(1 + rng.below(2));
            o.chance = 1.0;
        }
        server.arm(which, o);
        mix << (mix.tellp() ? " " : "") << SimServer::switchName(which) << '(' << o.requestClass
            << (o.requestClass.empty() ? "" : " ") << int(o.chance * 100) << "%)";
    }
    return mix.str();
}

struct ChaosCase {
    quint64 seed;
    bool withFailures;
};

void PrintTo(const ChaosCase& c, std::ostream* out) { *out << "seed " << c.seed; }

void runChaos(const ChaosCase& c)
{
    const quint64 seed = c.seed;
    std::vector<SimSwitch> pool = kSurvivedSwitches;
    if (c.withFailures)
        pool.insert(pool.end(), kFailureSwitches.begin(), kFailureSwitches.end());
    SimSyncRun run(faultAccount(seed));
    SimServer& server = run.server();
    server.setSeed(seed);
    server.setFragmentSize(kFragmentSize);
    SimRandom rng(seed);
    std::string mixes;

    for (Stage stage : { Stage::First, Stage::Incremental }) {
        if (stage == Stage::Incremental) {
            run.release();
            othersChangeThings(server);
            ASSERT_TRUE(server.waitIdle(10s));
        }
        run.start()->setAnswerTimeoutForTest(kFaultyAnswerTimeoutMs);
        const std::string mix = armChaos(server, rng, pool);
        mixes += (stage == Stage::First ? "first sync: " : "; incremental sync: ") + mix;
        SCOPED_TRACE(mixes);
        EXPECT_TRUE(run.sync(kFaultySyncDeadline)) << "the faulty sync never ended";
        server.clearFaults();
        ASSERT_TRUE(server.waitIdle(10s));
        run.restart();
        ASSERT_TRUE(run.sync()) << "the good sync after the restart never ended";
        ASSERT_TRUE(run.settle(kQuiet));
        TestSupport::expectStoreMatchesWorld(*run.engine()->dataStore(), server);
    }
    EXPECT_EQ(server.refusedRequests(), 0u);
    if (::testing::Test::HasFailure())
        std::cout << "chaos seed " << seed << " failed (" << mixes << ")\n";
}

std::vector<ChaosCase> chaosSeeds(bool withFailures)
{
    std::vector<ChaosCase> cases;
    for (quint64 seed = 1; seed <= 8; ++seed)
        cases.push_back({ seed, withFailures });
    return cases;
}

std::string chaosName(const ::testing::TestParamInfo<ChaosCase>& info)
{
    return "seed" + std::to_string(info.param.seed);
}

class SyncChaos : public ::testing::TestWithParam<ChaosCase> { };

TEST_P(SyncChaos, RandomMixesOfFaultsEndEqualToTheServer) { runChaos(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Survived, SyncChaos, ::testing::ValuesIn(chaosSeeds(false)), chaosName);
INSTANTIATE_TEST_SUITE_P(All, SyncChaos, ::testing::ValuesIn(chaosSeeds(true)), chaosName);

} // namespace

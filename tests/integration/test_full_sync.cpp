// End to end: the engine syncs a generated account from the simulated server, stores it, finds it again
// after a restart, syncs only what changed, and keeps up with actions and with what others do.
#include "support/EngineSignalLog.h"
#include "support/SimSync.h"
#include "support/TestSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngine.h>
#include <ContactsEngineImpl.h>

#include <sim/SimServer.h>

#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <gtest/gtest.h>

#include <functional>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

SimAccountSpec smallAccount()
{
    SimAccountSpec shape;
    shape.seed = 7;
    shape.clusters = 240;
    shape.users = 2500;
    shape.membersPerCluster = 15;
    return shape;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

class FullSync : public ::testing::Test {
protected:
    FullSync()
        : m_run(smallAccount())
        , m_server(&m_run.server())
    {
    }

    ContactsEngineImpl* startEngine()
    {
        ContactsEngineImpl* engine = m_run.start();
        m_log = &m_run.signalLog();
        return engine;
    }

    //! request() and wait for the end of both sync stages and for every answer to be handled.
    bool syncOnce(ContactsEngineImpl*) { return m_run.sync(120s) && m_run.settle(); }

    TestSupport::SimSyncRun m_run;
    SimServer* m_server;
    EngineSignalLog* m_log = nullptr;
};

TEST_F(FullSync, FirstSyncStoresTheWorldAndARestartFindsIt)
{
    ContactsEngineImpl* engine = startEngine();
    const int syncEnds = CommonEngine::instance().syncEndCount();
    ASSERT_TRUE(syncOnce(engine));
    EXPECT_EQ(m_log->count("syncComplete"), 1u);
    EXPECT_TRUE(engine->isSyncAllComplete(ClusterID()));
    EXPECT_EQ(CommonEngine::instance().syncEndCount(), syncEnds + 1);
    ASSERT_TRUE(m_server->waitIdle(10s));
    TestSupport::expectStoreMatchesWorld(*engine->dataStore(), *m_server);
    const quint64 snapshotTimeTag = engine->getSnapshotTimeTag();
    EXPECT_GT(snapshotTimeTag, 0u);
    m_run.release();

    // A new engine reads the same from the contacts database alone.
    ServerTransport::install(nullptr);
    engine = startEngine();
    TestSupport::expectStoreMatchesWorld(*engine->dataStore(), *m_server);
    EXPECT_EQ(engine->getSnapshotTimeTag(), snapshotTimeTag);
}

TEST_F(FullSync, SecondSyncFetchesOnlyWhatChanged)
{
    ContactsEngineImpl* engine = startEngine();
    ASSERT_TRUE(syncOnce(engine));
    m_run.release();

    // Others change two clusters while the client is closed.
    const auto clusters = m_server->memberClusters();
    std::vector<ClusterID> groups;
    for (const ClusterID& id : clusters) {
        if (id.type() == 2 && groups.size() < 2)
            groups.push_back(id);
    }
    ASSERT_EQ(groups.size(), 2u);
    const quint64 other = m_server->cluster(groups[0])->validMembers().back().uid;
    ASSERT_TRUE(m_server->renameCluster(groups[0], "renamed while away", other));
    ASSERT_TRUE(m_server->postMessage(groups[1], other, QStringLiteral("news")));
    // The rename's push must not reach the next engine before its init() has loaded the store.
    ASSERT_TRUE(m_server->waitIdle(10s));

    const size_t infoRequestsBefore = m_server->handledCount("GetBatchGroupInfoRequest");
    engine = startEngine();
    ASSERT_TRUE(syncOnce(engine));
    ASSERT_TRUE(m_server->waitIdle(10s));
    EXPECT_EQ(engine->dataStore()->getCluster(groups[0])->name(), QStringLiteral("renamed while away"));
    // Only the changed cluster's information was asked for, not the whole account again.
    const size_t infoRequests = m_server->handledCount("GetBatchGroupInfoRequest") - infoRequestsBefore;
    EXPECT_LE(infoRequests, 2u);
    TestSupport::expectStoreMatchesWorld(*engine->dataStore(), *m_server);
}

TEST_F(FullSync, ActionsAndPushesOfOthersReachTheStore)
{
    ContactsEngineImpl* engine = startEngine();
    ASSERT_TRUE(syncOnce(engine));
    ASSERT_TRUE(m_server->waitIdle(10s));
    const quint64 me = m_server->signedInUid();

    ClusterID group;
    for (const ClusterID& id : m_server->memberClusters()) {
        if (id.type() == 2) {
            group = id;
            break;
        }
    }
    ASSERT_NE(group.id(), 0u);
    auto settle = [&] {
        ASSERT_TRUE(m_server->waitIdle(10s));
        TestSupport::runOn(engine, [] {});
        ASSERT_TRUE(m_server->waitIdle(10s));
        TestSupport::runOn(engine, [] {});
    };

    // The user renames the cluster: the server's world changes and the answer updates the store.
    m_log->clear();
    engine->setClusterName(group, QStringLiteral("Our group ✓"));
    settle();
    EXPECT_EQ(q(m_server->cluster(group)->info.name), QStringLiteral("Our group ✓"));
    EXPECT_EQ(engine->dataStore()->getCluster(group)->name(), QStringLiteral("Our group ✓"));
    EXPECT_GE(m_log->count("updateClusterInfo"), 1u);

    // Someone else renames it.
    const quint64 other = m_server->cluster(group)->validMembers().back().uid;
    ASSERT_NE(other, me);
    m_log->clear();
    ASSERT_TRUE(m_server->renameCluster(group, "their name", other));
    settle();
    EXPECT_EQ(engine->dataStore()->getCluster(group)->name(), QStringLiteral("their name"));
    EXPECT_GE(m_log->count("updateClusterInfo"), 1u);

    // A member joins, is muted, and leaves.
    quint64 newcomer = 0;
    for (const SimUser& user : m_server->users()) {
        if (user.uid != me && !m_server->cluster(group)->isMember(user.uid)) {
            newcomer = user.uid;
            break;
        }
    }
    ASSERT_NE(newcomer, 0u);
    m_log->clear();
    ASSERT_TRUE(m_server->addMember(group, newcomer, 0, other));
    settle();
    EXPECT_TRUE(engine->dataStore()->getCluster(group)->isValid(newcomer));
    EXPECT_GE(m_log->count("addClusterMember"), 1u);

    m_log->clear();
    ASSERT_TRUE(m_server->muteMember(group, newcomer, 600));
    settle();
    EXPECT_TRUE(engine->dataStore()->getCluster(group)->getMember(newcomer)->isMute());

    m_log->clear();
    ASSERT_TRUE(m_server->removeMember(group, newcomer, other));
    settle();
    EXPECT_FALSE(engine->dataStore()->getCluster(group)->isValid(newcomer));
    EXPECT_GE(m_log->count("deleteClusterMember"), 1u);
}

// A server that misbehaves: each fault is survived, nothing stored is lost, and a later good sync repairs
// what the faulty one could not bring.
struct FaultCase {
    const char* name;
    std::function<void(SimServer&)> arm;
};

class MisbehavingServer : public FullSync, public ::testing::WithParamInterface<FaultCase> { };

TEST_P(MisbehavingServer, SyncSurvivesAndALaterGoodSyncRepairs)
{
    ContactsEngineImpl* engine = startEngine();
    // A first good sync, so there is something stored that a bad one must not lose.
    ASSERT_TRUE(syncOnce(engine));
    ASSERT_TRUE(m_server->waitIdle(10s));
    std::vector<ClusterInfoPtr> before;
    engine->getAllClusterInfo(before);

    // Others change things, then the server starts misbehaving for the next sync.
    const auto clusters = m_server->memberClusters();
    for (size_t i = 0; i < clusters.size() && i < 40; i += 4) {
        if (clusters[i].type() != ClusterTypeAssistant)
            m_server->postMessage(clusters[i], m_server->cluster(clusters[i])->validMembers().back().uid,
                QStringLiteral("message %1").arg(i));
    }
    GetParam().arm(*m_server);
    engine->request();
    // The faulty sync may or may not complete; it must not crash or lose what is stored.
    TestSupport::waitUntil([&] { return engine->isSyncAllComplete(ClusterID()); }, 20s);
    ASSERT_TRUE(m_server->waitIdle(30s));
    TestSupport::runOn(engine, [] {});
    for (const ClusterInfoPtr& cluster : before) {
        const ClusterInfoPtr now = engine->dataStore()->getCluster(cluster->id());
        ASSERT_NE(now, nullptr) << cluster->id().toString();
        EXPECT_FALSE(now->name().isEmpty() && !cluster->name().isEmpty()) << cluster->id().toString();
    }

    m_server->clearFaults();
    ASSERT_TRUE(syncOnce(engine));
    TestSupport::expectStoreMatchesWorld(*engine->dataStore(), *m_server);
}

INSTANTIATE_TEST_SUITE_P(Faults, MisbehavingServer,
    ::testing::Values(FaultCase { "cluster_info_refused",
                          [](SimServer& s) { s.setResponseCode("GetBatchGroupInfoRequest", 0x3010001); } },
        FaultCase { "member_lists_refused",
            [](SimServer& s) { s.setResponseCode("GetBatchGroupMemberByTimeTagRequest", 0x3010001); } },
        FaultCase {
            "user_info_refused", [](SimServer& s) { s.setResponseCode("GetBatchUserGeneralInfoRequest", 0x3010001); } },
        FaultCase {
            "snapshot_refused", [](SimServer& s) { s.setResponseCode("GetGroupSnapshotNew2Request", 0x3010001, 1); } },
        FaultCase { "failed_batch_entry",
            [](SimServer& s) {
                const auto clusters = s.memberClusters();
                s.setEntryFailure("", clusters.at(clusters.size() / 2).id(), 0x3010002);
            } },
        FaultCase { "duplicate_entries", [](SimServer& s) { s.setDuplicateEntries(true); } },
        FaultCase { "truncated_binaries", [](SimServer& s) { s.setBinaryFault(SimBinaryFault::Truncated, 1); } },
        FaultCase { "garbage_binaries", [](SimServer& s) { s.setBinaryFault(SimBinaryFault::Garbage, 1); } },
        FaultCase {
            "slow_configuration", [](SimServer& s) { s.setSlowAnswer("GetBatchGroupUserCfgInfoRequest", 300); } }),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace

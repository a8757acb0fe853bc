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

} // namespace

// End to end: the engine syncs a generated account from the simulated server, stores it, finds it again
// after a restart, syncs only what changed, and keeps up with actions and with what others do.
#include "support/EngineSignalLog.h"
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

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Every field the server holds for what the user belongs to equals what the engine holds, and the reverse
// holds for membership: no valid member the server does not know.
void expectStoreMatchesWorld(ContactsDataStore& store, const SimServer& server)
{
    const quint64 me = server.signedInUid();
    size_t checkedClusters = 0;
    size_t checkedMembers = 0;
    for (const ClusterID& id : server.memberClusters()) {
        const auto world = server.cluster(id);
        ASSERT_TRUE(world);
        const ClusterInfoPtr cluster = store.getCluster(id);
        ASSERT_NE(cluster, nullptr) << id.toString();
        // The assistant is the engine's own local cluster, named and pictured from the web service.
        if (id.type() == ClusterTypeAssistant)
            continue;
        SCOPED_TRACE(id.toString().toStdString());
        const auto& info = world->info;
        EXPECT_EQ(cluster->name(), q(info.name));
        EXPECT_EQ(uint(cluster->status()), uint(info.status));
        EXPECT_EQ(uint(cluster->authType()), uint(info.authType));
        EXPECT_EQ(cluster->ownerUID(), info.ownerUID);
        EXPECT_EQ(cluster->schoolId(), info.schoolId);
        EXPECT_EQ(cluster->brief(), q(info.brief));
        EXPECT_EQ(cluster->notice(), q(info.notice));
        EXPECT_EQ(cluster->avatarURL(), q(info.avatarURL));
        EXPECT_EQ(cluster->clusterAttribute(), info.clusterAttribute);
        EXPECT_EQ(cluster->globalMemberSettings(), info.globalMemberSettings);
        EXPECT_EQ(uint(cluster->memberCardPermission()), uint(info.memberCardPermission));
        EXPECT_EQ(cluster->timeTag(), info.timeTag);
        EXPECT_TRUE(cluster->isValid(me));

        if (world->hasConfig) {
            const ClusterUserConfigPtr config = cluster->userConfig();
            ASSERT_NE(config, nullptr);
            EXPECT_EQ(config->alias(), q(world->config.alias));
            EXPECT_EQ(uint(config->msgSetting()), uint(world->config.msgSetting));
            EXPECT_EQ(config->msgFlags(), world->config.msgFlags);
            EXPECT_EQ(config->externInfo(), q(world->config.externInfo));
            EXPECT_EQ(config->readCursorMsgID(), world->config.readCursorMsgID);
            EXPECT_EQ(config->timeTag(), world->config.timeTag);
        }

        const auto validMembers = world->validMembers();
        EXPECT_EQ(cluster->vaildMmembers().size(), validMembers.size());
        for (const auto& m : validMembers) {
            const ClusterMemberInfoPtr member = cluster->getMember(m.uid);
            ASSERT_NE(member, nullptr) << "member " << m.uid;
            EXPECT_EQ(uint(member->memberStatus()), uint(m.memberStatus));
            EXPECT_EQ(uint(member->identity()), uint(m.identity));
            EXPECT_EQ(uint(member->lessonIdentity()), uint(m.lessonIdentity));
            EXPECT_EQ(member->nickname(), q(m.nickname));
            EXPECT_EQ(uint(member->gender()), uint(m.gender));
            EXPECT_EQ(member->telephone(), q(m.telephone));
            EXPECT_EQ(member->email(), q(m.email));
            EXPECT_EQ(member->comment(), q(m.comment));
            EXPECT_EQ(member->memberSettings(), m.memberSettings);
            EXPECT_EQ(member->allowSpeakTime(), m.allowSpeakTime);
            EXPECT_EQ(member->timeTag(), m.timeTag);
            ++checkedMembers;
        }
        ++checkedClusters;
    }
    EXPECT_GT(checkedClusters, 100u);
    EXPECT_GT(checkedMembers, 1000u);

    // Every user the engine learned of carries the server's profile.
    size_t checkedUsers = 0;
    for (const SimUser& world : server.users()) {
        const UserInfoPtr user = store.getUser(world.uid);
        if (!user)
            continue;
        SCOPED_TRACE(world.uid);
        EXPECT_EQ(user->nickname(), q(world.profile.nickname));
        EXPECT_EQ(user->telephone(), q(world.profile.telephone));
        EXPECT_EQ(user->email(), q(world.profile.email));
        EXPECT_EQ(user->avatarJson(), q(world.profile.avatarURL));
        EXPECT_EQ(uint(user->gender()), uint(world.profile.gender));
        EXPECT_EQ(user->birthday(), q(world.profile.birthday));
        EXPECT_EQ(user->location(), q(world.profile.location));
        EXPECT_EQ(user->signature(), q(world.profile.signature));
        EXPECT_EQ(user->timeTag(), world.profile.timeTag);
        ++checkedUsers;
    }
    EXPECT_GT(checkedUsers, 1000u);
}

class FullSync : public ::testing::Test {
protected:
    FullSync()
        : m_dataDir(smallAccount().signedInUid)
    {
        AvatarManager::instance().setDownloadsEnabled(false);
        m_server = SimServer::install(smallAccount());
    }
    ~FullSync() override
    {
        ContactsEngine::release();
        ServerTransport::install(nullptr);
    }

    ContactsEngineImpl* startEngine()
    {
        auto* engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
        m_log = std::make_unique<EngineSignalLog>(engine);
        engine->init();
        return engine;
    }

    //! request() and wait for the end of both sync stages.
    bool syncOnce(ContactsEngineImpl* engine)
    {
        const size_t before = m_log->count("syncAllComplete");
        engine->request();
        return TestSupport::waitUntil([&] { return m_log->count("syncAllComplete") > before; }, 120s);
    }

    TestSupport::ScopedDataDir m_dataDir;
    std::shared_ptr<SimServer> m_server;
    std::unique_ptr<EngineSignalLog> m_log;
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
    expectStoreMatchesWorld(*engine->dataStore(), *m_server);
    const quint64 snapshotTimeTag = engine->getSnapshotTimeTag();
    EXPECT_GT(snapshotTimeTag, 0u);
    ContactsEngine::release();

    // A new engine reads the same from the contacts database alone.
    ServerTransport::install(nullptr);
    engine = startEngine();
    expectStoreMatchesWorld(*engine->dataStore(), *m_server);
    EXPECT_EQ(engine->getSnapshotTimeTag(), snapshotTimeTag);
}

TEST_F(FullSync, SecondSyncFetchesOnlyWhatChanged)
{
    ContactsEngineImpl* engine = startEngine();
    ASSERT_TRUE(syncOnce(engine));
    ASSERT_TRUE(m_server->waitIdle(10s));
    ContactsEngine::release();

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
    expectStoreMatchesWorld(*engine->dataStore(), *m_server);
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

class MisbehavingServer : public FullSync, public ::testing::WithParamInterface<FaultCase> {
};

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
    ASSERT_TRUE(m_server->waitIdle(10s));
    expectStoreMatchesWorld(*engine->dataStore(), *m_server);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MisbehavingServer,
    ::testing::Values(
        FaultCase { "cluster_info_refused",
                    [](SimServer& s) { s.setResponseCode("GetBatchGroupInfoRequest", 0x3010001); } },
        FaultCase { "member_lists_refused",
                    [](SimServer& s) { s.setResponseCode("GetBatchGroupMemberByTimeTagRequest", 0x3010001); } },
        FaultCase { "user_info_refused",
                    [](SimServer& s) { s.setResponseCode("GetBatchUserGeneralInfoRequest", 0x3010001); } },
        FaultCase { "snapshot_refused",
                    [](SimServer& s) { s.setResponseCode("GetGroupSnapshotNew2Request", 0x3010001, 1); } },
        FaultCase { "failed_batch_entry",
                    [](SimServer& s) {
                        const auto clusters = s.memberClusters();
                        s.setEntryFailure("", clusters.at(clusters.size() / 2).id(), 0x3010002);
                    } },
        FaultCase { "duplicate_entries", [](SimServer& s) { s.setDuplicateEntries(true); } },
        FaultCase { "truncated_binaries", [](SimServer& s) { s.setBinaryFault(SimBinaryFault::Truncated, 1); } },
        FaultCase { "garbage_binaries", [](SimServer& s) { s.setBinaryFault(SimBinaryFault::Garbage, 1); } },
        FaultCase { "slow_configuration",
                    [](SimServer& s) { s.setSlowAnswer("GetBatchGroupUserCfgInfoRequest", 300); } }),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace

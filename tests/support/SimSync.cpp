/*
 * Drives a real engine against the simulated server and then compares what it stored with the
 * server's world. SimSyncRun installs the server as transport, creates the engine with a signal
 * log attached, and takes them down in the reverse order. A test calls start(), then sync(), which
 * watches the log for completion, then settle() for answers that no stage waits for, and last
 * expectStoreMatchesWorld(). Comparing before settling can report differences that are merely
 * still on their way.
 */
#include "SimSync.h"

#include <ContactsEngine.h>

#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCoreEngine/AvatarManager.h>

#include <gtest/gtest.h>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace TestSupport {

namespace {

    QString q(const std::string& text) { return QString::fromStdString(text); }

    // ASSERT_ leaves only this function, so a missing configuration or member ends the comparison
    // of this cluster while the caller goes on with the next one.
    void expectClusterMatches(const ClusterInfoPtr& cluster, const SimCluster& world, quint64 me)
    {
        const auto& info = world.info;
        EXPECT_EQ(cluster->name(), q(info.name));
        // Both sides are cast to uint so that the different types compare as numbers, and small
        // ones print as numbers instead of characters.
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

        if (world.hasConfig) {
            const ClusterUserConfigPtr config = cluster->userConfig();
            ASSERT_NE(config, nullptr) << "no configuration";
            EXPECT_EQ(config->alias(), q(world.config.alias));
            EXPECT_EQ(uint(config->msgSetting()), uint(world.config.msgSetting));
            EXPECT_EQ(config->msgFlags(), world.config.msgFlags);
            EXPECT_EQ(config->externInfo(), q(world.config.externInfo));
            EXPECT_EQ(config->readCursorMsgID(), world.config.readCursorMsgID);
            EXPECT_EQ(config->timeTag(), world.config.timeTag);
        }

        const auto validMembers = world.validMembers();
        // The loop below walks the server's members only, so this count is what catches a surplus
        // one: with 3 valid members on the server and 4 in the store, each lookup would pass and
        // only this line fails.
        EXPECT_EQ(cluster->vaildMmembers().size(), validMembers.size()) << "valid members";
        for (const auto& m : world.members) {
            const ClusterMemberInfoPtr member = cluster->getMember(m.uid);
            if (m.memberStatus == ClusterMemberInfo::MemberStatusLeft) {
                // A member who left may be kept as a record of leaving, never as a member.
                if (member) {
                    EXPECT_EQ(uint(member->memberStatus()), uint(m.memberStatus)) << "member " << m.uid;
                }
                continue;
            }
            ASSERT_NE(member, nullptr) << "member " << m.uid;
            SCOPED_TRACE("member " + std::to_string(m.uid));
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
        }
        // The member time tag may lag (the next sync asks for a little more), never run ahead of the list.
        EXPECT_LE(cluster->memberInfoTimeTag(), world.memberTimeTag()) << "member time tag";
    }

} // namespace

void expectStoreMatchesWorld(ContactsDataStore& store, const SimServer& server)
{
    const quint64 me = server.signedInUid();
    server.readWorld([&](const SimWorld& world) {
        for (const ClusterID& id : world.memberClusters()) {
            // The assistant is the engine's own local cluster, named and pictured from the web service.
            if (id.type() == ClusterTypeAssistant)
                continue;
            SCOPED_TRACE("cluster " + id.toString().toStdString());
            const ClusterInfoPtr cluster = store.getCluster(id);
            // EXPECT_ with an if rather than ASSERT_, which would return from the whole lambda and
            // leave the remaining clusters and the users unchecked.
            EXPECT_NE(cluster, nullptr) << "not stored";
            if (cluster)
                expectClusterMatches(cluster, *world.cluster(id), me);
        }

        // Every user the engine learned of carries the server's profile.
        for (const auto& entry : world.users()) {
            // A user the store does not hold is no failure here, as the server may know people the
            // engine has not met; the last loop demands those who are valid members.
            const UserInfoPtr user = store.getUser(entry.first);
            if (!user)
                continue;
            const auto& p = entry.second.profile;
            SCOPED_TRACE("user " + std::to_string(entry.first));
            EXPECT_EQ(user->nickname(), q(p.nickname));
            EXPECT_EQ(user->telephone(), q(p.telephone));
            EXPECT_EQ(user->email(), q(p.email));
            EXPECT_EQ(user->avatarJson(), q(p.avatarURL));
            EXPECT_EQ(uint(user->gender()), uint(p.gender));
            EXPECT_EQ(user->birthday(), q(p.birthday));
            EXPECT_EQ(user->location(), q(p.location));
            EXPECT_EQ(user->signature(), q(p.signature));
            EXPECT_EQ(user->timeTag(), p.timeTag);
        }
        // Every valid member of the user's clusters is a known user.
        for (const ClusterID& id : world.memberClusters()) {
            for (const auto& m : world.cluster(id)->validMembers())
                EXPECT_NE(store.getUser(m.uid), nullptr)
                    << "user " << m.uid << " of cluster " << id.toString().toStdString();
        }
    });
}

// Downloads are switched off and the server is in place before any engine exists, so the engine's
// first request already reaches the simulation.
SimSyncRun::SimSyncRun(const SimAccountSpec& shape)
    : m_dataDir(shape.signedInUid)
{
    AvatarManager::instance().setDownloadsEnabled(false);
    m_server = SimServer::install(shape);
}

// The engine goes first, while its transport is still installed. The data folder, declared as the
// first member, is destroyed after the other members.
SimSyncRun::~SimSyncRun()
{
    release();
    ServerTransport::install(nullptr);
}

ContactsEngineImpl* SimSyncRun::create()
{
    // Later calls return the same engine and keep its log, so no signal is recorded twice.
    if (!m_engine) {
        m_engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
        // Attached before start() calls init(), so signals from the initialisation are in the log
        // too.
        m_log = std::make_unique<EngineSignalLog>(m_engine);
    }
    return m_engine;
}

ContactsEngineImpl* SimSyncRun::start()
{
    create()->init();
    return m_engine;
}

void SimSyncRun::release()
{
    if (!m_engine)
        return;
    // The engine is released before the log, so signals emitted on the way out still find it. The
    // entries go with the log: read them before calling this, and use signalLog() again only after
    // create().
    ContactsEngine::release();
    m_engine = nullptr;
    m_log.reset();
}

ContactsEngineImpl* SimSyncRun::restart()
{
    release();
    return start();
}

bool SimSyncRun::sync(std::chrono::milliseconds deadline) { return sync(deadline, nullptr); }

// Needs a created engine, as both m_log and m_engine are used unchecked.
bool SimSyncRun::sync(std::chrono::milliseconds deadline, const std::function<void()>& during)
{
    // Counted before request() so that a quick completion is not missed and an old one is not
    // mistaken for it: with 1 in the log, the wait ends at 2.
    const size_t before = m_log->count("syncAllComplete");
    m_engine->request();
    if (during)
        during();
    return TestSupport::waitUntil([&] { return m_log->count("syncAllComplete") > before; }, deadline);
}

bool SimSyncRun::settle()
{
    // request() set the time tag of every stored unnamed cluster to 0 and asked for its information again,
    // through the task pool; no stage waits for that answer.
    std::vector<std::pair<ClusterID, quint64>> unnamed;
    m_server->readWorld([&](const SimWorld& world) {
        for (const ClusterID& id : world.memberClusters()) {
            const SimCluster& c = *world.cluster(id);
            // Only the clusters whose server-side name is empty are waited for; friend and
            // assistant clusters are left out even when unnamed.
            if (c.info.name.empty() && id.type() != ClusterTypeFriend && id.type() != ClusterTypeAssistant)
                unnamed.emplace_back(id, c.info.timeTag);
        }
    });
    // Waited for with a deadline only: a cluster left at 0 is the comparison's to report.
    TestSupport::waitUntil([&] {
        for (const auto& entry : unnamed) {
            const ClusterInfoPtr c = m_engine->dataStore()->getCluster(entry.first);
            // A tag of 0 means the answer has not been stored yet. A cluster missing from the
            // store does not hold up the wait.
            if (c && c->timeTag() == 0)
                return false;
        }
        return true;
    });
    // Handling an answer can send new requests, so one pass is not enough: each round lets the
    // server go idle, then passes an empty call through the engine so that what was queued before
    // it is handled. Three rounds follow such a chain a few steps.
    for (int round = 0; round < 3; ++round) {
        if (!m_server->waitIdle(10s))
            return false;
        TestSupport::runOn(m_engine, [] {});
    }
    return true;
}

bool SimSyncRun::settle(std::chrono::milliseconds quiet)
{
    // Say settle() returns with 40 requests handled. If the count changes within quiet, another
    // round starts; if it still reads 40 when quiet has passed, the run is settled. An engine that
    // keeps sending gives false after 20 rounds instead of looping forever.
    for (int round = 0; round < 20; ++round) {
        if (!settle())
            return false;
        const size_t handled = m_server->handledCount();
        if (!TestSupport::waitUntil([&] { return m_server->handledCount() != handled; }, quiet))
            return true;
    }
    return false;
}

} // namespace TestSupport

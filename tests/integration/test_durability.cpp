// What is stored survives failed writes and a killed process: after a commit that fails, a save that cannot be
// written, or SIGKILL at a chosen moment of a sync, one clean sync against the simulated server leaves the store
// (and the file, read back alone) equal to the server's account, and the file passes SQLite's integrity check.
//
// The process that is killed is this test binary itself, started again in host mode (the DurabilityHost test,
// which skips unless DURABILITY_HOST_DIR is set): it syncs into the given folder and kills itself with SIGKILL at
// the moment DURABILITY_HOST_MOMENT names.
#include "support/SimSync.h"
#include "support/TestSupport.h"

#include <ContactsEngine.h>

#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

SimAccountSpec account()
{
    SimAccountSpec shape;
    shape.seed = 11;
    shape.clusters = 120;
    shape.users = 1200;
    shape.membersPerCluster = 12;
    return shape;
}

// What others change while the client is closed, before the incremental sync.
void changeWhileAway(SimServer& server)
{
    std::vector<ClusterID> groups;
    for (const ClusterID& id : server.memberClusters()) {
        if (id.type() == ClusterTypeGroup || id.type() == ClusterTypeClass)
            groups.push_back(id);
    }
    ASSERT_GE(groups.size(), 6u);
    const quint64 me = server.signedInUid();
    for (size_t i = 0; i < 6; ++i) {
        const ClusterID& id = groups[i * groups.size() / 6];
        const quint64 other = server.cluster(id)->validMembers().back().uid;
        ASSERT_TRUE(server.renameCluster(id, "renamed while away " + std::to_string(i), other));
        ASSERT_TRUE(server.postMessage(id, other, QStringLiteral("news %1").arg(i)));
        for (const SimUser& user : server.users()) {
            if (user.uid != me && !server.cluster(id)->isMember(user.uid)) {
                ASSERT_TRUE(server.addMember(id, user.uid, 0, other));
                break;
            }
        }
    }
    ASSERT_TRUE(server.waitIdle(10s));
}

std::string integrityOf(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA key='" + ZuvUtils::databasePassphrase().toStdString() + "';");
    db.exec("PRAGMA cipher_compatibility = 3;");
    return db.execAndGet("PRAGMA integrity_check").getString();
}

// After whatever happened to the folder: one clean sync ends equal to the server, and so does the file read
// back by a fresh engine; the file is sound.
void expectOneCleanSyncRepairs(TestSupport::SimSyncRun& run)
{
    run.start();
    ASSERT_TRUE(run.sync(60s)) << "the clean sync did not end";
    // Profiles of users the killed run never stored are asked for after their time tags, outside the sync's
    // stages: wait until the server has been quiet for a while.
    ASSERT_TRUE(run.settle(1s));
    {
        SCOPED_TRACE("after the clean sync");
        TestSupport::expectStoreMatchesWorld(*run.engine()->dataStore(), run.server());
    }
    run.release();
    const QString path = DataBaseEngine::instance()->databasePath(run.server().signedInUid());
    EXPECT_EQ(integrityOf(path), "ok");
    ServerTransport::install(nullptr); // the file alone
    run.start();
    {
        SCOPED_TRACE("read back from the file");
        TestSupport::expectStoreMatchesWorld(*run.engine()->dataStore(), run.server());
    }
    run.release();
}

// ---- failed writes ----

struct WriteFaultCase {
    const char* name;
    bool incremental; // the fault hits the second sync, after a good first one
    bool nothingLost; // every save was written in the end: the snapshot time tag was stored
    std::function<void(DataBaseEngine::TestSeam&, const SimServer&)> arm;
};

class FailedWrites : public ::testing::TestWithParam<WriteFaultCase> {
protected:
    ~FailedWrites() override { DataBaseEngine::instance()->setTestSeam({}); }
};

TEST_P(FailedWrites, ARestartAndAGoodSyncEndEqualToTheServer)
{
    const WriteFaultCase& c = GetParam();
    TestSupport::SimSyncRun run(account());
    run.start();
    if (c.incremental) {
        ASSERT_TRUE(run.sync());
        ASSERT_TRUE(run.settle());
        run.release();
        ASSERT_NO_FATAL_FAILURE(changeWhileAway(run.server()));
        run.start();
    }
    DataBaseEngine::TestSeam seam;
    c.arm(seam, run.server());
    DataBaseEngine::instance()->setTestSeam(seam);
    ASSERT_TRUE(run.sync()) << "the faulty sync did not end";
    ASSERT_TRUE(run.settle());
    run.release();
    DataBaseEngine::instance()->setTestSeam({});
    DataBaseEngine::instance()->close();
    quint64 stored = 0;
    DataBaseEngine::instance()->getSnapshotTimeTag(stored);
    if (c.nothingLost)
        EXPECT_NE(stored, 0u) << "the saves of the failed commit were not written again";
    else
        EXPECT_EQ(stored, 0u) << "a snapshot time tag covers a lost save";

    ASSERT_NO_FATAL_FAILURE(expectOneCleanSyncRepairs(run));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedWrites,
    ::testing::Values(
        // Commits of the first sync's batches fail, each in the middle of a run of saves.
        WriteFaultCase { "commit_fails_in_first_sync", false, true,
            [](DataBaseEngine::TestSeam& seam, const SimServer&) { seam.failCommit = 2; } },
        WriteFaultCase { "commit_fails_in_incremental_sync", true, true,
            [](DataBaseEngine::TestSeam& seam, const SimServer&) { seam.failCommit = 2; } },
        // Some clusters cannot be written at all, also alone: their saves are lost.
        WriteFaultCase { "clusters_lost_in_first_sync", false, false,
            [](DataBaseEngine::TestSeam& seam, const SimServer&) {
                seam.failCluster = [](const ClusterID& id) { return id.id() % 7 == 3; };
            } },
        WriteFaultCase { "clusters_lost_in_incremental_sync", true, false,
            [](DataBaseEngine::TestSeam& seam, const SimServer&) {
                seam.failCluster = [](const ClusterID& id) { return id.type() != ClusterTypeFriend; };
            } }),
    [](const ::testing::TestParamInfo<WriteFaultCase>& info) { return std::string(info.param.name); });

// ---- a killed process ----

// The host: sync into DURABILITY_HOST_DIR and die by SIGKILL at DURABILITY_HOST_MOMENT.
TEST(DurabilityHost, Run)
{
    const QString dir = qEnvironmentVariable("DURABILITY_HOST_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "host mode only";
    const QString moment = qEnvironmentVariable("DURABILITY_HOST_MOMENT");
    const bool incremental = qEnvironmentVariableIntValue("DURABILITY_HOST_INCREMENTAL") != 0;
    const bool written = qEnvironmentVariableIntValue("DURABILITY_HOST_WRITTEN") != 0;

    TestSupport::SimSyncRun run(account());
    DataBaseEngine::instance()->close();
    ZuvUtils::setDataDirectory(dir);
    // Slow enough that the writer commits several times during the sync, so a kill finds work half done.
    run.server().setLatency(10);
    if (incremental) {
        ASSERT_NO_FATAL_FAILURE(changeWhileAway(run.server()));
    }

    ContactsEngineImpl* engine = run.create();
    auto die = [written](const char* at) {
        // Written: everything saved so far is on disk first, so the kill finds the state of that moment.
        if (written)
            DataBaseEngine::instance()->flush();
        std::fprintf(stderr, "host: SIGKILL at %s\n", at);
        std::fflush(stderr);
        ::kill(::getpid(), SIGKILL);
    };
    bool clusterStageDone = false;
    int clusterUpdates = 0;
    QObject::connect(
        engine, &ContactsEngine::updateClusterInfo, engine,
        [&](const std::vector<ClusterID>&) {
            if (moment == QLatin1String("cluster_stage") && ++clusterUpdates == 2)
                die("cluster_stage");
        },
        Qt::DirectConnection);
    QObject::connect(
        engine, &ContactsEngine::syncComplete, engine, [&] { clusterStageDone = true; }, Qt::DirectConnection);
    QObject::connect(
        engine, &ContactsEngine::updateUserInfo, engine,
        [&](const std::vector<quint64>&) {
            if (moment == QLatin1String("user_stage") && clusterStageDone)
                die("user_stage");
        },
        Qt::DirectConnection);
    QObject::connect(
        engine, &ContactsEngine::syncAllComplete, engine,
        [&] {
            if (moment == QLatin1String("sync_all_complete"))
                die("sync_all_complete");
        },
        Qt::DirectConnection);

    run.start();
    ASSERT_TRUE(run.sync(60s));
    ASSERT_TRUE(run.settle());
    std::fprintf(stderr, "host: sync ended\n");
}

struct KillCase {
    const char* name;
    const char* moment;
    bool incremental;
    bool written; // the saves made until the moment are on disk when the kill comes
};

class KilledSync : public ::testing::TestWithParam<KillCase> {
protected:
    // Runs the host on the folder; true when it ended as asked (killed at the moment, or done when none).
    static bool runHost(const QString& dir, const char* moment, bool incremental, bool written, QString* output)
    {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child runs one named test; a shard of the parent's run would filter it away.
        env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        env.insert(QStringLiteral("DURABILITY_HOST_DIR"), dir);
        env.insert(QStringLiteral("DURABILITY_HOST_MOMENT"), QString::fromLatin1(moment));
        env.insert(
            QStringLiteral("DURABILITY_HOST_INCREMENTAL"), incremental ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("DURABILITY_HOST_WRITTEN"), written ? QStringLiteral("1") : QStringLiteral("0"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::MergedChannels);
        host.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=DurabilityHost.Run") });
        if (!host.waitForFinished(120000)) {
            host.kill();
            host.waitForFinished();
        }
        *output = QString::fromLocal8Bit(host.readAll());
        if (*moment == '\0')
            return host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0;
        return host.exitStatus() == QProcess::CrashExit
            && output->contains(QStringLiteral("host: SIGKILL at %1").arg(QLatin1String(moment)));
    }
};

TEST_P(KilledSync, OneCleanSyncEndsEqualToTheServer)
{
    const KillCase& c = GetParam();
    TestSupport::SimSyncRun run(account());
    const QString dir = ZuvUtils::dataDirectory();
    QString output;
    if (c.incremental) {
        ASSERT_TRUE(runHost(dir, "", false, false, &output)) << output.toStdString(); // a good first sync
    }
    ASSERT_TRUE(runHost(dir, c.moment, c.incremental, c.written, &output)) << output.toStdString();
    if (c.incremental) {
        ASSERT_NO_FATAL_FAILURE(changeWhileAway(run.server()));
    }

    ASSERT_NO_FATAL_FAILURE(expectOneCleanSyncRepairs(run));
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledSync,
    ::testing::Values(KillCase { "first_sync_cluster_stage", "cluster_stage", false, false },
        KillCase { "first_sync_cluster_stage_written", "cluster_stage", false, true },
        KillCase { "first_sync_user_stage", "user_stage", false, false },
        KillCase { "first_sync_user_stage_written", "user_stage", false, true },
        KillCase { "first_sync_at_sync_all_complete", "sync_all_complete", false, false },
        KillCase { "first_sync_at_sync_all_complete_written", "sync_all_complete", false, true },
        KillCase { "incremental_sync_cluster_stage_written", "cluster_stage", true, true },
        KillCase { "incremental_sync_at_sync_all_complete", "sync_all_complete", true, false }),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

} // namespace

// The engine's own memory: growth of the resident set and of the heap in use over init() of a stored account
// (stored by a first sync in a child process, so nothing of the server or of the sync is in this one), the heap
// each user and each member record takes as the database layer loads it, and growth over a first sync with the
// simulated server's world generated before the baseline is taken.
//
// Run one benchmark per process (--benchmark_filter), so that memory freed by one is not reused by the next.
// CONTACTS_BENCH_MEMORY_DIR keeps the stored account in that folder across runs (and for a heap profiler).
#include "BenchSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngine.h>

#include <sim/SimServer.h>

#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPaths.h>
#include <ZuvUtils/ZuvSettings.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace ZuvEngine;

namespace {

SimAccountSpec fullAccount()
{
    SimAccountSpec shape;
    shape.seed = 11;
    shape.clusters = Bench::scaled(10000);
    shape.users = Bench::scaled(100000);
    shape.membersPerCluster = 30;
    return shape;
}

struct Usage {
    double rssBytes = 0;
    double heapBytes = 0; // bytes handed out by malloc and not yet freed
};

Usage usageNow()
{
    Usage usage;
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    usage.rssBytes = double(resident) * double(sysconf(_SC_PAGESIZE));
    const struct mallinfo2 info = mallinfo2();
    usage.heapBytes = double(info.uordblks + info.hblkhd);
    return usage;
}

// A baseline taken after the allocator has given back what it can.
Usage baseline()
{
    malloc_trim(0);
    return usageNow();
}

void useDataDir(const QString& path)
{
    DataBaseEngine::instance()->close();
    ZuvUtils::setDataDirectory(path);
    ZuvSettings::resetAll();
    CoreEngine::instance()->setCurrentUid(fullAccount().signedInUid);
}

// In the child process: a first sync of the full account into path.
int storeAccount(const QString& path)
{
    AvatarManager::instance().setDownloadsEnabled(false);
    useDataDir(path);
    auto server = SimServer::install(fullAccount());
    ContactsEngine* engine = ContactsEngine::instance();
    engine->init();
    const bool done = Bench::runSync(engine);
    server->waitIdle(std::chrono::minutes(1));
    ContactsEngine::release();
    ServerTransport::install(nullptr);
    DataBaseEngine::instance()->close();
    return done ? 0 : 1;
}

//! The folder of the stored account, filled once per process (or kept in CONTACTS_BENCH_MEMORY_DIR).
QString storedAccountDir()
{
    static QTemporaryDir temporary;
    static QString path;
    if (!path.isEmpty())
        return path;
    const QString kept = qEnvironmentVariable("CONTACTS_BENCH_MEMORY_DIR");
    const QString dir = kept.isEmpty() ? temporary.path() : kept;
    QDir().mkpath(dir);
    useDataDir(dir);
    const QString database = DataBaseEngine::instance()->databasePath(fullAccount().signedInUid);
    if (!QFileInfo::exists(database)) {
        const int code = QProcess::execute(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--store-account"), dir });
        if (code != 0)
            return {};
    }
    path = dir;
    return path;
}

void setRecordCounters(benchmark::State& state, const Usage& growth, size_t users, size_t members)
{
    const double records = double(std::max<size_t>(1, users + members));
    state.counters["users"] = double(users);
    state.counters["members"] = double(members);
    state.counters["rss_growth_mb"] = growth.rssBytes / 1048576.0;
    state.counters["heap_growth_mb"] = growth.heapBytes / 1048576.0;
    state.counters["rss_bytes_per_record"] = growth.rssBytes / records;
    state.counters["heap_bytes_per_record"] = growth.heapBytes / records;
}

// What init() does to memory: ContactsDataStore::reset() of the stored account, with the database left open.
void BM_MemoryOfInit(benchmark::State& state)
{
    const QString dir = storedAccountDir();
    if (dir.isEmpty()) {
        state.SkipWithError("the account could not be stored");
        return;
    }
    const double fileBytes
        = double(QFileInfo(DataBaseEngine::instance()->databasePath(fullAccount().signedInUid)).size());
    for (auto _ : state) {
        useDataDir(dir);
        const Usage before = baseline();
        auto store = std::make_unique<ContactsDataStore>();
        store->reset();
        const Usage after = usageNow();
        std::vector<ClusterInfoPtr> clusters;
        std::vector<UserInfoPtr> users;
        store->getClusters(clusters);
        store->getUsers(users);
        size_t members = 0;
        for (const ClusterInfoPtr& cluster : clusters)
            members += cluster->memberCount();
        setRecordCounters(state, { after.rssBytes - before.rssBytes, after.heapBytes - before.heapBytes },
            users.size(), members);
        state.counters["clusters"] = double(clusters.size());
        state.counters["db_file_mb"] = fileBytes / 1048576.0;
        state.counters["rss_before_mb"] = before.rssBytes / 1048576.0;
        state.counters["rss_after_mb"] = after.rssBytes / 1048576.0;
    }
}
BENCHMARK(BM_MemoryOfInit)->Iterations(1)->Unit(benchmark::kMillisecond);

// The heap one user record and one member record take as the database layer hands them over (no store maps).
void BM_HeapPerLoadedRecord(benchmark::State& state)
{
    const QString dir = storedAccountDir();
    if (dir.isEmpty()) {
        state.SkipWithError("the account could not be stored");
        return;
    }
    for (auto _ : state) {
        useDataDir(dir);
        std::vector<UserInfoPtr> warm;
        DataBaseEngine::instance()->loadAllUsers(warm); // opens and keys the file outside the measurement
        warm.clear();
        const Usage start = baseline();
        std::vector<UserInfoPtr> users;
        DataBaseEngine::instance()->loadAllUsers(users);
        const Usage afterUsers = usageNow();
        std::vector<ClusterInfoPtr> clusters;
        DataBaseEngine::instance()->loadAllClusters(clusters);
        const Usage afterClusters = usageNow();
        size_t members = 0;
        for (const ClusterInfoPtr& cluster : clusters)
            members += cluster->memberCount();
        state.counters["users"] = double(users.size());
        state.counters["clusters"] = double(clusters.size());
        state.counters["members"] = double(members);
        state.counters["heap_bytes_per_user"]
            = (afterUsers.heapBytes - start.heapBytes) / double(std::max<size_t>(1, users.size()));
        state.counters["heap_bytes_per_member"]
            = (afterClusters.heapBytes - afterUsers.heapBytes) / double(std::max<size_t>(1, members));
        state.counters["heap_bytes_per_cluster_with_its_members"]
            = (afterClusters.heapBytes - afterUsers.heapBytes) / double(std::max<size_t>(1, clusters.size()));
        DataBaseEngine::instance()->close();
    }
}
BENCHMARK(BM_HeapPerLoadedRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

// Growth over init() and a first sync; the server's world is generated before the baseline.
void BM_MemoryOfFirstSync(benchmark::State& state)
{
    AvatarManager::instance().setDownloadsEnabled(false);
    for (auto _ : state) {
        QTemporaryDir dir;
        useDataDir(dir.path());
        auto server = SimServer::install(fullAccount());
        const Usage before = baseline();
        ContactsEngine* engine = ContactsEngine::instance();
        engine->init();
        if (!Bench::runSync(engine))
            state.SkipWithError("the sync did not complete");
        server->waitIdle(std::chrono::minutes(1));
        const Usage after = usageNow();
        std::vector<ClusterInfoPtr> clusters;
        engine->getAllClusterInfo(clusters);
        size_t members = 0;
        for (const ClusterInfoPtr& cluster : clusters)
            members += cluster->memberCount();
        size_t users = 0;
        for (const SimUser& user : server->users())
            users += engine->findUserInfoByDB(user.uid) ? 1 : 0;
        setRecordCounters(state, { after.rssBytes - before.rssBytes, after.heapBytes - before.heapBytes }, users,
            members);
        state.counters["clusters"] = double(clusters.size());
        clusters.clear();
        ContactsEngine::release();
        ServerTransport::install(nullptr);
        DataBaseEngine::instance()->close();
    }
}
BENCHMARK(BM_MemoryOfFirstSync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QGuiApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--store-account") == 0)
        return storeAccount(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

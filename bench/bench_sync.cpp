// A full first sync of a generated account through the simulated server, beside writing the same rows with
// plain SQLiteCpp; lookups from host threads while a sync writes, beside a bare map under a shared lock; and
// the memory the synced account takes.
// SQLCipher's header declares sqlite3_value through the older struct Mem; SQLiteCpp's forward declarations must match.
#define SQLITE_USE_LEGACY_STRUCT
#include "BenchSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngine.h>
#include <ContactsEngineImpl.h>
#include <SchoolChartManager.h>

#include <sim/SimServer.h>

#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <pthread.h>
#include <shared_mutex>
#include <thread>

using namespace ZuvEngine;

namespace {

SimAccountSpec account(double fraction)
{
    SimAccountSpec shape;
    shape.seed = 11;
    shape.clusters = Bench::scaled(int(10000 * fraction));
    shape.users = Bench::scaled(int(100000 * fraction));
    shape.membersPerCluster = 30;
    return shape;
}

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

//! The CPU clock of the thread the engine's object lives on (its handlers run there).
clockid_t engineThreadClock(ContactsEngine* engine)
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    QMetaObject::invokeMethod(
        engine, [&clock] { pthread_getcpuclockid(pthread_self(), &clock); }, Qt::BlockingQueuedConnection);
    return clock;
}

double cpuSeconds(clockid_t clock)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct SyncedCounts {
    size_t clusters = 0;
    size_t members = 0;
    size_t users = 0;
};

SyncedCounts countStore(ContactsEngine* engine, const SimServer& server)
{
    SyncedCounts counts;
    std::vector<ClusterInfoPtr> clusters;
    engine->getAllClusterInfo(clusters);
    counts.clusters = clusters.size();
    for (const auto& c : clusters)
        counts.members += c->memberCount();
    for (const SimUser& user : server.users())
        counts.users += engine->findUserInfoByDB(user.uid) ? 1 : 0;
    return counts;
}

//! Engine CPU time of a first sync until everything it saved is stored (the simulated server's thread is part of
//! the process and counted too), with the wall time beside it. The saves are written behind, so at syncAllComplete
//! much of a large account still waits to be written; that CPU is the sync's too. complete_cpu_ms is the CPU until
//! syncAllComplete alone, wall_ms its wall time, stored_wall_ms the wall time until stored, server_cpu_ms the
//! simulated server's share of the CPU (a real server's is not the client's), engine_cpu_ms the engine thread's
//! (handling the answers; the writing is on the database writer's thread and, in flush(), this one). latencyMs
//! and jitterMs shape the server's answers; 0 and 0 is the regular mode.
void firstSync(benchmark::State& state, int latencyMs, int jitterMs)
{
    const double fraction = double(state.range(0)) / 100.0;
    AvatarManager::instance().setDownloadsEnabled(false);
    SyncedCounts counts;
    double wallSeconds = 0;
    double storedWallSeconds = 0;
    double completeCpuSeconds = 0;
    double storedCpuSeconds = 0;
    double serverCpuSeconds = 0;
    double engineCpuSeconds = 0;
    size_t jittered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir;
        auto server = SimServer::install(account(fraction));
        server->setLatency(latencyMs);
        if (jitterMs > 0) {
            SimSwitchOptions jitter;
            jitter.ms = jitterMs;
            server->arm(SimSwitch::Jitter, jitter);
        }
        ContactsEngine* engine = ContactsEngine::instance();
        engine->init();
        // What init() starts on the school chart's thread (opening its database) is not the sync's: let it end.
        QMetaObject::invokeMethod(SchoolChartManager::instance(), [] {}, Qt::BlockingQueuedConnection);
        const clockid_t engineClock = engineThreadClock(engine);
        state.ResumeTiming();
        const double cpuBefore = processCpuSeconds();
        const double serverCpuBefore = server->threadCpuSeconds();
        const double engineCpuBefore = cpuSeconds(engineClock);
        const auto wallBefore = std::chrono::steady_clock::now();
        if (!Bench::runSync(engine))
            state.SkipWithError("the sync did not complete");
        server->waitIdle(std::chrono::minutes(1));
        completeCpuSeconds = processCpuSeconds() - cpuBefore;
        wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        DataBaseEngine::instance()->flush();
        storedCpuSeconds = processCpuSeconds() - cpuBefore;
        state.SetIterationTime(storedCpuSeconds);
        serverCpuSeconds = server->threadCpuSeconds() - serverCpuBefore;
        engineCpuSeconds = cpuSeconds(engineClock) - engineCpuBefore;
        storedWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.PauseTiming();
        counts = countStore(engine, *server);
        jittered = server->fired(SimSwitch::Jitter);
        ContactsEngine::release();
        ServerTransport::install(nullptr);
        state.ResumeTiming();
    }
    state.counters["clusters"] = double(counts.clusters);
    state.counters["members"] = double(counts.members);
    state.counters["users"] = double(counts.users);
    state.counters["wall_ms"] = wallSeconds * 1000.0;
    state.counters["stored_wall_ms"] = storedWallSeconds * 1000.0;
    state.counters["complete_cpu_ms"] = completeCpuSeconds * 1000.0;
    state.counters["server_cpu_ms"] = serverCpuSeconds * 1000.0;
    // The client's share: a real server's CPU is not spent on the client's machine.
    state.counters["client_cpu_ms"] = (storedCpuSeconds - serverCpuSeconds) * 1000.0;
    state.counters["engine_cpu_ms"] = engineCpuSeconds * 1000.0;
    if (jitterMs > 0)
        state.counters["jittered_answers"] = double(jittered);
}

void BM_FirstSync(benchmark::State& state) { firstSync(state, 0, 0); }
BENCHMARK(BM_FirstSync)->Arg(50)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same first sync from a server 20 ms away whose answers wait up to 30 ms more each, so answers of different
// requests overtake each other; BM_FirstSync/50 is its baseline.
void BM_FirstSyncWithLatencyAndJitter(benchmark::State& state) { firstSync(state, 20, 30); }
BENCHMARK(BM_FirstSyncWithLatencyAndJitter)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

//! One table of the contacts database as a first sync left it: its CREATE statement and its rows in key order,
//! the cells packed (texts and blobs in one buffer) so that binding them copies nothing.
struct StoredTable {
    struct Cell {
        int64_t value = 0; //!< the integer, or the offset of a text or blob in bytes
        uint32_t size = 0;
        int type = SQLITE_NULL;
    };
    std::string name;
    std::string create;
    int columns = 0;
    std::vector<Cell> cells; //!< row by row
    std::string bytes;

    size_t rows() const { return columns > 0 ? cells.size() / size_t(columns) : 0; }
};

sqlite3_stmt* prepare(SQLite::Database& db, const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db.getHandle(), sql.c_str(), int(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw SQLite::Exception(db.getHandle(), rc);
    return stmt;
}

std::vector<StoredTable> readStoredTables(const std::string& file)
{
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    Bench::keyLikeTheEngine(db);
    std::vector<StoredTable> tables;
    SQLite::Statement list(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
    while (list.executeStep()) {
        StoredTable table;
        table.name = list.getColumn(0).getString();
        table.create = list.getColumn(1).getString();
        tables.push_back(std::move(table));
    }
    for (StoredTable& table : tables) {
        // A plain scan returns a table's rows in its key order (the rowid, or the primary key WITHOUT ROWID).
        sqlite3_stmt* stmt = prepare(db, "SELECT * FROM " + table.name);
        table.columns = sqlite3_column_count(stmt);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int i = 0; i < table.columns; ++i) {
                StoredTable::Cell cell;
                cell.type = sqlite3_column_type(stmt, i);
                if (cell.type == SQLITE_INTEGER) {
                    cell.value = sqlite3_column_int64(stmt, i);
                } else if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
                    const void* data
                        = cell.type == SQLITE_TEXT ? sqlite3_column_text(stmt, i) : sqlite3_column_blob(stmt, i);
                    cell.size = uint32_t(sqlite3_column_bytes(stmt, i));
                    cell.value = int64_t(table.bytes.size());
                    table.bytes.append(static_cast<const char*>(data), cell.size);
                } else if (cell.type == SQLITE_FLOAT) {
                    const double number = sqlite3_column_double(stmt, i);
                    static_assert(sizeof number == sizeof cell.value);
                    std::memcpy(&cell.value, &number, sizeof number);
                }
                table.cells.push_back(cell);
            }
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw SQLite::Exception(db.getHandle(), rc);
    }
    return tables;
}

//! The tables a first sync of the account at fraction stores, read back from the engine's database after one
//! first sync (made once per size; the benchmark's setup, not timed).
const std::vector<StoredTable>& storedBySync(double fraction)
{
    static std::map<double, std::vector<StoredTable>> stored;
    auto found = stored.find(fraction);
    if (found != stored.end())
        return found->second;
    AvatarManager::instance().setDownloadsEnabled(false);
    std::vector<StoredTable> tables;
    {
        Bench::DataDir dir;
        auto server = SimServer::install(account(fraction));
        ContactsEngine* engine = ContactsEngine::instance();
        engine->init();
        if (Bench::runSync(engine)) {
            server->waitIdle(std::chrono::minutes(1));
            DataBaseEngine::instance()->flush();
            const QString file = DataBaseEngine::instance()->databasePath(CoreEngine::instance()->currentUid());
            tables = readStoredTables(file.toStdString());
        }
        ContactsEngine::release();
        ServerTransport::install(nullptr);
    }
    return stored.emplace(fraction, std::move(tables)).first->second;
}

// Raw baseline: exactly the rows a first sync stores, every column with the values the engine wrote (read back
// from its database after a sync in the setup), into the same schema, written the plainest fast way: one prepared
// insert per table, rows in key order, one transaction per table, nothing copied when binding.
void BM_RawWriteOfSyncedRows(benchmark::State& state)
{
    const double fraction = double(state.range(0)) / 100.0;
    const std::vector<StoredTable>& tables = storedBySync(fraction);
    if (tables.empty()) {
        state.SkipWithError("the setup's sync did not complete");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir;
        SQLite::Database db(
            (dir.path() + QStringLiteral("/raw.db")).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        Bench::keyLikeTheEngine(db);
        db.exec("PRAGMA journal_mode=WAL;");
        for (const StoredTable& table : tables)
            db.exec(table.create);
        const double cpuBefore = processCpuSeconds();
        state.ResumeTiming();
        for (const StoredTable& table : tables) {
            if (table.rows() == 0)
                continue;
            std::string sql = "INSERT INTO " + table.name + " VALUES (?";
            for (int i = 1; i < table.columns; ++i)
                sql += ", ?";
            sql += ")";
            SQLite::Transaction transaction(db);
            sqlite3_stmt* stmt = prepare(db, sql);
            const StoredTable::Cell* cell = table.cells.data();
            for (size_t row = 0; row < table.rows(); ++row) {
                for (int i = 1; i <= table.columns; ++i, ++cell) {
                    switch (cell->type) {
                    case SQLITE_INTEGER:
                        sqlite3_bind_int64(stmt, i, cell->value);
                        break;
                    case SQLITE_TEXT:
                        sqlite3_bind_text(stmt, i, table.bytes.data() + cell->value, int(cell->size), SQLITE_STATIC);
                        break;
                    case SQLITE_BLOB:
                        sqlite3_bind_blob(stmt, i, table.bytes.data() + cell->value, int(cell->size), SQLITE_STATIC);
                        break;
                    case SQLITE_FLOAT: {
                        double number;
                        std::memcpy(&number, &cell->value, sizeof number);
                        sqlite3_bind_double(stmt, i, number);
                        break;
                    }
                    default:
                        sqlite3_bind_null(stmt, i);
                    }
                }
                const int rc = sqlite3_step(stmt);
                if (rc != SQLITE_DONE)
                    throw SQLite::Exception(db.getHandle(), rc);
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
            transaction.commit();
        }
        state.SetIterationTime(processCpuSeconds() - cpuBefore);
    }
    for (const StoredTable& table : tables) {
        if (table.name == "clusters")
            state.counters["clusters"] = double(table.rows());
        else if (table.name == "cluster_members")
            state.counters["members"] = double(table.rows());
        else if (table.name == "users")
            state.counters["users"] = double(table.rows());
        else if (table.name == "cluster_user_configs")
            state.counters["configs"] = double(table.rows());
        else if (table.rows() > 0)
            state.counters[table.name] = double(table.rows());
    }
}
BENCHMARK(BM_RawWriteOfSyncedRows)->Arg(50)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The earlier raw baseline, kept to show what the full one adds: every user of the server's world (100,000 where
// the sync stores 87,180), 7 of the users table's 12 columns, 7 of the members table's 15, and no configurations,
// written with plain SQLiteCpp in one transaction per table.
void BM_RawWriteOfSyncedRowsNarrow(benchmark::State& state)
{
    const double fraction = double(state.range(0)) / 100.0;
    const SimServer server(account(fraction));
    const auto clusters = server.clusters();
    const auto users = server.users();
    size_t members = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir;
        SQLite::Database db(
            (dir.path() + QStringLiteral("/raw.db")).toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        Bench::keyLikeTheEngine(db);
        db.exec("PRAGMA journal_mode=WAL;");
        db.exec("CREATE TABLE users (uid INTEGER PRIMARY KEY, nickname TEXT, telephone TEXT, email TEXT, avatar TEXT, "
                "signature TEXT, time_tag INTEGER)");
        db.exec("CREATE TABLE clusters (id INTEGER, type INTEGER, name TEXT, notice TEXT, brief TEXT, avatar TEXT, "
                "time_tag INTEGER, PRIMARY KEY (id, type))");
        db.exec("CREATE TABLE members (id INTEGER, type INTEGER, position INTEGER, uid INTEGER, nickname TEXT, "
                "telephone TEXT, time_tag INTEGER, PRIMARY KEY (id, type, position))");
        const double cpuBefore = processCpuSeconds();
        state.ResumeTiming();
        {
            SQLite::Transaction transaction(db);
            SQLite::Statement insert(db, "INSERT OR REPLACE INTO users VALUES (?, ?, ?, ?, ?, ?, ?)");
            for (const SimUser& user : users) {
                insert.bind(1, int64_t(user.uid));
                insert.bind(2, user.profile.nickname);
                insert.bind(3, user.profile.telephone);
                insert.bind(4, user.profile.email);
                insert.bind(5, user.profile.avatarURL);
                insert.bind(6, user.profile.signature);
                insert.bind(7, int64_t(user.profile.timeTag));
                insert.exec();
                insert.reset();
            }
            transaction.commit();
        }
        {
            SQLite::Transaction transaction(db);
            SQLite::Statement insertCluster(db, "INSERT OR REPLACE INTO clusters VALUES (?, ?, ?, ?, ?, ?, ?)");
            SQLite::Statement insertMember(db, "INSERT OR REPLACE INTO members VALUES (?, ?, ?, ?, ?, ?, ?)");
            members = 0;
            for (const SimCluster& c : clusters) {
                insertCluster.bind(1, int64_t(c.info.id));
                insertCluster.bind(2, int(c.info.type));
                insertCluster.bind(3, c.info.name);
                insertCluster.bind(4, c.info.notice);
                insertCluster.bind(5, c.info.brief);
                insertCluster.bind(6, c.info.avatarURL);
                insertCluster.bind(7, int64_t(c.info.timeTag));
                insertCluster.exec();
                insertCluster.reset();
                int position = 0;
                for (const auto& m : c.members) {
                    insertMember.bind(1, int64_t(c.info.id));
                    insertMember.bind(2, int(c.info.type));
                    insertMember.bind(3, position++);
                    insertMember.bind(4, int64_t(m.uid));
                    insertMember.bind(5, m.nickname);
                    insertMember.bind(6, m.telephone);
                    insertMember.bind(7, int64_t(m.timeTag));
                    insertMember.exec();
                    insertMember.reset();
                    ++members;
                }
            }
            transaction.commit();
        }
        state.SetIterationTime(processCpuSeconds() - cpuBefore);
    }
    state.counters["clusters"] = double(clusters.size());
    state.counters["members"] = double(members);
    state.counters["users"] = double(users.size());
}
BENCHMARK(BM_RawWriteOfSyncedRowsNarrow)
    ->Arg(50)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Runs lookup(uid, cluster) from 8 threads over the account's ids until during() returns, then reports lookups
// per second and the 99th percentile of one round of lookups.
void measureLookups(benchmark::State& state, const SimAccountSpec& shape,
    const std::function<bool(quint64, const ClusterID&)>& lookup, const std::function<void()>& during)
{
    constexpr int kThreads = 8;
    std::atomic<bool> stop { false };
    std::atomic<quint64> found { 0 };
    std::vector<std::vector<double>> latencies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            quint64 i = quint64(t) * 7919;
            auto& mine = latencies[t];
            mine.reserve(1 << 20);
            quint64 hits = 0;
            while (!stop) {
                const quint64 uid = shape.firstUid + (i * 2654435761u) % quint64(shape.users);
                const ClusterID cid(shape.firstClusterId + i % quint64(shape.clusters), ClusterType(i % 3));
                const auto start = std::chrono::steady_clock::now();
                hits += lookup(uid, cid) ? 1 : 0;
                mine.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                ++i;
            }
            found += hits;
        });
    }
    const auto started = std::chrono::steady_clock::now();
    during();
    stop = true;
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<double> all;
    for (auto& l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    state.counters["lookups_per_s"] = double(all.size()) / seconds;
    state.counters["p99_us"] = all.empty() ? 0 : all[size_t(double(all.size() - 1) * 0.99)];
    // Share of lookups whose user was there: during a sync the store fills as it goes, and a miss is cheaper.
    state.counters["found_share"] = all.empty() ? 0 : double(found) / double(all.size());
}

// Lookups from 8 host threads while a first sync writes.
void BM_LookupsDuringSync(benchmark::State& state)
{
    AvatarManager::instance().setDownloadsEnabled(false);
    for (auto _ : state) {
        Bench::DataDir dir;
        const SimAccountSpec shape = account(0.5);
        auto server = SimServer::install(shape);
        auto* engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
        engine->init();
        measureLookups(
            state, shape,
            [engine](quint64 uid, const ClusterID& cid) {
                const UserInfoPtr user = engine->findUserInfoByDB(uid);
                benchmark::DoNotOptimize(user);
                benchmark::DoNotOptimize(engine->findClusterInfoByDB(cid));
                benchmark::DoNotOptimize(engine->isFriend(uid));
                return user != nullptr;
            },
            [engine] { Bench::runSync(engine); });
        ContactsEngine::release();
        ServerTransport::install(nullptr);
    }
}
BENCHMARK(BM_LookupsDuringSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Lookups that find what they look for (during a first sync most miss: the store fills as it goes). The data store
// holds a half-size account (Bench::makeAccount) while a writer saves it again as new objects, so every save
// replaces: 255 users and 50 clusters a batch, a batch a millisecond, for a second. The same three lookups as
// BM_LookupsDuringSync, through the store.
void BM_StoreLookupsDuringSaves(benchmark::State& state)
{
    constexpr quint64 kMe = 10001;
    const SimAccountSpec shape = account(0.5);
    SimAccountSpec keys = shape;
    keys.firstUid = 100000; // as Bench::makeAccount numbers them
    keys.firstClusterId = 5000000;
    const auto typeOf = [](quint64 index) { return ClusterType(index % 10 == 0 ? 1 : (index % 3 == 0 ? 0 : 2)); };
    for (auto _ : state) {
        Bench::DataDir dir(kMe);
        const Bench::Account stored = Bench::makeAccount(kMe, shape.clusters, shape.membersPerCluster, shape.users);
        ContactsDataStore store;
        store.saveUsers(stored.users);
        store.saveClusters(stored.clusters);
        DataBaseEngine::instance()->flush();
        measureLookups(
            state, keys,
            [&](quint64 uid, const ClusterID& cid) {
                const UserInfoPtr user = store.getUser(uid);
                benchmark::DoNotOptimize(user);
                benchmark::DoNotOptimize(store.getCluster(ClusterID(cid.id(), typeOf(cid.id() - keys.firstClusterId))));
                benchmark::DoNotOptimize(store.isFriend(uid));
                return user != nullptr;
            },
            [&] {
                std::atomic<bool> stop { false };
                std::thread writer([&] {
                    for (size_t batch = 0; !stop; ++batch) {
                        std::vector<UserInfoPtr> users;
                        for (size_t i = 0; i < 255; ++i)
                            users.push_back(
                                std::make_shared<UserInfo>(*stored.users[(batch * 255 + i) % stored.users.size()]));
                        std::vector<ClusterInfoPtr> clusters;
                        for (size_t i = 0; i < 50; ++i) {
                            const ClusterInfoPtr& old = stored.clusters[(batch * 50 + i) % stored.clusters.size()];
                            auto copy = std::make_shared<ClusterInfo>(old->id());
                            copy->setName(old->name());
                            copy->setMembers(old->members());
                            clusters.push_back(std::move(copy));
                        }
                        store.saveUsers(users);
                        store.saveClusters(std::move(clusters));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
                std::this_thread::sleep_for(std::chrono::seconds(1));
                stop = true;
                writer.join();
            });
    }
}
BENCHMARK(BM_StoreLookupsDuringSaves)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Baseline: the same three lookups as bare std::map finds under a shared lock, from 8 threads for a second.
void BM_BareMapLookups(benchmark::State& state)
{
    const SimAccountSpec shape = account(0.5);
    std::map<quint64, std::shared_ptr<int>> users;
    std::map<ClusterID, std::shared_ptr<int>> clusters;
    for (int u = 0; u < shape.users; ++u)
        users[shape.firstUid + quint64(u)] = std::make_shared<int>(u);
    for (int c = 0; c < shape.clusters; ++c)
        clusters[ClusterID(shape.firstClusterId + quint64(c), ClusterType(c % 3))] = std::make_shared<int>(c);
    std::shared_mutex lock;
    for (auto _ : state) {
        measureLookups(
            state, shape,
            [&](quint64 uid, const ClusterID& cid) {
                std::shared_lock<std::shared_mutex> reader(lock);
                const auto u = users.find(uid);
                const std::shared_ptr<int> user = u == users.end() ? nullptr : u->second;
                benchmark::DoNotOptimize(user);
                const auto c = clusters.find(cid);
                benchmark::DoNotOptimize(c == clusters.end() ? nullptr : c->second);
                benchmark::DoNotOptimize(clusters.find(ClusterID(uid, 1)) != clusters.end());
                return user != nullptr;
            },
            [] { std::this_thread::sleep_for(std::chrono::seconds(1)); });
    }
}
BENCHMARK(BM_BareMapLookups)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Peak memory of the process after a first sync, per user and per member record held.
void BM_MemoryAfterSync(benchmark::State& state)
{
    AvatarManager::instance().setDownloadsEnabled(false);
    for (auto _ : state) {
        Bench::DataDir dir;
        const long before = Bench::peakRssKb();
        auto server = SimServer::install(account(1.0));
        ContactsEngine* engine = ContactsEngine::instance();
        engine->init();
        Bench::runSync(engine);
        server->waitIdle(std::chrono::minutes(1));
        const SyncedCounts counts = countStore(engine, *server);
        const long after = Bench::peakRssKb();
        state.counters["peak_rss_mb"] = double(after) / 1024.0;
        state.counters["growth_mb"] = double(after - before) / 1024.0;
        state.counters["bytes_per_user_and_member"]
            = double(after - before) * 1024.0 / double(std::max<size_t>(1, counts.users + counts.members));
        ContactsEngine::release();
        ServerTransport::install(nullptr);
    }
}
BENCHMARK(BM_MemoryAfterSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

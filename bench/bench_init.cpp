// init() of a stored account, beside a plain SQLiteCpp read of the same rows from the same encrypted file.
#include "BenchSupport.h"

#include <ContactsDataStore.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <QGuiApplication>

using namespace ZuvEngine;

namespace {

// Lies below the generated uids, which start at 100000, so this member never coincides with a
// generated one.
constexpr quint64 kMe = 10001;

struct StoredAccount {
    // Declared first, so the data directory and uid are in place before the constructor body saves
    // anything.
    Bench::DataDir dir { kMe };
    size_t users = 0;
    size_t clusters = 0;
    size_t members = 0;

    StoredAccount()
    {
        // At full scale 1000 clusters have 2 members and 9000 have 30, which makes 272000
        // memberships.
        const Bench::Account account
            = Bench::makeAccount(kMe, Bench::scaled(10000), 30, Bench::scaled(100000));
        users = account.users.size();
        clusters = account.clusters.size();
        for (const auto& c : account.clusters)
            members += c->memberCount();
        DataBaseEngine::instance()->saveUsers(account.users);
        DataBaseEngine::instance()->saveClusters(account.clusters);
        // Leaves no open connection behind, so the raw read starts from a closed file too.
        DataBaseEngine::instance()->close();
    }
};

StoredAccount& storedAccount()
{
    // Built on the first call and shared by both benchmarks, whichever runs first; the cost of
    // storing falls outside their timed loops as long as each calls this before its loop.
    static StoredAccount account;
    return account;
}

void BM_InitLoadsStore(benchmark::State& state)
{
    StoredAccount& account = storedAccount();
    for (auto _ : state) {
        DataBaseEngine::instance()->close(); // every round opens and keys the file, as a start does
        ContactsDataStore store;
        store.reset();
        // Cluster 0 exists at every scale, because scaled() returns at least 1, and its index
        // makes it type 1, so this id matches a stored cluster.
        benchmark::DoNotOptimize(store.getCluster(ClusterID(5000000, 1)));
    }
    state.counters["users"] = double(account.users);
    state.counters["clusters"] = double(account.clusters);
    state.counters["members"] = double(account.members);
}
// CPU time covers all threads of the process, while wall time decides how many iterations run.
BENCHMARK(BM_InitLoadsStore)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Raw baseline: open the same file with the same key and step through every row and column.
void BM_RawSqliteRead(benchmark::State& state)
{
    // Must come before databasePath(), since building the account is what selects the data
    // directory.
    StoredAccount& account = storedAccount();
    const std::string path = DataBaseEngine::instance()->databasePath(kMe).toStdString();
    for (auto _ : state) {
        // Opening and keying stay inside the timed loop, to match the other benchmark's close and
        // reopen.
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        Bench::keyLikeTheEngine(db);
        size_t cells = 0;
        for (const char* table : { "users", "clusters", "cluster_members", "cluster_user_configs" }) {
            SQLite::Statement query(db, std::string("SELECT * FROM ") + table);
            const int columns = query.getColumnCount();
            while (query.executeStep()) {
                for (int i = 0; i < columns; ++i) {
                    const SQLite::Column column = query.getColumn(i);
                    // Reads each value by its stored type, so text is not converted to a number; a
                    // NULL takes the integer branch and reads as 0.
                    if (column.isText())
                        benchmark::DoNotOptimize(column.getText());
                    else
                        benchmark::DoNotOptimize(column.getInt64());
                    ++cells;
                }
            }
        }
        benchmark::DoNotOptimize(cells);
    }
    state.counters["users"] = double(account.users);
    state.counters["clusters"] = double(account.clusters);
}
BENCHMARK(BM_RawSqliteRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QGuiApplication is constructed, so this has to be set
    // earlier; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Saving clusters with their members through the data store, beside plain SQLiteCpp inserts of the same rows
// into an encrypted file in one transaction.
#include "BenchSupport.h"

#include <ContactsDataStore.h>

#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <QGuiApplication>

using namespace ZuvEngine;

namespace {

constexpr quint64 kMe = 10001;

const Bench::Account& account()
{
    static const Bench::Account s_account = Bench::makeAccount(kMe, Bench::scaled(10000), 30, Bench::scaled(100000));
    return s_account;
}

size_t memberCount()
{
    size_t members = 0;
    for (const auto& c : account().clusters)
        members += c->memberCount();
    return members;
}

void BM_SaveClustersThroughStore(benchmark::State& state)
{
    const auto& clusters = account().clusters;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir(kMe);
        ContactsDataStore store;
        store.getLastSnapTime(); // opens and keys the file outside the measurement
        state.ResumeTiming();
        store.saveClusters(clusters);
    }
    state.counters["clusters"] = double(clusters.size());
    state.counters["members"] = double(memberCount());
}
BENCHMARK(BM_SaveClustersThroughStore)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Raw baseline: the same rows, one prepared insert per table, one transaction.
void BM_RawSqliteInsert(benchmark::State& state)
{
    const auto& clusters = account().clusters;
    const std::string key = ZuvUtils::databasePassphrase().toStdString();
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir(kMe);
        const std::string path = (dir.path() + QStringLiteral("/raw.db")).toStdString();
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA key='" + key + "';");
        db.exec("PRAGMA cipher_compatibility = 3;");
        db.exec("PRAGMA journal_mode=WAL;");
        db.exec("CREATE TABLE clusters (id INTEGER, type INTEGER, name TEXT, notice TEXT, time_tag INTEGER, "
                "PRIMARY KEY (id, type))");
        db.exec("CREATE TABLE members (id INTEGER, type INTEGER, position INTEGER, uid INTEGER, nickname TEXT, "
                "time_tag INTEGER, PRIMARY KEY (id, type, uid))");
        state.ResumeTiming();

        SQLite::Transaction transaction(db);
        SQLite::Statement insertCluster(db, "INSERT OR REPLACE INTO clusters VALUES (?, ?, ?, ?, ?)");
        SQLite::Statement insertMember(db, "INSERT OR REPLACE INTO members VALUES (?, ?, ?, ?, ?, ?)");
        for (const auto& cluster : clusters) {
            const ClusterID id = cluster->id();
            insertCluster.bind(1, int64_t(id.id()));
            insertCluster.bind(2, int(id.type()));
            insertCluster.bind(3, cluster->name().toStdString());
            insertCluster.bind(4, cluster->notice().toStdString());
            insertCluster.bind(5, int64_t(cluster->timeTag()));
            insertCluster.exec();
            insertCluster.reset();
            int position = 0;
            for (const auto& member : cluster->members()) {
                insertMember.bind(1, int64_t(id.id()));
                insertMember.bind(2, int(id.type()));
                insertMember.bind(3, position++);
                insertMember.bind(4, int64_t(member->id()));
                insertMember.bind(5, member->nickname().toStdString());
                insertMember.bind(6, int64_t(member->timeTag()));
                insertMember.exec();
                insertMember.reset();
            }
        }
        transaction.commit();
    }
    state.counters["clusters"] = double(clusters.size());
    state.counters["members"] = double(memberCount());
}
BENCHMARK(BM_RawSqliteInsert)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

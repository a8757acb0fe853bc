// Saving clusters with their members through the data store, beside plain SQLiteCpp inserts of the same rows
// into an encrypted file in one transaction; and one-member pushes into a large cluster, beside single-row
// upserts of the rows they change.
#include "BenchSupport.h"

#include <ContactsDataStore.h>

#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>

#include <QGuiApplication>

using namespace ZuvEngine;

namespace {

// The same id goes into the generated account and into each data directory that this program
// opens.
constexpr quint64 kMe = 10001;

const Bench::Account& account()
{
    // A function-local static is built on the first call and then reused, so both cluster
    // benchmarks write identical rows. They call this before their loops, which keeps the
    // generation out of the timings.
    static const Bench::Account s_account = Bench::makeAccount(kMe, Bench::scaled(10000), 30, Bench::scaled(100000));
    return s_account;
}

size_t memberCount()
{
    // Memberships are summed, not distinct people: a user who belongs to two clusters counts
    // twice, as it also takes two member rows.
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
        // The order of declaration matters: the store is destroyed before the directory its file
        // lives in. Both are new in each iteration, so a save never meets rows from the previous
        // one. They go out of scope with the clock running, so their teardown is part of the
        // measured time.
        Bench::DataDir dir(kMe);
        ContactsDataStore store;
        store.getLastSnapTime(); // opens and keys the file outside the measurement
        state.ResumeTiming();
        store.saveClusters(clusters);
    }
    state.counters["clusters"] = double(clusters.size());
    state.counters["members"] = double(memberCount());
}
// Process CPU time covers threads other than the benchmark's own, so work done on a writer thread
// shows up in the CPU column. Wall time decides how many iterations run.
BENCHMARK(BM_SaveClustersThroughStore)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Raw baseline: the same rows, one prepared insert per table, one transaction.
void BM_RawSqliteInsert(benchmark::State& state)
{
    const auto& clusters = account().clusters;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir(kMe);
        const std::string path = (dir.path() + QStringLiteral("/raw.db")).toStdString();
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        Bench::keyLikeTheEngine(db);
        // SQLite can't switch to WAL inside a transaction, so this comes before the one opened
        // below.
        db.exec("PRAGMA journal_mode=WAL;");
        db.exec("CREATE TABLE clusters (id INTEGER, type INTEGER, name TEXT, notice TEXT, time_tag INTEGER, "
                "PRIMARY KEY (id, type))");
        // The key is the cluster plus the uid, and position is an ordinary column. With INSERT OR
        // REPLACE, a uid listed twice in one cluster would leave one row, the later one.
        db.exec("CREATE TABLE members (id INTEGER, type INTEGER, position INTEGER, uid INTEGER, nickname TEXT, "
                "time_tag INTEGER, PRIMARY KEY (id, type, uid))");
        state.ResumeTiming();

        // The transaction rolls back on destruction unless commit() was reached, so an exception
        // from a bind or exec leaves no rows behind.
        SQLite::Transaction transaction(db);
        // Both statements are compiled once, within the timing, and reused for every row.
        SQLite::Statement insertCluster(db, "INSERT OR REPLACE INTO clusters VALUES (?, ?, ?, ?, ?)");
        SQLite::Statement insertMember(db, "INSERT OR REPLACE INTO members VALUES (?, ?, ?, ?, ?, ?)");
        for (const auto& cluster : clusters) {
            const ClusterID id = cluster->id();
            // SQLite integers are signed 64-bit, hence the cast from the unsigned id.
            insertCluster.bind(1, int64_t(id.id()));
            insertCluster.bind(2, int(id.type()));
            // Binding a std::string makes SQLite take its own copy, so the temporary may die at
            // the end of this line.
            insertCluster.bind(3, cluster->name().toStdString());
            insertCluster.bind(4, cluster->notice().toStdString());
            insertCluster.bind(5, int64_t(cluster->timeTag()));
            insertCluster.exec();
            // A stepped statement must be reset before it can be bound again. Reset keeps the old
            // bindings, but each pass overwrites all five.
            insertCluster.reset();
            // Positions restart for each cluster: 30 members get 0 to 29, in the order members()
            // gives them.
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

// ---- one-member pushes into a large cluster ----

constexpr int kPushes = 300;

int largeClusterSize() { return Bench::scaled(10000); }

// Pushed ids run from 900000 to 900299, clear of the initial members, which count up from 100000.
// Each push therefore adds a member and never updates an existing one. The store benchmark and its
// raw baseline both take their members from here.
ClusterMemberInfoPtr pushedMember(int i)
{
    auto member = std::make_shared<ClusterMemberInfo>(quint64(900000 + i));
    member->setNickname(QStringLiteral("pushed member %1").arg(i));
    member->setTimeTag(quint64(5000 + i));
    return member;
}

// Each call builds a new object, because the benchmark adds members to it; a shared one would
// start the next iteration already 300 members larger.
ClusterInfoPtr largeCluster()
{
    auto cluster = std::make_shared<ClusterInfo>(ClusterID(4242, ClusterTypeGroup));
    cluster->setName(QStringLiteral("large cluster"));
    std::vector<ClusterMemberInfoPtr> members;
    for (int i = 0; i < largeClusterSize(); ++i) {
        auto member = std::make_shared<ClusterMemberInfo>(quint64(100000 + i));
        member->setNickname(QStringLiteral("member %1").arg(i));
        member->setTimeTag(quint64(i));
        members.push_back(member);
    }
    cluster->setMembers(members);
    return cluster;
}

// What a push handler does 300 times: a member joins the cluster, the cluster is saved through the store. The
// time runs until the writer is idle (flush() returns). Arg 0: the pushes come back to back, as a burst of pushes
// does; arg 1: the writer commits after each one, as pushes spaced wider than its gathering time are written.
void BM_PushesIntoLargeCluster(benchmark::State& state)
{
    const bool spaced = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir(kMe);
        ContactsDataStore store;
        ClusterInfoPtr cluster = largeCluster();
        store.saveClusters({ cluster });
        // The initial save has to be written out before the clock starts, or its cost would be
        // charged to the pushes.
        DataBaseEngine::instance()->flush();
        state.ResumeTiming();
        for (int i = 0; i < kPushes; ++i) {
            // The same cluster object grows and is handed over whole each time. From 10000
            // members, the first save passes 10001 and the last 10300, although one member is new
            // in each.
            cluster->addMember(pushedMember(i));
            cluster->setMemberInfoTimeTag(quint64(5000 + i));
            store.saveClusters({ cluster });
            if (spaced)
                DataBaseEngine::instance()->flush();
        }
        // For arg 0 this is the only wait for the writer inside the measured part, so the burst's
        // pending writes are counted. For arg 1 the last push has already been flushed.
        DataBaseEngine::instance()->flush();
    }
    state.counters["pushes"] = kPushes;
    state.counters["members"] = largeClusterSize();
}
// Arg(0) and Arg(1) register two separate runs, which range(0) tells apart.
BENCHMARK(BM_PushesIntoLargeCluster)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Raw baseline: per push, an upsert of the new member row and of the cluster row, with plain SQLiteCpp on the
// same encrypted file layout; arg 0: all in one transaction, arg 1: a transaction per push.
void BM_RawSingleRowUpserts(benchmark::State& state)
{
    const bool spaced = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bench::DataDir dir(kMe);
        const std::string path = (dir.path() + QStringLiteral("/raw.db")).toStdString();
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        Bench::keyLikeTheEngine(db);
        db.exec("PRAGMA journal_mode=WAL;");
        // In WAL mode, NORMAL leaves the sync to checkpoints instead of doing one per commit, so
        // the 300 commits of arg 1 don't each wait for the disk.
        db.exec("PRAGMA synchronous=NORMAL;");
        db.exec("CREATE TABLE clusters (id INTEGER, type INTEGER, name TEXT, member_time_tag INTEGER, "
                "PRIMARY KEY (id, type)) WITHOUT ROWID");
        // Without a rowid the rows live in the primary key's own tree, ordered by position within
        // a cluster, so a pushed member lands behind the existing ones.
        db.exec("CREATE TABLE members (id INTEGER, type INTEGER, position INTEGER, uid INTEGER, nickname TEXT, "
                "time_tag INTEGER, PRIMARY KEY (id, type, position)) WITHOUT ROWID");
        {
            // This block ends the setup's statement and transaction before the timed part. SQLite
            // doesn't nest transactions, so a BEGIN below would fail while this one was open. No
            // cluster row is written here: the first push inserts it and the later ones replace
            // it.
            SQLite::Transaction transaction(db);
            SQLite::Statement insert(db, "INSERT INTO members VALUES (4242, 2, ?, ?, ?, ?)");
            for (int i = 0; i < largeClusterSize(); ++i) {
                insert.bind(1, i);
                insert.bind(2, int64_t(100000 + i));
                insert.bind(3, QStringLiteral("member %1").arg(i).toStdString());
                insert.bind(4, int64_t(i));
                insert.exec();
                insert.reset();
            }
            transaction.commit();
        }
        state.ResumeTiming();
        SQLite::Statement upsertCluster(db, "INSERT OR REPLACE INTO clusters VALUES (4242, 2, ?, ?)");
        SQLite::Statement upsertMember(db, "INSERT OR REPLACE INTO members VALUES (4242, 2, ?, ?, ?, ?)");
        // Arg 0 puts one BEGIN and COMMIT around the whole loop; arg 1 issues a pair inside it for
        // each push, 300 in all.
        if (!spaced)
            db.exec("BEGIN");
        for (int i = 0; i < kPushes; ++i) {
            if (spaced)
                db.exec("BEGIN");
            const ClusterMemberInfoPtr member = pushedMember(i);
            // Positions continue after the initial ones: with 10000 members at 0 to 9999, push 0
            // takes 10000 and push 299 takes 10299. OR REPLACE thus finds no member row to
            // replace.
            upsertMember.bind(1, largeClusterSize() + i);
            upsertMember.bind(2, int64_t(member->id()));
            upsertMember.bind(3, member->nickname().toStdString());
            upsertMember.bind(4, int64_t(member->timeTag()));
            upsertMember.exec();
            upsertMember.reset();
            upsertCluster.bind(1, std::string("large cluster"));
            upsertCluster.bind(2, int64_t(5000 + i));
            upsertCluster.exec();
            upsertCluster.reset();
            if (spaced)
                db.exec("COMMIT");
        }
        if (!spaced)
            db.exec("COMMIT");
    }
    state.counters["pushes"] = kPushes;
}
BENCHMARK(BM_RawSingleRowUpserts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // must be set first. With offscreen, no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Initialize takes the flags it knows out of argc and argv, after Qt has removed its own.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The contacts data store: memory in front of the contacts database, and what survives a restart.
#include <ContactsDataStore.h>
#include <ContactsEngine.h>
#include <ContactsEngineImpl.h>

#include "support/RecordingTransport.h"
#include "support/TestSupport.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvSettings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <thread>

using namespace ZuvEngine;

namespace {

// The tests build small user and cluster records, save them in a ContactsDataStore and read them
// back, first from the store alone and then through the engine that owns one. The fixture tests
// work on a single store in a scoped data directory, and one of them lets reader threads look up
// while saves run. The persistence tests go through the engine singleton instead: save, release(),
// take a new instance, init(), and look at what came back. Two of them also open the database file
// themselves, so they do that after release(). kMe is the signed-in account that the data
// directories are set up for.
constexpr quint64 kMe = 10001;

// Status 0 stands for a present member; the tests pass 255 for one who has left.
ClusterMemberInfoPtr member(quint64 uid, uchar status = 0)
{
    auto m = std::make_shared<ClusterMemberInfo>(uid);
    m->setMemberStatus(status);
    m->setNickname(QStringLiteral("member %1").arg(uid));
    return m;
}

// Type 1 is the one-to-one type in these tests and type 0 is a group. Without members the cluster
// gets an empty list, so kMe is in it only when the caller puts it there.
ClusterInfoPtr cluster(quint64 id, ClusterType type, std::vector<ClusterMemberInfoPtr> members = {})
{
    auto c = std::make_shared<ClusterInfo>(ClusterID(id, type));
    c->setName(QStringLiteral("cluster %1").arg(id));
    c->setMembers(members);
    return c;
}

// An empty nickname is replaced by "user <uid>", so this helper cannot make a user without a name.
UserInfoPtr user(quint64 uid, const QString& nickname = QString())
{
    auto u = std::make_shared<UserInfo>(uid);
    u->setNickname(nickname.isEmpty() ? QStringLiteral("user %1").arg(uid) : nickname);
    return u;
}

// The member order matters: the data directory is set up before the store is built and, as members
// are destroyed in reverse, torn down after the store is gone.
class DataStore : public ::testing::Test {
protected:
    TestSupport::ScopedDataDir m_dataDir { kMe };
    ContactsDataStore m_store;
};

TEST_F(DataStore, MissingKeysGiveNull)
{
    // A lookup that finds nothing answers null, and a snapshot time that was never saved reads as
    // 0, which is also what a full sync starts from.
    EXPECT_EQ(m_store.getUser(42), nullptr);
    EXPECT_EQ(m_store.getCluster(ClusterID(42, 0)), nullptr);
    EXPECT_EQ(m_store.findFriendCluster(42), nullptr);
    EXPECT_EQ(m_store.getLastSnapTime(), 0u);
}

TEST_F(DataStore, SavesReplaceByKeyAndReadersGetOrderedCopies)
{
    // Saved as 3 then 1 but expected back as 1 then 3, so the order comes from the key and not
    // from the saving. The second save holds just user 3 and must leave user 1 alone.
    m_store.saveUsers({ user(3), user(1) });
    m_store.saveUsers({ user(3, QStringLiteral("renamed")) });
    // User 99 was never saved. It has to vanish from the vector, which leaves 1 and 3: size 2, not
    // 3.
    std::vector<UserInfoPtr> users { user(99) };
    m_store.getUsers(users); // replaces what the vector held
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0]->uid(), 1u);
    EXPECT_EQ(users[1]->nickname(), QStringLiteral("renamed"));

    // Two separate objects with one id. The expectation after the saves compares pointers, so it
    // holds only if the store returns the very object saved last, not the earlier one and not a
    // copy.
    const ClusterInfoPtr first = cluster(5, 0);
    const ClusterInfoPtr replacement = cluster(5, 0);
    m_store.saveClusters({ cluster(7, 1), first });
    m_store.saveClusters({ replacement });
    EXPECT_EQ(m_store.getCluster(ClusterID(5, 0)), replacement);

    // Unlike getUsers(), this call keeps what the vector held: one entry from before plus the two
    // stored clusters makes 3, with the stored ones behind it in id order.
    std::vector<ClusterInfoPtr> clusters { first };
    m_store.getClusters(clusters); // appends
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0], first);
    EXPECT_EQ(clusters[1]->id(), ClusterID(5, 0));
    EXPECT_EQ(clusters[2]->id(), ClusterID(7, 1));
}

TEST_F(DataStore, FriendsAreValidFriendlyOneToOneClusters)
{
    // Each cluster breaks at most one condition: cluster 1 has the wrong type, cluster 2 has the
    // right type but kMe is at status 255, and cluster 3 meets both.
    m_store.saveClusters({
        cluster(1, 0, { member(kMe), member(50) }), // not one-to-one
        cluster(2, 1, { member(kMe, 255), member(51) }), // I left
        cluster(3, 1, { member(kMe), member(52) }), // a friend
    });
    EXPECT_FALSE(m_store.isFriend(50));
    EXPECT_FALSE(m_store.isFriend(51));
    EXPECT_TRUE(m_store.isFriend(52));
    // The partner lookup and the friend test differ here: cluster 2 is still found by its partner
    // 51, although isFriend(51) is false because kMe has left it.
    EXPECT_EQ(m_store.findFriendCluster(51)->id(), ClusterID(2, 1));
    // kMe is a member of all three clusters, yet must not be found as its own partner.
    EXPECT_EQ(m_store.findFriendCluster(kMe), nullptr);

    // The same cluster saved again with another partner: the index follows the saved members.
    const ClusterInfoPtr friendCluster = m_store.getCluster(ClusterID(3, 1));
    // This changes the stored object itself, since getCluster() hands out the shared pointer. When
    // the save comes, the stored cluster no longer names 52, so the store cannot learn the old
    // partner from it and has to know by other means which index entry to drop.
    friendCluster->setMembers({ member(kMe), member(53) });
    m_store.saveClusters({ friendCluster });
    EXPECT_FALSE(m_store.isFriend(52));
    EXPECT_TRUE(m_store.isFriend(53));
    EXPECT_EQ(m_store.findFriendCluster(53), friendCluster);
    // A one-to-one cluster with two members besides kMe: both count as friends, so the index must
    // take more than one partner per cluster.
    m_store.saveClusters({ cluster(3, 1, { member(kMe), member(52), member(53) }) });
    EXPECT_TRUE(m_store.isFriend(52));
    EXPECT_TRUE(m_store.isFriend(53));
}

TEST_F(DataStore, MuteExpiringClusters)
{
    const qint64 now = 1'700'000'000;
    // The clock gives milliseconds while the mute times are in seconds, hence the factor of 1000.
    // A fixed clock keeps the six-second limit exact however slowly the test runs.
    CoreEngine::instance()->setClock([now] { return now * 1000; });
    // The allow-speak time is what makes the member muted; a row with muted false gets a plain
    // member and its allowAt is not used.
    auto mutedMe = [&](qint64 allowAt) {
        auto m = member(kMe);
        m->setAllowSpeakTime(uint(allowAt));
        return m;
    };
    struct Row {
        quint64 id;
        ClusterType type;
        qint64 allowAt;
        bool muted;
        bool expected;
    };
    // The rows at +5 and +6 pin the limit: a mute ending at 1'700'000'005 is listed, one ending at
    // 1'700'000'006 is not. Row 4 repeats the times of row 1 with the other type, and row 5
    // repeats them without the mute, so a single condition decides each.
    const Row rows[] = {
        { 1, 0, now - 10, true, true }, // already over
        { 2, 0, now + 5, true, true }, // within six seconds
        { 3, 0, now + 6, true, false }, // six seconds ahead
        { 4, 1, now - 10, true, false }, // one-to-one clusters are never listed
        { 5, 0, now - 10, false, false },
    };
    std::vector<ClusterInfoPtr> clusters;
    for (const Row& row : rows) {
        auto m = row.muted ? mutedMe(row.allowAt) : member(kMe);
        clusters.push_back(cluster(row.id, row.type, { m }));
    }
    m_store.saveClusters(clusters);

    // The two lists are compared in order, here 1, 2. Keep the row ids ascending within a type, or
    // the expectation would depend on how the store sorts.
    std::vector<quint64> listed;
    for (const auto& c : m_store.getMuteExpiringClusters())
        listed.push_back(c->id().id());
    std::vector<quint64> expected;
    for (const Row& row : rows) {
        if (row.expected)
            expected.push_back(row.id);
    }
    // Rows only count if the member really reads as muted; otherwise the fixture is wrong.
    for (const auto& c : clusters) {
        // Row 1 expects true although its time is already over: the member goes on reading as
        // muted after the end, which is why such clusters have to be listed at all.
        const bool muted = c->getMember(kMe)->isMute();
        // The row index is taken from the element's address, so c must stay a reference into the
        // vector; a copy would give a meaningless index. It works because clusters were pushed in
        // row order.
        const Row& row = rows[&c - &clusters[0]];
        ASSERT_EQ(muted, row.muted) << "fixture for cluster " << row.id;
    }
    EXPECT_EQ(listed, expected);
}

// Host threads look up while the engine thread saves: every lookup finds what each save that returned before it
// began stored, and nothing replaced is freed under a reader (which the sanitizer builds catch). Each round
// stores a block of new users and a new one-to-one cluster for the block's first user (so the tables grow under
// the readers), and replaces the previous block's users and cluster with new objects, adding a second partner.
TEST_F(DataStore, ReadersRacingSavesSeeEverySaveThatReturned)
{
    constexpr int kRounds = 300;
    constexpr int kBlock = 40;
    constexpr int kReaders = 4;
    // Blocks never share a uid because i stays below kBlock: block 2, i 3 gives 1'000'000 + 80 + 3
    // = 1'000'083.
    const auto uidOf = [](int block, int i) { return quint64(1'000'000 + block * kBlock + i); };
    const auto clusterOf = [](int block) { return ClusterID(quint64(500'000 + block), 1); };
    const auto versioned = [](quint64 uid, int round) { return user(uid, QString::number(round)); };
    // The name is overwritten with the round number, which serves as the version the readers
    // compare, just as the nickname does for users.
    const auto friendCluster = [&](int block, int round, bool second) {
        std::vector<ClusterMemberInfoPtr> members { member(kMe), member(uidOf(block, 0)) };
        if (second)
            members.push_back(member(uidOf(block, 1)));
        const ClusterInfoPtr c = cluster(clusterOf(block).id(), 1, members);
        c->setName(QString::number(round));
        return c;
    };

    // Stored after both saves of a round have returned. A reader that loads round r may therefore
    // insist on everything up to r; -1 means there is nothing to look for yet.
    std::atomic<int> published { -1 }; // the last round whose saves returned
    std::atomic<bool> done { false };
    std::atomic<long> lookups { 0 };
    std::mutex faultsLock;
    std::vector<std::string> faults;
    // Readers report here from their own threads, so the list is locked, and it stops at ten
    // entries to keep a broken run from flooding it.
    const auto fault = [&](const std::string& what) {
        std::lock_guard<std::mutex> locker(faultsLock);
        if (faults.size() < 10)
            faults.push_back(what);
    };

    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            // Different starting points spread the readers over the blocks: 0, 7919, 15838 and
            // 23757.
            quint64 n = quint64(t) * 7919;
            while (!done.load()) {
                const int round = published.load();
                if (round < 0)
                    continue;
                ++n;
                // The block lies between 0 and round, so it has been saved at least once. With
                // round 5, block 3 must be at version 4 or later, while block 5 must be at 5 or
                // later.
                const int block = int(n % quint64(round + 1));
                // Block b was saved at round b and again at b + 1, each time with the round as its version.
                const int least = block == round ? round : block + 1;
                const quint64 uid = uidOf(block, int(n % kBlock));
                const UserInfoPtr found = m_store.getUser(uid);
                // The version is checked as a lower bound, not for equality: after round 5 was
                // loaded, the writer may already have replaced block 5 with version 6.
                if (!found || found->uid() != uid || found->nickname().toInt() < least)
                    fault("user " + std::to_string(uid) + " at round " + std::to_string(round));
                const ClusterInfoPtr c = m_store.getCluster(clusterOf(block));
                if (!c || c->id() != clusterOf(block) || c->name().toInt() < least)
                    fault("cluster of block " + std::to_string(block) + " at round " + std::to_string(round));
                // The second partner arrives with the save one round later, so it is asked for
                // only when block < round. The first partner is in both versions and must be found
                // throughout, even while the cluster is being replaced.
                if (!m_store.isFriend(uidOf(block, 0)) || (block < round && !m_store.isFriend(uidOf(block, 1))))
                    fault("friend of block " + std::to_string(block) + " at round " + std::to_string(round));
                // Copying the whole table is far dearer than a lookup, so it is done once in 512
                // turns.
                if (n % 512 == 0) {
                    std::vector<UserInfoPtr> users;
                    m_store.getUsers(users);
                    const bool ordered = std::is_sorted(users.begin(), users.end(),
                        [](const UserInfoPtr& a, const UserInfoPtr& b) { return a->uid() < b->uid(); });
                    // Again a lower bound, since the writer may have added the next block already:
                    // round 5 demands at least 6 * 40 = 240 users.
                    if (users.size() < std::size_t(round + 1) * kBlock || !ordered)
                        fault("all users at round " + std::to_string(round));
                }
                ++lookups;
            }
        });
    }

    for (int round = 0; round < kRounds; ++round) {
        std::vector<UserInfoPtr> users;
        std::vector<ClusterInfoPtr> clusters { friendCluster(round, round, false) };
        for (int i = 0; i < kBlock; ++i)
            users.push_back(versioned(uidOf(round, i), round));
        // Round 0 has no earlier block to replace.
        if (round > 0) {
            for (int i = 0; i < kBlock; ++i)
                users.push_back(versioned(uidOf(round - 1, i), round));
            clusters.push_back(friendCluster(round - 1, round, true));
        }
        m_store.saveUsers(users);
        m_store.saveClusters(clusters);
        // Must stay behind both saves; published earlier, it would make readers report records
        // that were still on their way in.
        published.store(round);
    }
    // Let the readers look at the final state a while too.
    const long seen = lookups.load();
    // Stops early on a fault too, so a failing run does not wait for more lookups.
    while (lookups.load() < seen + 1000 && faults.empty())
        std::this_thread::yield();
    // The readers hold references to locals of this test, so they are told to stop and joined
    // before any of those go out of scope.
    done.store(true);
    for (std::thread& reader : readers)
        reader.join();

    // With the readers joined, the list needs no lock. The message is evaluated only when the
    // expectation fails, so front() is not called on an empty list.
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_GT(lookups.load(), 1000);
}

TEST_F(DataStore, ResetKeepsMemoryAndAddsTheDatabase)
{
    m_store.saveUsers({ user(1) });
    m_store.saveClusters({ cluster(2, 0, { member(kMe) }) });

    // A second store on the same data directory starts with empty memory; whatever m_store saved
    // can reach it only through the database.
    ContactsDataStore reloaded;
    reloaded.saveUsers({ user(9) }); // only in memory of this store... and the database
    // User 9 was in memory before the load and user 1 comes from the database, giving 2. The
    // second reset() must add nothing: neither the users, the cluster nor its single member may be
    // doubled.
    reloaded.reset();
    reloaded.reset();
    std::vector<UserInfoPtr> users;
    reloaded.getUsers(users);
    ASSERT_EQ(users.size(), 2u);
    std::vector<ClusterInfoPtr> clusters;
    reloaded.getClusters(clusters);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0]->members().size(), 1u);
}

// Through the facade: what one engine saved, the next one's init() finds.
TEST(DataStorePersistence, SurvivesEngineRestart)
{
    TestSupport::ScopedDataDir dataDir { kMe };
    RecordingTransportScope transport;
    auto* engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
    // Member 33 has left but is still part of the record, so the reload has to bring back three
    // members and the status of each.
    auto c = cluster(31, 0, { member(kMe), member(32), member(33, 255) });
    auto config = std::make_shared<ClusterUserConfig>();
    config->setAlias(QStringLiteral("my alias ✓"));
    config->setMsgFlags(0x24);
    config->setTimeTag(555);
    c->setUserConfig(config);
    engine->dataStore()->saveClusters({ c });
    engine->dataStore()->saveUsers({ user(32, QStringLiteral("Zoë")) });
    engine->dataStore()->setLastSnapTime(999);
    ContactsEngine::release();

    engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
    bool initialised = false;
    // The direct connection runs the lambda inside the emit. The engine lives on another thread,
    // so a queued call could come after the check that follows init().
    QObject::connect(
        engine, &ContactsEngine::initComplete, engine, [&] { initialised = true; }, Qt::DirectConnection);
    engine->init();
    EXPECT_TRUE(initialised);

    const ClusterInfoPtr loaded = engine->dataStore()->getCluster(ClusterID(31, 0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name(), QStringLiteral("cluster 31"));
    ASSERT_EQ(loaded->members().size(), 3u);
    EXPECT_TRUE(loaded->isValid(kMe));
    // The status survived as well as the row: member 33 is there but does not count as valid.
    EXPECT_FALSE(loaded->isValid(33));
    ASSERT_NE(loaded->userConfig(), nullptr);
    EXPECT_EQ(loaded->userConfig()->alias(), QStringLiteral("my alias ✓"));
    EXPECT_EQ(loaded->userConfig()->msgFlags(), 0x24u);
    EXPECT_EQ(loaded->userConfig()->timeTag(), 555u);
    const UserInfoPtr loadedUser = engine->dataStore()->getUser(32);
    ASSERT_NE(loadedUser, nullptr);
    EXPECT_EQ(loadedUser->nickname(), QStringLiteral("Zoë"));
    EXPECT_EQ(engine->getSnapshotTimeTag(), 999u);
    ContactsEngine::release();

    QFile file(DataBaseEngine::instance()->databasePath(kMe));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A plain SQLite file begins with this text, so its absence shows that the contacts are not
    // stored as an ordinary readable database.
    EXPECT_FALSE(file.read(16).startsWith("SQLite format 3"));
}

// A database that cannot be read is kept aside: the engine starts empty, stores what it gets into a fresh
// file, and a restart finds it there.
TEST(DataStorePersistence, CorruptOrForeignDatabaseIsKeptAsideAndStoringGoesOn)
{
    for (const bool foreignKey : { false, true }) {
        SCOPED_TRACE(foreignKey ? "another passphrase" : "not a database");
        TestSupport::ScopedDataDir dataDir { kMe };
        RecordingTransportScope transport;
        const QString path = DataBaseEngine::instance()->databasePath(kMe);
        if (foreignKey) {
            // Written under another passphrase, then read with the default one.
            ZuvSettings::instance()->setSetting(
                QStringLiteral("DatabasePassphrase"), QStringLiteral("YW0gfIycik3uJCBhwPglXDVrYKNowk29KAW5az2pAqO="));
            {
                ContactsDataStore store;
                store.saveUsers({ user(5) });
            }
            // Closed while the other passphrase is still set, so the next use has to open the file
            // again, this time with the default one.
            DataBaseEngine::instance()->close();
            ZuvSettings::instance()->removeSetting(QStringLiteral("DatabasePassphrase"));
        } else {
            // Nothing has opened the database in this pass, so its directory may not exist yet.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, '\x5a'));
        }
        // Taken before the engine sees the file, to compare with the copy put aside. The file is
        // closed again so that the test holds no handle on it when the engine moves in.
        QFile before(path);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        auto* engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
        engine->init();
        std::vector<UserInfoPtr> users;
        engine->dataStore()->getUsers(users);
        std::vector<ClusterInfoPtr> clusters;
        engine->dataStore()->getClusters(clusters);
        // With the foreign key, user 5 is in the old file; an empty result shows that the start
        // did not read it.
        EXPECT_TRUE(users.empty());
        EXPECT_TRUE(clusters.empty());
        engine->dataStore()->saveUsers({ user(7) });
        ContactsEngine::release();

        const QFileInfo info(path);
        // The pattern asks for the database's name followed by a dot, so SQLite's own side files,
        // which add a hyphen, do not match.
        const QStringList aside
            = QDir(info.absolutePath()).entryList({ info.fileName() + ".*" }, QDir::Files, QDir::Name);
        ASSERT_FALSE(aside.isEmpty());
        QFile kept(info.absolutePath() + '/' + aside.first());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes) << "the unreadable file is kept as it was";

        // A second start must open the fresh file normally; were it set aside as well, user 7
        // would be missing.
        engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
        engine->init();
        EXPECT_NE(engine->dataStore()->getUser(7), nullptr) << "the fresh file keeps what was stored";
        ContactsEngine::release();
    }
}

// release() writes every save that still waits, even when the writer thread would not get to it.
TEST(DataStorePersistence, ReleaseWritesWhatWaits)
{
    TestSupport::ScopedDataDir dataDir { kMe };
    RecordingTransportScope transport;
    auto* engine = static_cast<ContactsEngineImpl*>(ContactsEngine::instance());
    engine->init();
    // The writer is held after init() and before the saves, so the three of them are still waiting
    // when release() is called and only release() can bring them to the file.
    DataBaseEngine::TestSeam held;
    held.holdWriter = true;
    DataBaseEngine::instance()->setTestSeam(held);
    engine->dataStore()->saveUsers({ user(8, QStringLiteral("waiting")) });
    engine->dataStore()->saveClusters({ cluster(81, ClusterTypeGroup, { member(kMe), member(8) }) });
    engine->dataStore()->setLastSnapTime(4242);
    ContactsEngine::release();

    // Read the file beside the engine's connection, which would write what waits first.
    SQLite::Database raw(DataBaseEngine::instance()->databasePath(kMe).toStdString(), SQLite::OPEN_READONLY);
    // SQLCipher needs the key before the first read of the file, and the compatibility setting
    // after the key but also before that read; in another order the queries would fail.
    raw.exec("PRAGMA key='" + ZuvUtils::databasePassphrase().toStdString() + "';");
    raw.exec("PRAGMA cipher_compatibility = 3;");
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM users WHERE uid = 8").getInt(), 1);
    EXPECT_EQ(raw.execAndGet("SELECT count(*) FROM cluster_members WHERE cluster_id = 81").getInt(), 2);
    EXPECT_EQ(raw.execAndGet("SELECT value FROM properties WHERE name = 'snapshot_time_tag'").getInt64(), 4242);
    // The seam belongs to the database engine's singleton, which outlives this test; left in
    // place, it would hold the writer for the tests after it.
    DataBaseEngine::instance()->setTestSeam({});
}

} // namespace

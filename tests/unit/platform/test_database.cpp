// The contacts database: what is saved comes back field by field from the encrypted file of the signed-in user,
// and a file that cannot be read is reported and left alone.
#include "support/TestSupport.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvSettings.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <thread>

#include <sys/stat.h>

using namespace ZuvEngine;

// Stands outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of
// its argument, and QString is in the global one. With it, a failed comparison prints readable
// text.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// The user each test starts out as; the fixture passes this uid to its data folder.
constexpr quint64 kMe = 10001;
// SQLite integers are signed 64-bit, so a value with the top bit set comes back right only if it
// is converted on the way in and on the way out. This one has all bits set.
constexpr quint64 kMax64 = std::numeric_limits<quint64>::max();
constexpr quint32 kMax32 = std::numeric_limits<quint32>::max();
const QString kOtherPassphrase = QStringLiteral("b3HfNZKwkOEqh1DvzxPtHG5fm6SfT29nkROjqTBoXEV=");

// Texts that would break a statement built by string concatenation, and ones that break NUL-terminated copies.
const QString kQuoted = QStringLiteral("O'Brien \"x\"; DROP TABLE users; --");
// The length is given, since the text would otherwise end at the NUL: 6 bytes before it, the NUL
// itself and 5 after it make 12.
const QString kWithNul = QString::fromUtf8("before\0after", 12);
// Mixes characters of one to four UTF-8 bytes. The emoji takes two UTF-16 units in a QString, so a
// conversion that handles single units would damage it.
const QString kUnicode = QStringLiteral("名字 ✓ Ünïcødé 🙂");

// ---- field-by-field comparisons (the model classes have no equality of their own) ----

void expectSameUser(const UserInfo& expected, const UserInfo& actual)
{
    // The fields are compared one by one from here on. A field added to Data is not checked until
    // a line for it is added below, and the same holds for the other helpers of this group.
    const UserInfo::Data e = expected.data();
    const UserInfo::Data a = actual.data();
    SCOPED_TRACE("user " + std::to_string(e.id));
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.nickname, e.nickname);
    EXPECT_EQ(a.displayName, e.displayName);
    EXPECT_EQ(a.telephone, e.telephone);
    EXPECT_EQ(a.email, e.email);
    EXPECT_EQ(a.gender, e.gender);
    EXPECT_EQ(a.birthday, e.birthday);
    EXPECT_EQ(a.location, e.location);
    EXPECT_EQ(a.signature, e.signature);
    EXPECT_EQ(a.avatarJson, e.avatarJson);
    EXPECT_EQ(a.avatarURL, e.avatarURL);
    EXPECT_EQ(a.timeTag, e.timeTag);
}

void expectSameMember(const ClusterMemberInfo& expected, const ClusterMemberInfo& actual)
{
    const ClusterMemberInfo::Data e = expected.data();
    const ClusterMemberInfo::Data a = actual.data();
    SCOPED_TRACE("member " + std::to_string(e.id));
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.timeTag, e.timeTag);
    EXPECT_EQ(a.memberStatus, e.memberStatus);
    EXPECT_EQ(a.identity, e.identity);
    EXPECT_EQ(a.lessonIdentity, e.lessonIdentity);
    EXPECT_EQ(a.nickname, e.nickname);
    EXPECT_EQ(a.gender, e.gender);
    EXPECT_EQ(a.telephone, e.telephone);
    EXPECT_EQ(a.email, e.email);
    EXPECT_EQ(a.comment, e.comment);
    EXPECT_EQ(a.memberSettings, e.memberSettings);
    EXPECT_EQ(a.allowSpeakTime, e.allowSpeakTime);
}

void expectSameConfig(const ClusterUserConfigPtr& expected, const ClusterUserConfigPtr& actual)
{
    // Either both are null or neither is. A failed ASSERT leaves only this helper and the caller
    // goes on, but the pointers below are then not touched.
    ASSERT_EQ(actual == nullptr, expected == nullptr);
    if (!expected)
        return;
    const ClusterUserConfig::Data e = expected->data();
    const ClusterUserConfig::Data a = actual->data();
    EXPECT_EQ(a.timeTag, e.timeTag);
    EXPECT_EQ(a.alias, e.alias);
    EXPECT_EQ(a.msgSetting, e.msgSetting);
    EXPECT_EQ(a.msgFlags, e.msgFlags);
    EXPECT_EQ(a.externInfo, e.externInfo);
    EXPECT_EQ(a.readCursorMsgID, e.readCursorMsgID);
}

void expectSameCluster(const ClusterInfo& expected, const ClusterInfo& actual)
{
    const ClusterInfo::Data e = expected.data();
    const ClusterInfo::Data a = actual.data();
    SCOPED_TRACE("cluster " + e.id.toString().toStdString());
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.status, e.status);
    EXPECT_EQ(a.authType, e.authType);
    EXPECT_EQ(a.ownerUID, e.ownerUID);
    EXPECT_EQ(a.schoolId, e.schoolId);
    EXPECT_EQ(a.brief, e.brief);
    EXPECT_EQ(a.notice, e.notice);
    EXPECT_EQ(a.avatarURL, e.avatarURL);
    EXPECT_EQ(a.clusterAttribute, e.clusterAttribute);
    EXPECT_EQ(a.globalMemberSettings, e.globalMemberSettings);
    EXPECT_EQ(a.memberCardPermission, e.memberCardPermission);
    EXPECT_EQ(a.timeTag, e.timeTag);
    EXPECT_EQ(a.memberInfoTimeTag, e.memberInfoTimeTag);

    const std::vector<ClusterMemberInfoPtr> expectedMembers = expected.members();
    const std::vector<ClusterMemberInfoPtr> actualMembers = actual.members();
    // Fatal, because the loop indexes both lists by the expected size.
    ASSERT_EQ(actualMembers.size(), expectedMembers.size());
    for (std::size_t i = 0; i < expectedMembers.size(); ++i)
        expectSameMember(*expectedMembers[i], *actualMembers[i]); // same order, too
    expectSameConfig(expected.userConfig(), actual.userConfig());
}

void expectSameRecord(const SnapshotMsgRecord& e, const SnapshotMsgRecord& a)
{
    SCOPED_TRACE("record " + std::to_string(e.messageId));
    EXPECT_EQ(a.reserved, e.reserved);
    EXPECT_EQ(a.messageId, e.messageId);
    EXPECT_EQ(a.messageType, e.messageType);
    EXPECT_EQ(a.cluster, e.cluster);
    EXPECT_EQ(a.zero, e.zero);
    EXPECT_EQ(a.command, e.command);
    // Length and body are separate columns and need not agree; one saved record has length 6 and
    // an empty body.
    EXPECT_EQ(a.length, e.length);
    EXPECT_EQ(a.body, e.body);
}

// ---- builders ----

// Every field differs from its default and from the other fields of the same type, so a swapped column shows.
UserInfoPtr makeUser(const UserInfo::Data& d)
{
    // The id is passed twice, once to the constructor and once inside the data, and both come from
    // the same value.
    auto user = std::make_shared<UserInfo>(d.id);
    user->setData(d);
    return user;
}

// Filled by position, so the values must follow the order of the fields in UserInfo::Data. The
// first row is an ordinary user that many tests reuse. The second holds the largest numbers and
// the difficult texts, the third empty texts and numbers with the top bit set.
const UserInfo::Data kUsers[] = {
    { 1001, "nick", "display", "+86 100", "u@example.org", 2, "1990-01-02", "Shanghai", "hello", "{\"a\":1}",
        "http://avatar/1001", 77 },
    { kMax64, kQuoted, kWithNul, kUnicode, "max@example.org", 255, "2000-12-31", kUnicode, kQuoted, kWithNul,
        "http://avatar/max", kMax64 - 1 },
    { 0x8000000000000001ULL, "high-bit", "", "", "", 1, "", "", "", "", "", 0x8000000000000002ULL },
};

// The same uid and seed give an equal member, so a test can build the expected value again later.
// Seed 1 gives status 255, identity 2, lesson identity 4, gender 11 and the quoted comment.
ClusterMemberInfoPtr makeMember(quint64 uid, int seed)
{
    ClusterMemberInfo::Data m;
    m.id = uid;
    m.timeTag = 0x7000000000000000ULL + uint(seed);
    m.memberStatus = static_cast<ClusterMemberInfo::MemberStatus>(seed % 2 ? 255 : 7);
    m.identity = static_cast<ClusterMemberInfo::Identity>(1 + seed % 2);
    m.lessonIdentity = static_cast<ClusterMemberInfo::LessonIdentity>(3 + seed % 2);
    m.nickname = QStringLiteral("card %1 %2").arg(seed).arg(kUnicode);
    // Wraps at 256 for large seeds: 250 gives 260, stored as 4. One test goes up to seed 999, so
    // the gender alone does not tell members apart.
    m.gender = uchar(10 + seed);
    m.telephone = QStringLiteral("tel %1").arg(seed);
    m.email = QStringLiteral("m%1@example.org").arg(seed);
    m.comment = seed == 1 ? kQuoted : QStringLiteral("comment %1").arg(seed);
    m.memberSettings = 0x80000000u + uint(seed);
    m.allowSpeakTime = 1700000000u + uint(seed);
    auto member = std::make_shared<ClusterMemberInfo>(uid);
    member->setData(m);
    return member;
}

// Seed 1 puts the text with a NUL into the alias; other seeds give a plain numbered one.
ClusterUserConfigPtr makeConfig(int seed)
{
    ClusterUserConfig::Data c;
    c.timeTag = 0x6000000000000000ULL + uint(seed);
    c.alias = seed == 1 ? kWithNul : QStringLiteral("alias %1").arg(seed);
    c.msgSetting = uchar(200 + seed);
    c.msgFlags = 0xF0u + uint(seed);
    c.externInfo = QStringLiteral("{\"extern\":%1}").arg(seed);
    c.readCursorMsgID = 0x5000000000000000ULL + uint(seed);
    auto config = std::make_shared<ClusterUserConfig>();
    config->setData(c);
    return config;
}

// The 64-bit fields start with different hex digits, 9 to E, so two swapped columns show at once,
// and all have the top bit set. Members keep the order they are given in, which the comparison
// checks. Without a config the cluster has none, which must come back as null.
ClusterInfoPtr makeCluster(const ClusterID& id, int seed, std::vector<ClusterMemberInfoPtr> members = {},
    ClusterUserConfigPtr config = nullptr)
{
    ClusterInfo::Data d;
    d.id = id;
    d.name = QStringLiteral("cluster %1 %2").arg(seed).arg(kUnicode);
    d.status = static_cast<ClusterInfo::ClusterStatus>(100 + seed);
    d.authType = static_cast<ClusterInfo::AuthType>(30 + seed);
    d.ownerUID = 0x9000000000000000ULL + uint(seed);
    d.schoolId = 0xA000000000000000ULL + uint(seed);
    d.brief = QStringLiteral("brief %1").arg(seed);
    d.notice = seed == 1 ? kQuoted : QStringLiteral("notice %1").arg(seed);
    d.avatarURL = QStringLiteral("{\"avatar\":%1}").arg(seed);
    d.clusterAttribute = 0xB000000000000000ULL + uint(seed);
    d.globalMemberSettings = 0xC0000000u + uint(seed);
    d.memberCardPermission = uchar(50 + seed);
    d.timeTag = 0xD000000000000000ULL + uint(seed);
    d.memberInfoTimeTag = 0xE000000000000000ULL + uint(seed);
    auto cluster = std::make_shared<ClusterInfo>(id);
    cluster->setData(d);
    cluster->setMembers(members);
    cluster->setUserConfig(config);
    return cluster;
}

// writeBytes puts a 32-bit big-endian length before the data: "other" becomes 00 00 00 05 and its
// 5 bytes, 9 in all. Empty data still gives the 4 length bytes, so it differs from an empty body.
QByteArray writtenBytes(const QByteArray& data)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.writeBytes(data.constData(), uint(data.size()));
    return body;
}

// Lets tests look items up without relying on the order of a load. emplace keeps the first item
// for a key and ignores later ones with the same key.
template <typename Ptr, typename Key> std::map<Key, Ptr> byKey(const std::vector<Ptr>& items, Key (*key)(const Ptr&))
{
    std::map<Key, Ptr> map;
    for (const Ptr& item : items)
        map.emplace(key(item), item);
    return map;
}

// Plain functions and not lambdas, because byKey deduces its types from a function pointer, and a
// lambda is not converted to one during deduction.
quint64 uidOf(const UserInfoPtr& user) { return user->id(); }

ClusterID idOf(const ClusterInfoPtr& cluster) { return cluster->id(); }

ClusterID idOfTop(const ClusterMessageTopInfoPtr& info) { return info->getClusterId(); }

// Empty for a missing or unreadable file. Tests that compare contents later first check that the
// bytes they remember are not empty, or compare against a file they have just had written.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile does not create folders, and the user's folder may not exist before the engine has
    // saved anything.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT macros return without a value, so this has to be a void function. A failure here ends
    // only this function; prepare() is called under ASSERT_NO_FATAL_FAILURE for that reason.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Collects every log line while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler is installed, so the first message already finds its target; the
        // destructor undoes both in reverse. There is one static pointer, so captures must not be
        // nested.
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Returns a copy made under the lock, as another thread may log while the caller reads.
    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    // Counts lines that contain the text, not occurrences: a line holding it twice counts once.
    int count(const QString& text) const
    {
        const QStringList all = lines();
        return int(std::count_if(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); }));
    }
    bool contains(const QString& text) const { return count(text) > 0; }

private:
    // Messages are collected and not passed on to the previous handler, so they do not appear in
    // the test output. The checks print lines() themselves when they fail.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* self = s_current) {
            QMutexLocker locker(&self->m_mutex);
            self->m_lines.append(message);
        }
    }

    // Qt's message handler is a plain function without a context argument, so it reaches the
    // object through this pointer.
    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

class DataBaseEngineTest : public ::testing::Test {
protected:
    // Expects the load to succeed. Tests in which it must fail call loadAllUsers themselves and
    // check for false.
    std::vector<UserInfoPtr> loadUsers()
    {
        std::vector<UserInfoPtr> users;
        EXPECT_TRUE(m_db->loadAllUsers(users));
        return users;
    }
    std::vector<ClusterInfoPtr> loadClusters()
    {
        std::vector<ClusterInfoPtr> clusters;
        EXPECT_TRUE(m_db->loadAllClusters(clusters));
        return clusters;
    }

    // Declared before m_db, so the data folder is in place before the engine is touched. The
    // engine itself is one instance shared by all tests.
    TestSupport::ScopedDataDir m_dataDir { kMe };
    DataBaseEngine* m_db = DataBaseEngine::instance();
};

// ---- round trips (each closes the connection first, so the values come from the file) ----

TEST_F(DataBaseEngineTest, UsersComeBackFieldByField)
{
    std::vector<UserInfoPtr> saved;
    for (const UserInfo::Data& d : kUsers)
        saved.push_back(makeUser(d));
    m_db->saveUsers(saved);
    m_db->close();

    const auto loaded = byKey(loadUsers(), &uidOf);
    // Sizes first, then each id: together they show that no user is missing and none was added.
    // The count check also keeps at() from throwing.
    ASSERT_EQ(loaded.size(), saved.size());
    for (const UserInfoPtr& user : saved) {
        ASSERT_EQ(loaded.count(user->id()), 1u);
        expectSameUser(*user, *loaded.at(user->id()));
    }
}

TEST_F(DataBaseEngineTest, ClustersComeBackWithMembersInOrderAndConfiguration)
{
    // Covers each combination of members and configuration: both, either one missing, and neither.
    // Members of the first cluster are saved as 30, 10, 20 and must come back in that order.
    const std::vector<ClusterInfoPtr> saved = {
        // Members out of uid order, so a load in key order would show.
        makeCluster(ClusterID(500, ClusterTypeGroup), 1, { makeMember(30, 1), makeMember(10, 2), makeMember(20, 3) },
            makeConfig(1)),
        // Same id, another type: a separate cluster.
        makeCluster(ClusterID(500, ClusterTypeClass), 2, { makeMember(10, 4) }, makeConfig(2)),
        // Neither members nor configuration.
        makeCluster(ClusterID(kMax64, 0xFFFF), 3),
        makeCluster(ClusterID(0x8000000000000000ULL, ClusterTypeFriend), 4, { makeMember(kMax64, 5) }),
    };
    m_db->saveClusters(saved);
    m_db->close();

    // Keyed by the whole ClusterID. If the type were ignored, the two clusters with id 500 would
    // fall together and give 3 entries instead of 4.
    const auto loaded = byKey(loadClusters(), &idOf);
    ASSERT_EQ(loaded.size(), saved.size());
    for (const ClusterInfoPtr& cluster : saved) {
        ASSERT_EQ(loaded.count(cluster->id()), 1u) << cluster->id().toString().toStdString();
        expectSameCluster(*cluster, *loaded.at(cluster->id()));
    }
}

// A second save must replace and not merge. For the cluster this includes rows that have no
// successor: the member who left and the dropped configuration.
TEST_F(DataBaseEngineTest, SavingAgainReplacesRows)
{
    m_db->saveUsers({ makeUser(kUsers[0]) });
    UserInfo::Data renamed = kUsers[0];
    renamed.nickname = QStringLiteral("renamed");
    m_db->saveUsers({ makeUser(renamed) });

    const ClusterID id(700, ClusterTypeGroup);
    m_db->saveClusters({ makeCluster(id, 1, { makeMember(1, 1), makeMember(2, 2), makeMember(3, 3) }, makeConfig(1)) });
    // Member 2 left (its record is gone from the cluster), the configuration was dropped, the name changed.
    const ClusterInfoPtr changed = makeCluster(id, 2, { makeMember(3, 6), makeMember(1, 5) });
    // Members go from 1, 2, 3 to 3, 1. The row of member 2 has to be deleted and the stored order
    // of the other two has to change.
    m_db->saveClusters({ changed });
    m_db->close();

    const std::vector<UserInfoPtr> users = loadUsers();
    ASSERT_EQ(users.size(), 1u);
    expectSameUser(*makeUser(renamed), *users.front());

    const std::vector<ClusterInfoPtr> clusters = loadClusters();
    ASSERT_EQ(clusters.size(), 1u);
    expectSameCluster(*changed, *clusters.front());
    // The member comparison above covers the list; this asks the lookup by uid as well.
    EXPECT_FALSE(clusters.front()->hasMember(2));
}

TEST_F(DataBaseEngineTest, PinnedInfoComesBackAndIsReplaced)
{
    auto pinned = std::make_shared<ClusterMessageTopInfo>(ClusterID(800, ClusterTypeGroup));
    // The ids are neither ascending nor descending, so sorting on the way would show.
    pinned->setTopMsgInfoVec({ { 3, 0x7100000000000000ULL, 0x7200000000000000ULL }, { kMax64, 1, 2 }, { 1, 5, 6 } });
    pinned->setCannelMsgInfoVec({ 9, kMax64, 4 });
    // Neither pinned nor closed messages: it must still come back, as an entry with two empty
    // lists.
    auto empty = std::make_shared<ClusterMessageTopInfo>(ClusterID(kMax64, ClusterTypeClass));
    m_db->saveMessageTopInfo(pinned);
    m_db->saveMessageTopInfo(empty);
    m_db->close();

    // The expected lists are held apart from info, which here serves only for its cluster id.
    struct Expected {
        ClusterMessageTopInfoPtr info;
        QVector<ClusterMessageTopInfo::MessageTopInfo> top;
        QVector<quint64> closed;
    };
    auto expectLoaded = [&](const std::vector<Expected>& expected) {
        // Starts with one entry that must disappear: a load that appended would give three entries
        // instead of two.
        std::vector<ClusterMessageTopInfoPtr> infos { std::make_shared<ClusterMessageTopInfo>() }; // replaced
        m_db->loadMessageTopInfos(infos);
        const auto loaded = byKey(infos, &idOfTop);
        ASSERT_EQ(loaded.size(), expected.size());
        for (const Expected& e : expected) {
            const ClusterID id = e.info->getClusterId();
            ASSERT_EQ(loaded.count(id), 1u) << id.toString().toStdString();
            EXPECT_EQ(loaded.at(id)->getTopMsgInfoVec(), e.top);
            EXPECT_EQ(loaded.at(id)->getCannelMsgInfoVec(), e.closed);
        }
    };
    expectLoaded({ { pinned, pinned->getTopMsgInfoVec(), pinned->getCannelMsgInfoVec() }, { empty, {}, {} } });

    // Removes the middle entry, so the remaining two must keep their order, and empties the closed
    // list. Saving again has to clear both from the file.
    pinned->removeTopMsgInfo(kMax64);
    pinned->setCannelMsgInfoVec({});
    m_db->saveMessageTopInfo(pinned);
    m_db->close();
    expectLoaded(
        { { pinned, { { 3, 0x7100000000000000ULL, 0x7200000000000000ULL }, { 1, 5, 6 } }, {} }, { empty, {}, {} } });
}

// A stored 0 and no stored value are different things: 0 overwrites the caller's variable, while
// none leaves it alone. The marker value 77 tells them apart.
TEST_F(DataBaseEngineTest, SnapshotTimeTagIsStoredAndReplaced)
{
    quint64 timeTag = 77;
    m_db->getSnapshotTimeTag(timeTag);
    EXPECT_EQ(timeTag, 77u) << "nothing stored leaves the value as it was";

    // The values go down as well as up, so a store that kept only the larger tag would fail at the
    // second one.
    for (const quint64 value : { kMax64, quint64(0x8000000000000000ULL), quint64(0), quint64(12345) }) {
        m_db->setSnapshotTimeTag(value);
        m_db->close();
        // Put back to the marker before each read; otherwise a read that found nothing would pass
        // with the value of the round before.
        timeTag = 77;
        m_db->getSnapshotTimeTag(timeTag);
        EXPECT_EQ(timeTag, value);
    }
}

TEST_F(DataBaseEngineTest, SnapshotRecordsComeBackFieldByField)
{
    // The length is given because the first byte is a NUL: 3 escaped bytes, the 7 letters and 2
    // quotes make 12. A hex escape takes all hex digits that follow it, and \xFF ends here because
    // p is not one.
    const QByteArray payload("\x00\x01\xFFpayload'\"", 12);
    // Three kinds of body: data with its length in front, a length of zero alone, and no bytes at
    // all. The last record says length 6 with an empty body, so length has to be stored and cannot
    // be worked out from the body.
    const std::vector<SnapshotMsgRecord> saved = {
        { 0x1100000000000000ULL, 0x2200000000000000ULL, 0xFFFFFFFFu, ClusterID(900, ClusterTypeGroup), 3, 0x44444444u,
            uint(payload.size()), writtenBytes(payload) },
        { kMax64, kMax64, 7, ClusterID(kMax64, 0xFFFF), kMax32, kMax32 - 1, 0, writtenBytes(QByteArray()) },
        { 1, 2, 3, ClusterID(901, ClusterTypeFriend), 4, 5, 6, QByteArray() },
    };
    m_db->saveSnapshotMessageRecords(saved);
    m_db->close();

    // Compared by index, so the load must return the records in the order they were saved.
    std::vector<SnapshotMsgRecord> loaded = m_db->loadSnapshotMessageRecords();
    ASSERT_EQ(loaded.size(), saved.size());
    for (std::size_t i = 0; i < saved.size(); ++i)
        expectSameRecord(saved[i], loaded[i]);

    // The same message of the same cluster saved again replaces its record and moves to the end.
    SnapshotMsgRecord again = saved[0];
    // Message id and cluster stay the same, which makes it the same record; command and body
    // change to show which version is stored.
    again.command = 99;
    again.body = writtenBytes("other");
    m_db->saveSnapshotMessageRecords({ again });
    loaded = m_db->loadSnapshotMessageRecords();
    ASSERT_EQ(loaded.size(), saved.size());
    // The order goes from 0, 1, 2 to 1, 2 and then the new version of 0, still three in all.
    expectSameRecord(saved[1], loaded[0]);
    expectSameRecord(saved[2], loaded[1]);
    expectSameRecord(again, loaded[2]);
}

// ---- the file ----

TEST_F(DataBaseEngineTest, FileIsEncrypted)
{
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->close();

    const QByteArray bytes = fileBytes(m_db->databasePath(kMe));
    // Without a minimum size an empty or missing file would pass both checks below, as it contains
    // neither text.
    ASSERT_GE(bytes.size(), 1024);
    // A plain SQLite file begins with these 15 characters and a NUL, which is why the length is
    // 16.
    EXPECT_FALSE(bytes.startsWith(QByteArray("SQLite format 3", 16)));
    EXPECT_FALSE(bytes.contains("nick")) << "a stored text is readable in the file";
}

// Each save belongs to the user who was signed in when it was made, even if it is written after
// the switch. The first save below is not flushed before the uid changes.
TEST_F(DataBaseEngineTest, SwitchingUserSwitchesFile)
{
    constexpr quint64 kOther = 20002;
    m_db->saveUsers({ makeUser(kUsers[0]) });
    // From here on saves and loads go to the other user's file. Nothing is closed by hand; the
    // engine has to notice the change itself.
    CoreEngine::instance()->setCurrentUid(kOther);
    m_db->saveUsers({ makeUser(kUsers[1]), makeUser(kUsers[2]) });
    m_db->flush(); // saves are written behind

    EXPECT_TRUE(QFileInfo::exists(m_db->databasePath(kMe)));
    EXPECT_TRUE(QFileInfo::exists(m_db->databasePath(kOther)));
    EXPECT_EQ(m_db->databasePath(kOther), m_dataDir.path() + "/20002/contacts.db");
    EXPECT_EQ(loadUsers().size(), 2u);
    CoreEngine::instance()->setCurrentUid(kMe);
    const std::vector<UserInfoPtr> mine = loadUsers();
    ASSERT_EQ(mine.size(), 1u);
    // One user and the right one: the two saved for the other uid did not land in this file.
    EXPECT_EQ(mine.front()->id(), kUsers[0].id);
}

// Uid 0 means that nobody is signed in. Saves are then dropped, loads answer false and leave the
// lists empty, and no file is made for uid 0.
TEST_F(DataBaseEngineTest, NobodySignedInReadsAndWritesNothing)
{
    CoreEngine::instance()->setCurrentUid(0);
    std::vector<UserInfoPtr> users;
    std::vector<ClusterInfoPtr> clusters;
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->saveClusters({ makeCluster(ClusterID(1, ClusterTypeGroup), 1) });
    m_db->setSnapshotTimeTag(5);
    EXPECT_FALSE(m_db->loadAllUsers(users));
    EXPECT_FALSE(m_db->loadAllClusters(clusters));
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(clusters.empty());
    EXPECT_FALSE(QFileInfo::exists(m_db->databasePath(0)));

    CoreEngine::instance()->setCurrentUid(kMe);
    // Had the engine kept the save waiting, it would now be written into the file of the next user
    // to sign in.
    EXPECT_TRUE(loadUsers().empty()) << "the save made while nobody was signed in went nowhere";
}

// ---- files that cannot be read ----

// A keyed connection of its own to a contacts file, beside the engine's.
std::unique_ptr<SQLite::Database> openRaw(const QString& path, const QString& passphrase = QString())
{
    // Creates the file if it is missing, so callers that only want to look must check first that
    // it exists. The folder has to be there already.
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    const std::string key
        = passphrase.isEmpty() ? ZuvUtils::databasePassphrase().toStdString() : passphrase.toStdString();
    // The key must be set before anything is read, and the compatibility level right after it;
    // both must match the file or its pages cannot be decrypted. A wrong key does not show here
    // but at the first statement that reads the file.
    db->exec("PRAGMA key='" + key + "';");
    db->exec("PRAGMA cipher_compatibility = 3;");
    return db;
}

// The files of a folder other than the current contacts database and its companions.
QStringList asideFiles(const QString& path)
{
    const QFileInfo info(path);
    // entryList sorts by name, so the database kept aside comes before its own -shm and -wal files
    // and first() on the result names the database. A missing folder gives an empty list.
    QStringList names = QDir(info.absolutePath()).entryList(QDir::Files);
    names.removeAll(info.fileName());
    names.removeAll(info.fileName() + "-wal");
    names.removeAll(info.fileName() + "-shm");
    return names;
}

// The order matters: PrintTo below uses the value as an index into its list of names.
enum class BadFile {
    Garbage,
    PlainHeader,
    DamagedFirstPage,
    OtherPassphrase,
    NewerSchema,
    ForeignTables,
    AlteredTable
};

// Names the kind in GoogleTest's messages. A new kind needs its name at the same position in this
// list, or the index runs past the end.
void PrintTo(BadFile kind, std::ostream* os)
{
    static const char* const names[] = { "Garbage", "PlainHeader", "DamagedFirstPage", "OtherPassphrase", "NewerSchema",
        "ForeignTables", "AlteredTable" };
    *os << names[int(kind)];
}

// Runs one test once per kind of file. prepare() builds the file and leaves the engine closed, so
// the next load has to open it from scratch.
class UnusableFile : public DataBaseEngineTest, public ::testing::WithParamInterface<BadFile> {
protected:
    // Leaves a file at the current user's path that this build cannot use.
    void prepare(BadFile kind)
    {
        const QString path = m_db->databasePath(kMe);
        switch (kind) {
        case BadFile::Garbage: {
            QByteArray bytes;
            // A fixed formula, so the same bytes come on each run: 13, 151, 38 and so on. They are
            // no readable database with any key.
            for (int i = 0; i < 8192; ++i)
                bytes.append(char((i * 7919 + 13) % 251));
            writeFile(path, bytes);
            // Companions that belong to the bad file. If they stayed behind, SQLite would find
            // them beside the fresh database.
            writeFile(path + "-wal", "wal bytes");
            writeFile(path + "-shm", "shm bytes");
            break;
        }
        case BadFile::PlainHeader:
            // 16 and 4080 bytes make one 4096-byte page: the header of an unencrypted database
            // with nothing but zeros after it.
            writeFile(path, QByteArray("SQLite format 3", 16) + QByteArray(4080, '\0'));
            break;
        case BadFile::DamagedFirstPage: {
            // Starts from a real file written by the engine, closed so that its bytes are complete
            // on disk before they are changed.
            m_db->saveUsers({ makeUser(kUsers[0]) });
            m_db->close();
            QByteArray bytes = fileBytes(path);
            ASSERT_GT(bytes.size(), 400);
            // XOR with a value other than zero changes each of these 200 bytes, whatever it was.
            // They lie in the first page, which has to be read to open the database, and the size
            // check above keeps the index in range.
            for (int i = 200; i < 400; ++i)
                bytes[i] = char(bytes[i] ^ 0x5A);
            writeFile(path, bytes);
            break;
        }
        case BadFile::OtherPassphrase:
            // Set before the save, so the engine creates the file with this passphrase. It has to
            // close before the setting is removed, as an open connection goes on with the key it
            // was opened with.
            ZuvSettings::instance()->setSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey), kOtherPassphrase);
            m_db->saveUsers({ makeUser(kUsers[0]) });
            m_db->close();
            ZuvSettings::instance()->removeSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey));
            break;
        case BadFile::NewerSchema:
            m_db->saveUsers({ makeUser(kUsers[0]) });
            m_db->close();
            // The passphrase and the tables are right and just the version number is too high. The
            // connection is a temporary and closes at the end of this statement, before the engine
            // opens the file.
            openRaw(path)->exec("PRAGMA user_version = 99");
            break;
        case BadFile::ForeignTables: {
            // SQLite creates the file but not the folder, and the engine has not run yet in this
            // case.
            QDir().mkpath(QFileInfo(path).absolutePath());
            auto db = openRaw(path);
            // The key is right and the table has a name the engine uses, but its columns are not
            // the engine's. The row makes it visible that there is data to be kept.
            db->exec("CREATE TABLE users (name TEXT)");
            db->exec("INSERT INTO users VALUES ('someone else')");
            break;
        }
        case BadFile::AlteredTable:
            m_db->saveUsers({ makeUser(kUsers[0]) });
            m_db->close();
            // The engine's own file with a single column added, so a check of table names alone
            // would not notice.
            openRaw(path)->exec("ALTER TABLE users ADD COLUMN extra TEXT");
            break;
        }
    }
};

TEST_P(UnusableFile, IsKeptAsideAndAFreshFileStarted)
{
    // An ASSERT inside prepare() would end only prepare(). This makes such a failure end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(prepare(GetParam()));
    const QString path = m_db->databasePath(kMe);
    // Taken before the engine touches the path, to be compared with the file kept aside.
    const QByteArray before = fileBytes(path);
    const QByteArray walBefore = fileBytes(path + "-wal");
    ASSERT_FALSE(before.isEmpty());

    // Starts after prepare(), so messages from building the bad file are not counted.
    LogCapture log;
    // This load is what opens the file. The engine finds it unusable, moves it away and answers
    // from a new one, so the load succeeds with no users.
    EXPECT_TRUE(loadUsers().empty()) << "a fresh file holds nothing";
    const QStringList aside = asideFiles(path);
    ASSERT_GE(aside.size(), 1) << log.lines().join('\n').toStdString();
    const QString asidePath = QFileInfo(path).absolutePath() + '/' + aside.first();
    // The old name is followed by groups of eight, six and three digits, which keeps it beside the
    // database under a name that later ones do not take.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^contacts\\.db\\.\\d{8}-\\d{6}-\\d{3}$")).match(aside.first()).hasMatch())
        << aside.join(' ').toStdString();
    EXPECT_EQ(fileBytes(asidePath), before) << "the file kept aside is the file as it was";
    // Applies where a -wal file with content existed before the load; the other kinds have no
    // companions to check.
    if (!walBefore.isEmpty()) {
        EXPECT_TRUE(QFileInfo::exists(asidePath + "-wal")) << "its companions go with it";
        EXPECT_TRUE(QFileInfo::exists(asidePath + "-shm"));
    }
    // Nothing else may have appeared in the folder: a second copy would mean the file was moved
    // aside twice.
    for (const QString& name : aside)
        EXPECT_TRUE(name == aside.first() || name == aside.first() + "-wal" || name == aside.first() + "-shm")
            << name.toStdString();
    // The message must name the full new path, since that is how someone finds the old data, and
    // must come once.
    EXPECT_EQ(log.count(QStringLiteral("kept aside as %1").arg(asidePath)), 1) << log.lines().join('\n').toStdString();

    // The fresh file is used and kept.
    m_db->saveUsers({ makeUser(kUsers[1]) });
    m_db->close();
    const std::vector<UserInfoPtr> users = loadUsers();
    ASSERT_EQ(users.size(), 1u);
    expectSameUser(*makeUser(kUsers[1]), *users.front());
    // The fresh file was closed and opened again in between. If it failed the engine's own checks,
    // it would be moved aside here and its user lost.
    EXPECT_EQ(asideFiles(path), aside) << "the fresh file is not kept aside in turn";
    // Neither passphrase may reach the log, whatever went wrong while opening.
    EXPECT_FALSE(log.contains(QString::fromLatin1(ZuvUtils::databasePassphrase())));
    EXPECT_FALSE(log.contains(kOtherPassphrase));
}

// Only the kinds listed here are run; a new one needs an entry here as well as a case in
// prepare().
INSTANTIATE_TEST_SUITE_P(Kinds, UnusableFile,
    ::testing::Values(BadFile::Garbage, BadFile::PlainHeader, BadFile::DamagedFirstPage, BadFile::OtherPassphrase,
        BadFile::NewerSchema, BadFile::ForeignTables, BadFile::AlteredTable));

// Shows that the data is still usable after the move: the file is unchanged, so the passphrase it
// was made with opens it.
TEST_F(DataBaseEngineTest, FileKeptAsideOpensWithItsOwnPassphrase)
{
    ZuvSettings::instance()->setSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey), kOtherPassphrase);
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->close();
    ZuvSettings::instance()->removeSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey));
    // This save makes the engine open the path with its usual passphrase. That fails on the first
    // file, which is set aside, and a new one takes its place.
    m_db->saveUsers({ makeUser(kUsers[1]) }); // goes into the fresh file
    m_db->close();

    const QString path = m_db->databasePath(kMe);
    const QStringList aside = asideFiles(path);
    ASSERT_EQ(aside.size(), 1);
    auto db = openRaw(QFileInfo(path).absolutePath() + '/' + aside.first(), kOtherPassphrase);
    // Read with plain SQL and not through the engine, which works only on the path of the current
    // user.
    SQLite::Statement query(*db, "SELECT uid, nickname FROM users");
    ASSERT_TRUE(query.executeStep());
    EXPECT_EQ(quint64(query.getColumn(0).getInt64()), kUsers[0].id);
    EXPECT_EQ(QString::fromStdString(query.getColumn(1).getString()), kUsers[0].nickname);
}

// A file that may be fine but cannot be opened now is never moved: the engine works from memory.
struct LeftInPlaceCase {
    const char* name;
    int injectedError; // SQLite result code of the open, when not made for real
    // Returns a second function that takes the obstacle away again. It is empty in the cases that
    // inject an error code instead.
    std::function<std::function<void()>(const QString& path)> hold; // makes it real; returns its undo
    // False for the cases that have to delete the database to make their obstacle, so there is
    // nothing left to compare.
    bool keepsFile = true; // the stored file is still there afterwards
};

class FileLeftInPlace : public DataBaseEngineTest, public ::testing::WithParamInterface<LeftInPlaceCase> {
protected:
    // In the destructor, so it also runs when an ASSERT ends the test early. The engine is shared,
    // and an injected error left behind would break the tests that follow.
    ~FileLeftInPlace() override { m_db->setTestSeam({}); }
};

// Stores a good file, makes opening it fail, uses the engine meanwhile, then takes the obstacle
// away. The file must come out byte for byte the same, with the first user and without the one
// saved during the trouble.
TEST_P(FileLeftInPlace, IsNotMovedAndNotWritten)
{
    const QString path = m_db->databasePath(kMe);
    const LeftInPlaceCase& c = GetParam();
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->close();
    const QByteArray before = fileBytes(path);
    // Runs after the bytes were read, since some cases remove the file. The engine is closed by
    // now, so it does not hold the file itself.
    std::function<void()> undo = c.hold ? c.hold(path) : std::function<void()>();
    DataBaseEngine::TestSeam seam;
    // 0 in the cases that make the obstacle for real, so nothing is injected there and the open
    // fails by itself.
    seam.openError = c.injectedError;
    m_db->setTestSeam(seam);

    LogCapture log;
    std::vector<UserInfoPtr> users;
    // Must answer false and not an empty list with true: callers would take the latter for a
    // database with no users.
    EXPECT_FALSE(m_db->loadAllUsers(users));
    m_db->saveUsers({ makeUser(kUsers[1]) });
    // Forces the waiting save to be dealt with now, while the file still cannot be opened, so that
    // a write or a move would happen before the checks.
    m_db->flush();
    EXPECT_TRUE(log.contains(QStringLiteral("contacts database %1 cannot be opened").arg(path)))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("kept aside")));
    EXPECT_TRUE(asideFiles(path).isEmpty());

    // The obstacle goes before the engine closes, so the next load can open the path again.
    if (undo)
        undo();
    m_db->setTestSeam({});
    m_db->close();
    if (c.keepsFile) {
        // Catches any write at all, even one that leaves the stored users as they were.
        EXPECT_EQ(fileBytes(path), before) << "the file was changed";
        users = loadUsers();
        ASSERT_EQ(users.size(), 1u) << "what was stored is still there";
        expectSameUser(*makeUser(kUsers[0]), *users.front());
    }
}

// SQLite's primary result codes. They tell of a lock, a permission, a full disk or a failed read
// or write, not of bad contents as SQLITE_CORRUPT and SQLITE_NOTADB do. That is why the file must
// stay where it is.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqlitePerm = 3;

// The last argument makes the name field part of the test name, where GoogleTest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileLeftInPlace,
    ::testing::Values(LeftInPlaceCase { "busy", 0,
                          [](const QString& path) -> std::function<void()> {
                              // Another connection holds the file exclusively.
                              auto other = std::make_shared<std::unique_ptr<SQLite::Database>>(openRaw(path));
                              (*other)->exec("PRAGMA locking_mode = EXCLUSIVE");
                              (*other)->exec("BEGIN EXCLUSIVE");
                              (*other)->exec("CREATE TABLE IF NOT EXISTS held (x)");
                              // The undo function keeps the connection alive and with it the lock.
                              // The unique_ptr sits inside a shared_ptr because std::function
                              // needs something it can copy. ROLLBACK drops the new table, so the
                              // file has its old contents for the comparison.
                              return [other] {
                                  (*other)->exec("ROLLBACK");
                                  // Closes the connection at once and does not wait for the last
                                  // copy of this function to go.
                                  other->reset();
                              };
                          } },
        LeftInPlaceCase { "busy_injected", kSqliteBusy, nullptr }, LeftInPlaceCase { "locked", kSqliteLocked, nullptr },
        LeftInPlaceCase { "no_permission", kSqlitePerm, nullptr },
        LeftInPlaceCase { "cannot_open", kSqliteCantOpen, nullptr },
        LeftInPlaceCase { "full_disk", kSqliteFull, nullptr }, LeftInPlaceCase { "io_error", kSqliteIoErr, nullptr },
        LeftInPlaceCase { "path_is_a_folder", 0,
            [](const QString& path) -> std::function<void()> {
                // A folder takes the place of the database file: the path exists, but SQLite
                // cannot open it. The undo removes it, and a new database could be created there
                // again.
                QFile::remove(path);
                QDir().mkpath(path);
                return [path] { QDir(path).removeRecursively(); };
            },
            false },
        LeftInPlaceCase { "folder_is_a_file", 0,
            [](const QString& path) -> std::function<void()> {
                // Here the user's folder itself becomes a regular file, so no path below it can
                // exist or be created.
                const QString folder = QFileInfo(path).absolutePath();
                QDir(folder).removeRecursively();
                QFile file(folder);
                // Opening for writing is enough to create the file; it closes when the QFile goes
                // out of scope.
                file.open(QIODevice::WriteOnly);
                return [folder] { QFile::remove(folder); };
            },
            false }),
    [](const ::testing::TestParamInfo<LeftInPlaceCase>& info) { return std::string(info.param.name); });

TEST_F(DataBaseEngineTest, FileAndCompanionsAreOwnerOnly)
{
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->flush(); // open in WAL mode: the companions exist now
    const QString path = m_db->databasePath(kMe);
    auto mode = [](const QString& file) {
        struct stat st { };
        // -1 for a file that does not exist, which differs from 0600, so a missing companion fails
        // the check too.
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    for (const QString& file : { path, path + "-wal", path + "-shm" })
        EXPECT_EQ(mode(file), 0600) << file.toStdString();
    // The user's folder is closed to others as well, which also hides the names of the files in
    // it.
    EXPECT_EQ(mode(QFileInfo(path).absolutePath()), 0700);
}

// ---- writing behind ----

class WriteBehind : public DataBaseEngineTest {
protected:
    // Lifts the hold and any injected failures even when a test ends early, as the next test uses
    // the same engine.
    ~WriteBehind() override { m_db->setTestSeam({}); }

    // Keeps the background writer from running, so saves pile up until the test calls flush() and
    // form one batch of known content. failCluster picks the clusters whose write fails;
    // failCommit of 1 makes the commit of the batch fail. Each call sets a whole new seam,
    // replacing the one before.
    void hold(std::function<bool(const ClusterID&)> failCluster = nullptr, int failCommit = 0)
    {
        DataBaseEngine::TestSeam seam;
        seam.holdWriter = true;
        seam.failCluster = std::move(failCluster);
        seam.failCommit = failCommit;
        m_db->setTestSeam(seam);
    }
    quint64 storedTimeTag()
    {
        m_db->close(); // from the file, not from memory
        // Returned unchanged when the file holds no tag, so 77 means none and 0 means a stored 0.
        quint64 timeTag = 77;
        m_db->getSnapshotTimeTag(timeTag);
        return timeTag;
    }
    // Closes first, so the clusters come from the file and not from what the engine remembers.
    std::map<ClusterID, ClusterInfoPtr> storedClusters()
    {
        m_db->close();
        return byKey(loadClusters(), &idOf);
    }
};

// When the commit of a batch fails, nothing of it is stored, so all its saves have to be written
// again. Here each succeeds alone, and the file must look as if the batch had gone through.
TEST_F(WriteBehind, FailedCommitInTheMiddleOfABatchIsWrittenAgainOneAtATime)
{
    const ClusterID a(1, ClusterTypeGroup), b(2, ClusterTypeClass), c(3, ClusterTypeGroup);
    // An earlier version of cluster a is already in the file, so the repeated write has to replace
    // rows as well as add them.
    m_db->saveClusters({ makeCluster(a, 1, { makeMember(10, 1) }) });
    m_db->flush();

    LogCapture log;
    hold(nullptr, 1);
    const std::vector<ClusterInfoPtr> saved = { makeCluster(a, 4, { makeMember(10, 2), makeMember(11, 3) }),
        makeCluster(b, 5, { makeMember(12, 4) }, makeConfig(5)) };
    m_db->saveClusters(saved);
    m_db->setSnapshotTimeTag(500);
    m_db->saveUsers({ makeUser(kUsers[0]) });
    const ClusterInfoPtr last = makeCluster(c, 6);
    m_db->saveClusters({ last });
    m_db->flush();
    // Five saves: clusters a and b from one call, the time tag, the user, and cluster c. A call
    // with two clusters counts as two.
    EXPECT_TRUE(log.contains(QStringLiteral("while writing 5 saves; writing them one at a time")))
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("is lost")));

    EXPECT_EQ(storedTimeTag(), 500u);
    const auto clusters = storedClusters();
    ASSERT_EQ(clusters.size(), 3u);
    // Cluster a has to be the new version with two members, not the one stored at the start.
    expectSameCluster(*saved[0], *clusters.at(a));
    expectSameCluster(*saved[1], *clusters.at(b));
    expectSameCluster(*last, *clusters.at(c));
    EXPECT_EQ(loadUsers().size(), 1u);
}

// A save that fails alone too is lost: the snapshot time tag is stored as 0 at once and whenever it is set
// later, so the next start asks the server for everything again.
struct LostSaveCase {
    const char* name;
    bool tagSetAfter; // setSnapshotTimeTag after the lost save, in the same batch
    bool tagSetLater; // and again in a later batch
};

// The cases differ only in whether a time tag is set after the lost save, and whether another
// follows in a later batch.
class LostSave : public WriteBehind, public ::testing::WithParamInterface<LostSaveCase> { };

TEST_P(LostSave, KeepsNoSnapshotTimeTagThatCoversIt)
{
    const LostSaveCase& t = GetParam();
    const ClusterID lost(7, ClusterTypeGroup), kept(8, ClusterTypeGroup);
    // The version that must survive, stored with time tag 100 before anything fails.
    const ClusterInfoPtr before = makeCluster(lost, 1, { makeMember(1, 1) });
    m_db->saveClusters({ before });
    m_db->setSnapshotTimeTag(100);
    m_db->flush();

    LogCapture log;
    // Fails whenever this cluster is written, so the save fails in the batch and again when it is
    // tried alone. The other cluster is not affected.
    hold([lost](const ClusterID& id) { return id == lost; });
    m_db->saveClusters({ makeCluster(lost, 2, { makeMember(1, 2), makeMember(2, 3) }), makeCluster(kept, 3) });
    if (t.tagSetAfter)
        m_db->setSnapshotTimeTag(200);
    m_db->flush();
    if (t.tagSetLater) {
        // A tag from a later batch is newer than the lost save and would also claim to cover it,
        // so it must be stored as 0 too.
        m_db->setSnapshotTimeTag(300);
        m_db->flush();
    }
    // Reported once, although writing it was tried more than once.
    EXPECT_EQ(log.count(QStringLiteral("saveClusters of cluster %1 is lost").arg(lost.toString())), 1)
        << log.lines().join('\n').toStdString();

    quint64 inMemory = 0;
    m_db->getSnapshotTimeTag(inMemory);
    EXPECT_EQ(inMemory, 0u) << "an engine started again would sync from a tag that covers the lost save";
    m_db->setTestSeam({});
    // The helper reads into a variable that starts at 77, so 0 here means that 0 was really
    // stored.
    EXPECT_EQ(storedTimeTag(), 0u);
    const auto clusters = storedClusters();
    ASSERT_EQ(clusters.size(), 2u) << "the other save of the batch stands";
    // Neither the new name nor the second member may be there: a cluster and its members are
    // stored together or not at all.
    expectSameCluster(*before, *clusters.at(lost)); // whole: its earlier version
    expectSameCluster(*makeCluster(kept, 3), *clusters.at(kept));
}

INSTANTIATE_TEST_SUITE_P(Cases, LostSave,
    ::testing::Values(LostSaveCase { "no_tag_after", false, false },
        LostSaveCase { "tag_in_the_same_batch", true, false }, LostSaveCase { "tag_in_a_later_batch", true, true }),
    [](const ::testing::TestParamInfo<LostSaveCase>& info) { return std::string(info.param.name); });

// A batch is written table by table in key order: whatever order the saves came in, each user and cluster is
// stored as its last save left it, in one transaction and when that fails one save at a time.
class BatchOrder : public WriteBehind, public ::testing::WithParamInterface<int> { };

TEST_P(BatchOrder, EachKeyKeepsItsLastSave)
{
    // Users that differ only in uid and nickname, so the nickname tells which save won.
    auto named = [](quint64 uid, const char* nickname) {
        UserInfo::Data d = kUsers[0];
        d.id = uid;
        d.nickname = QString::fromLatin1(nickname);
        return makeUser(d);
    };
    const ClusterID high(900, ClusterTypeGroup), low(3, ClusterTypeClass);
    // 0 lets the batch commit in one transaction; 1 makes that commit fail, so the same saves take
    // the path of one at a time. The result must be the same.
    hold(nullptr, GetParam());
    // Uid 30 is saved in three separate calls and must end as "third". Uid 7 is saved once and
    // must not be lost between the others.
    m_db->saveUsers({ named(30, "first"), named(7, "only") });
    m_db->saveClusters({ makeCluster(high, 1, { makeMember(30, 1), makeMember(7, 2) }) });
    // Uid 50 appears twice within one call, so the later entry of the same list has to win, giving
    // "late".
    m_db->saveUsers({ named(50, "early"), named(30, "second"), named(50, "late") });
    m_db->saveClusters({ makeCluster(low, 2, { makeMember(50, 1) }, makeConfig(2)) });
    m_db->setSnapshotTimeTag(42);
    m_db->saveUsers({ named(30, "third") });
    m_db->flush();
    m_db->setTestSeam({});

    EXPECT_EQ(storedTimeTag(), 42u);
    const auto users = byKey(loadUsers(), &uidOf);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users.at(30)->nickname(), QStringLiteral("third"));
    EXPECT_EQ(users.at(50)->nickname(), QStringLiteral("late"));
    EXPECT_EQ(users.at(7)->nickname(), QStringLiteral("only"));
    const auto clusters = storedClusters();
    ASSERT_EQ(clusters.size(), 2u);
    // Members come back as 30, 7, the order in the cluster, although a write in key order puts 7
    // first.
    expectSameCluster(*makeCluster(high, 1, { makeMember(30, 1), makeMember(7, 2) }), *clusters.at(high));
    expectSameCluster(*makeCluster(low, 2, { makeMember(50, 1) }, makeConfig(2)), *clusters.at(low));
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchOrder, ::testing::Values(0, 1), [](const ::testing::TestParamInfo<int>& info) {
    return std::string(info.param == 0 ? "in_one_transaction" : "one_at_a_time_after_a_failed_commit");
});

// Repeated saves of a cluster still waiting are merged into the first one. The merged save must
// keep the place of that first one, ahead of the time tag set after it. Otherwise the tag could be
// stored although the cluster it covers is not.
TEST_F(WriteBehind, MergedSaveKeepsItsPlaceBeforeALaterSnapshotTimeTag)
{
    const ClusterID id(9, ClusterTypeGroup);
    m_db->setSnapshotTimeTag(100);
    m_db->flush();
    // A second connection sees only what has been committed, which makes it a witness for the
    // order of the writes.
    auto raw = openRaw(m_db->databasePath(kMe));
    int writes = 0;
    bool fail = true;
    qint64 storedWhenWrittenAlone = -1;
    hold([&](const ClusterID&) {
        if (++writes == 2) // written alone: what every earlier save committed is visible beside it
            storedWhenWrittenAlone = raw->execAndGet("SELECT value FROM properties").getInt64();
        return fail;
    });
    ClusterInfoPtr cluster = makeCluster(id, 1, { makeMember(1, 1) });
    m_db->saveClusters({ cluster });
    m_db->setSnapshotTimeTag(900);
    // 298 more saves after the first, each with one more member. They come after the tag, yet
    // belong to the save waiting before it.
    for (int i = 2; i < 300; ++i) {
        cluster->addMember(makeMember(quint64(i), i));
        m_db->saveClusters({ cluster });
    }
    m_db->flush();
    // Written once in the batch and once alone: the 299 saves were one, still ahead of the tag.
    EXPECT_EQ(writes, 2);
    // Still the tag from the start of the test: 900 had not been committed when the cluster was
    // tried alone.
    EXPECT_EQ(storedWhenWrittenAlone, 100) << "the tag set after the first save was stored before it";
    // The cluster's save failed both times and is lost, so the tag 900 that covers it is stored as
    // 0.
    EXPECT_EQ(storedTimeTag(), 0u);

    fail = false;
    writes = 0;
    // A new seam in which no cluster fails, so the 50 saves below need one write and no second
    // attempt.
    hold([&](const ClusterID&) {
        ++writes;
        return false;
    });
    for (int i = 0; i < 50; ++i) {
        cluster->setName(QStringLiteral("name %1").arg(i));
        m_db->saveClusters({ cluster });
    }
    m_db->flush();
    EXPECT_EQ(writes, 1);
    m_db->setTestSeam({});
    const auto clusters = storedClusters();
    ASSERT_EQ(clusters.count(id), 1u);
    // The merged save has to hold the last name, "name 49", and the members added while the
    // earlier saves failed.
    expectSameCluster(*cluster, *clusters.at(id)); // the newest copy
}

TEST_F(WriteBehind, SaveStoresTheClusterAsItWasAtTheCall)
{
    const ClusterID id(10, ClusterTypeGroup);
    hold();
    const ClusterInfoPtr cluster = makeCluster(id, 1, { makeMember(1, 1) });
    // A copy to compare with. It has to hold members of its own, or the change of nickname below
    // would change the expected value as well.
    const ClusterInfoPtr expected = std::make_shared<ClusterInfo>(*cluster);
    m_db->saveClusters({ cluster });
    // Changed after the save, before the writer runs: the member time tag raised before its member is added.
    cluster->setMemberInfoTimeTag(0xF000000000000000ULL);
    cluster->setName(QStringLiteral("later"));
    // Changes a member through its shared pointer. A save that kept only the pointers would write
    // this nickname, so the engine has to copy members too, at the time of the call.
    cluster->members().front()->setNickname(QStringLiteral("later"));
    m_db->flush();
    m_db->setTestSeam({});
    const auto clusters = storedClusters();
    ASSERT_EQ(clusters.count(id), 1u);
    expectSameCluster(*expected, *clusters.at(id));
}

TEST_F(WriteBehind, OnlyChangedMemberRowsAreWritten)
{
    const ClusterID id(11, ClusterTypeGroup);
    std::vector<ClusterMemberInfoPtr> members;
    // Uids 100 to 1099; the later steps change 600, which is one of them, and add 5000, which is
    // not.
    for (int i = 0; i < 1000; ++i)
        members.push_back(makeMember(quint64(100 + i), i));
    const ClusterInfoPtr cluster = makeCluster(id, 1, members, makeConfig(1));
    m_db->saveClusters({ cluster });
    // The 1000 rows have to be stored before the triggers exist, so that only later changes are
    // counted.
    m_db->flush();

    // Count the writes to member rows from a connection of our own.
    auto raw = openRaw(m_db->databasePath(kMe));
    raw->exec("CREATE TABLE row_writes (n INTEGER NOT NULL); INSERT INTO row_writes VALUES (0);");
    // SQLite triggers run once for each row, so n counts the rows written and not the statements.
    // One trigger per event is needed to see all three kinds of write.
    for (const char* event : { "INSERT", "UPDATE", "DELETE" }) {
        raw->exec(std::string("CREATE TRIGGER count_") + event + " AFTER " + event
            + " ON cluster_members BEGIN UPDATE row_writes SET n = n + 1; END;");
    }
    // Flushes first, so that waiting saves are counted, then resets the counter. Each call
    // therefore gives the writes since the one before.
    auto rowWrites = [&] {
        m_db->flush();
        const int n = raw->execAndGet("SELECT n FROM row_writes").getInt();
        raw->exec("UPDATE row_writes SET n = 0");
        return n;
    };

    cluster->getMember(600)->setNickname(QStringLiteral("changed"));
    cluster->addMember(makeMember(5000, 5));
    m_db->saveClusters({ cluster });
    // One row for the changed nickname and one for the new member; the other 999 are left alone.
    EXPECT_EQ(rowWrites(), 2);

    cluster->setName(QStringLiteral("renamed")); // the cluster row alone
    cluster->userConfig()->setAlias(QStringLiteral("aliased"));
    m_db->saveClusters({ cluster });
    EXPECT_EQ(rowWrites(), 0);

    cluster->delMember(5000);
    m_db->saveClusters({ cluster });
    // Removing a member deletes its row and writes no other.
    EXPECT_EQ(rowWrites(), 1);

    raw.reset();
    m_db->close(); // the file holds our test table now; read it with the engine's reader anyway
    std::vector<ClusterInfoPtr> loaded;
    SQLite::Database check(m_db->databasePath(kMe).toStdString(), SQLite::OPEN_READONLY);
    // The same key and compatibility level as openRaw, but on a connection that can only read.
    check.exec("PRAGMA key='" + ZuvUtils::databasePassphrase().toStdString() + "';");
    check.exec("PRAGMA cipher_compatibility = 3;");
    // 1000 members, one added and one removed again.
    EXPECT_EQ(check.execAndGet("SELECT count(*) FROM cluster_members").getInt(), 1000);
    EXPECT_EQ(
        QString::fromStdString(check.execAndGet("SELECT nickname FROM cluster_members WHERE uid = 600").getString()),
        QStringLiteral("changed"));
    EXPECT_EQ(
        QString::fromStdString(check.execAndGet("SELECT name FROM clusters").getString()), QStringLiteral("renamed"));
    EXPECT_EQ(QString::fromStdString(check.execAndGet("SELECT alias FROM cluster_user_configs").getString()),
        QStringLiteral("aliased"));
}

// Neither flush() nor close() is called: the saves must reach the file because the background
// writer runs by itself.
TEST_F(WriteBehind, WriterCommitsWithoutBeingAsked)
{
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->setSnapshotTimeTag(31);
    const QString path = m_db->databasePath(kMe);
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        try {
            // Existence is checked first because openRaw would create the file itself. The table
            // may also not be there yet; the query then throws, and the catch below makes the wait
            // go on.
            return QFileInfo::exists(path) && openRaw(path)->execAndGet("SELECT count(*) FROM users").getInt() == 1;
        } catch (const SQLite::Exception&) {
            return false; // not created yet
        }
    }));
}

TEST_F(WriteBehind, SnapshotTimeTagIsAnsweredFromMemoryWhileSavesWait)
{
    m_db->setSnapshotTimeTag(1);
    m_db->flush();
    // From here on nothing is written until the end of the test, so the file keeps tag 1 and no
    // users.
    hold();
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->setSnapshotTimeTag(2);
    quint64 timeTag = 0;
    m_db->getSnapshotTimeTag(timeTag);
    EXPECT_EQ(timeTag, 2u);
    auto raw = openRaw(m_db->databasePath(kMe));
    // Both checks together: the caller got the new tag 2, and the waiting user was not written for
    // it.
    EXPECT_EQ(raw->execAndGet("SELECT count(*) FROM users").getInt(), 0) << "the read waited for the backlog";
    m_db->setTestSeam({});
}

// A file that holds no tag yet (a first sync) is asked once per snapshot fragment: only the first read goes to the
// file, and with it writes what waits; the later ones are answered from memory, on the caller's thread.
TEST_F(WriteBehind, AFileWithoutSnapshotTimeTagIsReadForItOnce)
{
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->flush();
    hold();
    quint64 timeTag = 77;
    // Goes to the file, finds no tag and remembers that there is none. This read must be the only
    // one.
    m_db->getSnapshotTimeTag(timeTag);
    EXPECT_EQ(timeTag, 77u) << "a file without a tag leaves the value as it was";
    // Waits behind the hold. If the next read went to the file it would write this user first, and
    // the count below would be 2.
    m_db->saveUsers({ makeUser(kUsers[1]) });
    m_db->getSnapshotTimeTag(timeTag);
    EXPECT_EQ(timeTag, 77u);
    auto raw = openRaw(m_db->databasePath(kMe));
    EXPECT_EQ(raw->execAndGet("SELECT count(*) FROM users").getInt(), 1) << "the second read wrote the backlog";
    m_db->setSnapshotTimeTag(5);
    m_db->getSnapshotTimeTag(timeTag);
    // Remembering that there is no tag must not outlast a tag being set, even one not yet written.
    EXPECT_EQ(timeTag, 5u) << "a tag set later replaces the remembered none";
    m_db->setTestSeam({});
}

// ---- threads ----

TEST_F(DataBaseEngineTest, ConcurrentSavesAllLand)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Unique for each thread and round, as there are fewer than 1000 rounds: thread 2
                // in round 5 gives 2005. Clusters can be saved from all threads without one
                // replacing another.
                const quint64 n = quint64(t) * 1000 + quint64(round);
                UserInfo::Data d = kUsers[0];
                // One more than n, so that the first thread's first user does not get uid 0.
                d.id = n + 1;
                m_db->saveUsers({ makeUser(d) });
                m_db->saveClusters({ makeCluster(ClusterID(n, ClusterTypeGroup), round,
                    { makeMember(n, 1), makeMember(n + 1, 2) }, makeConfig(t)) });
                std::vector<ClusterInfoPtr> clusters;
                // The result is not checked, as it depends on how far the other threads are. The
                // load is there to run between the saves.
                m_db->loadAllClusters(clusters); // readers interleaved with the writers
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Closed after all threads have ended, so the counts below come from the file with every save
    // in it.
    m_db->close();

    // 8 threads with 20 rounds each make 160 users and as many clusters.
    EXPECT_EQ(loadUsers().size(), std::size_t(kThreads * kRounds));
    const auto clusters = byKey(loadClusters(), &idOf);
    ASSERT_EQ(clusters.size(), std::size_t(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            const quint64 n = quint64(t) * 1000 + quint64(round);
            const ClusterID id(n, ClusterTypeGroup);
            ASSERT_EQ(clusters.count(id), 1u);
            // The expected cluster is built again from the same seeds, the round for the cluster
            // and the thread for its configuration. Rows mixed up between threads would differ
            // here even when the counts are right.
            expectSameCluster(
                *makeCluster(id, round, { makeMember(n, 1), makeMember(n + 1, 2) }, makeConfig(t)), *clusters.at(id));
        }
    }
}

} // namespace

// The contacts database: what is saved comes back field by field from the encrypted file of the signed-in user,
// and a file that cannot be read is reported and left alone.
#include "support/TestSupport.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvSettings.h>

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <thread>

using namespace ZuvEngine;

// GoogleTest finds this overload by argument-dependent lookup. QString lives in the global
// namespace, so the function must stay there and not move into the unnamed namespace below.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

constexpr quint64 kMe = 10001;
// Does not fit a signed 64-bit integer, which is what SQLite stores, so ids and tags with this
// value show whether the conversion keeps all the bits in both directions.
constexpr quint64 kMax64 = std::numeric_limits<quint64>::max();
constexpr quint32 kMax32 = std::numeric_limits<quint32>::max();
// Differs from the default passphrase. Tests write files with it that the default cannot open, and
// check that it does not turn up in the log.
const QString kOtherPassphrase = QStringLiteral("b3HfNZKwkOEqh1DvzxPtHG5fm6SfT29nkROjqTBoXEV=");

// Texts that would break a statement built by string concatenation, and ones that break NUL-terminated copies.
const QString kQuoted = QStringLiteral("O'Brien \"x\"; DROP TABLE users; --");
// The length is given because fromUtf8 would otherwise stop at the NUL: 6 characters, the NUL and
// 5 more make 12.
const QString kWithNul = QString::fromUtf8("before\0after", 12);
const QString kUnicode = QStringLiteral("名字 ✓ Ünïcødé 🙂");

// ---- field-by-field comparisons (the model classes have no equality of their own) ----

void expectSameUser(const UserInfo& expected, const UserInfo& actual)
{
    const UserInfo::Data e = expected.data();
    const UserInfo::Data a = actual.data();
    // Adds the id to each failure message below, since one test compares several users in a loop.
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
    // Both must be null or both set. After this check a null expected means a null actual, so the
    // early return skips nothing and the dereferences below are valid.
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
    // Fatal, because the loop indexes both vectors by the size of the expected one. On a mismatch
    // the function returns here and the configuration is not compared.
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
    EXPECT_EQ(a.length, e.length);
    EXPECT_EQ(a.body, e.body);
}

// ---- builders ----

// Every field differs from its default and from the other fields of the same type, so a swapped column shows.
UserInfoPtr makeUser(const UserInfo::Data& d)
{
    auto user = std::make_shared<UserInfo>(d.id);
    user->setData(d);
    return user;
}

// The second entry carries the largest values and the awkward texts, the third has ids with the
// top bit set and mostly empty texts. QString compares null and empty as equal, so a text that
// comes back null still passes. Several tests use entry 0 as their plain user and look for its
// "nick".
const UserInfo::Data kUsers[] = {
    { 1001, "nick", "display", "+86 100", "u@example.org", 2, "1990-01-02", "Shanghai", "hello", "{\"a\":1}",
      "http://avatar/1001", 77 },
    { kMax64, kQuoted, kWithNul, kUnicode, "max@example.org", 255, "2000-12-31", kUnicode, kQuoted, kWithNul,
      "http://avatar/max", kMax64 - 1 },
    { 0x8000000000000001ULL, "high-bit", "", "", "", 1, "", "", "", "", "", 0x8000000000000002ULL },
};

// Derives each field from the seed, so that the same arguments give an equal member again. Seed 1
// gives status 255, identity 2, lesson identity 4 and gender 11; seed 2 gives 7, 1, 3 and 12. Seed
// 1 also puts the quoted text into the comment.
ClusterMemberInfoPtr makeMember(quint64 uid, int seed)
{
    ClusterMemberInfo::Data m;
    m.id = uid;
    m.timeTag = 0x7000000000000000ULL + uint(seed);
    m.memberStatus = static_cast<ClusterMemberInfo::MemberStatus>(seed % 2 ? 255 : 7);
    m.identity = static_cast<ClusterMemberInfo::Identity>(1 + seed % 2);
    m.lessonIdentity = static_cast<ClusterMemberInfo::LessonIdentity>(3 + seed % 2);
    m.nickname = QStringLiteral("card %1 %2").arg(seed).arg(kUnicode);
    m.gender = uchar(10 + seed);
    m.telephone = QStringLiteral("tel %1").arg(seed);
    m.email = QStringLiteral("m%1@example.org").arg(seed);
    m.comment = seed == 1 ? kQuoted : QStringLiteral("comment %1").arg(seed);
    // The top bit is set, so a detour through a signed 32-bit value would show up as a different
    // number.
    m.memberSettings = 0x80000000u + uint(seed);
    m.allowSpeakTime = 1700000000u + uint(seed);
    auto member = std::make_shared<ClusterMemberInfo>(uid);
    member->setData(m);
    return member;
}

// Seed 1 gives the alias with the embedded NUL, msgSetting 201 and msgFlags 0xF1. The msgSetting
// byte holds seeds up to 55 before it wraps.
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

// The members keep the order in which they are passed, and a null config means that the cluster
// has none. Each 64-bit field starts from its own high base, such as 0x9 for the owner and 0xA for
// the school, so two exchanged columns cannot compare equal. All of these bases lie above the
// signed 64-bit range.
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

// QDataStream::writeBytes puts a four-byte length before the data. A payload of 12 bytes becomes
// 16, and an empty one becomes four zero bytes, which is not the same as an empty body.
QByteArray writtenBytes(const QByteArray& data)
{
    QByteArray body;
    QDataStream stream(&body, QIODevice::WriteOnly);
    stream.writeBytes(data.constData(), uint(data.size()));
    return body;
}

// Lets a test compare loaded items without relying on the order of the load. Of two items with the
// same key emplace keeps the first, so the size of the map counts distinct keys rather than loaded
// items.
template <typename Ptr, typename Key>
std::map<Key, Ptr> byKey(const std::vector<Ptr>& items, Key (*key)(const Ptr&))
{
    std::map<Key, Ptr> map;
    for (const Ptr& item : items)
        map.emplace(key(item), item);
    return map;
}

quint64 uidOf(const UserInfoPtr& user)
{
    return user->id();
}

ClusterID idOf(const ClusterInfoPtr& cluster)
{
    return cluster->id();
}

ClusterID idOfTop(const ClusterMessageTopInfoPtr& info)
{
    return info->getClusterId();
}

// Returns an empty array when the file cannot be opened. Callers therefore check the size or
// emptiness before they draw conclusions from the bytes.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories first, because QFile::open does not. It returns void since the
// fatal assertions require that, and a failure ends only this function, not its caller.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Collects every log line while it lives.
class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler is installed, so that the first message already finds its object.
        // There is one such pointer for all instances, so only one capture can collect at a time.
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // The handler goes first and the pointer after it, so new messages already go to the
        // previous handler when the pointer is cleared.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const
    {
        // Messages may arrive from other threads while the test reads. The caller gets its own
        // copy of the list and needs no lock afterwards.
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    int count(const QString& text) const
    {
        // Works on a copy, so the lock is not held during the search. It counts lines that contain
        // the text, not occurrences within a line.
        const QStringList all = lines();
        return int(std::count_if(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); }));
    }
    bool contains(const QString& text) const { return count(text) > 0; }

private:
    // Static because Qt takes a plain function pointer; s_current leads back to the object.
    // Messages are not passed on to the previous handler, so a test that wants them in its output
    // has to print lines() itself.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (LogCapture* self = s_current) {
            QMutexLocker locker(&self->m_mutex);
            self->m_lines.append(message);
        }
    }

    static inline LogCapture* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    // Mutable so that the const lines() can lock it.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Signs in kMe over a data directory of its own for each test. The engine is a shared instance
// that outlives the fixture, so tests call close() when the next access has to open the file
// again.
class DataBaseEngineTest : public ::testing::Test {
protected:
    std::vector<UserInfoPtr> loadUsers()
    {
        std::vector<UserInfoPtr> users;
        // Not fatal, because ASSERT macros cannot be used in a function that returns a value.
        // After a failed load the test goes on with whatever is in the vector, and the size checks
        // of the callers catch that.
        EXPECT_TRUE(m_db->loadAllUsers(users));
        return users;
    }
    std::vector<ClusterInfoPtr> loadClusters()
    {
        std::vector<ClusterInfoPtr> clusters;
        EXPECT_TRUE(m_db->loadAllClusters(clusters));
        return clusters;
    }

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
    ASSERT_EQ(loaded.size(), saved.size());
    for (const UserInfoPtr& user : saved) {
        // Guards the at() below, which would throw for an absent key.
        ASSERT_EQ(loaded.count(user->id()), 1u);
        expectSameUser(*user, *loaded.at(user->id()));
    }
}

TEST_F(DataBaseEngineTest, ClustersComeBackWithMembersInOrderAndConfiguration)
{
    // Member 10 belongs to both clusters with id 500 but is built from seeds 2 and 4. Member data
    // therefore has to be kept per cluster and type; one shared row per uid would give one of the
    // clusters the wrong card.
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

    const auto loaded = byKey(loadClusters(), &idOf);
    ASSERT_EQ(loaded.size(), saved.size());
    for (const ClusterInfoPtr& cluster : saved) {
        ASSERT_EQ(loaded.count(cluster->id()), 1u) << cluster->id().toString().toStdString();
        expectSameCluster(*cluster, *loaded.at(cluster->id()));
    }
}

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
    // Saving has to remove as well as write: member 2 and the configuration of the first save must
    // be gone. Members 3 and 1 now stand in the reverse order with other values, so their
    // positions have to be rewritten too.
    m_db->saveClusters({ changed });
    m_db->close();

    const std::vector<UserInfoPtr> users = loadUsers();
    ASSERT_EQ(users.size(), 1u);
    expectSameUser(*makeUser(renamed), *users.front());

    const std::vector<ClusterInfoPtr> clusters = loadClusters();
    ASSERT_EQ(clusters.size(), 1u);
    expectSameCluster(*changed, *clusters.front());
    EXPECT_FALSE(clusters.front()->hasMember(2));
}

TEST_F(DataBaseEngineTest, PinnedInfoComesBackAndIsReplaced)
{
    auto pinned = std::make_shared<ClusterMessageTopInfo>(ClusterID(800, ClusterTypeGroup));
    // The ids 3, kMax64 and 1 are in no sorted order. QVector compares element by element, so a
    // load that sorts them fails.
    pinned->setTopMsgInfoVec({ { 3, 0x7100000000000000ULL, 0x7200000000000000ULL }, { kMax64, 1, 2 }, { 1, 5, 6 } });
    pinned->setCannelMsgInfoVec({ 9, kMax64, 4 });
    // Has no entries at all, yet it is expected back with two empty lists instead of being left
    // out.
    auto empty = std::make_shared<ClusterMessageTopInfo>(ClusterID(kMax64, ClusterTypeClass));
    m_db->saveMessageTopInfo(pinned);
    m_db->saveMessageTopInfo(empty);
    m_db->close();

    struct Expected {
        ClusterMessageTopInfoPtr info;
        QVector<ClusterMessageTopInfo::MessageTopInfo> top;
        QVector<quint64> closed;
    };
    auto expectLoaded = [&](const std::vector<Expected>& expected) {
        // Starts with one default entry to show that the load replaces the contents. If it
        // appended, the map would hold three keys instead of two.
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

    // Takes out the middle entry and clears the closed list. The second save must delete the old
    // rows, leaving 3 and 1 in that order, while the info of the other cluster stays as it was.
    pinned->removeTopMsgInfo(kMax64);
    pinned->setCannelMsgInfoVec({});
    m_db->saveMessageTopInfo(pinned);
    m_db->close();
    expectLoaded({ { pinned, { { 3, 0x7100000000000000ULL, 0x7200000000000000ULL }, { 1, 5, 6 } }, {} },
                   { empty, {}, {} } });
}

TEST_F(DataBaseEngineTest, SnapshotTimeTagIsStoredAndReplaced)
{
    quint64 timeTag = 77;
    m_db->getSnapshotTimeTag(timeTag);
    EXPECT_EQ(timeTag, 77u) << "nothing stored leaves the value as it was";

    // Zero follows two large values and has to be read back as zero. Since timeTag is set to 77
    // before each read, a stored zero can be told apart from nothing stored.
    for (const quint64 value : { kMax64, quint64(0x8000000000000000ULL), quint64(0), quint64(12345) }) {
        m_db->setSnapshotTimeTag(value);
        m_db->close();
        timeTag = 77;
        m_db->getSnapshotTimeTag(timeTag);
        EXPECT_EQ(timeTag, value);
    }
}

TEST_F(DataBaseEngineTest, SnapshotRecordsComeBackFieldByField)
{
    // The length is explicit because the first byte is NUL: three raw bytes, seven letters and two
    // quotes make 12.
    const QByteArray payload("\x00\x01\xFFpayload'\"", 12);
    // Covers three kinds of body: a prefixed payload of 16 bytes, a prefix alone of four bytes,
    // and no bytes at all. The last record has length 6 with an empty body, so both must be stored
    // as given and neither worked out from the other.
    const std::vector<SnapshotMsgRecord> saved = {
        { 0x1100000000000000ULL, 0x2200000000000000ULL, 0xFFFFFFFFu, ClusterID(900, ClusterTypeGroup), 3, 0x44444444u,
          uint(payload.size()), writtenBytes(payload) },
        { kMax64, kMax64, 7, ClusterID(kMax64, 0xFFFF), kMax32, kMax32 - 1, 0, writtenBytes(QByteArray()) },
        { 1, 2, 3, ClusterID(901, ClusterTypeFriend), 4, 5, 6, QByteArray() },
    };
    m_db->saveSnapshotMessageRecords(saved);
    m_db->close();

    std::vector<SnapshotMsgRecord> loaded = m_db->loadSnapshotMessageRecords();
    ASSERT_EQ(loaded.size(), saved.size());
    // Compared by index, so records have to load in the order in which they were saved.
    for (std::size_t i = 0; i < saved.size(); ++i)
        expectSameRecord(saved[i], loaded[i]);

    // The same message of the same cluster saved again replaces its record and moves to the end.
    SnapshotMsgRecord again = saved[0];
    // Only the command and the body change. The message id and cluster stay those of the first
    // record, so the count remains three.
    again.command = 99;
    again.body = writtenBytes("other");
    m_db->saveSnapshotMessageRecords({ again });
    loaded = m_db->loadSnapshotMessageRecords();
    ASSERT_EQ(loaded.size(), saved.size());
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
    // An unreadable file gives no bytes, and the two checks below would then pass without testing
    // anything.
    ASSERT_GE(bytes.size(), 1024);
    // The signature is 15 characters and a NUL, 16 bytes in all, at the start of each plain SQLite
    // file.
    EXPECT_FALSE(bytes.startsWith(QByteArray("SQLite format 3", 16)));
    EXPECT_FALSE(bytes.contains("nick")) << "a stored text is readable in the file";
}

TEST_F(DataBaseEngineTest, SwitchingUserSwitchesFile)
{
    constexpr quint64 kOther = 20002;
    m_db->saveUsers({ makeUser(kUsers[0]) });
    // There is no close() in between: the change of the current uid alone must direct the next
    // save to the other file.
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
    EXPECT_EQ(mine.front()->id(), kUsers[0].id);
}

TEST_F(DataBaseEngineTest, NobodySignedInReadsAndWritesNothing)
{
    CoreEngine::instance()->setCurrentUid(0);
    std::vector<UserInfoPtr> users;
    std::vector<ClusterInfoPtr> clusters;
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->saveClusters({ makeCluster(ClusterID(1, ClusterTypeGroup), 1) });
    m_db->setSnapshotTimeTag(5);
    // Called directly because loadUsers() expects success, and with uid 0 the load has to return
    // false.
    EXPECT_FALSE(m_db->loadAllUsers(users));
    EXPECT_FALSE(m_db->loadAllClusters(clusters));
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(clusters.empty());
    EXPECT_FALSE(QFileInfo::exists(m_db->databasePath(0)));

    CoreEngine::instance()->setCurrentUid(kMe);
    EXPECT_TRUE(loadUsers().empty()) << "the save made while nobody was signed in went nowhere";
}

// ---- files that cannot be read ----

enum class BadFile { Garbage, PlainHeader, DamagedFirstPage, OtherPassphrase };

// The names are indexed by the value of the enumerator, so they must keep the order of BadFile,
// and a new kind needs its name here.
void PrintTo(BadFile kind, std::ostream* os)
{
    static const char* const names[] = { "Garbage", "PlainHeader", "DamagedFirstPage", "OtherPassphrase" };
    *os << names[int(kind)];
}

class UnreadableFile : public DataBaseEngineTest, public ::testing::WithParamInterface<BadFile> {
protected:
    // Leaves a file at the current user's path that the default passphrase cannot open.
    void prepare(BadFile kind)
    {
        const QString path = m_db->databasePath(kMe);
        switch (kind) {
        case BadFile::Garbage: {
            QByteArray bytes;
            // A fixed formula gives the same bytes on each run; the first two are 13 and 151.
            for (int i = 0; i < 8192; ++i)
                bytes.append(char((i * 7919 + 13) % 251));
            writeFile(path, bytes);
            break;
        }
        case BadFile::PlainHeader:
            // A valid signature followed by zeros, 16 + 4080 = 4096 bytes, so the start of the
            // file looks like an unencrypted database.
            writeFile(path, QByteArray("SQLite format 3", 16) + QByteArray(4080, '\0'));
            break;
        case BadFile::DamagedFirstPage: {
            m_db->saveUsers({ makeUser(kUsers[0]) });
            // The file must be complete and no longer in use before its bytes are read and
            // overwritten.
            m_db->close();
            QByteArray bytes = fileBytes(path);
            ASSERT_GT(bytes.size(), 400);
            // XOR with a nonzero value changes each of the 200 bytes, whatever it was. The size
            // check above makes sure that these positions exist.
            for (int i = 200; i < 400; ++i)
                bytes[i] = char(bytes[i] ^ 0x5A);
            writeFile(path, bytes);
            break;
        }
        case BadFile::OtherPassphrase:
            ZuvSettings::instance()->setSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey), kOtherPassphrase);
            m_db->saveUsers({ makeUser(kUsers[0]) });
            // Comes before the setting is removed, so that the save, which is written behind,
            // reaches the file under the other passphrase. It also makes the next access open the
            // file anew, this time with the default.
            m_db->close();
            ZuvSettings::instance()->removeSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey));
            break;
        }
    }
};

TEST_P(UnreadableFile, IsReportedAndLeftUntouched)
{
    // A fatal assertion in prepare() leaves only that function, so the wrapper is needed to stop
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(prepare(GetParam()));
    const QString path = m_db->databasePath(kMe);
    const QByteArray before = fileBytes(path);
    ASSERT_FALSE(before.isEmpty());

    // Created after prepare(), so that messages from setting up the file are not counted.
    LogCapture log;
    std::vector<UserInfoPtr> users;
    std::vector<ClusterInfoPtr> clusters;
    std::vector<ClusterMessageTopInfoPtr> infos;
    quint64 timeTag = 77;
    EXPECT_FALSE(m_db->loadAllUsers(users));
    EXPECT_FALSE(m_db->loadAllClusters(clusters));
    m_db->loadMessageTopInfos(infos);
    m_db->getSnapshotTimeTag(timeTag);
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(clusters.empty());
    EXPECT_TRUE(infos.empty());
    EXPECT_TRUE(m_db->loadSnapshotMessageRecords().empty());
    EXPECT_EQ(timeTag, 77u);

    // Each kind of save is tried once. None may write to the file or create a new one in its
    // place, which the byte comparison at the end confirms.
    m_db->saveUsers({ makeUser(kUsers[1]) });
    m_db->saveClusters({ makeCluster(ClusterID(1, ClusterTypeGroup), 1, { makeMember(2, 2) }, makeConfig(3)) });
    m_db->saveMessageTopInfo(std::make_shared<ClusterMessageTopInfo>(ClusterID(1, ClusterTypeGroup)));
    m_db->saveSnapshotMessageRecords({ SnapshotMsgRecord() });
    m_db->setSnapshotTimeTag(5);
    const QString failure = QStringLiteral("contacts database %1 cannot be opened: ").arg(path);
    // Five loads and five saves have been called by now, and a single message is expected from all
    // of them.
    EXPECT_EQ(log.count(failure), 1) << "the file is tried once, not on every call\n"
                                     << log.lines().join('\n').toStdString();
    // After close() the file is tried again, and fails the same way.
    m_db->close();
    EXPECT_FALSE(m_db->loadAllUsers(users));
    EXPECT_EQ(log.count(failure), 2);
    // Closes before the comparison, so that a save still waiting to be written could not slip past
    // it.
    m_db->close();

    EXPECT_EQ(fileBytes(path), before) << "the file was changed";
    // The log may name the path and the error but neither the passphrase in use nor the other one.
    EXPECT_FALSE(log.contains(QString::fromLatin1(ZuvUtils::databasePassphrase())));
    EXPECT_FALSE(log.contains(kOtherPassphrase));
}

// Runs the test once for each kind. A new BadFile value has to be added here too, as well as to
// prepare() and the name table.
INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableFile,
                         ::testing::Values(BadFile::Garbage, BadFile::PlainHeader, BadFile::DamagedFirstPage,
                                           BadFile::OtherPassphrase));

TEST_F(DataBaseEngineTest, FileOfAnotherPassphraseOpensWithThatPassphraseAgain)
{
    ZuvSettings::instance()->setSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey), kOtherPassphrase);
    m_db->saveUsers({ makeUser(kUsers[0]) });
    m_db->close();
    ZuvSettings::instance()->removeSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey));
    std::vector<UserInfoPtr> users;
    EXPECT_FALSE(m_db->loadAllUsers(users));
    m_db->saveUsers({ makeUser(kUsers[1]) }); // dropped, not written over the file

    ZuvSettings::instance()->setSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey), kOtherPassphrase);
    // A failed open is remembered until close(), so the restored passphrase takes effect only
    // after this call.
    m_db->close();
    users = loadUsers();
    ASSERT_EQ(users.size(), 1u);
    // User 0 coming back alone shows that the file survived the failed open and that the save of
    // user 1 was dropped.
    expectSameUser(*makeUser(kUsers[0]), *users.front());
}

// ---- threads ----

TEST_F(DataBaseEngineTest, ConcurrentSavesAllLand)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures t by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([this, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Gives each round its own number: thread 3 in round 7 uses 3007. Rounds stay
                // below 1000, so threads cannot collide, and 8 * 20 gives 160 users and as many
                // clusters.
                const quint64 n = quint64(t) * 1000 + quint64(round);
                UserInfo::Data d = kUsers[0];
                d.id = n + 1;
                m_db->saveUsers({ makeUser(d) });
                // Neighbouring rounds share a member: 3008 is the second member of cluster 3007
                // and the first of cluster 3008, with different seeds. Saving one cluster must not
                // disturb the member data of the other.
                m_db->saveClusters({ makeCluster(ClusterID(n, ClusterTypeGroup), round,
                                                 { makeMember(n, 1), makeMember(n + 1, 2) }, makeConfig(t)) });
                std::vector<ClusterInfoPtr> clusters;
                // The result is ignored, since how many clusters are visible here depends on
                // timing.
                m_db->loadAllClusters(clusters); // readers interleaved with the writers
            }
        });
    }
    // All threads have to finish before close(), so that no save can come after it and the counts
    // below are final.
    for (std::thread& thread : threads)
        thread.join();
    m_db->close();

    EXPECT_EQ(loadUsers().size(), std::size_t(kThreads * kRounds));
    const auto clusters = byKey(loadClusters(), &idOf);
    ASSERT_EQ(clusters.size(), std::size_t(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            const quint64 n = quint64(t) * 1000 + quint64(round);
            const ClusterID id(n, ClusterTypeGroup);
            ASSERT_EQ(clusters.count(id), 1u);
            // Builds the expected cluster again from the same seeds, so nothing has to be
            // collected from the threads.
            expectSameCluster(*makeCluster(id, round, { makeMember(n, 1), makeMember(n + 1, 2) }, makeConfig(t)),
                              *clusters.at(id));
        }
    }
}

} // namespace

// The organization chart: what the user's chart database holds comes back through the getters after init(), old
// files are brought up to the current schema, unreadable files are reported and left alone, school settings are
// fetched from the web service, and the organisation-changed push is only logged.
#include "support/DatabaseFiles.h"
#include "support/LocalHttpServer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <OrgChartManager.h>
#include <OrgChartSqliteFactory_p.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>
#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>
#include <ZuvUtils/ZuvSettings.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <algorithm>

#include <condition_variable>
#include <map>
#include <mutex>
#include <tuple>

using TestSupport::LocalHttpServer;

// Reaches into the manager for what its getters do not offer. It stands outside the unnamed
// namespace below, because a type inside one cannot be named from another file.
struct OrgChartManagerTestAccess {
    static std::shared_ptr<CP::ConnectionFactory<SQLite::Database>> factory()
    {
        return std::make_shared<OrgChartManager::SqliteFactory>();
    }
    //! The stored setting without starting a fetch.
    static std::shared_ptr<Org::SchoolSetting> cachedSetting(OrgChartManager* manager, quint64 sid)
    {
        // Answers to setting requests can arrive while a test polls this, so the lookup holds the
        // manager's own mutex. The shared pointer is copied before the lock goes and stays valid
        // afterwards.
        std::lock_guard<std::mutex> locker(manager->m_settingMutex);
        // Uses find() rather than operator[], which would add an empty entry on a miss.
        const auto it = manager->m_settings.find(sid);
        return it == manager->m_settings.end() ? nullptr : it->second;
    }
};

namespace {

// The signed-in uid. It is also part of the chart's file name, and some tests use it as the id of
// the user's own school account.
constexpr quint64 kMe = 10001;
// Must differ from what ZuvUtils::databasePassphrase() returns, or the "wrong key" case would open
// its file normally.
const QString kOtherPassphrase = QStringLiteral("b3HfNZKwkOEqh1DvzxPtHG5fm6SfT29nkROjqTBoXEV=");
const QString kSettingPath = QStringLiteral("/api/korvale.api.php");

// The chart manager's log lines while it lives.
struct LogCapture : TestSupport::LogLines {
    LogCapture()
        : LogLines(AllKinds, false, "charts.org")
    {
    }
};

// Builds a Depts value: a 4-byte count, then 8 bytes per id, all big-endian. The count is a
// separate argument so that it can disagree with the ids; deptsBlob({ 9 }, -1) still writes the id
// 9 after the count.
QByteArray deptsBlob(const std::vector<quint64>& ids, qint32 count)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::BigEndian);
    // The qint32 type fixes the width of this field at 4 bytes; a wider type would shift the ids
    // behind it.
    stream << count;
    for (quint64 id : ids)
        stream << id;
    return blob;
}

// The well-formed variant. An empty list gives 4 zero bytes, which is not the same as an empty
// BLOB or NULL.
QByteArray deptsBlob(const std::vector<quint64>& ids) { return deptsBlob(ids, qint32(ids.size())); }

// Tests fill this by position: { 9, 3, 1, false } is school 9 with status 3, identity 1 and no
// default mark. Reordering the fields would change the meaning of the test data.
struct School {
    quint64 id;
    int status;
    int identity;
    bool isDefault;
    QString name = QString();
};

// The school comes first here, unlike in findEmployeeInfo(uid, sid): { 20, 5, 2 } is user 5 in
// school 20 with status 2.
struct Employee {
    quint64 sid;
    quint64 uid;
    int status;
    std::vector<quint64> depts = {};
};

// Gives each test an empty data directory and a manager that has loaded nothing yet, so the test
// can prepare the chart file before it calls init(). The directory is a member and therefore
// exists before SetUp() runs and until after TearDown().
class OrgChartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager does not create this directory itself, and without it the chart cannot be
        // opened.
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/history")));
        m_manager = OrgChartManager::instance();
    }
    // Runs before m_dir is destroyed, so the manager is gone before its directory is deleted.
    // Tests that have already released the manager can still pass through here.
    void TearDown() override { OrgChartManager::release(); }

    // For uid 10001 the name is history/OCM_10001S.db. It has to match the name the manager
    // builds, otherwise the prepared rows would never be read.
    QString dbPath() const { return QStringLiteral("%1/history/OCM_%2S.db").arg(m_dir.path()).arg(kMe); }

    // The manager's own opening sequence, with a choice of key.
    std::unique_ptr<SQLite::Database> openDb(const QByteArray& passphrase = ZuvUtils::databasePassphrase()) const
    {
        // The default key is looked up at each call, not once, because C++ evaluates default
        // arguments per call.
        auto db = TestSupport::openKeyedFile(dbPath(), passphrase);
        // WAL mode is stored in the file itself, so it still holds for whoever opens the file
        // next.
        db->exec("PRAGMA journal_mode=WAL;");
        return db;
    }

    // A file of the current schema, as an earlier run of the full client would have left it.
    void writeCurrentSchema(SQLite::Database& db, int schoolVersion = 1)
    {
        // schoolVersion picks the SchoolInfo layout and its version row together: 0 leaves out
        // ServiceStatus and records 0, 1 writes the current table and records 1. The other tables
        // are the same in both. There is no "if not exists", so the file must not have these
        // tables yet.
        db.exec("CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024));");
        if (schoolVersion >= 1)
            db.exec("create table SchoolInfo(Id INTEGER PRIMARY KEY,Name TEXT,Status INTEGER,Identity "
                    "INTEGER,IsDefault INTEGER,ServiceStatus INTEGER,CloudDiskID INTEGER)");
        else
            db.exec("create table SchoolInfo(Id INTEGER PRIMARY KEY,Name TEXT,Status INTEGER,Identity "
                    "INTEGER,IsDefault INTEGER,CloudDiskID INTEGER)");
        // The key is the pair, so two schools may both have a department with the same Id.
        db.exec("create table DepartmentInfo(Id INTEGER,SID INTEGER,Name TEXT,ParentId INTEGER,Pos "
                "INTEGER,AddTime INTEGER,PRIMARY KEY (Id,SID))");
        // A user can appear once per school. The row's own Id is not part of the key.
        db.exec("create table EmployeeInfo(Uid INTEGER,Id INTEGER,SID INTEGER,Account TEXT,Name TEXT,AddTime "
                "INTEGER,Status INTEGER,Depts BLOB,PRIMARY KEY (Uid,SID))");
        // These rows must agree with kCurrentVersions when schoolVersion is 1, since the upgrade
        // tests compare the two.
        db.exec("INSERT INTO TableVersion VALUES (0,0,'TableVersion'),(1," + std::to_string(schoolVersion)
            + ",'SchoolInfo'),(2,0,'DepartmentInfo'),(3,0,'EmployeeInfo')");
    }

    void insertSchools(SQLite::Database& db, const std::vector<School>& schools)
    {
        // ServiceStatus and CloudDiskID are not in the list and stay NULL, which also lets this
        // statement work on a table without ServiceStatus.
        SQLite::Statement insert(
            db, "INSERT INTO SchoolInfo (Id, Name, Status, Identity, IsDefault) VALUES (?,?,?,?,?)");
        for (const School& s : schools) {
            // SQLite integers are signed 64-bit values, so ids from 2^63 upwards are stored as
            // negative numbers and need the reverse cast when read.
            insert.bind(1, static_cast<int64_t>(s.id));
            insert.bind(2, s.name.toStdString());
            insert.bind(3, s.status);
            insert.bind(4, s.identity);
            insert.bind(5, s.isDefault ? 1 : 0);
            insert.exec();
            // A statement that has run must be reset before new values can be bound; without this
            // the second row would fail.
            insert.reset();
        }
    }

    // Rows are written in list order, and tests such as the one for getAllUids() expect results in
    // that order.
    void insertEmployees(SQLite::Database& db, const std::vector<Employee>& employees)
    {
        SQLite::Statement insert(db, "INSERT INTO EmployeeInfo (Uid, Id, SID, Status, Depts) VALUES (?,?,?,?,?)");
        for (const Employee& e : employees) {
            insert.bind(1, static_cast<int64_t>(e.uid));
            // Keeps Id and Uid apart: user 5 gets Id 1005, so code that confused the two columns
            // would return a visibly wrong number.
            insert.bind(2, static_cast<int64_t>(e.uid + 1000));
            insert.bind(3, static_cast<int64_t>(e.sid));
            insert.bind(4, e.status);
            // An employee without departments gets a blob with count 0, not NULL. The NULL case is
            // covered by the blob decoding test.
            const QByteArray blob = deptsBlob(e.depts);
            insert.bind(5, blob.constData(), blob.size());
            insert.exec();
            insert.reset();
        }
    }

    // Writes a current file with these rows and loads it.
    void loadChart(const std::vector<School>& schools, const std::vector<Employee>& employees = {})
    {
        {
            // The inner block closes this connection before the manager opens the file. The tables
            // are created unconditionally, so a test that calls this repeatedly has to remove the
            // old files first.
            auto db = openDb();
            writeCurrentSchema(*db);
            insertSchools(*db, schools);
            insertEmployees(*db, employees);
        }
        // Callers use the getters straight after this, so init() has to finish loading before it
        // returns.
        m_manager->init();
    }

    // Reads through a connection of its own, so the result is what the file holds and not what the
    // manager has cached. The ORDER BY makes the rows comparable with kCurrentVersions as a whole.
    std::vector<std::tuple<int, int, std::string>> versionRows()
    {
        std::vector<std::tuple<int, int, std::string>> rows;
        auto db = openDb();
        SQLite::Statement query(*db, "SELECT ID, Version, Desc FROM TableVersion ORDER BY ID");
        while (query.executeStep())
            rows.emplace_back(query.getColumn(0).getInt(), query.getColumn(1).getInt(), query.getColumn(2).getString());
        return rows;
    }

    TestSupport::ScopedDataDir m_dir { kMe };
    // Not owned. After release() the old pointer must not be used, so tests that release take
    // instance() again.
    OrgChartManager* m_manager = nullptr;
};

// Keeps the order of the input, so comparisons with the result check the order of the schools as
// well as the set.
std::vector<quint64> idsOf(const std::vector<std::shared_ptr<Org::SchoolInfo>>& schools)
{
    std::vector<quint64> ids;
    for (const auto& s : schools)
        ids.push_back(s->Id);
    return ids;
}

// Collects Uid, not Id; insertEmployees() makes the two differ by 1000.
std::vector<quint64> uidsOf(const std::vector<std::shared_ptr<Org::EmployeeInfo>>& employees)
{
    std::vector<quint64> uids;
    for (const auto& e : employees)
        uids.push_back(e->Uid);
    return uids;
}

// Sorted by ID like the result of versionRows(). SchoolInfo is the one table that has moved past
// version 0, by gaining ServiceStatus.
const std::vector<std::tuple<int, int, std::string>> kCurrentVersions = {
    { 0, 0, "TableVersion" },
    { 1, 1, "SchoolInfo" },
    { 2, 0, "DepartmentInfo" },
    { 3, 0, "EmployeeInfo" },
};

// ---- singleton ----

TEST_F(OrgChartTest, SingletonLivesOnItsOwnNamedThreadUntilReleased)
{
    EXPECT_EQ(OrgChartManager::instance(), m_manager);
    // The rest of the test inspects this thread, so it stops here if the manager lives on the
    // test's own thread.
    ASSERT_NE(m_manager->thread(), QThread::currentThread());
    EXPECT_EQ(m_manager->thread()->objectName(), QStringLiteral("QThread-OrganizationChartManager"));
    EXPECT_TRUE(m_manager->thread()->isRunning());
    OrgChartManager::release();
    OrgChartManager::release(); // a second release has nothing to do
    m_manager = OrgChartManager::instance();
    ASSERT_NE(m_manager, nullptr);
    EXPECT_TRUE(m_manager->getAllUids().empty()) << "a new manager starts with an empty chart";
}

// ---- schema ----

TEST_F(OrgChartTest, FreshFileGetsAllTablesAndCurrentVersionRows)
{
    // Must exist before init(), because lines logged earlier are not captured.
    LogCapture log;
    m_manager->init();
    // A new file produces exactly one "sql fail:" line, while a file that already has the current
    // tables produces none. "sql error:" must be absent in both cases.
    EXPECT_EQ(log.countContaining(QStringLiteral("sql fail:")), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.countContaining(QStringLiteral("sql error:")), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(versionRows(), kCurrentVersions);

    // Stays open until the end of the test, because SQLite normally removes the -wal and -shm
    // files when the last connection closes and their modes are checked below.
    auto db = openDb();
    for (const char* table : { "TableVersion", "SchoolInfo", "DepartmentInfo", "EmployeeInfo" })
        EXPECT_TRUE(db->tableExists(table)) << table;
    // An unencrypted SQLite database starts with this text, so finding it would mean that the key
    // was not applied.
    EXPECT_FALSE(TestSupport::fileBytes(dbPath()).startsWith("SQLite format 3")) << "the chart file must be encrypted";
    // The -wal file holds copies of changed pages, so it needs the same owner-only mode as the
    // database.
    for (const QString& file : { dbPath(), dbPath() + "-wal", dbPath() + "-shm" })
        EXPECT_EQ(TestSupport::fileMode(file), 0600) << file.toStdString();
}

// Starts from a table without ServiceStatus and a version row of 0. init() has to add the column,
// raise the row to 1 and keep the stored school.
TEST_F(OrgChartTest, SchoolTableOfVersionZeroGainsServiceStatus)
{
    {
        auto db = openDb();
        writeCurrentSchema(*db, 0);
        db->exec("INSERT INTO SchoolInfo (Id, Name, Status, Identity, IsDefault, CloudDiskID) "
                 "VALUES (7, 'Old school', 3, 1, 1, 99)");
    }
    m_manager->init();

    EXPECT_EQ(versionRows(), kCurrentVersions);
    const auto school = m_manager->findSchoolInfo(7);
    ASSERT_TRUE(school);
    EXPECT_EQ(school->ServiceStatus, 0);
    // SQLite's ALTER TABLE appends a new column at the end, behind CloudDiskID, while a newly
    // created table has ServiceStatus before it. A reader that went by position would swap the 0
    // and the 99 here.
    EXPECT_EQ(school->CloudDiskID, 99u);
    EXPECT_EQ(school->Name, QStringLiteral("Old school"));

    auto db = openDb();
    SQLite::Statement columns(*db, "PRAGMA table_info(SchoolInfo)");
    // table_info returns a row per column, so this sum shows that the column is there once and not
    // merely that init() succeeded.
    int serviceStatusColumns = 0;
    while (columns.executeStep())
        serviceStatusColumns += columns.getColumn("name").getString() == "ServiceStatus" ? 1 : 0;
    EXPECT_EQ(serviceStatusColumns, 1);
}

// The manager is replaced between the two starts, so its caches are empty and school 3 can come
// only from the file.
TEST_F(OrgChartTest, CurrentFileRunsNoTableStatementAndKeepsItsRows)
{
    loadChart({ { 3, 0, 1, true } });
    OrgChartManager::release();
    m_manager = OrgChartManager::instance();

    LogCapture log;
    m_manager->init(); // a second start over the same file
    EXPECT_EQ(log.countContaining(QStringLiteral("sql fail:")), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.countContaining(QStringLiteral("sql error:")), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(versionRows(), kCurrentVersions);
    EXPECT_TRUE(m_manager->findSchoolInfo(3));
}

// ---- reading ----

TEST_F(OrgChartTest, StoredRowsReadBackFieldByField)
{
    // As a signed value this is -9223372036854775803. The lookup by the unsigned id works only if
    // the loader casts it back.
    const quint64 bigId = 0x8000000000000005ull; // stored as a negative SQLite integer
    {
        auto db = openDb();
        writeCurrentSchema(*db);
        // No column list, so the values follow the table order: Status 3, Identity 1, IsDefault 1,
        // ServiceStatus 2, then CloudDiskID. It fits only the seven-column table.
        SQLite::Statement school(*db, "INSERT INTO SchoolInfo VALUES (?, ?, 3, 1, 1, 2, ?)");
        school.bind(1, static_cast<int64_t>(bigId));
        // The quote and the semicolon are data, since the text is bound and not pasted into the
        // statement; it must come back unchanged.
        school.bind(2, "Nordschule O'Neil; DROP TABLE x");
        school.bind(3, static_cast<int64_t>(bigId + 1));
        school.exec();
        db->exec("INSERT INTO DepartmentInfo VALUES (5, 1, 'Maths', 0, 2, 1700000000)");
        // In table order this is Uid 42, Id 8, SID 1, Account, Name, AddTime, Status 2 and Depts.
        // The lookup below goes by Uid and SID, not by Id.
        SQLite::Statement employee(*db, "INSERT INTO EmployeeInfo VALUES (42, 8, 1, 'acc', 'Ann', 1700000001, 2, ?)");
        const QByteArray blob = deptsBlob({ 5, 7 });
        employee.bind(1, blob.constData(), blob.size());
        employee.exec();
    }
    m_manager->init();

    const auto school = m_manager->findSchoolInfo(bigId);
    ASSERT_TRUE(school);
    EXPECT_EQ(school->Name, QStringLiteral("Nordschule O'Neil; DROP TABLE x"));
    EXPECT_EQ(school->Status, 3);
    EXPECT_EQ(school->Identity, 1);
    EXPECT_TRUE(school->IsDefault);
    EXPECT_EQ(school->ServiceStatus, 2);
    EXPECT_EQ(school->CloudDiskID, bigId + 1);

    // The second argument is the parent: the row above has ParentId 0, which makes it a top-level
    // department.
    const auto departments = m_manager->getDepartmentInfos(1, 0);
    ASSERT_EQ(departments.size(), 1u);
    EXPECT_EQ(departments[0]->Id, 5u);
    EXPECT_EQ(departments[0]->SID, 1u);
    EXPECT_EQ(departments[0]->Name, QStringLiteral("Maths"));
    EXPECT_EQ(departments[0]->Pos, 2);
    EXPECT_EQ(departments[0]->AddTime, 1700000000u);

    const auto employee = m_manager->findEmployeeInfo(42, 1);
    ASSERT_TRUE(employee);
    EXPECT_EQ(employee->Id, 8u);
    EXPECT_EQ(employee->Account, QStringLiteral("acc"));
    EXPECT_EQ(employee->Name, QStringLiteral("Ann"));
    EXPECT_EQ(employee->AddTime, 1700000001u);
    EXPECT_EQ(employee->Status, 2);
    EXPECT_EQ(employee->Depts, (std::vector<quint64> { 5, 7 }));
}

// Stores a differently shaped blob for each employee and checks that decoding yields the whole ids
// it can read, while the employee record itself is kept in every case.
TEST_F(OrgChartTest, DeptsBlobDecoding)
{
    struct Case {
        const char* what;
        QByteArray blob;
        // Needed because the "empty BLOB" and "NULL" cases hold the same empty QByteArray and
        // differ only in how they are bound.
        bool null;
        std::vector<quint64> expected;
    };
    // Decoding ends at the count or at the end of the data, whichever comes first. A count of
    // 1000000 with 8 bytes behind it gives just { 9 }, so the count cannot be trusted as a size to
    // allocate. In the truncated case 9 bytes remain, 4 for the count and 5 of the id, and the
    // partial id is dropped.
    const std::vector<Case> cases = {
        { "two ids", deptsBlob({ 5, 7 }), false, { 5, 7 } },
        { "empty BLOB", QByteArray(), false, {} },
        { "NULL", QByteArray(), true, {} },
        { "count zero", deptsBlob({}), false, {} },
        { "count larger than the ids present", deptsBlob({ 9 }, 1000000), false, { 9 } },
        { "negative count", deptsBlob({ 9 }, -1), false, {} },
        { "truncated id", deptsBlob({ 9 }).left(9), false, {} },
    };
    // 4 bytes of count plus 2 times 8 bytes of ids. This pins the helper's own format before the
    // cases rely on it.
    ASSERT_EQ(deptsBlob({ 5, 7 }).size(), 20);
    {
        auto db = openDb();
        writeCurrentSchema(*db);
        SQLite::Statement insert(*db, "INSERT INTO EmployeeInfo (Uid, SID, Status, Depts) VALUES (?, 1, 0, ?)");
        for (size_t i = 0; i < cases.size(); ++i) {
            insert.bind(1, static_cast<int64_t>(i + 1));
            // bind() with an index alone stores NULL. The other branch stores a zero-length BLOB
            // for an empty QByteArray, because constData() is not a null pointer even then.
            if (cases[i].null)
                insert.bind(2);
            else
                insert.bind(2, cases[i].blob.constData(), cases[i].blob.size());
            insert.exec();
            insert.reset();
        }
    }
    m_manager->init();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        // The uid is the case's position plus one, matching the insert loop above.
        const auto employee = m_manager->findEmployeeInfo(i + 1, 1);
        ASSERT_TRUE(employee);
        EXPECT_EQ(employee->Depts, cases[i].expected);
    }
}

// Each case leaves a file the manager cannot read. init() must report it, come up with an empty
// chart and leave the bytes as they were, rather than replace the file with a new one.
TEST_F(OrgChartTest, UnreadableFileIsReportedAndLeftUntouched)
{
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        { "wrong key",
            [this] {
                auto db = openDb(kOtherPassphrase.toLatin1());
                writeCurrentSchema(*db);
                insertSchools(*db, { { 3, 0, 1, true } });
                // Moves the content of the -wal file into the database file and empties the
                // former, so the bytes read later cover everything that was written.
                db->exec("PRAGMA wal_checkpoint(TRUNCATE);");
            } },
        { "not a database",
            [this] {
                QFile file(dbPath());
                // A failed ASSERT leaves only this lambda, not the test; the check that the file
                // is not empty then stops the test.
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(4096, '\x5a'));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::removeDatabaseFiles(dbPath());
        c.write();
        // Taken after c.write() has returned and its connection or file object is closed, so
        // nothing is still waiting to be written.
        const QByteArray before = TestSupport::fileBytes(dbPath());
        ASSERT_FALSE(before.isEmpty());

        LogCapture log;
        m_manager->init();
        EXPECT_GE(log.countContaining(QStringLiteral("chart database not usable:")), 1)
            << log.lines().join('\n').toStdString();
        EXPECT_GE(log.countContaining(QStringLiteral("sql error:")), 3) << "each read reports its failure";
        EXPECT_TRUE(m_manager->getSchoolInfos(false).empty());
        // School 3 is stored in the "wrong key" file, so finding it would mean that the file was
        // read after all.
        EXPECT_FALSE(m_manager->findSchoolInfo(3));
        EXPECT_TRUE(m_manager->getAllUids().empty());
        EXPECT_EQ(TestSupport::fileBytes(dbPath()), before);
        const QString passphrase = QString::fromLatin1(ZuvUtils::databasePassphrase());
        for (const QString& line : log.lines())
            EXPECT_FALSE(line.contains(passphrase)) << "the passphrase must never be logged";

        OrgChartManager::release(); // drops the connection to the file before the next case replaces it
        m_manager = OrgChartManager::instance();
    }
}

TEST_F(OrgChartTest, SchoolTableThatAlreadyGainedItsColumnIsStampedWithoutAlter)
{
    // An upgrade cut short after the column was added but before the version row was rewritten.
    {
        auto db = openDb();
        writeCurrentSchema(*db, 1);
        // Now the row says 0 although the table has ServiceStatus. Adding the column again would
        // fail as a duplicate and log "sql fail:", so init() has to look at the real columns and
        // not just at the version number.
        db->exec("UPDATE TableVersion SET Version=0 WHERE ID=1");
        insertSchools(*db, { { 7, 3, 1, true } });
    }
    LogCapture log;
    m_manager->init();
    EXPECT_EQ(log.countContaining(QStringLiteral("sql fail:")), 0) << log.lines().join('\n').toStdString();
    EXPECT_EQ(versionRows(), kCurrentVersions);
    EXPECT_TRUE(m_manager->findSchoolInfo(7));
}

// A file that opens with the right key can still belong to something else. init() must recognise
// that from its tables, report it and change nothing, not even the journal mode.
TEST_F(OrgChartTest, UnknownLayoutIsNeverWrittenInto)
{
    struct Case {
        const char* what;
        std::vector<std::string> statements;
    };
    // The first case records version 0 but has columns of neither known SchoolInfo layout. The
    // second has version 2 and an extra Region column. The third has no TableVersion at all, so a
    // missing version table alone does not make a file count as new.
    const std::vector<Case> cases = {
        { "school chart's tables",
            { "CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024))",
                "INSERT INTO TableVersion VALUES (0,0,'TableVersion'),(1,0,'SchoolInfo')",
                "CREATE TABLE SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER default 0)",
                "INSERT INTO SchoolInfo VALUES (3, 'kept', 1)" } },
        { "school table of a newer build",
            { "CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024))",
                "INSERT INTO TableVersion VALUES (0,0,'TableVersion'),(1,2,'SchoolInfo')",
                "CREATE TABLE SchoolInfo(Id INTEGER PRIMARY KEY,Name TEXT,Status INTEGER,Identity INTEGER,IsDefault "
                "INTEGER,ServiceStatus INTEGER,CloudDiskID INTEGER,Region TEXT)",
                "INSERT INTO SchoolInfo (Id, Name) VALUES (3, 'kept')" } },
        { "foreign table", { "CREATE TABLE Notes(x TEXT)", "INSERT INTO Notes VALUES ('kept')" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::removeDatabaseFiles(dbPath());
        {
            auto db = TestSupport::openKeyedFile(dbPath()); // left by another program
            for (const std::string& statement : c.statements)
                db->exec(statement);
        }
        const QByteArray before = TestSupport::fileBytes(dbPath());
        ASSERT_FALSE(before.isEmpty());

        LogCapture log;
        m_manager->init();
        EXPECT_GE(log.countContaining(QStringLiteral("matches no known layout")), 1)
            << log.lines().join('\n').toStdString();
        EXPECT_FALSE(m_manager->findSchoolInfo(3));
        // Released before the comparison, so that changes still held in a -wal file would have
        // reached the database file by then.
        OrgChartManager::release();
        m_manager = OrgChartManager::instance();
        EXPECT_EQ(TestSupport::fileBytes(dbPath()), before);
        EXPECT_FALSE(QFile::exists(dbPath() + "-wal"));
    }
}

TEST_F(OrgChartTest, InvalidPassphraseOpensNoFile)
{
    const QString key = QLatin1String(ZuvUtils::kDatabasePassphraseKey);
    // Has to be set before init(), which is when the manager opens its file.
    ZuvSettings::instance()->setSetting(key, QStringLiteral("not a passphrase"));
    // With a usable passphrase, init() on an empty directory creates the chart file. The empty
    // listing below therefore shows that nothing was opened for writing.
    m_manager->init();
    EXPECT_TRUE(m_manager->getAllUids().empty());
    EXPECT_FALSE(m_manager->getDefaultSchoolInfo(false));
    ZuvSettings::instance()->removeSetting(key);
    // Neither a file under the built-in key nor one without a key.
    const QDir history(m_dir.path() + QStringLiteral("/history"));
    EXPECT_TRUE(history.entryList(QDir::Files | QDir::Hidden).isEmpty()) << history.entryList().join(',').toStdString();
}

// Several threads open the same new file at once, each through the manager's connection factory.
// Setting up the key and the journal mode must not make any of them fail.
TEST_F(OrgChartTest, ConcurrentFirstConnectionsOnAFreshFileAllWork)
{
    constexpr int kRounds = 5; // each open derives the key, some 80 ms
    constexpr int kThreads = 4;
    // Passes the function itself, not a finished factory, so the helper can create factories when
    // it needs them.
    const int working = TestSupport::workingFirstConnections(
        dbPath(), OrgChartManagerTestAccess::factory, kRounds, kThreads, [](SQLite::Database& conn, int thread) {
            // The threads race to create the table, so "if not exists" is needed for those that
            // come later.
            conn.exec("create table if not exists DepartmentInfo(Id INTEGER,SID INTEGER,Name TEXT,ParentId "
                      "INTEGER,Pos INTEGER,AddTime INTEGER,PRIMARY KEY (Id,SID))");
            // The thread number is part of the key, so threads do not collide on (Id, SID): thread
            // 0 writes Id 1, thread 3 writes Id 4.
            conn.exec("INSERT INTO DepartmentInfo (Id, SID) VALUES (" + std::to_string(thread + 1) + ", 1)");
            SQLite::Statement count(conn, "SELECT count(*) FROM DepartmentInfo");
            // count(*) returns a row even for an empty table, so true means that the query ran and
            // says nothing about the number of rows.
            return count.executeStep();
        });
    EXPECT_EQ(working, kRounds * kThreads);
}

TEST_F(OrgChartTest, MissingHistoryDirectoryLeavesTheChartEmpty)
{
    // SetUp() has created it. SQLite can create a missing file but not a missing directory, so
    // opening fails.
    ASSERT_TRUE(QDir(m_dir.path() + "/history").removeRecursively());
    LogCapture log;
    m_manager->init();
    EXPECT_TRUE(m_manager->getAllUids().empty());
    EXPECT_FALSE(m_manager->getDefaultSchoolInfo(false));
    EXPECT_GE(log.countContaining(QStringLiteral("sql error:")), 3);
    EXPECT_FALSE(QDir(m_dir.path() + "/history").exists()) << "the chart does not create the directory";
}

TEST_F(OrgChartTest, InitReplacesTheCachesAsAWhole)
{
    loadChart({ { 3, 0, 1, true } }, { { 3, 5, 0 } });
    {
        // The tables exist already, so only rows are exchanged; writeCurrentSchema() would fail
        // here.
        auto db = openDb();
        db->exec("DELETE FROM SchoolInfo; DELETE FROM EmployeeInfo;");
        insertSchools(*db, { { 4, 0, 1, false } });
        insertEmployees(*db, { { 4, 6, 0 } });
    }
    // A second init() on the same manager. If it merged instead of replacing, school 3 would still
    // be found and the uids would be 5 and 6.
    m_manager->init();
    EXPECT_FALSE(m_manager->findSchoolInfo(3));
    EXPECT_TRUE(m_manager->findSchoolInfo(4));
    EXPECT_EQ(m_manager->getAllUids(), (std::vector<quint64> { 6 }));
}

// ---- getters ----

TEST_F(OrgChartTest, DefaultSchoolRule)
{
    struct Case {
        const char* what;
        std::vector<School> schools;
        // Zero can stand for "none" in both columns because no case uses a school with id 0.
        quint64 fallback; // getDefaultSchoolInfo(false); 0: none
        quint64 onlyDefault; // getDefaultSchoolInfo(true); 0: none
    };
    // The order of choice is the marked default, then the first school with status 3, then the own
    // account with identity 2. In the first case 9 wins over 7 although 7 is listed first; with
    // status 1 instead of 3 it loses and 7 is taken. Passing true accepts the marked school alone.
    const std::vector<Case> cases = {
        { "own account and member in state 3", { { 7, 0, 2, false }, { 9, 3, 1, false } }, 9, 0 },
        { "own account only", { { 7, 0, 2, false }, { 9, 1, 1, false } }, 7, 0 },
        { "marked default wins", { { 9, 3, 1, false }, { 11, 0, 1, true } }, 11, 11 },
        { "first of several in state 3", { { 12, 3, 1, false }, { 13, 3, 1, false } }, 12, 0 },
        { "nothing qualifies", { { 14, 2, 1, false } }, 0, 0 },
        { "no schools", {}, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // loadChart() creates its tables from scratch, so the file of the previous case must be
        // gone.
        TestSupport::removeDatabaseFiles(dbPath());
        loadChart(c.schools);
        const auto fallback = m_manager->getDefaultSchoolInfo(false);
        const auto onlyDefault = m_manager->getDefaultSchoolInfo(true);
        EXPECT_EQ(fallback ? fallback->Id : 0, c.fallback);
        EXPECT_EQ(onlyDefault ? onlyDefault->Id : 0, c.onlyDefault);
        OrgChartManager::release();
        m_manager = OrgChartManager::instance();
    }
}

// setDefaultSchool() answers whether a change would be needed and stores nothing. It returns false
// when no school is loaded or the id is already the default, and true otherwise, even for the
// unknown id 99.
TEST_F(OrgChartTest, SetDefaultSchoolOnlyChecks)
{
    {
        LogCapture log;
        EXPECT_FALSE(m_manager->setDefaultSchool(5)) << "no school is known";
        EXPECT_EQ(log.countContaining(QStringLiteral("no changed: 5")), 1);
    }
    loadChart({ { 3, 0, 1, true }, { 4, 3, 1, false } });
    LogCapture log;
    EXPECT_FALSE(m_manager->setDefaultSchool(3));
    EXPECT_EQ(log.countContaining(QStringLiteral("no changed: 3")), 1);
    EXPECT_TRUE(m_manager->setDefaultSchool(4));
    EXPECT_TRUE(m_manager->setDefaultSchool(99));
    // Still the one line from school 3: neither 4 nor 99 adds another.
    EXPECT_EQ(log.countContaining(QStringLiteral("no changed:")), 1);
    EXPECT_EQ(m_manager->getDefaultSchoolInfo(true)->Id, 3u) << "the default school does not change";
}

TEST_F(OrgChartTest, EmployeeMembership)
{
    // School kMe is the user's own school account and the default; school 20 is a member school.
    loadChart({ { kMe, 0, 2, true }, { 20, 3, 1, false } },
        { { kMe, 5, 0 }, { kMe, 6, 1 }, { 20, 5, 2 }, { 20, 6, 1 }, { 20, kMe, 0 } });
    struct Case {
        quint64 uid;
        quint64 sid;
        bool employee;
        bool found;
    };
    // A sid of 0 means the default school, here kMe. The two results can differ either way: the
    // own account counts as an employee without having a row, and user 6 has a row but status 1,
    // so is found without being an employee.
    const std::vector<Case> cases = {
        { kMe, 0, true, false }, // the default school's own account, without an employee row
        { 5, 0, true, true }, // active, default school
        { 6, 0, false, true }, // left the default school: found, but no employee
        { 5, 20, true, true }, // status 2 counts as not left
        { 6, 20, false, true }, { kMe, 20, true, true }, { 7, 20, false, false },
        { 5, 30, false, false }, // unknown school
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "uid " << c.uid << " sid " << c.sid);
        EXPECT_EQ(m_manager->isEmployee(c.uid, c.sid), c.employee);
        const auto record = m_manager->findEmployeeInfo(c.uid, c.sid);
        EXPECT_EQ(bool(record), c.found);
        if (record) {
            // The record carries the id of the school that was resolved, not the 0 that was passed
            // in.
            EXPECT_EQ(record->SID, c.sid == 0 ? kMe : c.sid);
        }
    }
}

// School 20 is neither marked as default nor eligible as a fallback, having status 1 and identity
// 1. A sid of 0 must then match nothing, while naming the school still works.
TEST_F(OrgChartTest, WithoutDefaultSchoolZeroSidFindsNothing)
{
    loadChart({ { 20, 1, 1, false } }, { { 20, 5, 0 } });
    EXPECT_FALSE(m_manager->isEmployee(5, 0));
    EXPECT_FALSE(m_manager->findEmployeeInfo(5, 0));
    EXPECT_TRUE(m_manager->isEmployee(5, 20));
}

TEST_F(OrgChartTest, EmployeesOfADepartment)
{
    // Of school 1, user 10 is active without a department, 11 and 12 are active in departments, 13
    // and 14 have status 1, and 15 has status 2. School 2 has no SchoolInfo row, yet its employees
    // can be listed.
    loadChart({ { 1, 0, 1, false } },
        { { 1, 10, 0 }, { 1, 11, 0, { 5 } }, { 1, 12, 0, { 7, 5 } }, { 1, 13, 1 }, { 1, 14, 1, { 5 } }, { 1, 15, 2 },
            { 2, 16, 0 }, { 2, 17, 0, { 5 } } });
    struct Case {
        quint64 sid;
        quint64 dept;
        std::vector<quint64> uids;
    };
    // Department 0 selects status 0 with an empty Depts list, so user 15 is missing there although
    // isEmployee() accepts status 2. User 12 has departments 7 and 5 and is listed under both.
    // User 17 is in a department 5 too, but of school 2, and must not show up for school 1.
    const std::vector<Case> cases = {
        { 1, 0, { 10 } }, // only active employees outside every department
        { 1, 5, { 11, 12 } },
        { 1, 7, { 12 } },
        { 1, 8, {} },
        { 2, 0, { 16 } },
        { 3, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sid " << c.sid << " dept " << c.dept);
        EXPECT_EQ(uidsOf(m_manager->getEmployeeInfos(c.sid, c.dept)), c.uids);
    }
}

TEST_F(OrgChartTest, DepartmentsUnderAParent)
{
    {
        auto db = openDb();
        writeCurrentSchema(*db);
        // Id 1 is used in both schools, so a lookup that ignored SID would mix 'a' and 'd'.
        db->exec("INSERT INTO DepartmentInfo (Id, SID, Name, ParentId, Pos) VALUES "
                 "(1, 1, 'a', 0, 0), (2, 1, 'b', 1, 0), (3, 1, 'c', 0, 1), (1, 2, 'd', 0, 0), (4, 1, 'e', 1, 1)");
    }
    m_manager->init();
    auto ids = [](const std::vector<std::shared_ptr<Org::DepartmentInfo>>& list) {
        std::vector<quint64> out;
        for (const auto& d : list)
            out.push_back(d->Id);
        return out;
    };
    // Only direct children are returned: departments 2 and 4 lie below 1 and are absent here.
    EXPECT_EQ(ids(m_manager->getDepartmentInfos(1, 0)), (std::vector<quint64> { 1, 3 }));
    EXPECT_EQ(ids(m_manager->getDepartmentInfos(1, 1)), (std::vector<quint64> { 2, 4 }));
    EXPECT_EQ(ids(m_manager->getDepartmentInfos(2, 0)), (std::vector<quint64> { 1 }));
    EXPECT_TRUE(m_manager->getDepartmentInfos(3, 0).empty());
}

TEST_F(OrgChartTest, SchoolsOfUsers)
{
    // Me: own school account kMe, member of 20 and 21, left 22; 23 lists me but is not a member school (identity 3).
    // User 5: in 20, 22 and 24 (24 not shared with me), left 21.
    loadChart({ { kMe, 0, 2, false }, { 20, 3, 1, false }, { 21, 1, 1, false }, { 22, 1, 1, false },
                  { 23, 1, 3, false }, { 24, 1, 1, false } },
        { { 20, kMe, 0 }, { 21, kMe, 2 }, { 22, kMe, 1 }, { 23, kMe, 0 }, { 20, 5, 0 }, { 21, 5, 1 }, { 22, 5, 0 },
            { 24, 5, 0 }, { 99, 5, 0 } });

    EXPECT_EQ(idsOf(m_manager->getSchoolInfos(false)), (std::vector<quint64> { kMe, 20, 21 }));
    EXPECT_EQ(idsOf(m_manager->getSchoolInfos(true)), (std::vector<quint64> { 20, 21 }));
    // This lookup goes by employee rows and does not filter on identity: 23 is included, and kMe
    // is not, as it has no row.
    EXPECT_EQ(idsOf(m_manager->findOwnerSchoolInfo(kMe)), (std::vector<quint64> { 20, 21, 23 }));
    EXPECT_EQ(idsOf(m_manager->findOwnerSchoolInfo(5)), (std::vector<quint64> { 20 }))
        << "another user's schools are only those the current user belongs to as well";
    EXPECT_TRUE(m_manager->findOwnerSchoolInfo(6).empty());
}

TEST_F(OrgChartTest, AllUidsOnceInOrderOfFirstAppearance)
{
    // The uids in row order are 5, 3, 5, 0, 0. Repeats are dropped, which gives 5, 3, 0; user 3
    // stays although it has status 1, and no school needs to be loaded.
    loadChart({}, { { 1, 5, 0 }, { 1, 3, 1 }, { 2, 5, 0 }, { 1, 0, 0 }, { 2, 0, 0 } });
    LogCapture log;
    EXPECT_EQ(m_manager->getAllUids(), (std::vector<quint64> { 5, 3, 0 }));
    // Two rows have uid 0 but one line is logged. The capture starts after loading, so the line
    // comes from getAllUids().
    EXPECT_EQ(log.countContaining(QStringLiteral("uid is 0 ")), 1);
}

// ---- school settings ----

class OrgChartSettingTest : public OrgChartTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since it creates the manager that the requests will come
        // from.
        OrgChartTest::SetUp();
        ASSERT_TRUE(m_server.isListening());
        // Sends the manager's web requests to the local server. It must be set before the first
        // findSchoolSetting().
        ZuvEngine::CoreEngine::instance()->setWebServiceBase(m_server.baseUrl());
        // What the core library installs; set here as well so the test does not depend on who installs it.
        ZuvHttpManager::setWebServiceBaseProvider([] { return ZuvEngine::CoreEngine::instance()->webServiceBase(); });
    }
    void TearDown() override
    {
        // The manager is released while the server is still running. m_server is destroyed only
        // after TearDown(), so no request can outlive it through the manager.
        OrgChartTest::TearDown();
        ZuvEngine::CoreEngine::instance()->setWebServiceBase(QString());
    }

    LocalHttpServer m_server;
};

TEST_F(OrgChartSettingTest, MissesFetchUntilAnAnswerIsStored)
{
    // The answer is held back until both lookups have been made.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // The handler blocks until the test sets the flag, so it must not run on the test's own
    // thread. It refers to local variables of this test.
    m_server.setHandler(kSettingPath, [&](const LocalHttpServer::Request&) {
        std::unique_lock<std::mutex> locker(mutex);
        // The predicate covers an early notification and spurious wake-ups, and the time limit
        // keeps a failed test from hanging.
        released.wait_for(locker, std::chrono::seconds(10), [&] { return release; });
        LocalHttpServer::Route route;
        route.contentType = "application/json";
        // An errno of 1 marks success in this service. The seat number comes as a string and the
        // meeting number as a JSON number; both must end up as integers.
        route.body = R"({"error_info":{"errno":1,"error":""},)"
                     R"("data":{"schoolProperty":2,"maxSeatNum":"300","maxMeetingNum":12}})";
        return route;
    });

    EXPECT_FALSE(m_manager->findSchoolSetting(4));
    // The first request has no answer yet, and the manager does not wait for it: a lookup that
    // misses returns null at once and sends its own request.
    EXPECT_FALSE(m_manager->findSchoolSetting(4));
    ASSERT_TRUE(m_server.waitForRequests(kSettingPath, 2)) << "every miss sends a request";
    {
        std::lock_guard<std::mutex> locker(mutex);
        release = true;
    }
    // Both held requests may be waiting, so all waiters are woken.
    released.notify_all();

    for (const auto& request : m_server.requests()) {
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.param(QStringLiteral("action")), QStringLiteral("getSchoolSetting"));
        EXPECT_EQ(request.param(QStringLiteral("SID")), QStringLiteral("4"));
    }
    // Polls the map directly. Polling with findSchoolSetting() would send another request on each
    // miss and break the count of 2 checked below.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return OrgChartManagerTestAccess::cachedSetting(m_manager, 4) != nullptr; }));
    const auto setting = m_manager->findSchoolSetting(4);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->sid, 4u);
    EXPECT_EQ(setting->schoolProperty, 2);
    EXPECT_EQ(setting->maxSeatNum, 300);
    EXPECT_EQ(setting->maxMeetingNum, 12);
    EXPECT_EQ(m_server.requestCount(kSettingPath), 2) << "a hit sends nothing";
}

TEST_F(OrgChartSettingTest, FailedAnswersAreLoggedAndStoreNothing)
{
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        QString logged;
    };
    // An unreadable body and one that is no JSON object both log errorNo=0. A refusal passes on
    // the service's number and text, and its data is ignored although maxSeatNum is present. An
    // HTTP error logs errorNo=-1, and its networkError value is not pinned here.
    const std::vector<Case> cases = {
        { "broken body", 200, "{\"error_info\":", QStringLiteral("networkError=0, errorNo=0, errorString=") },
        { "JSON array", 200, "[1,2]", QStringLiteral("networkError=0, errorNo=0, errorString=") },
        { "service refuses", 200, R"({"error_info":{"errno":7,"error":"no such school"},"data":{"maxSeatNum":3}})",
            QStringLiteral("networkError=0, errorNo=7, errorString=no such school") },
        { "server error", 500, "oops", QStringLiteral("errorNo=-1, errorString=") },
    };
    quint64 sid = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases ask for schools 41 to 44, so none can be answered from what an earlier one
        // left behind.
        ++sid;
        m_server.setRoute(kSettingPath, c.status, c.body, "application/json");
        LogCapture log;
        EXPECT_FALSE(m_manager->findSchoolSetting(sid));
        // The answer arrives later than the lookup returns. Waiting for its log line makes sure
        // the empty map below is checked after the answer was handled.
        ASSERT_TRUE(log.waitFor(QStringLiteral("networkError="))) << log.lines().join('\n').toStdString();
        EXPECT_EQ(log.countContaining(c.logged), 1) << log.lines().join('\n').toStdString();
        EXPECT_FALSE(OrgChartManagerTestAccess::cachedSetting(m_manager, sid));
    }
    // A failed school is asked again on the next lookup.
    const int before = m_server.requestCount(kSettingPath);
    // School 44 failed in the last case and the 500 route is still set. One more request than
    // before shows that a failure is not remembered.
    EXPECT_FALSE(m_manager->findSchoolSetting(sid));
    EXPECT_TRUE(m_server.waitForRequests(kSettingPath, before + 1));
}

// ---- organisation-changed push ----

TEST_F(OrgChartTest, OrgChangedPushIsOnlyLogged)
{
    loadChart({ { 12, 3, 1, true } }, { { 12, 5, 0 } });
    // Held until the end for a comparison by address. Because this pointer keeps the record alive,
    // a reloaded one could not reuse its address.
    const auto schoolBefore = m_manager->findSchoolInfo(12);
    ASSERT_TRUE(schoolBefore);

    struct Case {
        uint tag;
        std::string appendix;
    };
    const std::vector<Case> silentOrIgnored = {
        { 5, R"({"sid": 12})" }, // other tag: "useless tag:"
        { 6, "not json" },
        { 6, "[12]" },
    };
    LogCapture log;
    for (const Case& c : silentOrIgnored) {
        CustomMessageInformResponse push;
        push.SetTag(c.tag);
        push.SetAppendixData(c.appendix);
        // Emitted on the test's thread while the manager lives on another, so the push is handled
        // there later and not before emit returns.
        Q_EMIT ServerProxySignals::instance()->responseOrgChangedInform(push);
    }
    // The sid is accepted both as a number and as a string.
    for (const char* appendix : { R"({"sid": 12})", R"({"sid": "77"})" }) {
        CustomMessageInformResponse push;
        push.SetTag(6);
        push.SetAppendixData(appendix);
        Q_EMIT ServerProxySignals::instance()->responseOrgChangedInform(push);
    }
    // Pushes are handled in order on the manager's thread, so the last line means all were handled.
    ASSERT_TRUE(log.waitFor(QStringLiteral("org changed: 77"))) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.countContaining(QStringLiteral("useless tag: 5")), 1);
    EXPECT_EQ(log.countContaining(QStringLiteral("org changed: 12")), 1);
    // The two are 12 and 77; "not json" and the array "[12]" have the right tag but add no line.
    EXPECT_EQ(log.countContaining(QStringLiteral("org changed:")), 2) << "unreadable appendices end silently";

    // request() must leave the chart alone as well. The empty call below is queued behind what it
    // posts and blocks until it has run, so the checks that follow see the final state.
    m_manager->request();
    TestSupport::runOn(m_manager, [] {}); // the posted step has run
    // Compares pointers, not contents: a reload would give equal data in a new object and fail
    // here.
    EXPECT_EQ(m_manager->findSchoolInfo(12), schoolBefore) << "the same record, nothing reloaded";
    EXPECT_EQ(m_manager->getAllUids(), (std::vector<quint64> { 5 }));
    EXPECT_EQ(versionRows(), kCurrentVersions);
}

} // namespace

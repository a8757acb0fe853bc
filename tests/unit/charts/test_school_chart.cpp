/*
 * Drives the school chart manager end to end against a loopback HTTP server and a keyed SQLite
 * file, and compares its getters, stored rows, log lines and request counts. A typical case fills
 * the fake service's table of schools, calls start() and sync(), then reads the results; restart()
 * shows what survived in the file. The fixture owns the server, the fake service, a settable clock
 * and counters of the manager's completion signals. Private members are reached by running small
 * functions on the manager's thread. Server handlers run on other threads, so the fake's table
 * sits behind a mutex and the counters are atomic.
 */
#include <support/DatabaseFiles.h>
#include <support/LocalHttpServer.h>
#include <support/LogLines.h>
#include <support/TestSupport.h>

#include <SchoolChartManager.h>
#include <SchoolChartSqliteFactory_p.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvSettings.h>
#include <ZuvUtils/ZuvUrlUtils.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <iostream>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using SchoolChart::DepartmentInfo;
using SchoolChart::EmployeeInfo;
using SchoolChart::SchoolInfo;
using TestSupport::LocalHttpServer;
using ZuvEngine::CoreEngine;

// Reaches the manager's private side; everything that belongs to its thread runs there.
struct SchoolChartTestAccess {
    // Callers capture locals by reference and read them right after this call, so it relies on
    // runOn returning after fn has finished. For the same reason an empty fn works as a barrier:
    // work queued earlier on the manager's thread is done once it returns.
    static void onThread(SchoolChartManager* m, const std::function<void()>& fn) { TestSupport::runOn(m, fn); }
    static bool forceFullRequest(SchoolChartManager* m)
    {
        bool value = false;
        onThread(m, [&] { value = m->forceFullRequest; });
        return value;
    }
    static qint64 lastRequestTime(SchoolChartManager* m)
    {
        qint64 value = 0;
        onThread(m, [&] { value = m->lastRequestTime; });
        return value;
    }
    // Returns whether the timer is active and its interval in milliseconds. A manager without a
    // timer gives { false, 0 }, while a timer that exists but is stopped still reports its
    // interval, as in { false, 300000 }.
    static std::pair<bool, int> timer(SchoolChartManager* m)
    {
        std::pair<bool, int> state { false, 0 };
        onThread(m, [&] {
            if (m->refreshTimer)
                state = { m->refreshTimer->isActive(), m->refreshTimer->interval() };
        });
        return state;
    }
    static void tick(SchoolChartManager* m)
    {
        onThread(m, [m] { m->onRefreshTick(); });
    }
    static void upgrade(SchoolChartManager* m)
    {
        onThread(m, [m] { m->upgradeByTableVersion(); });
    }
    // Passing true makes the check a periodic one. The difference shows on failure: a failed
    // periodic check ends without syncComplete, so a caller can't wait for that signal alone.
    static void requestPeriodic(SchoolChartManager* m)
    {
        onThread(m, [m] { m->requestSchoolVersion(true); });
    }
    // Writes rows straight through the manager's database functions, with no download involved.
    // The three calls share one function on the manager's thread, so nothing else queued there
    // comes between them. Cases that want to see the rows through the getters restart the manager
    // first, which reloads the file.
    static void write(SchoolChartManager* m, const std::vector<std::shared_ptr<SchoolInfo>>& s,
        const std::vector<std::shared_ptr<DepartmentInfo>>& d, const std::vector<std::shared_ptr<EmployeeInfo>>& e)
    {
        onThread(m, [&] {
            m->updateSchoolInfos(s);
            m->updateDepartmentInfos(d);
            m->updateEmployeeInfos(e);
        });
    }
    static void clearData(SchoolChartManager* m, const std::vector<quint64>& keep)
    {
        onThread(m, [&] { m->clearData(keep); });
    }
    // Goes through the manager's query function instead of the getters, so a case can tell a row
    // that reached the file from one that is just cached in memory.
    static std::vector<std::shared_ptr<EmployeeInfo>> storedEmployees(SchoolChartManager* m)
    {
        std::vector<std::shared_ptr<EmployeeInfo>> list;
        onThread(m, [&] { list = m->queryEmployeeInfos(); });
        return list;
    }
    static std::vector<std::shared_ptr<DepartmentInfo>> storedDepartments(SchoolChartManager* m)
    {
        std::vector<std::shared_ptr<DepartmentInfo>> list;
        onThread(m, [&] { list = m->queryDepartmentInfos(); });
        return list;
    }
    // Returning from here means the download was started, not that it ended. Callers wait for
    // avatarSyncComplete, which also arrives when the picture is missing or broken.
    static void downloadAvatar(SchoolChartManager* m, quint64 uid, quint64 sid, const QString& logo)
    {
        onThread(m, [=] { m->downloadAvatar(uid, sid, logo); });
    }
    //! A connection of the calling thread to the manager's file.
    static std::shared_ptr<SQLite::Database> connection(SchoolChartManager* m) { return m->connection(); }
    //! Opens the signed-in user's file the way the manager does, without a manager.
    static std::shared_ptr<SQLite::Database> openFile()
    {
        return SchoolChartManager::SqliteFactory().createConnection(0);
    }
    static QString path() { return SchoolChartManager::SqliteFactory::databasePath(); }
    // Passed as a function to workingFirstConnections, which can then create real factories
    // without access to the private SqliteFactory type.
    static std::shared_ptr<CP::ConnectionFactory<SQLite::Database>> factory()
    {
        return std::make_shared<SchoolChartManager::SqliteFactory>();
    }
};

namespace {

// These serve both for registering the handlers and for counting requests, so a count refers to
// exactly the path the fake answers.
const QString kVersionPath = QStringLiteral("/coreapi/app/getDepartmentUpdateVersion");
const QString kChartPath = QStringLiteral("/coreapi/app/getDepartmentList");

// The school chart's log lines (from any thread).
struct LogCapture : TestSupport::LogLines {
    LogCapture()
        : LogLines(AllKinds, false, "charts.school")
    {
    }
};

// Wraps data in the envelope of the web service. Error number 1 stands for success, so the default
// gives an accepted answer; answerBody(QJsonArray(), 7) gives a refusal that carries the same
// well-formed empty list, which isolates the effect of the number.
QByteArray answerBody(const QJsonValue& data, int errorNo = 1)
{
    QJsonObject root;
    root.insert(QStringLiteral("error_info"), QJsonObject { { "errno", errorNo }, { "error", "" } });
    root.insert(QStringLiteral("data"), data);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Filled by position, so the order of the members matters: { 1, 2, "A", departments, teachers } is
// school 1 at version 2. The sid is also the key in the service's table.
struct FakeSchool {
    quint64 sid;
    quint64 version;
    QString name;
    QJsonArray departments;
    QJsonArray teachers;
};

// Ids travel as decimal strings, the sequence and the hidden flag as numbers. department(6, 5,
// true) becomes id "6", name "Dept 6", parentId "5", sequence 6 and isHide 1. Parent 0 puts the
// department at the top level.
QJsonObject department(quint64 id, quint64 parent, bool hidden = false)
{
    return { { "id", QString::number(id) }, { "name", QStringLiteral("Dept %1").arg(id) },
        { "parentId", QString::number(parent) }, { "sequence", int(id) }, { "isHide", hidden ? 1 : 0 } };
}

// The record id is the uid plus 1000, so mixing up the two shows: teacher(7, ...) must end up with
// uid 7 and pid 1007. The account "acc" is what the manager takes when the record has no mobile
// key.
QJsonObject teacher(quint64 uid, QJsonArray depts, int status = 0)
{
    return { { "id", QString::number(uid + 1000) }, { "uid", QString::number(uid) },
        { "name", QStringLiteral("Teacher %1").arg(uid) }, { "account", "acc" }, { "dept", depts },
        { "status", status }, { "addtime", 1600000000 } };
}

// The two chart endpoints of the web service, answered from a table of schools. Handlers run on server threads.
class FakeWebService {
public:
    explicit FakeWebService(LocalHttpServer& server)
        : m_server(server)
    {
        server.setHandler(kVersionPath, [this](const LocalHttpServer::Request&) {
            std::lock_guard<std::mutex> locker(m_mutex);
            // An override beats the table. Without one the schools are listed in ascending sid
            // order, because m_schools is a std::map; the expected request order "1", "2", "3" in
            // the version check case depends on that.
            if (m_versionOverride)
                return *m_versionOverride;
            QJsonArray list;
            for (const auto& entry : m_schools)
                list.append(QJsonObject { { "schoolUid", QString::number(entry.second.sid) },
                    { "version", QString::number(entry.second.version) }, { "schoolName", entry.second.name } });
            return route(answerBody(list));
        });
        server.setHandler(kChartPath, [this](const LocalHttpServer::Request& request) {
            std::shared_future<void> gate;
            {
                // The gate is copied under the lock but waited for without it. Waiting with the
                // mutex held would block setSchool() and the version handler for as long as the
                // chart answer is held back.
                std::lock_guard<std::mutex> locker(m_mutex);
                gate = m_gate;
            }
            // A default-constructed future is not valid and means there is no gate. The ten second
            // limit lets the server thread go on even if a case ends early and its gate stays
            // shut.
            if (gate.valid())
                gate.wait_for(10s);
            // The table is read after the wait, so a held-back answer carries the schools as they
            // stand when the gate opens, not as they were when the request arrived.
            std::lock_guard<std::mutex> locker(m_mutex);
            if (m_chartOverride)
                return *m_chartOverride;
            QJsonArray list;
            // The parameter may hold several ids separated by commas. An id that is not in the
            // table is skipped, so a request for a removed school gets a successful answer with an
            // empty list.
            for (const QString& sid : request.param(QStringLiteral("sids")).split(QLatin1Char(','))) {
                auto it = m_schools.find(sid.toULongLong());
                if (it == m_schools.end())
                    continue;
                // The body is 17 MiB of blanks, 17825792 bytes against a limit of 16 MiB or
                // 16777216. It replaces the whole answer, including schools already gathered for
                // the same request.
                if (m_oversized.count(it->first)) {
                    // More than any answer may carry.
                    m_answerSizes.push_back(17 * 1024 * 1024);
                    return route(QByteArray(17 * 1024 * 1024, ' '));
                }
                const QJsonObject school { { "schoolUid", QString::number(it->second.sid) },
                    { "schoolName", it->second.name }, { "departmentList", it->second.departments },
                    { "teacherList", it->second.teachers } };
                for (int i = 0; i < (m_listTwice ? 2 : 1); ++i)
                    list.append(school);
            }
            const QByteArray body = answerBody(list);
            // Sizes are recorded for answers built from the table and for oversized ones. An
            // overridden chart answer returns before this point and leaves no entry.
            m_answerSizes.push_back(body.size());
            return route(body);
        });
    }

    // Replaces the whole entry of that sid. The manager compares versions before it downloads, so
    // new departments or teachers reach it when the version is raised as well.
    void setSchool(const FakeSchool& school)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_schools[school.sid] = school;
    }
    void removeSchool(quint64 sid)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_schools.erase(sid);
    }
    //! Every version request gets this answer instead (an empty optional restores the table).
    void overrideVersionAnswer(std::optional<LocalHttpServer::Route> route)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_versionOverride = std::move(route);
    }
    //! Every chart request gets this answer instead (an empty optional restores the table).
    void overrideChartAnswer(std::optional<LocalHttpServer::Route> route)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_chartOverride = std::move(route);
    }
    //! Chart answers list each school twice.
    void listSchoolsTwice(bool twice)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_listTwice = twice;
    }
    //! The chart answer for this school is larger than any answer may be.
    void makeOversized(quint64 sid)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_oversized.insert(sid);
    }
    //! Body sizes of the chart answers sent, in order.
    std::vector<qint64> answerSizes() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_answerSizes;
    }
    //! Chart answers wait until the gate opens.
    void setGate(std::shared_future<void> gate)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_gate = std::move(gate);
    }

    // Both counts come from the server, so they include requests that got an override and requests
    // still waiting at the gate. They add up over a whole case unless clearRequests() is called,
    // which is why cases compare against an earlier count.
    int versionRequests() const { return m_server.requestCount(kVersionPath); }
    int chartRequests() const { return m_server.requestCount(kChartPath); }
    std::vector<LocalHttpServer::Request> chartRequestList() const
    {
        std::vector<LocalHttpServer::Request> list;
        for (const auto& request : m_server.requests())
            if (request.path == kChartPath)
                list.push_back(request);
        return list;
    }

    static LocalHttpServer::Route route(const QByteArray& body, int status = 200)
    {
        LocalHttpServer::Route r;
        r.status = status;
        r.body = body;
        r.contentType = "application/json";
        return r;
    }

private:
    LocalHttpServer& m_server;
    // Guards the members below, which are written on the test's thread and read on server threads.
    // It is mutable so that the const answerSizes() can lock it too.
    mutable std::mutex m_mutex;
    std::map<quint64, FakeSchool> m_schools;
    std::optional<LocalHttpServer::Route> m_versionOverride;
    std::optional<LocalHttpServer::Route> m_chartOverride;
    bool m_listTwice = false;
    std::set<quint64> m_oversized;
    std::vector<qint64> m_answerSizes;
    std::shared_future<void> m_gate;
};

std::vector<quint64> schoolIds(const std::vector<std::shared_ptr<SchoolInfo>>& list)
{
    std::vector<quint64> ids;
    for (const auto& school : list)
        ids.push_back(school->id);
    // Sorted as unsigned numbers, so an id with the top bit set comes last here although SQLite,
    // which compares signed integers, puts it first. Expected lists have to follow the unsigned
    // order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::pair<int, int>> tableVersions(SQLite::Database& db)
{
    std::vector<std::pair<int, int>> rows;
    // Ordering by ID puts the EmployeeInfo row, ID 3, at the end, and
    // StoredEmployeeTableIsUpgradedAndForcesFullDownload reads it with back().
    SQLite::Statement query(db, "SELECT ID, Version FROM TableVersion ORDER BY ID");
    while (query.executeStep())
        rows.emplace_back(query.getColumn(0).getInt(), query.getColumn(1).getInt());
    return rows;
}

std::set<std::string> employeeColumns(SQLite::Database& db)
{
    std::set<std::string> columns;
    SQLite::Statement query(db, "PRAGMA table_info(EmployeeInfo)");
    while (query.executeStep())
        columns.insert(query.getColumn(1).getString());
    return columns;
}

// The bitwise CRC-32 that PNG chunks use. Subtracting the low bit from zero gives a mask of all
// ones or all zeros, so the polynomial is mixed in just when a 1 is shifted out: 2 becomes 1,
// while 1 becomes 0xEDB88320. The cast to quint8 keeps a negative char from being sign-extended
// into the upper bits.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims width x height pixels: a few bytes that would decode into gigabytes.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // Starts from a real 1 x 1 picture, so the signature, the chunks and the pixel data are well
    // formed and nothing but the claimed size is out of line.
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    for (int i = 0; i < 4; ++i) {
        // Width sits at offset 16 and height at 20, after the 8 signature bytes and the length and
        // type of the header chunk. Both are big-endian: 20000 is 0x4E20 and is written as 00 00
        // 4E 20.
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is
    // stored right behind them at offset 29. With the old checksum a reader could turn the picture
    // down as corrupt, and the size check would go unproven.
    const quint32 crc = crc32(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    return png;
}

// The employee columns at schema version 0, without a closing bracket. Callers append later
// columns, each with a leading comma, and then the PRIMARY KEY clause, because SQLite wants table
// constraints after the last column.
const std::string kEmployeeColumnsV0 = "uid INTEGER,sid INTEGER,pid INTEGER,account TEXT,name TEXT,logo TEXT,"
                                       "time INTEGER,status INTEGER,depts BLOB,avatar BLOB";

// A file as an older build left it: every table, the employee table at the given schema version.
void writeStoredFile(int employeeVersion, const std::string& employeeExtraColumns)
{
    // Removes what an earlier case left, then opens through the manager's own factory, so the
    // manager can later open the file with the same key. No manager may be using the path at this
    // time; callers release it beforehand or have not started one.
    TestSupport::removeDatabaseFiles(SchoolChartTestAccess::path());
    auto db = SchoolChartTestAccess::openFile();
    // A failed ASSERT leaves this function but not the case that called it.
    ASSERT_TRUE(db);
    db->exec("CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024))");
    // One row per table, with ID 0 for the version table itself. The employee table's version is
    // the one that varies; the others are at 0, which is also their current version.
    db->exec("INSERT INTO TableVersion VALUES(0,0,'TableVersion'),(1,0,'SchoolInfo'),(2,0,'DepartmentInfo'),(3,"
        + std::to_string(employeeVersion) + ",'EmployeeInfo')");
    db->exec("CREATE TABLE SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER default 0)");
    db->exec("CREATE TABLE DepartmentInfo(id INTEGER,sid INTEGER,name TEXT,pid INTEGER,pos INTEGER,hide INTEGER,"
             "time INTEGER,PRIMARY KEY (id,sid))");
    db->exec("CREATE TABLE EmployeeInfo(" + kEmployeeColumnsV0 + employeeExtraColumns + ",PRIMARY KEY (uid,sid))");
}

class SchoolChartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager takes its server address, pull setting and time from the engine, so all
        // three are set before a case creates a manager. The clock function captures the fixture
        // and reads an atomic, since it can be called on the manager's thread.
        ASSERT_TRUE(m_server.isListening());
        CoreEngine::instance()->setWebServiceBase(m_server.baseUrl());
        CoreEngine::instance()->setFeatureValue(QStringLiteral("isPullDept"), QVariant());
        CoreEngine::instance()->setClock([this] { return m_clockMs.load(); });
    }

    void TearDown() override
    {
        // The manager goes first, while the clock and the server address it may still use are in
        // place. The clock is then replaced because its function captures this fixture, which is
        // about to be destroyed.
        SchoolChartManager::release();
        CoreEngine::instance()->setClock({});
        CoreEngine::instance()->setWebServiceBase(QString());
        CoreEngine::instance()->setFeatureValue(QStringLiteral("isPullDept"), QVariant());
    }

    //! A manager that has run its start-up.
    SchoolChartManager* start()
    {
        SchoolChartManager* m = SchoolChartManager::instance();
        // The signals are connected before init() so that a completion during start-up is counted.
        // The lambdas have no receiver object and run on the emitting thread, hence the atomic
        // counters. Calling start() twice on one manager would connect twice and count a
        // completion double, which is why restart() releases first.
        QObject::connect(m, &SchoolChartManager::syncComplete, [this] { ++m_syncs; });
        QObject::connect(m, &SchoolChartManager::avatarSyncComplete, [this] { ++m_avatarSyncs; });
        m->init();
        SchoolChartTestAccess::onThread(m, [] {}); // queued behind the start-up
        return m;
    }
    SchoolChartManager* restart()
    {
        // Pointers obtained before this call must not be used again; callers overwrite theirs with
        // the returned manager. The avatar counter is not reset, so cases compare it with an
        // earlier value.
        SchoolChartManager::release();
        m_syncs = 0;
        return start();
    }
    //! request(true) and wait for the pass to end.
    void sync(SchoolChartManager* m, std::chrono::milliseconds deadline = 10s)
    {
        // Waits for one completion more than there were before, so the counter need not be zero.
        // If another pass is still running, its completion satisfies the wait as well; cases with
        // overlapping passes therefore call request() and count for themselves.
        const int before = m_syncs;
        m->request(true);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_syncs > before; }, deadline));
    }

    // The order of these members matters. The data directory is created first and removed last,
    // and m_server must come before m_service, whose initializer registers handlers on it.
    TestSupport::ScopedDataDir m_dir;
    LocalHttpServer m_server;
    FakeWebService m_service { m_server };
    LogCapture m_log;
    // Milliseconds, whereas the manager keeps the time of its last check in seconds: this start
    // value shows up there as 1700000000.
    std::atomic<qint64> m_clockMs { 1700000000000LL };
    std::atomic<int> m_syncs { 0 };
    std::atomic<int> m_avatarSyncs { 0 };
};

// ---- database ----

TEST_F(SchoolChartTest, FreshFileIsKeyedAndGetsEveryTableAndVersionRow)
{
    SchoolChartManager* m = start();
    // Creating a fresh file leaves exactly one exception line in the log. The second upgrade run
    // further down must add none, so the two counts together tell a first run from a repeated one.
    EXPECT_EQ(m_log.countContaining(QStringLiteral("exception: ")), 1) << m_log.lines().join('\n');
    EXPECT_FALSE(SchoolChartTestAccess::forceFullRequest(m));

    auto db = SchoolChartTestAccess::connection(m);
    ASSERT_TRUE(db);
    // The employee table is the one table past version 0: a new file gets its current layout,
    // version 4, at once.
    EXPECT_EQ(tableVersions(*db), (std::vector<std::pair<int, int>> { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 4 } }));
    SQLite::Statement desc(*db, "SELECT Desc FROM TableVersion WHERE ID=3");
    ASSERT_TRUE(desc.executeStep());
    EXPECT_EQ(desc.getColumn(0).getString(), "EmployeeInfo");
    for (const char* table : { "SchoolInfo", "DepartmentInfo", "EmployeeInfo" }) {
        SQLite::Statement exists(*db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
        exists.bind(1, table);
        ASSERT_TRUE(exists.executeStep());
        EXPECT_EQ(exists.getColumn(0).getInt(), 1) << table;
    }

    const QString path = SchoolChartTestAccess::path();
    EXPECT_EQ(path,
        QStringLiteral("%1/history/SchoolChart%2S_3.0.db").arg(m_dir.path()).arg(CoreEngine::instance()->currentUid()));
    // An unencrypted SQLite file begins with this text, so its absence shows that the file was
    // written with a key.
    EXPECT_FALSE(TestSupport::fileBytes(path).startsWith("SQLite format 3"));
    // Readable by the owner only: the file, its write-ahead log and index, and the folder made for them.
    for (const QString& file : { path, path + "-wal", path + "-shm" })
        EXPECT_EQ(TestSupport::fileMode(file), 0600) << file.toStdString();
    EXPECT_EQ(TestSupport::fileMode(QFileInfo(path).absolutePath()), 0700);
    EXPECT_EQ(m_log.countContaining(QString::fromLatin1(ZuvUtils::databasePassphrase())), 0);

    // A second run finds every row and alters nothing.
    m_log.clear();
    SchoolChartTestAccess::upgrade(m);
    EXPECT_EQ(m_log.countContaining(QStringLiteral("exception: ")), 0) << m_log.lines().join('\n');
    EXPECT_EQ(tableVersions(*db), (std::vector<std::pair<int, int>> { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 4 } }));
}

TEST_F(SchoolChartTest, StoredEmployeeTableIsUpgradedAndForcesFullDownload)
{
    // Each row gives a stored version, the columns such a file has beyond version 0, and whether a
    // full download must follow. Stored rows lack values for newly added columns, and every
    // version below 4 forces the download. Versions 2 and 3 have the same columns, so the step
    // between them adds none.
    const struct {
        int version;
        std::string extraColumns;
        bool force;
    } cases[] = {
        { 0, "", true },
        { 1, ",email TEXT,leader TEXT", true },
        { 2, ",email TEXT,leader TEXT,showSpecificPhone INTEGER", true },
        { 3, ",email TEXT,leader TEXT,showSpecificPhone INTEGER", true },
        { 4, ",email TEXT,leader TEXT,showSpecificPhone INTEGER,accountEmail TEXT,accountStatus INTEGER", false },
        // Upgrades an older build cut short: some of the new columns are there already.
        { 0, ",email TEXT", true },
        { 1, ",email TEXT,leader TEXT,showSpecificPhone INTEGER", true },
        { 3, ",email TEXT,leader TEXT,showSpecificPhone INTEGER,accountEmail TEXT", true },
    };
    const std::set<std::string> current { "uid", "sid", "pid", "account", "name", "logo", "time", "status", "depts",
        "avatar", "email", "accountEmail", "accountStatus", "leader", "showSpecificPhone" };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        SchoolChartManager::release();
        writeStoredFile(c.version, c.extraColumns);
        // The temporary connection closes at the end of this statement, before the manager opens
        // the file. The columns left out are NULL, so the checks below also cover reading NULL
        // values, with showSpecificPhone expected to be false.
        SchoolChartTestAccess::openFile()->exec(
            "INSERT INTO EmployeeInfo (uid, sid, name, status) VALUES (7, 1, 'old', 0)");

        m_log.clear();
        SchoolChartManager* m = start();
        EXPECT_EQ(m_log.countContaining(QStringLiteral("exception: ")), 0) << m_log.lines().join('\n');
        EXPECT_EQ(SchoolChartTestAccess::forceFullRequest(m), c.force);
        auto db = SchoolChartTestAccess::connection(m);
        ASSERT_TRUE(db);
        EXPECT_EQ(employeeColumns(*db), current);
        EXPECT_EQ(tableVersions(*db).back(), std::make_pair(3, 4));
        const auto employees = m->getAllEmployeeInfos();
        ASSERT_EQ(employees.size(), 1u);
        EXPECT_EQ(employees[0]->name, QStringLiteral("old"));
        EXPECT_FALSE(employees[0]->showSpecificPhone);
        // The upgraded table takes new rows.
        auto added = std::make_shared<EmployeeInfo>();
        added->uid = 8;
        added->sid = 1;
        added->depts = { 1 };
        added->accountStatus = 2;
        // The new row fills fields behind added columns, such as accountStatus, so a table that
        // merely looks upgraded but refuses the insert would show in the row count of 2.
        SchoolChartTestAccess::write(m, {}, {}, { added });
        EXPECT_EQ(SchoolChartTestAccess::storedEmployees(m).size(), 2u);
    }
}

TEST_F(SchoolChartTest, RecordsRoundTripThroughTheDatabase)
{
    // Writes records with awkward values, looks at the raw columns, then restarts so that the
    // getters can have their data from the file alone. The quotes and SQL words in the school name
    // would break a statement pasted together from text.
    SchoolChartManager* m = start();
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);

    auto school
        = std::make_shared<SchoolInfo>(SchoolInfo { 9, QStringLiteral("O'Neil's \"school\"; DROP TABLE x"), 3 });
    auto shown = std::make_shared<DepartmentInfo>(DepartmentInfo { 5, 9, QStringLiteral("Maths"), 0, 2, false, 77 });
    auto hidden = std::make_shared<DepartmentInfo>(DepartmentInfo { 6, 9, QStringLiteral("Hidden"), 5, 1, true, 0 });
    auto withDepts = std::make_shared<EmployeeInfo>();
    withDepts->uid = 0x8000000000000001ULL; // the full unsigned range survives
    withDepts->sid = 9;
    withDepts->pid = 1;
    withDepts->account = QStringLiteral("13800000000");
    withDepts->name = QStringLiteral("Zhāng 张");
    withDepts->logo = QStringLiteral("/pics/1.png");
    // Larger than 2147483647, the highest signed 32-bit value. Read back through a signed int it
    // would turn into -294967296.
    withDepts->time = 4000000000u;
    withDepts->status = 2;
    withDepts->depts = { 5, 7 };
    withDepts->avatar = QPixmap::fromImage(image);
    withDepts->email = QStringLiteral("office@example.org");
    withDepts->accountEmail = QStringLiteral("me@example.org");
    withDepts->accountStatus = 3;
    withDepts->leader = QStringLiteral("Boss");
    withDepts->showSpecificPhone = true;
    auto plain = std::make_shared<EmployeeInfo>();
    plain->uid = 8;
    plain->sid = 9;

    SchoolChartTestAccess::write(m, { school }, { shown, hidden }, { withDepts, plain });

    auto db = SchoolChartTestAccess::connection(m);
    ASSERT_TRUE(db);
    SQLite::Statement raw(
        *db, "SELECT depts, length(avatar), typeof(avatar), logo IS NULL FROM EmployeeInfo ORDER BY uid");
    std::vector<QByteArray> deptBlobs;
    std::vector<std::string> avatarTypes;
    std::vector<int> avatarLengths;
    while (raw.executeStep()) {
        // The blob pointer is valid only until the next step of the statement, so the bytes are
        // copied into a QByteArray of their own.
        deptBlobs.push_back(
            QByteArray(static_cast<const char*>(raw.getColumn(0).getBlob()), raw.getColumn(0).getBytes()));
        avatarLengths.push_back(raw.getColumn(1).getInt());
        avatarTypes.push_back(raw.getColumn(2).getString());
        EXPECT_EQ(raw.getColumn(3).getInt(), 1) << "the logo is never stored";
    }
    // SQLite sorts the uids as signed numbers: 0x8000000000000001 comes first.
    ASSERT_EQ(deptBlobs.size(), 2u);
    // The department list is a big-endian 4-byte count followed by 8 bytes per id. For { 5, 7 }
    // that makes 4 + 2 * 8 = 20 bytes, and an empty list is still stored as a count of 0. Files on
    // disk hold this format, so changing it makes their lists unreadable.
    EXPECT_EQ(deptBlobs[0].toHex(),
        QByteArray("00000002"
                   "0000000000000005"
                   "0000000000000007"));
    EXPECT_EQ(deptBlobs[1].toHex(), QByteArray("00000000"));
    EXPECT_GT(avatarLengths[0], 0);
    // A missing picture is an empty blob, not NULL. The length alone can't tell, because getInt()
    // on a NULL column also gives 0, so the type is checked as well.
    EXPECT_EQ(avatarLengths[1], 0);
    EXPECT_EQ(avatarTypes[1], "blob");

    m = restart();
    ASSERT_EQ(m->getSchoolInfos().size(), 1u);
    EXPECT_EQ(m->getSchoolInfos()[0]->name, school->name);
    EXPECT_EQ(m->getSchoolInfos()[0]->version, 3u);
    // The first argument is the parent department, the second the school. Department 5 lies under
    // parent 0; the hidden department 6 lies under 5, which is why the query for parent 5 comes
    // back empty.
    const auto depts = m->getDepartmentInfos(0, 9);
    ASSERT_EQ(depts.size(), 1u);
    EXPECT_EQ(depts[0]->name, QStringLiteral("Maths"));
    EXPECT_EQ(depts[0]->pos, 2);
    EXPECT_EQ(depts[0]->time, 77u);
    EXPECT_TRUE(m->getDepartmentInfos(5, 9).empty()) << "a hidden department is never read back";

    const auto read = m->findEmployeeInfo(withDepts->uid, 9);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->depts, (std::vector<quint64> { 5, 7 }));
    EXPECT_TRUE(read->logo.isEmpty());
    EXPECT_EQ(read->name, withDepts->name);
    EXPECT_EQ(read->account, withDepts->account);
    EXPECT_EQ(read->time, withDepts->time);
    EXPECT_EQ(read->status, 2);
    EXPECT_EQ(read->email, withDepts->email);
    EXPECT_EQ(read->accountEmail, withDepts->accountEmail);
    EXPECT_EQ(read->accountStatus, 3);
    EXPECT_EQ(read->leader, withDepts->leader);
    EXPECT_TRUE(read->showSpecificPhone);
    EXPECT_EQ(read->avatar.size(), QSize(3, 2));
    const auto readPlain = m->findEmployeeInfo(8, 9);
    ASSERT_TRUE(readPlain);
    EXPECT_TRUE(readPlain->depts.empty());
    EXPECT_TRUE(readPlain->avatar.isNull());
}

TEST_F(SchoolChartTest, FailedRecordLosesItsWholeBatch)
{
    SchoolChartManager* m = start();
    auto db = SchoolChartTestAccess::connection(m);
    ASSERT_TRUE(db);
    // The trigger lets uid 1 in and refuses uid 2, so the failure strikes in the middle of the
    // batch. An empty table afterwards shows that the row already inserted was rolled back, and
    // the single log line shows that the batch gave up at its first error.
    db->exec("CREATE TRIGGER refuse BEFORE INSERT ON EmployeeInfo WHEN NEW.uid = 2 BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
    std::vector<std::shared_ptr<EmployeeInfo>> batch;
    for (quint64 uid : { 1, 2, 3 }) {
        auto e = std::make_shared<EmployeeInfo>();
        e->uid = uid;
        e->sid = 1;
        e->depts = { 1 };
        batch.push_back(e);
    }
    m_log.clear();
    SchoolChartTestAccess::write(m, {}, {}, batch);
    EXPECT_TRUE(SchoolChartTestAccess::storedEmployees(m).empty());
    EXPECT_EQ(m_log.countContaining(QStringLiteral("exception: ")), 1);
}

TEST_F(SchoolChartTest, ClearKeepsOnlyListedSchoolsAndTheirRows)
{
    SchoolChartManager* m = start();
    std::vector<std::shared_ptr<SchoolInfo>> schools;
    std::vector<std::shared_ptr<DepartmentInfo>> departments;
    std::vector<std::shared_ptr<EmployeeInfo>> employees;
    // An id with the top bit set is stored as a negative integer, and must still compare equal to itself.
    const quint64 big = 0x8000000000000003ULL;
    for (quint64 sid : { quint64(1), quint64(3), quint64(9), big }) {
        schools.push_back(std::make_shared<SchoolInfo>(SchoolInfo { sid, QString(), 1 }));
        departments.push_back(std::make_shared<DepartmentInfo>(DepartmentInfo { 5, sid, QString(), 0, 0, false, 0 }));
        auto e = std::make_shared<EmployeeInfo>();
        e->uid = 100 + sid;
        e->sid = sid;
        e->depts = { 5 };
        employees.push_back(e);
    }
    SchoolChartTestAccess::write(m, schools, departments, employees);
    // write() goes to the database, so the manager is restarted to load the rows into memory.
    // clearData() then has both copies to clean: the first group of checks reads memory and stored
    // rows, the next restart proves the file.
    m = restart();

    SchoolChartTestAccess::clearData(m, { 3, 9, big });
    EXPECT_EQ(schoolIds(m->getSchoolInfos()), (std::vector<quint64> { 3, 9, big }));
    EXPECT_EQ(SchoolChartTestAccess::storedDepartments(m).size(), 3u);
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 103, 109, big + 100 }));
    m = restart();
    EXPECT_EQ(schoolIds(m->getSchoolInfos()), (std::vector<quint64> { 3, 9, big }));
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 103, 109, big + 100 }));

    // An empty list means that no school is kept, not that there is nothing to do.
    SchoolChartTestAccess::clearData(m, {});
    EXPECT_TRUE(m->getSchoolInfos().empty());
    EXPECT_TRUE(SchoolChartTestAccess::storedDepartments(m).empty());
    EXPECT_TRUE(SchoolChartTestAccess::storedEmployees(m).empty());
}

TEST_F(SchoolChartTest, UnreadableFileIsLoggedAndLeftUntouched)
{
    const QString other = QStringLiteral("T3RoZXJQYXNzcGhyYXNlRm9yVGVzdHMwMDAwMDAwMDE=");
    // The other passphrase has to be well formed. Otherwise the case would exercise the handling
    // of an invalid setting instead of a file that belongs to a different key.
    ASSERT_TRUE(ZuvUtils::isValidDatabasePassphrase(other));
    const struct {
        const char* name;
        bool foreignKey;
    } cases[] = { { "garbage", false }, { "keyed with another passphrase", true } };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchoolChartManager::release();
        const QString path = SchoolChartTestAccess::path();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        if (c.foreignKey) {
            // The key is taken from this setting when a connection is opened, so the file is
            // created under the other passphrase. The setting is removed after the inner block has
            // closed the connection, and the manager then tries its usual key.
            ZuvSettings::instance()->setSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey), other);
            {
                auto db = SchoolChartTestAccess::openFile();
                ASSERT_TRUE(db);
                db->exec("CREATE TABLE SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER default 0)");
                db->exec("INSERT INTO SchoolInfo VALUES (1, 'kept', 1)");
                // Leaves write-ahead logging, so all content is in the main file and no -wal file
                // remains. The byte comparison and the check for a missing -wal file below depend
                // on this.
                db->exec("PRAGMA journal_mode=DELETE");
            }
            ZuvSettings::instance()->removeSetting(QLatin1String(ZuvUtils::kDatabasePassphraseKey));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, '\x5a'));
        }
        const QByteArray before = TestSupport::fileBytes(path);
        ASSERT_FALSE(before.isEmpty());

        m_log.clear();
        SchoolChartManager* m = start();
        m_service.setSchool({ 1, 2, QStringLiteral("A"), { department(5, 0) }, { teacher(7, { 5 }) } });
        sync(m); // the answers find no connection to write to
        // The chart answer still reaches the caches; nothing reaches the file.
        EXPECT_EQ(m->getSchoolInfos().size(), 1u);
        EXPECT_GE(m_log.countContaining(QStringLiteral("does not open with the passphrase")), 1);
        EXPECT_GE(m_log.countContaining(QStringLiteral("dbConn is null")), 1);
        // Releasing the manager comes before the comparison, so anything it might still write
        // while closing would show in the bytes.
        SchoolChartManager::release();
        EXPECT_EQ(TestSupport::fileBytes(path), before);
        EXPECT_FALSE(QFile::exists(path + "-wal"));
        m_service.removeSchool(1);
    }
}

TEST_F(SchoolChartTest, UnknownLayoutIsNeverWrittenInto)
{
    const std::string schoolTable = "CREATE TABLE SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER)";
    const std::string departmentTable = "CREATE TABLE DepartmentInfo(id INTEGER,sid INTEGER,name TEXT,pid INTEGER,"
                                        "pos INTEGER,hide INTEGER,time INTEGER,PRIMARY KEY (id,sid))";
    // Left open at the end so that a case can add a column before the key clause. currentRows
    // likewise ends in a comma, and a case completes it with the employee row: version 4 is the
    // current one, 5 a newer build's.
    const std::string employeeTable = "CREATE TABLE EmployeeInfo(" + kEmployeeColumnsV0
        + ",email TEXT,leader TEXT,showSpecificPhone INTEGER,accountEmail TEXT,accountStatus INTEGER";
    const std::string versionTable = "CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER,Desc TEXT)";
    const std::string currentRows
        = "INSERT INTO TableVersion VALUES(0,0,'TableVersion'),(1,0,'SchoolInfo'),(2,0,'DepartmentInfo'),";
    // Apart from the second case, which holds quite different tables, each file departs from the
    // current layout in few places: a newer version with an extra column, an extra table, an extra
    // column alone, or a missing column. The version number by itself must not be enough to accept
    // a file.
    const struct {
        const char* name;
        std::vector<std::string> statements;
    } cases[] = {
        { "employee table of a newer build",
            { versionTable, currentRows + "(3,5,'EmployeeInfo')", schoolTable, departmentTable,
                employeeTable + ",nickname TEXT,PRIMARY KEY (uid,sid))" } },
        { "organization chart's tables",
            { versionTable, "INSERT INTO TableVersion VALUES(0,0,'TableVersion'),(1,1,'SchoolInfo')",
                "CREATE TABLE SchoolInfo(Id INTEGER PRIMARY KEY,Name TEXT,Status INTEGER,Identity INTEGER,"
                "IsDefault INTEGER,ServiceStatus INTEGER,CloudDiskID INTEGER)" } },
        { "foreign table beside the chart",
            { versionTable, currentRows + "(3,4,'EmployeeInfo')", schoolTable, departmentTable,
                employeeTable + ",PRIMARY KEY (uid,sid))", "CREATE TABLE Notes(x TEXT)" } },
        { "unknown employee column at the current version",
            { versionTable, currentRows + "(3,4,'EmployeeInfo')", schoolTable, departmentTable,
                employeeTable + ",nickname TEXT,PRIMARY KEY (uid,sid))" } },
        { "school table without its version column",
            { versionTable, currentRows + "(3,4,'EmployeeInfo')",
                "CREATE TABLE SchoolInfo(id INTEGER PRIMARY KEY,name TEXT)", departmentTable,
                employeeTable + ",PRIMARY KEY (uid,sid))" } },
    };
    m_service.setSchool({ 1, 2, QStringLiteral("A"), { department(5, 0) }, { teacher(7, { 5 }) } });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchoolChartManager::release();
        TestSupport::removeDatabaseFiles(SchoolChartTestAccess::path());
        {
            auto db = TestSupport::openKeyedFile(SchoolChartTestAccess::path()); // left by another program
            for (const std::string& statement : c.statements)
                db->exec(statement);
        }
        const QByteArray before = TestSupport::fileBytes(SchoolChartTestAccess::path());
        ASSERT_FALSE(before.isEmpty());

        m_log.clear();
        SchoolChartManager* m = start();
        sync(m);
        // With no usable file nothing remembers the school outside memory, so a second pass makes
        // sure that the first one's entries are neither lost nor doubled.
        sync(m);
        // The manager works from the network alone: the chart is whole, once, in memory.
        EXPECT_EQ(schoolIds(m->getSchoolInfos()), (std::vector<quint64> { 1 }));
        EXPECT_EQ(m->getAllEmployeeInfos().size(), 1u);
        EXPECT_GE(m_log.countContaining(QStringLiteral("matches no known layout")), 1) << m_log.lines().join('\n');
        SchoolChartManager::release();
        EXPECT_EQ(TestSupport::fileBytes(SchoolChartTestAccess::path()), before);
        EXPECT_FALSE(QFile::exists(SchoolChartTestAccess::path() + "-wal"));
    }
}

TEST_F(SchoolChartTest, InvalidPassphraseOpensNoFile)
{
    const QString key = QLatin1String(ZuvUtils::kDatabasePassphraseKey);
    ZuvSettings::instance()->setSetting(key, QStringLiteral("not a passphrase"));
    m_service.setSchool({ 1, 2, QStringLiteral("A"), { department(5, 0) }, { teacher(7, { 5 }) } });
    SchoolChartManager* m = start();
    sync(m);
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 7 })) << "the chart comes from the network alone";
    // The manager is released before the setting is removed; with the setting gone it could open a
    // file under the built-in key and spoil the check of the empty folder.
    SchoolChartManager::release();
    ZuvSettings::instance()->removeSetting(key);
    // Neither a file under the built-in key nor one without a key.
    const QDir history(m_dir.path() + QStringLiteral("/history"));
    EXPECT_TRUE(history.entryList(QDir::Files | QDir::Hidden).isEmpty()) << history.entryList().join(',');
}

TEST_F(SchoolChartTest, ChartAnswerReplacesEachSchoolOnce)
{
    // The school is listed twice in every chart answer, and so are a department and a teacher within it.
    m_service.listSchoolsTwice(true);
    // Without the repeats there are departments 5 and 6 and teachers 7 and 8. expectOneCopy()
    // therefore looks for one department under parent 0, one under parent 5, and two employees,
    // both in memory and in the file.
    const FakeSchool school { 1, 1, QStringLiteral("A"), { department(5, 0), department(5, 0), department(6, 5) },
        { teacher(7, { 5 }), teacher(7, { 5 }), teacher(8, { 6 }) } };
    m_service.setSchool(school);
    SchoolChartManager* m = start();
    auto expectOneCopy = [&](SchoolChartManager* manager) {
        EXPECT_EQ(manager->getSchoolInfos().size(), 1u);
        EXPECT_EQ(manager->getDepartmentInfos(0, 1).size(), 1u);
        EXPECT_EQ(manager->getDepartmentInfos(5, 1).size(), 1u);
        EXPECT_EQ(manager->getAllEmployeeInfos().size(), 2u);
        EXPECT_EQ(SchoolChartTestAccess::storedDepartments(manager).size(), 2u);
        EXPECT_EQ(SchoolChartTestAccess::storedEmployees(manager).size(), 2u);
    };
    sync(m);
    expectOneCopy(m);

    // Re-sent unchanged under a new version.
    FakeSchool resent = school;
    resent.version = 2;
    m_service.setSchool(resent);
    sync(m);
    expectOneCopy(m);

    // Two passes overlap: both ask for the school while the first download is held back.
    resent.version = 3;
    m_service.setSchool(resent);
    std::promise<void> gate;
    m_service.setGate(gate.get_future().share());
    // Taking the count first makes the wait below mean two further chart requests. Once both are
    // in, each pass has decided to download version 3 while version 2 was still stored, which is
    // the overlap wanted here.
    const int charts = m_service.chartRequests();
    m_syncs = 0;
    m->request(true);
    m->request(true);
    ASSERT_TRUE(m_server.waitForRequests(kChartPath, charts + 2));
    gate.set_value();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_syncs == 2; }));
    // Lets work already queued on the manager's thread finish, so that a surplus third completion
    // would be counted before the next check.
    SchoolChartTestAccess::onThread(m, [] {});
    EXPECT_EQ(m_syncs, 2) << "one completion per pass";
    expectOneCopy(m);
    m = restart();
    expectOneCopy(m);
}

TEST_F(SchoolChartTest, LateAnswerOfAnEarlierSignInIsDropped)
{
    m_service.setSchool({ 1, 2, QStringLiteral("A"), { department(5, 0) }, { teacher(7, { 5 }) } });
    SchoolChartManager* m = start();
    std::promise<void> gate;
    m_service.setGate(gate.get_future().share());
    // Not sync(): the gate holds the chart back, so the pass can't complete yet and sync() would
    // run into its deadline.
    m->request(true);
    ASSERT_TRUE(m_server.waitForRequests(kChartPath, 1));

    // Another user signs in while the first one's chart is on its way.
    const quint64 first = CoreEngine::instance()->currentUid();
    const QString firstPath = SchoolChartTestAccess::path();
    // The user id is part of the database file name, so the second init() on the same manager
    // switches to another file. The answer still on its way belongs to the first user and must
    // reach neither the new file nor the caches.
    CoreEngine::instance()->setCurrentUid(first + 1);
    m->init();
    SchoolChartTestAccess::onThread(m, [] {});
    m_syncs = 0;
    gate.set_value();
    // A dropped answer sends no completion, so the log line is the sign to wait for.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return m_log.countContaining(QStringLiteral("earlier sign-in dropped")) > 0; }));
    SchoolChartTestAccess::onThread(m, [] {});
    EXPECT_TRUE(m->getSchoolInfos().empty());
    EXPECT_TRUE(m->getAllEmployeeInfos().empty());
    EXPECT_TRUE(SchoolChartTestAccess::storedEmployees(m).empty());
    EXPECT_NE(SchoolChartTestAccess::path(), firstPath);
    EXPECT_EQ(m_syncs, 0);
    SchoolChartManager::release();
    // TearDown() does not reset the user id, so it is put back here for the cases that follow,
    // after the manager has been released.
    CoreEngine::instance()->setCurrentUid(first);
}

TEST_F(SchoolChartTest, LargeChartLoadsOneSchoolPerAnswer)
{
    // Six schools of 10,000 teachers: together far over the 16 MiB an answer may carry.
    constexpr int kSchools = 6;
    constexpr int kTeachersPerSchool = 10000;
    const QString padding(40, QLatin1Char('x'));
    for (quint64 sid = 1; sid <= kSchools; ++sid) {
        QJsonArray teachers;
        for (int i = 0; i < kTeachersPerSchool; ++i) {
            // The uid ranges can't overlap: school 1 has 100000 to 109999, school 2 starts at
            // 200000. The long text fields below exist to give each record a realistic, bulky
            // size.
            QJsonObject t = teacher(sid * 100000 + quint64(i), { QString::number(sid * 10) });
            t.insert("mobile", QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')));
            t.insert("officeEmail", QStringLiteral("teacher.%1.%2@school.example.org").arg(sid).arg(i));
            t.insert("email", QStringLiteral("private.%1.%2@mail.example.org").arg(sid).arg(i));
            t.insert("reportLeader", QStringLiteral("Head of department %1 ").arg(sid) + padding);
            t.insert("logo", QStringLiteral("/files/avatar/%1/%2/picture.png").arg(sid).arg(i));
            teachers.append(t);
        }
        m_service.setSchool({ sid, 1, QStringLiteral("School %1").arg(sid), { department(sid * 10, 0) }, teachers });
    }
    // A seventh school, stored before, whose new chart is too large for any answer.
    m_service.setSchool({ 7, 1, QStringLiteral("G"), { department(70, 0) }, { teacher(70, { 70 }) } });
    SchoolChartManager* m = start();
    {
        // First only school 7 is listed.
        QJsonArray only { QJsonObject { { "schoolUid", "7" }, { "version", "1" }, { "schoolName", "G" } } };
        // Schools 1 to 6 are already in the table, so the version answer is overridden to name
        // school 7 alone. That stores its small chart at version 1 before the big pass begins.
        m_service.overrideVersionAnswer(FakeWebService::route(answerBody(only)));
        sync(m);
        m_service.overrideVersionAnswer(std::nullopt);
        ASSERT_EQ(m->getAllUids(), (std::vector<quint64> { 70 }));
    }
    m_service.setSchool({ 7, 2, QStringLiteral("G"), { department(71, 0) }, { teacher(71, { 71 }) } });
    m_service.makeOversized(7);
    const size_t before = m_service.answerSizes().size();
    m_syncs = 0;
    // Some four seconds alone; a loaded machine may take longer.
    sync(m, 60s);
    SchoolChartTestAccess::onThread(m, [] {});
    EXPECT_EQ(m_syncs, 1) << "one completion, after the last answer";

    const std::vector<qint64> all = m_service.answerSizes();
    const std::vector<qint64> sizes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Seven answers, one per school. School 7 has the highest sid and is asked for last, so the
    // loop over the first six skips the oversized answer. Each must stay below 4 MiB while their
    // sum exceeds 16 MiB.
    ASSERT_EQ(sizes.size(), size_t(kSchools + 1));
    qint64 total = 0;
    for (int i = 0; i < kSchools; ++i) {
        EXPECT_LT(sizes[size_t(i)], 4 * 1024 * 1024) << "answer " << i;
        total += sizes[size_t(i)];
    }
    EXPECT_GT(total, 16 * 1024 * 1024) << "one answer for all of them would be over the limit";
    std::cout << "chart answers (bytes):";
    for (qint64 size : sizes)
        std::cout << ' ' << size;
    std::cout << "; six schools together " << total << std::endl;

    // 6 * 10000 new teachers plus teacher 70, whose school keeps its earlier chart. Teacher 71
    // from the oversized answer must not appear.
    EXPECT_EQ(m->getAllEmployeeInfos().size(), size_t(kSchools * kTeachersPerSchool + 1));
    EXPECT_TRUE(m->findEmployeeInfo(70, 7)) << "the school too large for an answer keeps what was stored";
    EXPECT_EQ(m->findSchoolInfo(7)->version, 1u);
    EXPECT_GE(m_log.countContaining(QStringLiteral("larger than an answer may be")), 1);
    EXPECT_EQ(SchoolChartTestAccess::storedEmployees(m).size(), size_t(kSchools * kTeachersPerSchool + 1));
}

TEST_F(SchoolChartTest, ConcurrentFirstConnectionsOnAFreshFileAllWork)
{
    // Rounds of four threads opening the real factory's connections at once on a file that does not exist yet.
    constexpr int kRounds = 5; // each open derives the key, some 80 ms
    constexpr int kThreads = 4;
    // Each thread inserts its own id, thread + 1, so the primary key can't cause a failure and a
    // lost connection is all that lowers the count. With 5 rounds of 4 threads the expected result
    // is 20.
    const int working = TestSupport::workingFirstConnections(SchoolChartTestAccess::path(),
        SchoolChartTestAccess::factory, kRounds, kThreads, [](SQLite::Database& conn, int thread) {
            conn.exec("create table if not exists SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER "
                      "default 0)");
            conn.exec("INSERT INTO SchoolInfo (id) VALUES (" + std::to_string(thread + 1) + ")");
            SQLite::Statement count(conn, "SELECT count(*) FROM SchoolInfo");
            return count.executeStep();
        });
    EXPECT_EQ(working, kRounds * kThreads);
    EXPECT_EQ(m_log.countContaining(QStringLiteral("damaged or foreign")), 0);
}

// ---- manager ----

TEST_F(SchoolChartTest, DepartmentRequestBeforeStartUpFollowsConfiguration)
{
    // In every row signalPull is the opposite of downloads, so a manager that followed the
    // signal's argument instead of the isPullDept setting would fail all four. Values 1 and 2
    // allow the download; 0 and an unset value wipe the chart.
    const struct {
        QVariant isPullDept;
        bool signalPull;
        bool downloads;
    } cases[] = { { 1, false, true }, { 2, false, true }, { 0, true, false }, { QVariant(), true, false } };
    m_service.setSchool({ 1, 2, QStringLiteral("A"), { department(5, 0) }, { teacher(7, { 5 }) } });

    for (const auto& c : cases) {
        SCOPED_TRACE(c.isPullDept.toString().toStdString());
        SchoolChartManager::release();
        m_syncs = 0;
        m_server.clearRequests();
        // The previous case's chart is still stored, so a wipe shows.
        CoreEngine::instance()->setFeatureValue(QStringLiteral("isPullDept"), c.isPullDept);

        // Does not use start(), because the signal has to be emitted between instance() and
        // init().
        SchoolChartManager* m = SchoolChartManager::instance();
        QObject::connect(m, &SchoolChartManager::syncComplete, [this] { ++m_syncs; });
        Q_EMIT CoreEngine::instance()->signalRequstDepts(c.signalPull); // queued ahead of the start-up
        m->init();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_syncs > 0; }));
        EXPECT_EQ(m_service.versionRequests(), c.downloads ? 1 : 0);
        EXPECT_EQ(m->getSchoolInfos().size(), c.downloads ? 1u : 0u);
        EXPECT_EQ(m->getAllUids(), c.downloads ? std::vector<quint64> { 7 } : std::vector<quint64> {});
    }
}

TEST_F(SchoolChartTest, RequestFalseWipesTheChartAndCompletesOnce)
{
    m_service.setSchool({ 1, 2, QStringLiteral("A"), { department(5, 0) }, { teacher(7, { 5 }) } });
    SchoolChartManager* m = start();
    EXPECT_FALSE(m->hasSendedSyncComplete());
    sync(m);
    EXPECT_TRUE(m->hasSendedSyncComplete());
    ASSERT_EQ(m->getSchoolInfos().size(), 1u);

    m_syncs = 0;
    m->request(false);
    // Read without waiting: request(false) is expected to have wiped the chart and reported
    // completion by the time it returns. The restart at the end shows that the file was emptied
    // too.
    EXPECT_EQ(m_syncs, 1);
    EXPECT_TRUE(m->getSchoolInfos().empty());
    EXPECT_TRUE(m->getDepartmentInfos(0, 1).empty());
    EXPECT_TRUE(m->getAllEmployeeInfos().empty());
    EXPECT_TRUE(SchoolChartTestAccess::storedEmployees(m).empty());
    m = restart();
    EXPECT_TRUE(m->getSchoolInfos().empty());
}

TEST_F(SchoolChartTest, VersionCheckDownloadsOnlyChangedSchools)
{
    m_service.setSchool({ 1, 1, QStringLiteral("A"), { department(10, 0) }, { teacher(11, { 10 }) } });
    m_service.setSchool({ 2, 5, QStringLiteral("B"), { department(20, 0) }, { teacher(21, { 20 }) } });
    m_service.setSchool({ 3, 1, QStringLiteral("C"), { department(30, 0) }, { teacher(31, { 30 }) } });
    SchoolChartManager* m = start();
    sync(m);
    // One school per chart request, in the order of the version answer.
    ASSERT_EQ(m_service.chartRequests(), 3);
    QStringList asked;
    for (const auto& request : m_service.chartRequestList()) {
        asked.append(request.param("sids"));
        EXPECT_EQ(request.param("UID"), QString::number(CoreEngine::instance()->currentUid()));
    }
    EXPECT_EQ(asked, (QStringList { "1", "2", "3" }));
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11, 21, 31 }));
    EXPECT_EQ(m_syncs, 1);

    // School 2 changed, school 3 left, school 1 unchanged; the stored version 5 of school 2 beats a lower one.
    m_service.setSchool({ 2, 6, QStringLiteral("B2"), { department(22, 0) }, { teacher(23, { 22 }) } });
    m_service.removeSchool(3);
    std::promise<void> gate;
    m_service.setGate(gate.get_future().share());
    m_log.clear();
    m_syncs = 0;
    m->request(true);
    // Three requests came from the first pass, so the fourth is the one for school 2, now held at
    // the gate. This gives a view of the state between the version answer and the chart answer.
    ASSERT_TRUE(m_server.waitForRequests(kChartPath, 4));
    // The school that left goes at once; the queued one keeps its chart until the new one has arrived.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !m->findSchoolInfo(3); }));
    ASSERT_TRUE(m->findSchoolInfo(2));
    EXPECT_EQ(m->findSchoolInfo(2)->version, 5u);
    EXPECT_TRUE(m->findEmployeeInfo(21, 2));
    EXPECT_TRUE(m->findSchoolInfo(1));
    EXPECT_EQ(m_syncs, 0);
    gate.set_value();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_syncs > 0; }));
    EXPECT_EQ(m_service.chartRequestList().back().param("sids"), QStringLiteral("2"));
    ASSERT_TRUE(m->findSchoolInfo(2));
    EXPECT_EQ(m->findSchoolInfo(2)->version, 6u);
    EXPECT_EQ(m->findSchoolInfo(2)->name, QStringLiteral("B2"));
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11, 23 }));
    // One line, for school 1, which is unchanged. In the next pass both remaining schools are
    // skipped, school 2 because the server's 4 is below the stored 6, so two lines are expected
    // there.
    EXPECT_EQ(m_log.countContaining(QStringLiteral("no need request:")), 1);
    EXPECT_EQ(m_syncs, 1);

    // Nothing changed, and a server version below the stored one: no download, one completion.
    m_service.setGate({});
    m_service.setSchool({ 2, 4, QStringLiteral("B2"), {}, {} });
    m_log.clear();
    m_syncs = 0;
    const int chartRequests = m_service.chartRequests();
    sync(m);
    EXPECT_EQ(m_service.chartRequests(), chartRequests);
    EXPECT_EQ(m_log.countContaining(QStringLiteral("no need request:")), 2);
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11, 23 }));
    EXPECT_EQ(m_syncs, 1);

    // Restart reloads the chart from the database without asking the server.
    const int versionRequests = m_service.versionRequests();
    m = restart();
    EXPECT_EQ(schoolIds(m->getSchoolInfos()), (std::vector<quint64> { 1, 2 }));
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11, 23 }));
    EXPECT_EQ(m->getDepartmentInfos(0, 2).size(), 1u);
    // Equal counts show that start-up took the chart from the file and sent no version request.
    EXPECT_EQ(m_service.versionRequests(), versionRequests);
}

TEST_F(SchoolChartTest, ForcedFullRequestQueuesEverySchool)
{
    writeStoredFile(3, ",email TEXT,leader TEXT,showSpecificPhone INTEGER");
    // Stored and offered versions are both 9, so a normal check would download nothing. The stored
    // employee table at version 3 is what forces the full request, and a second pass is expected
    // to download both schools again.
    SchoolChartTestAccess::openFile()->exec("INSERT INTO SchoolInfo VALUES (1, 'A', 9), (2, 'B', 9)");
    m_service.setSchool({ 1, 9, QStringLiteral("A"), {}, {} });
    m_service.setSchool({ 2, 9, QStringLiteral("B"), {}, {} });
    SchoolChartManager* m = start();
    ASSERT_TRUE(SchoolChartTestAccess::forceFullRequest(m));
    for (int pass = 0; pass < 2; ++pass) {
        sync(m);
        ASSERT_EQ(m_service.chartRequests(), 2 * (pass + 1));
        const auto requests = m_service.chartRequestList();
        EXPECT_EQ(requests[requests.size() - 2].param("sids"), QStringLiteral("1"));
        EXPECT_EQ(requests.back().param("sids"), QStringLiteral("2"));
    }
    EXPECT_EQ(m_service.chartRequests(), 4);
    EXPECT_EQ(m_log.countContaining(QStringLiteral("no need request:")), 0);
}

TEST_F(SchoolChartTest, FailedOrBrokenVersionAnswers)
{
    // A check that fails tells nothing about the schools: the chart stays, in memory and in the file, whether the
    // check was requested (which still ends its pass) or periodic (which ends silently). Only a successful answer
    // that lists no school empties the chart.
    const struct {
        // Each answer is tried twice, as a requested and as a periodic check. kept says whether
        // the chart must survive; the one row with false is the successful answer with an empty
        // list.
        const char* name;
        int status;
        QByteArray body;
        bool refused; // the connection is refused before any answer
        bool kept;
    } cases[] = {
        { "empty list", 200, answerBody(QJsonArray()), false, false },
        { "connection refused", 200, QByteArray(), true, true },
        { "server error status", 500, "oops", false, true },
        { "refused by the service", 200, answerBody(QJsonArray(), 7), false, true },
        { "body is not JSON", 200, "{\"error_info\": {\"errno\": 1", false, true },
        { "JSON without error number", 200, "{\"data\": []}", false, true },
        { "success without data list", 200, "{\"error_info\": {\"errno\": 1}, \"data\": {}}", false, true },
    };
    m_service.setSchool({ 1, 1, QStringLiteral("A"), { department(10, 0) }, { teacher(11, { 10 }) } });
    SchoolChartManager* m = start();
    // Nothing listens on this port of the loopback address.
    const QString refusing = QStringLiteral("http://127.0.0.1:1");

    for (const auto& c : cases) {
        for (bool periodic : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (periodic ? ", periodic" : ", requested"));
            // Wipes the chart first, so the following sync() loads school 1 anew even though its
            // version is still 1. Every combination thus starts from the same full chart, whatever
            // the one before it left.
            m->request(false);
            m_service.overrideVersionAnswer(std::nullopt);
            sync(m);
            ASSERT_TRUE(m->findSchoolInfo(1));
            const int charts = m_service.chartRequests();

            m_service.overrideVersionAnswer(FakeWebService::route(c.body, c.status));
            if (c.refused)
                CoreEngine::instance()->setWebServiceBase(refusing);
            m_syncs = 0;
            if (periodic) {
                m_log.clear();
                SchoolChartTestAccess::requestPeriodic(m);
                // Every outcome but a success ends in the failure line or in a completion.
                ASSERT_TRUE(TestSupport::waitUntil(
                    [&] { return m_syncs > 0 || m_log.countContaining(QStringLiteral("networkError=")) > 0; }));
                // The failure line may be logged before the check has quite ended, so this waits
                // for the manager's thread before asserting that no completion came.
                SchoolChartTestAccess::onThread(m, [] {});
                // A periodic check is silent when it fails but does report a success: the empty
                // list empties the chart and completes once.
                EXPECT_EQ(m_syncs, c.kept ? 0 : 1);
            } else {
                sync(m);
                EXPECT_EQ(m_syncs, 1);
            }
            // Restores the address before the next round, whose opening sync() needs the real
            // server again.
            CoreEngine::instance()->setWebServiceBase(m_server.baseUrl());
            EXPECT_EQ(m_service.chartRequests(), charts);
            EXPECT_EQ(bool(m->findSchoolInfo(1)), c.kept);
            EXPECT_EQ(m->getAllUids().size(), c.kept ? 1u : 0u);
            EXPECT_EQ(SchoolChartTestAccess::storedEmployees(m).size(), c.kept ? 1u : 0u);
        }
    }
}

TEST_F(SchoolChartTest, FailedChartDownloadKeepsTheStoredChart)
{
    const struct {
        const char* name;
        int status;
        QByteArray body;
    } cases[] = {
        { "server error status", 503, "down" },
        { "refused by the service", 200, answerBody(QJsonArray(), 7) },
        { "body is not JSON", 200, "{\"error_info\"" },
        { "success without data list", 200, "{\"error_info\": {\"errno\": 1}, \"data\": 3}" },
    };
    m_service.setSchool({ 1, 1, QStringLiteral("A"), { department(10, 0) }, { teacher(11, { 10 }) } });
    SchoolChartManager* m = start();
    sync(m);
    quint64 version = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version climbs from 2 to 5 over the four cases while the stored one remains 1, so
        // each check finds a newer version and asks for the chart. Without the override the last
        // sync() then brings version 5 and teacher 13.
        m_service.setSchool({ 1, ++version, QStringLiteral("A2"), { department(12, 0) }, { teacher(13, { 12 }) } });
        m_service.overrideChartAnswer(FakeWebService::route(c.body, c.status));
        m_syncs = 0;
        sync(m);
        EXPECT_EQ(m_syncs, 1);
        ASSERT_TRUE(m->findSchoolInfo(1));
        EXPECT_EQ(m->findSchoolInfo(1)->version, 1u) << "the old version makes the next check ask again";
        EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11 }));
        EXPECT_EQ(SchoolChartTestAccess::storedEmployees(m).size(), 1u);
    }
    m = restart();
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11 }));
    m_service.overrideChartAnswer(std::nullopt);
    sync(m);
    EXPECT_EQ(m->findSchoolInfo(1)->version, version);
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 13 }));
}

TEST_F(SchoolChartTest, ChartAnswerFieldsAndDroppedTeachers)
{
    // The department ids come once as text and once as a number, and accountStatus below is text
    // as well; both forms must be read. The empty mobile is there to show that a present key wins
    // over the account "acc".
    QJsonObject full = teacher(7, { "5", 6 });
    full.insert("mobile", "");
    full.insert("officeEmail", "o@x");
    full.insert("email", "e@x");
    full.insert("accountStatus", "2");
    full.insert("reportLeader", "L");
    full.insert("showAllPhone", true);
    full.insert("logo", "/pics/7.png");
    QJsonObject noDeptKey = teacher(8, {});
    noDeptKey.remove("dept");
    // Teacher 8 has no department key, teacher 9 an empty list, and 42 is no object at all. All
    // three must vanish without taking teachers 7 and 10 with them.
    QJsonArray teachers { full, noDeptKey, teacher(9, {}), teacher(10, { 5 }), QJsonValue(42) };
    m_service.setSchool(
        { 4, 3, QStringLiteral("D"), { department(5, 0), department(6, 5, true), QJsonValue("junk") }, teachers });
    SchoolChartManager* m = start();
    sync(m);

    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 7, 10 })) << "teachers without departments are dropped";
    const auto t7 = m->findEmployeeInfo(7, 4);
    ASSERT_TRUE(t7);
    EXPECT_EQ(t7->pid, 1007u);
    EXPECT_EQ(t7->account, QString()) << "a present mobile wins, even empty";
    EXPECT_EQ(t7->depts, (std::vector<quint64> { 5, 6 }));
    // The names cross over: officeEmail in the answer becomes email here, and email in the answer
    // becomes accountEmail.
    EXPECT_EQ(t7->email, QStringLiteral("o@x"));
    EXPECT_EQ(t7->accountEmail, QStringLiteral("e@x"));
    EXPECT_EQ(t7->accountStatus, 2);
    EXPECT_EQ(t7->leader, QStringLiteral("L"));
    EXPECT_TRUE(t7->showSpecificPhone);
    EXPECT_EQ(t7->logo, QStringLiteral("/pics/7.png"));
    EXPECT_EQ(t7->time, 1600000000u);
    const auto t10 = m->findEmployeeInfo(10, 4);
    ASSERT_TRUE(t10);
    EXPECT_EQ(t10->account, QStringLiteral("acc"));
    EXPECT_FALSE(t10->showSpecificPhone);

    // The hidden department is cached from the answer, but never read back.
    EXPECT_EQ(m->getDepartmentInfos(5, 4).size(), 1u);
    EXPECT_EQ(m->getDepartmentInfoByEmployee(t7).size(), 2u);
    EXPECT_EQ(m->findSchoolInfo(4)->version, 3u);
    m = restart();
    EXPECT_TRUE(m->getDepartmentInfos(5, 4).empty());
    EXPECT_EQ(m->getDepartmentInfos(0, 4).size(), 1u);
    EXPECT_TRUE(m->findEmployeeInfo(7, 4)->logo.isEmpty());
}

TEST_F(SchoolChartTest, TwelveHourRecheckFoundByTheFiveMinuteTick)
{
    m_service.setSchool({ 1, 1, QStringLiteral("A"), { department(10, 0) }, { teacher(11, { 10 }) } });
    SchoolChartManager* m = start();
    // After start-up the timer exists with its five minutes, 300000 ms, but does not run. The
    // first version check starts it, as the second look at it shows.
    EXPECT_EQ(SchoolChartTestAccess::timer(m), std::make_pair(false, 300000));
    SchoolChartTestAccess::tick(m); // never checked yet: nothing
    EXPECT_EQ(SchoolChartTestAccess::lastRequestTime(m), 0);

    sync(m);
    const qint64 checkedAt = m_clockMs / 1000;
    EXPECT_EQ(SchoolChartTestAccess::lastRequestTime(m), checkedAt);
    EXPECT_EQ(SchoolChartTestAccess::timer(m), std::make_pair(true, 300000));
    ASSERT_EQ(m_service.versionRequests(), 1);

    // The limit is exclusive: 43200 seconds after the last check, exactly twelve hours, a tick
    // does nothing, and one second later it sends a request. Moving the clock does not fire the
    // timer, so the cases call tick() themselves.
    m_clockMs = (checkedAt + 43200) * 1000;
    SchoolChartTestAccess::tick(m); // exactly twelve hours: not yet
    m_clockMs = (checkedAt + 43201) * 1000;
    m_syncs = 0;
    SchoolChartTestAccess::tick(m);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_syncs > 0; }));
    EXPECT_EQ(m_service.versionRequests(), 2);
    EXPECT_EQ(SchoolChartTestAccess::lastRequestTime(m), checkedAt + 43201);

    // A failed periodic check: no completion, the chart stays.
    m_service.overrideVersionAnswer(FakeWebService::route("down", 503));
    // The previous check was at checkedAt + 43201 and this is checkedAt + 86403, a gap of 43202
    // seconds, so the recheck is due again.
    m_clockMs = (checkedAt + 2 * 43201 + 1) * 1000;
    m_syncs = 0;
    m_log.clear();
    SchoolChartTestAccess::tick(m);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return m_log.countContaining(QStringLiteral("networkError=")) > 0; }));
    SchoolChartTestAccess::onThread(m, [] {});
    EXPECT_EQ(m_service.versionRequests(), 3);
    EXPECT_EQ(m_syncs, 0);
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 11 }));
}

TEST_F(SchoolChartTest, PictureDownloads)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
    }
    m_server.setRoute(QStringLiteral("/pics/ok.png"), 200, png, "image/png");
    m_server.setRoute(QStringLiteral("/pics/broken.png"), 200, "not a picture", "image/png");
    m_server.setRoute(QStringLiteral("/pics/huge.png"), 200, pngClaiming(20000, 20000), "image/png");
    m_service.setSchool({ 1, 1, QStringLiteral("A"), { department(10, 0) },
        { teacher(11, { 10 }), teacher(12, { 10 }), teacher(13, { 10 }) } });
    SchoolChartManager* m = start();
    sync(m);

    // The first path has no leading slash and must still reach /pics/ok.png. The broken and the
    // missing picture also have to report completion; otherwise a caller waiting for
    // avatarSyncComplete would hang on them.
    const struct {
        quint64 uid;
        const char* logo;
        bool pictured;
    } cases[] = { { 11, "pics/ok.png", true }, { 12, "/pics/broken.png", false }, { 13, "/pics/missing.png", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logo);
        const int before = m_avatarSyncs;
        SchoolChartTestAccess::downloadAvatar(m, c.uid, 1, QString::fromLatin1(c.logo));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return m_avatarSyncs > before; }));
        EXPECT_EQ(m->findEmployeeInfo(c.uid, 1)->avatar.isNull(), !c.pictured);
    }
    const int before = m_avatarSyncs;
    SchoolChartTestAccess::downloadAvatar(m, 11, 1, QString()); // nothing to fetch
    SchoolChartTestAccess::onThread(m, [] {});
    EXPECT_EQ(m_avatarSyncs, before);

    // Bytes of no picture format are not handed to any decoder.
    EXPECT_GE(m_log.countContaining(QStringLiteral("not decoded: format")), 1);

    // A stored picture is checked the same way when the chart is read back.
    const QByteArray huge = pngClaiming(20000, 20000);
    {
        auto db = SchoolChartTestAccess::connection(m);
        ASSERT_TRUE(db);
        // Puts the oversized picture into the row behind the manager's back, because the download
        // path would not store it. The restart then has to read it and refuse it by the size in
        // its header.
        SQLite::Statement update(*db, "UPDATE EmployeeInfo SET avatar=? WHERE uid=12");
        update.bind(1, huge.constData(), huge.size());
        update.exec();
    }
    m = restart();
    EXPECT_EQ(m->findEmployeeInfo(11, 1)->avatar.size(), QSize(4, 4));
    EXPECT_TRUE(m->findEmployeeInfo(12, 1)->avatar.isNull());
    EXPECT_GE(m_log.countContaining(QStringLiteral("not decoded: too large")), 1);
}

// ---- read interface ----

TEST_F(SchoolChartTest, ReadInterface)
{
    // Creates the manager without init(), so the reads below meet empty caches and must answer
    // with nothing instead of failing.
    SchoolChartManager* m = SchoolChartManager::instance();
    // Before the start-up every read is empty.
    EXPECT_TRUE(m->getSchoolInfos().empty());
    EXPECT_FALSE(m->findSchoolInfo(1));
    EXPECT_FALSE(m->findEmployeeInfo(7, 1));
    EXPECT_FALSE(m->isSchoolTeacher(7, 0));
    EXPECT_TRUE(m->getAllUids().empty());

    // Uid 7 belongs to both schools, with status 0 in school 1 and status 1 in school 2. Uid 3 has
    // status 2 and two departments, and uid 0 is an odd one that must still be listed and logged.
    m_service.setSchool({ 1, 1, QStringLiteral("A"), { department(5, 0), department(6, 5) },
        { teacher(7, { 5 }), teacher(3, { 5, 6 }, 2), teacher(0, { 6 }) } });
    m_service.setSchool(
        { 2, 1, QStringLiteral("B"), { department(5, 0) }, { teacher(7, { 5 }, 1), teacher(4, { 5 }) } });
    m = start();
    sync(m);

    m_log.clear();
    // Uids are merged over the schools, so the five records give four uids with 7 listed once.
    // getAllEmployeeInfos(), checked at the end, counts one record per school and gives 5.
    EXPECT_EQ(m->getAllUids(), (std::vector<quint64> { 0, 3, 4, 7 }));
    EXPECT_EQ(m_log.countContaining(QStringLiteral("uid is 0 ")), 1);

    // Here school 0 means any school. Uid 7 passes through school 1 but not for school 2, where
    // the status is 1; uid 3 passes despite status 2; uid 4 fails for school 1 because it belongs
    // to school 2.
    const struct {
        quint64 uid, sid;
        bool teacher;
    } teachers[]
        = { { 7, 0, true }, { 7, 1, true }, { 7, 2, false }, { 3, 0, true }, { 4, 1, false }, { 99, 0, false } };
    for (const auto& t : teachers)
        EXPECT_EQ(m->isSchoolTeacher(t.uid, t.sid), t.teacher) << t.uid << "/" << t.sid;
    EXPECT_FALSE(m->isEmployee(7, 1));

    EXPECT_TRUE(m->getEmployeeInfos(0, 1).empty());
    const auto inFive = m->getEmployeeInfos(5, 1);
    ASSERT_EQ(inFive.size(), 1u) << "status 2 is not listed";
    EXPECT_EQ(inFive[0]->uid, 7u);
    EXPECT_TRUE(m->getEmployeeInfos(5, 0).empty()) << "school 0 is no wildcard here";
    EXPECT_EQ(m->getDepartmentInfos(5, 1).size(), 1u);
    EXPECT_EQ(m->getDepartmentInfos(0, 1).size(), 1u);

    // Uid 7 and uid 3 both belong to department 5 of school 1; uid 42 is nobody.
    const auto depts
        = m->getDepartmentInfoByEmployee(QVector<QPair<quint64, quint64>> { { 7, 1 }, { 3, 1 }, { 42, 1 } });
    std::vector<quint64> ids;
    for (const auto& d : depts)
        ids.push_back(d->id);
    // The results are joined in the order of the pairs: 5 for uid 7, then 5 and 6 for uid 3, and
    // nothing for uid 42. A department shared by two people stays in the list twice.
    EXPECT_EQ(ids, (std::vector<quint64> { 5, 5, 6 }));
    EXPECT_TRUE(m->getDepartmentInfoByEmployee(std::shared_ptr<EmployeeInfo>()).empty());
    EXPECT_EQ(m->getAllEmployeeInfos().size(), 5u);
}

TEST_F(SchoolChartTest, ConcurrentFirstUseMakesOneManager)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes a slot of its own and no lock is
    // needed. The joins below make the values readable here.
    std::vector<SchoolChartManager*> seen(8, nullptr);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // All threads wait for the same future, so their first calls to instance() fall close
            // together instead of following one another as the threads are created.
            start.wait();
            seen[i] = SchoolChartManager::instance();
        });
    go.set_value();
    for (auto& t : threads)
        t.join();
    for (SchoolChartManager* m : seen)
        EXPECT_EQ(m, seen.front());
    ASSERT_TRUE(seen.front());
    EXPECT_EQ(seen.front()->thread()->objectName(), QStringLiteral("QThread-SchoolChartManager"));
    EXPECT_NE(seen.front()->thread(), QThread::currentThread());
}

} // namespace

// Blobs read back from the charts' encrypted databases: the department lists of the school chart's and the
// organization chart's employees (a file may be damaged or written by another build). Input: one selector byte
// (bit 0: the organization chart, else the school chart), then the blob. It is stored in an employee row with
// plain SQL and the manager's start-up loads it; the list it yields can never hold more ids than the blob has
// room for. The school chart's avatar column gets the blob too.
#include "FuzzSupport.h"

#include <OrgChartManager.h>
#include <SchoolChartManager.h>
#include <SchoolChartSqliteFactory_p.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdlib>
#include <memory>

// The school chart's own way of opening its file, through the access it grants its tests.
struct SchoolChartTestAccess {
    static std::shared_ptr<SQLite::Database> openFile() { return SchoolChartManager::SqliteFactory().createConnection(0); }
};

namespace {

constexpr quint64 kMe = 10001;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void onThreadOf(QObject* object)
{
    QMetaObject::invokeMethod(object, [] { }, Qt::BlockingQueuedConnection);
}

SchoolChartManager* schoolChart(std::shared_ptr<SQLite::Database>& db)
{
    static std::shared_ptr<SQLite::Database> s_db;
    static SchoolChartManager* instance = [] {
        Fuzz::startDataDir(kMe);
        SchoolChartManager* m = SchoolChartManager::instance();
        m->init();
        onThreadOf(m); // the start-up has made the tables
        s_db = SchoolChartTestAccess::openFile();
        return m;
    }();
    db = s_db;
    return instance;
}

OrgChartManager* orgChart(std::shared_ptr<SQLite::Database>& db)
{
    static std::shared_ptr<SQLite::Database> s_db;
    static OrgChartManager* instance = [] {
        Fuzz::startDataDir(kMe);
        OrgChartManager* m = OrgChartManager::instance();
        m->init(); // makes the tables, on this thread
        // Opened as the manager opens it.
        const QString path = QStringLiteral("%1/history/OCM_%2S.db").arg(ZuvUtils::getServer2path()).arg(kMe);
        s_db = std::make_shared<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE);
        s_db->exec("PRAGMA key='" + ZuvUtils::databasePassphrase().toStdString() + "';");
        s_db->exec("PRAGMA cipher_compatibility = 3;");
        return m;
    }();
    db = s_db;
    return instance;
}

void fuzzSchoolChart(const QByteArray& blob)
{
    std::shared_ptr<SQLite::Database> db;
    SchoolChartManager* m = schoolChart(db);
    if (!db)
        return;
    db->exec("DELETE FROM EmployeeInfo");
    SQLite::Statement insert(*db, "INSERT INTO EmployeeInfo(uid,sid,pid,status,depts,avatar) VALUES(10002,501,1,0,?,?)");
    insert.bind(1, blob.constData(), blob.size());
    insert.bind(2, blob.constData(), blob.size());
    insert.exec();
    m->init();
    onThreadOf(m);
    for (const auto& employee : m->getAllEmployeeInfos())
        check(employee->depts.size() <= size_t(blob.size()) / 8);
}

void fuzzOrgChart(const QByteArray& blob)
{
    std::shared_ptr<SQLite::Database> db;
    OrgChartManager* m = orgChart(db);
    db->exec("DELETE FROM EmployeeInfo");
    SQLite::Statement insert(*db, "INSERT INTO EmployeeInfo(Uid,Id,SID,Status,Depts) VALUES(10002,1,501,0,?)");
    insert.bind(1, blob.constData(), blob.size());
    insert.exec();
    m->init();
    if (const auto employee = m->findEmployeeInfo(10002, 501))
        check(employee->Depts.size() <= size_t(blob.size()) / 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray blob(reinterpret_cast<const char*>(data + 1), int(size - 1));
    try {
        if (data[0] & 1)
            fuzzOrgChart(blob);
        else
            fuzzSchoolChart(blob);
    } catch (const std::exception&) {
        // Our own SQL failing (a locked file, say) is no finding.
    }
    return 0;
}

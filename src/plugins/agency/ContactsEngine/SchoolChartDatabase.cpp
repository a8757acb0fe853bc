// The school chart's encrypted database: opening and keying a connection, the table versions, and every statement
// that reads, writes and clears the chart. No exception of the database layer leaves these functions.
#include "SchoolChartManager.h"

#include "ContactsLogging.h"
#include "SchoolChartSqliteFactory_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QBuffer>
#include <QDataStream>
#include <QFileInfo>
#include <QStringList>

#include <string>

using SchoolChart::DepartmentInfo;
using SchoolChart::EmployeeInfo;
using SchoolChart::SchoolInfo;

namespace {

// One row of TableVersion as this build writes it. The ids are also the ones
// upgradeByTableVersion() asks for, so they must not be renumbered.
struct ExpectedTableVersion {
    int id;
    int version;
    const char* desc;
};

// The schema version of each table in this build. Only the employee table has changed so far.
constexpr ExpectedTableVersion expectedTableVersions[] = {
    { 0, 0, "TableVersion" },
    { 1, 0, "SchoolInfo" },
    { 2, 0, "DepartmentInfo" },
    { 3, 4, "EmployeeInfo" },
};
// Must equal the version in the EmployeeInfo row above. updateTableVersion() stores the row's
// number and upgradeByTableVersion() compares the stored one with this constant; were this 5 and
// the row 4, every run would ask for all schools again.
constexpr int kEmployeeTableVersion = 4;

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// A NULL column comes out as an empty string, so rows written before a text column had a value
// need no special case.
QString text(SQLite::Column column)
{
    // sqlite wants the text before its length.
    const char* data = column.getText();
    const int bytes = column.getBytes();
    return QString::fromUtf8(data, bytes);
}

// SQLite returns a null pointer for NULL and for a zero-length BLOB alike; both become an empty
// array.
QByteArray blob(SQLite::Column column)
{
    const void* data = column.getBlob();
    const int bytes = column.getBytes();
    return data ? QByteArray(static_cast<const char*>(data), bytes) : QByteArray();
}

// The stored form is a 32-bit count followed by 64-bit ids, all big-endian: two departments take 4
// + 2 * 8 = 20 bytes, none takes 4. decodeDepts() depends on exactly this order and these widths,
// and files already written hold it.
QByteArray encodeDepts(const std::vector<quint64>& depts)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << static_cast<qint32>(depts.size());
    for (quint64 dept : depts)
        out << dept;
    return bytes;
}

// A count larger than the ids that follow yields the ids that are there.
std::vector<quint64> decodeDepts(const QByteArray& bytes)
{
    std::vector<quint64> depts;
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::BigEndian);
    qint32 count = 0;
    in >> count;
    // The status check stops the loop at the end of the data, so a damaged count cannot make it
    // run on. Empty input leaves count at 0, and a negative count yields no ids either.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        quint64 dept = 0;
        in >> dept;
        if (in.status() == QDataStream::Ok)
            depts.push_back(dept);
    }
    return depts;
}

// A picture is stored as PNG, which is lossless, so repeated loading and saving does not degrade
// it. A null pixmap becomes an empty array, which decodeAvatar() turns back into a null pixmap.
QByteArray encodeAvatar(const QPixmap& avatar)
{
    QByteArray bytes;
    if (avatar.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    avatar.save(&buffer, "png", -1);
    return bytes;
}

QPixmap decodeAvatar(const QByteArray& bytes)
{
    QPixmap avatar;
    if (!bytes.isEmpty())
        avatar.loadFromData(bytes);
    return avatar;
}

void logException(const QString& what) { qCInfo(lcSchoolChart).noquote() << "exception: " + what; }

void logNoConnection() { qCInfo(lcSchoolChart) << "dbConn is null"; }

// Runs work whose failure is worth a log line only.
template <typename Work> void logFailure(Work work)
{
    try {
        work();
    } catch (const std::exception& e) {
        logException(QString::fromUtf8(e.what()));
    }
}

// For statements whose failure must not stop the ones after it, such as creating or altering a
// table during an upgrade.
void execLogged(SQLite::Database& db, const char* sql)
{
    logFailure([&] { db.exec(sql); });
}

// One write on a pooled connection under the writers' mutex. The failure is logged only once the mutex is let go;
// without a connection nothing happens.
template <typename Manager, typename Work>
void writeLocked(const Manager& manager, std::mutex& mutex,
    std::shared_ptr<SQLite::Database> (Manager::*acquire)() const,
    void (Manager::*release)(std::shared_ptr<SQLite::Database>) const, Work work)
{
    // Declared outside the locked block so that the message outlives the lock.
    QString failure;
    {
        std::lock_guard<std::mutex> locker(mutex);
        std::shared_ptr<SQLite::Database> conn = (manager.*acquire)();
        if (!conn)
            return;
        // Catching here rather than around the whole block lets the connection go back to the pool
        // after a failed write too. The statements and the transaction that work creates are
        // already destroyed by then.
        try {
            work(*conn);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        (manager.*release)(std::move(conn));
    }
    if (!failure.isEmpty())
        logException(failure);
}

// Writes every item of list with one prepared statement in one transaction.
template <typename Item, typename Bind>
void writeAll(SQLite::Database& db, const char* sql, const std::vector<std::shared_ptr<Item>>& list, Bind bind)
{
    // Without the commit() below the transaction's destructor rolls back, so an exception at any
    // item leaves none of the list written. The statement is declared after the transaction and is
    // therefore finalized before that rollback.
    SQLite::Transaction transaction(db);
    SQLite::Statement statement(db, sql);
    for (const std::shared_ptr<Item>& item : list) {
        bind(statement, *item);
        statement.exec();
        // A finished statement must be reset before it can run again. Resetting keeps the bound
        // values, so bind has to set every parameter that differs between items, or the previous
        // item's value is written again.
        statement.reset();
    }
    transaction.commit();
}

} // namespace

// Each user has a file of their own, and a keyed file carries an extra S: for uid 42 the name is
// SchoolChart42S_3.0.db with a passphrase and SchoolChart42_3.0.db without one. The uid is read at
// each call, so the result follows the current user.
QString SchoolChartManager::SqliteFactory::databasePath()
{
    const bool keyed = !ZuvUtils::databasePassphrase().isEmpty();
    return QStringLiteral("%1/history/SchoolChart%2%3_3.0.db")
        .arg(ZuvUtils::getServer2path(), QString::number(ZuvEngine::CoreEngine::instance()->currentUid()),
            keyed ? QStringLiteral("S") : QString());
}

// Opens, keys, tests and configures one connection, in that order. Any failure up to the test
// gives a null pointer, which connection() callers treat as having no database; a failure in the
// configuration is only logged. With an empty passphrase it returns before touching the disk.
std::shared_ptr<SQLite::Database> SchoolChartManager::SqliteFactory::createConnection(int)
{
    const QByteArray passphrase = ZuvUtils::databasePassphrase();
    if (passphrase.isEmpty())
        return nullptr; // an invalid configured passphrase: work from the network alone
    const QString path = databasePath();
    const QString directory = QFileInfo(path).absolutePath();
    if (!ZuvUtils::ensureWritableDirectory(directory)) {
        qCWarning(lcSchoolChart).noquote()
            << "school chart database cannot be opened: directory" << directory << "cannot be created or written";
        return nullptr;
    }

    std::shared_ptr<SQLite::Database> db;
    try {
        // The last argument is the busy timeout: with 0 a lock held by another connection is
        // reported at once instead of being waited for.
        db = std::make_shared<SQLite::Database>(
            path.toUtf8().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    } catch (const std::exception& e) {
        qCWarning(lcSchoolChart).noquote()
            << "school chart database" << path << "cannot be opened:" << QString::fromUtf8(e.what());
        return nullptr;
    }

    try {
        // The passphrase is always 44 characters of Base64, so it is safe as a quoted literal.
        db->exec("PRAGMA key='" + passphrase.toStdString() + "';");
        // This selects the SQLCipher 3 settings for the file. It has to stand between the key and
        // the first read, because that read already derives the key and decrypts with them.
        db->exec("PRAGMA cipher_compatibility = 3;");
        // The key pragma accepts any key; this first read is what tells whether the file fits. It runs before
        // anything could be written, so a damaged or foreign file stays exactly as it was.
        SQLite::Statement probe(*db, "SELECT count(*) FROM sqlite_master");
        probe.executeStep();
    } catch (const std::exception& e) {
        qCWarning(lcSchoolChart).noquote() << "school chart database" << path
                                           << "does not open with the passphrase (damaged or foreign file), left as "
                                              "it is:"
                                           << QString::fromUtf8(e.what());
        return nullptr;
    }

    try {
        // The journal mode is recorded in the file, but synchronous and foreign_keys belong to the
        // connection and start from their defaults on each new one, so all three run for every
        // connection.
        db->exec("PRAGMA journal_mode=WAL;");
        db->exec("PRAGMA synchronous=FULL;");
        db->exec("PRAGMA foreign_keys=ON;");
    } catch (const std::exception& e) {
        // Still usable, only partly configured.
        qCInfo(lcSchoolChart).noquote() << "school chart database" << path
                                        << "not fully configured:" << QString::fromUtf8(e.what());
    }
    return db;
}

// This drops only the reference passed in; the database closes when the last shared pointer to it
// goes.
void SchoolChartManager::SqliteFactory::destroyConnection(std::shared_ptr<SQLite::Database> conn) { conn.reset(); }

// Null both without a pool and when the pool has no connection to give, so each user of it must
// check. What was taken goes back through releaseConnection().
std::shared_ptr<SQLite::Database> SchoolChartManager::connection() const { return pool ? pool->get() : nullptr; }

void SchoolChartManager::releaseConnection(std::shared_ptr<SQLite::Database> conn) const
{
    if (pool)
        pool->release(std::move(conn));
}

// There is no "if not exists" here: when the table is present but lacks its own row, the statement
// fails, the failure is logged, and the table stays as it was.
void SchoolChartManager::createTableVersionTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn) {
        logNoConnection();
        return;
    }
    execLogged(
        *conn, "CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024));");
}

void SchoolChartManager::createSchoolInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    execLogged(
        *conn, "create table if not exists SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER default 0)");
}

// The key is the pair of department and school, so the same department id in two schools makes two
// rows.
void SchoolChartManager::createDepartmentInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    execLogged(*conn,
        "create table if not exists DepartmentInfo(id INTEGER,sid INTEGER,name TEXT,pid INTEGER,pos "
        "INTEGER,hide INTEGER,time INTEGER,PRIMARY KEY (id,sid))");
}

// This is the table in its version 4 form, with the columns that older files get through the alter
// methods. A further column has to be added here, in an alter step, in updateEmployeeInfos() and
// in queryEmployeeInfos(), together with a higher version number.
void SchoolChartManager::createEmployeeInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    execLogged(*conn,
        "create table if not exists EmployeeInfo(uid INTEGER,sid INTEGER,pid INTEGER,account TEXT,name "
        "TEXT,logo TEXT,time INTEGER,status INTEGER,depts BLOB,avatar BLOB,email TEXT,accountEmail "
        "TEXT,accountStatus INTEGER,leader TEXT,showSpecificPhone INTEGER,PRIMARY KEY (uid,sid))");
}

// False stands for no connection, no such table and no such row alike. In a new file the SELECT
// throws because TableVersion does not exist yet, and that is how upgradeByTableVersion() learns
// that it has to create everything. When the row is missing, item is left as it was.
bool SchoolChartManager::queryTableVersion(std::shared_ptr<SQLite::Database> conn, int id, TableVersionItem& item)
{
    if (!conn) {
        logNoConnection();
        return false;
    }
    try {
        SQLite::Statement query(*conn, "SELECT * FROM TableVersion WHERE ID=:id");
        query.bind(":id", id);
        if (!query.executeStep())
            return false;
        item.ID = id;
        item.Version = query.getColumn("Version").getInt();
        item.Desc = text(query.getColumn("Desc"));
        return true;
    } catch (const std::exception& e) {
        logException(QString::fromUtf8(e.what()));
        return false;
    }
}

// Builds one INSERT OR REPLACE from a chain of SELECTs joined by UNION, ending in "UNION SELECT
// 3,4,'EmployeeInfo' ;", so that all rows are written together or not at all. The return value
// tells only whether there was a connection; a failed write goes to the log.
bool SchoolChartManager::updateTableVersion(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn) {
        logNoConnection();
        return false;
    }
    // Only this build's constants go into the text.
    QString sql;
    for (const ExpectedTableVersion& expected : expectedTableVersions) {
        const QString piece = sql.isEmpty()
            ? QStringLiteral("INSERT OR REPLACE INTO TableVersion SELECT %1 AS 'ID', %2 AS 'Version', '%3' AS 'Desc' ")
            : QStringLiteral("UNION SELECT %1,%2,'%3' ");
        sql += piece.arg(expected.id).arg(expected.version).arg(QLatin1String(expected.desc));
    }
    sql += QLatin1Char(';');
    logFailure([&] {
        SQLite::Statement statement(*conn, utf8(sql));
        statement.exec();
    });
    return true;
}

// The step for a version 0 table, which lacks all three columns. The defaults fill the rows
// already stored.
void SchoolChartManager::alterEmployeeInfoColumn(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // One failure skips the columns after it.
    logFailure([&] {
        conn->exec("ALTER TABLE EmployeeInfo ADD COLUMN email TEXT DEFAULT ''");
        conn->exec("ALTER TABLE EmployeeInfo ADD COLUMN leader TEXT DEFAULT ''");
        conn->exec("ALTER TABLE EmployeeInfo ADD COLUMN showSpecificPhone INTEGER DEFAULT 0");
    });
}

// The step for a version 1 table, which has email and leader already and lacks just this column.
void SchoolChartManager::alterEmployeeInfoColumnTemp(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    execLogged(*conn, "ALTER TABLE EmployeeInfo ADD COLUMN showSpecificPhone INTEGER DEFAULT 0");
}

void SchoolChartManager::alterEmployeeInfoEmailAccountColumn(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // Each column is its own logged statement, so one that already exists does not keep the other
    // from being added.
    for (const char* statement : { "ALTER TABLE EmployeeInfo ADD COLUMN accountEmail TEXT DEFAULT ''",
             "ALTER TABLE EmployeeInfo ADD COLUMN accountStatus INTEGER DEFAULT 0" })
        execLogged(*conn, statement);
}

// Creates what is missing, brings an older employee table up to date and then records this build's
// versions. Stored version 0 gets five columns (three, then the two for the account), version 1
// gets three, versions 2 and 3 get two, and version 4 gets none. The versions are written last,
// because once 4 is stored the alter steps are not chosen again.
void SchoolChartManager::upgradeByTableVersion()
{
    std::shared_ptr<SQLite::Database> conn = connection();
    TableVersionItem item;
    // For the first three tables only the row's presence matters; their versions have never changed.
    if (!queryTableVersion(conn, 0, item))
        createTableVersionTable(conn);
    if (!queryTableVersion(conn, 1, item))
        createSchoolInfoTable(conn);
    if (!queryTableVersion(conn, 2, item))
        createDepartmentInfoTable(conn);
    if (!queryTableVersion(conn, 3, item)) {
        // A new employee table is current, and an empty chart is downloaded whole anyway.
        createEmployeeInfoTable(conn);
    } else {
        // The query for id 3 succeeded on this branch, so item holds the employee row and not a
        // leftover from the queries above.
        const int stored = item.Version;
        if (stored == 0)
            alterEmployeeInfoColumn(conn);
        if (stored == 1)
            alterEmployeeInfoColumnTemp(conn);
        if (stored >= 0 && stored <= 3)
            alterEmployeeInfoEmailAccountColumn(conn);
        // Rows stored by the older build lack the new columns' values: fetch every school again.
        if (stored < kEmployeeTableVersion)
            forceFullRequest = true;
    }
    updateTableVersion(conn);
    releaseConnection(std::move(conn));
}

// Replaces rows by id and leaves schools that are not in the list alone; removing those is the
// task of clearSchoolInfoTable(). If an id occurs twice in the list, the later entry stays.
void SchoolChartManager::updateSchoolInfos(const std::vector<std::shared_ptr<SchoolInfo>>& list)
{
    if (list.empty())
        return;
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) {
            writeAll(db, "insert or replace into SchoolInfo (id, name, version) VALUES(:id, :name, :version)", list,
                [](SQLite::Statement& statement, const SchoolInfo& school) {
                    // SQLite integers are signed, so ids keep their 64 bits but may be stored as
                    // negative numbers: the largest quint64 is stored as -1, and the cast back in
                    // the query methods restores it.
                    statement.bind(":id", static_cast<int64_t>(school.id));
                    statement.bind(":name", utf8(school.name));
                    statement.bind(":version", static_cast<int64_t>(school.version));
                });
        });
}

void SchoolChartManager::updateDepartmentInfos(const std::vector<std::shared_ptr<DepartmentInfo>>& list)
{
    if (list.empty())
        return;
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) {
            writeAll(db,
                "insert or replace into DepartmentInfo (id, sid, name, pid, pos, hide, time) VALUES(:id, :sid, "
                ":name, :pid, :pos, :hide, :time)",
                list, [](SQLite::Statement& statement, const DepartmentInfo& department) {
                    statement.bind(":id", static_cast<int64_t>(department.id));
                    statement.bind(":sid", static_cast<int64_t>(department.sid));
                    statement.bind(":name", utf8(department.name));
                    statement.bind(":pid", static_cast<int64_t>(department.pid));
                    statement.bind(":pos", department.pos);
                    // Stored as exactly 0 or 1, since queryDepartmentInfos() selects on hide=0.
                    statement.bind(":hide", department.hide ? 1 : 0);
                    // Bound as unsigned, so times above 2147483647 are stored as positive numbers.
                    // Reading takes the low 32 bits back: 3000000000 comes out of getInt() as
                    // -1294967296, and the cast to uint makes it 3000000000 again.
                    statement.bind(":time", static_cast<uint32_t>(department.time));
                });
        });
}

// Replacing rewrites the whole row, so each item must be complete. An employee passed without an
// avatar overwrites a stored picture with an empty BLOB.
void SchoolChartManager::updateEmployeeInfos(const std::vector<std::shared_ptr<EmployeeInfo>>& list)
{
    if (list.empty())
        return;
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) {
            // :logo stays unbound: pictures' addresses live in memory only, the column keeps NULL.
            writeAll(db,
                "insert or replace into EmployeeInfo (uid, sid, pid, account, name, logo, time, status, depts, "
                "avatar, email, leader, showSpecificPhone, accountEmail, accountStatus) VALUES(:uid, :sid, :pid, "
                ":account, :name, :logo, :time, :status, :depts, :avatar, :email, :leader, :showSpecificPhone, "
                ":accountEmail, :accountStatus)",
                list, [](SQLite::Statement& statement, const EmployeeInfo& employee) {
                    // Both arrays are gone before writeAll() calls exec(), because they live only
                    // in this lambda. That works since bind() copies the bytes; a binding without
                    // a copy would leave the statement pointing at freed memory.
                    const QByteArray depts = encodeDepts(employee.depts);
                    const QByteArray avatar = encodeAvatar(employee.avatar);
                    statement.bind(":uid", static_cast<int64_t>(employee.uid));
                    statement.bind(":sid", static_cast<int64_t>(employee.sid));
                    statement.bind(":pid", static_cast<int64_t>(employee.pid));
                    statement.bind(":account", utf8(employee.account));
                    statement.bind(":name", utf8(employee.name));
                    statement.bind(":email", utf8(employee.email));
                    statement.bind(":leader", utf8(employee.leader));
                    statement.bind(":showSpecificPhone", employee.showSpecificPhone ? 1 : 0);
                    statement.bind(":time", static_cast<uint32_t>(employee.time));
                    statement.bind(":status", employee.status);
                    statement.bind(":accountEmail", utf8(employee.accountEmail));
                    statement.bind(":accountStatus", employee.accountStatus);
                    // A non-null pointer also for an empty array: an empty BLOB, not NULL.
                    statement.bind(":depts", depts.constData(), depts.size());
                    statement.bind(":avatar", avatar.constData(), avatar.size());
                });
        });
}

// Deletes every school except those in keep: {3, 7} gives "where id not in (3,7)", and an empty
// list deletes them all. No table declares a foreign key, so departments and employees of a
// deleted school remain until the two methods below have run.
void SchoolChartManager::clearSchoolInfoTable(const std::vector<quint64>& keep)
{
    // The kept ids are numbers of our own making, never outside text.
    QString sql = QStringLiteral("DELETE FROM SchoolInfo");
    if (!keep.empty()) {
        QStringList ids;
        for (quint64 id : keep)
            ids.append(QString::number(id));
        sql = QStringLiteral("DELETE FROM SchoolInfo where id not in (%1)").arg(ids.join(QLatin1Char(',')));
    }
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) { db.exec(utf8(sql)); });
}

// Removes departments whose school has no row in SchoolInfo. The schools must therefore be written
// and cleared first: run before a new school is stored, this would delete that school's
// departments.
void SchoolChartManager::clearDepartmentInfoTable()
{
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [](SQLite::Database& db) {
            db.exec("DELETE FROM DepartmentInfo where sid not in (select id from SchoolInfo)");
        });
}

// The same rule for employees, with the same need for an up-to-date SchoolInfo. If that table is
// empty, every employee with a school id goes.
void SchoolChartManager::clearEmployeeInfoTable()
{
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [](SQLite::Database& db) { db.exec("DELETE FROM EmployeeInfo where sid not in (select id from SchoolInfo)"); });
}

// Reads without dbMutex, on a connection of its own from the pool. An error midway is logged and
// the rows read up to then are returned, so an empty or short list does not prove that the table
// holds no more.
std::vector<std::shared_ptr<SchoolInfo>> SchoolChartManager::querySchoolInfos() const
{
    std::vector<std::shared_ptr<SchoolInfo>> list;
    std::shared_ptr<SQLite::Database> conn = connection();
    if (!conn)
        return list;
    logFailure([&] {
        SQLite::Statement query(*conn, "select * from SchoolInfo");
        while (query.executeStep()) {
            auto school = std::make_shared<SchoolInfo>();
            school->id = static_cast<quint64>(query.getColumn("id").getInt64());
            school->name = text(query.getColumn("name"));
            school->version = static_cast<quint64>(query.getColumn("version").getInt64());
            list.push_back(std::move(school));
        }
    });
    // The query lives inside the lambda and is finalized by now, so the connection goes back
    // without an open statement that could hold a read lock.
    releaseConnection(std::move(conn));
    return list;
}

// Hidden departments are stored but filtered out here, so an employee's depts may name ids that
// this list does not contain.
std::vector<std::shared_ptr<DepartmentInfo>> SchoolChartManager::queryDepartmentInfos() const
{
    std::vector<std::shared_ptr<DepartmentInfo>> list;
    std::shared_ptr<SQLite::Database> conn = connection();
    if (!conn)
        return list;
    logFailure([&] {
        SQLite::Statement query(*conn, "select * from DepartmentInfo where hide=0");
        while (query.executeStep()) {
            auto department = std::make_shared<DepartmentInfo>();
            department->id = static_cast<quint64>(query.getColumn("id").getInt64());
            department->sid = static_cast<quint64>(query.getColumn("sid").getInt64());
            department->pid = static_cast<quint64>(query.getColumn("pid").getInt64());
            department->name = text(query.getColumn("name"));
            department->pos = query.getColumn("pos").getInt();
            department->hide = query.getColumn("hide").getInt() != 0;
            department->time = static_cast<uint>(query.getColumn("time").getInt());
            list.push_back(std::move(department));
        }
    });
    releaseConnection(std::move(conn));
    return list;
}

// Columns are fetched by name because their order differs between files: a new table has
// accountEmail before leader, while in an upgraded one the added columns stand at the end. The
// logo column is not read, so that field keeps its default.
std::vector<std::shared_ptr<EmployeeInfo>> SchoolChartManager::queryEmployeeInfos() const
{
    std::vector<std::shared_ptr<EmployeeInfo>> list;
    std::shared_ptr<SQLite::Database> conn = connection();
    if (!conn) {
        logNoConnection();
        return list;
    }
    const char* sql = "select * from EmployeeInfo";
    logFailure([&] {
        qCInfo(lcSchoolChart) << "sql:" << sql;
        SQLite::Statement query(*conn, sql);
        qCInfo(lcSchoolChart) << "after create query";
        while (query.executeStep()) {
            auto employee = std::make_shared<EmployeeInfo>();
            employee->uid = static_cast<quint64>(query.getColumn("uid").getInt64());
            employee->sid = static_cast<quint64>(query.getColumn("sid").getInt64());
            employee->pid = static_cast<quint64>(query.getColumn("pid").getInt64());
            employee->account = text(query.getColumn("account"));
            employee->name = text(query.getColumn("name"));
            employee->email = text(query.getColumn("email"));
            employee->accountEmail = text(query.getColumn("accountEmail"));
            employee->leader = text(query.getColumn("leader"));
            employee->accountStatus = query.getColumn("accountStatus").getInt();
            employee->status = query.getColumn("status").getInt();
            employee->time = static_cast<uint>(query.getColumn("time").getInt());
            employee->showSpecificPhone = query.getColumn("showSpecificPhone").getInt() != 0;
            // A NULL or empty BLOB gives an empty department list and a null avatar, so neither
            // needs a check here.
            employee->depts = decodeDepts(blob(query.getColumn("depts")));
            employee->avatar = decodeAvatar(blob(query.getColumn("avatar")));
            list.push_back(std::move(employee));
        }
    });
    releaseConnection(std::move(conn));
    return list;
}

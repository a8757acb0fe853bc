// The school chart's encrypted database: opening and keying a connection, the table versions, and every statement
// that reads, writes and clears the chart. No exception of the database layer leaves these functions.
#include "SchoolChartManager.h"

#include "ContactsLogging.h"
#include "ManagerDatabase_p.h"
#include "SchoolChartSqliteFactory_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>
#include <ZuvUtils/ZuvPictures.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include <algorithm>
#include <set>
#include <string>

using SchoolChart::DepartmentInfo;
using SchoolChart::EmployeeInfo;
using SchoolChart::SchoolInfo;

namespace {

using ManagerDatabase::Columns;

// The schema version of each table in this build. Only the employee table has changed so far.
constexpr ManagerDatabase::TableVersionRow expectedTableVersions[] = {
    { 0, 0, "TableVersion" },
    { 1, 0, "SchoolInfo" },
    { 2, 0, "DepartmentInfo" },
    { 3, 4, "EmployeeInfo" },
};
// Has to stay equal to the EmployeeInfo row above: that row is what gets stamped into the file,
// this constant is what a stored version is compared with. Raised alone, it would make each start
// see an outdated table again; left behind, unknownLayout() would refuse the newly stamped files.
constexpr int kEmployeeTableVersion = 4;

// Pictures are checked for their pixel size before anything is allocated for them.
constexpr int kMaxPictureSide = 4096;
// The side limit alone would admit 4096 x 4096, which is 16777216 pixels. This lowers the area to
// 4194304 pixels, so 2048 x 2048 just passes while 3000 x 3000 fails although both its sides are
// allowed.
constexpr qint64 kMaxPicturePixels = 4096LL * 1024;

const std::vector<std::string> kTables { "TableVersion", "SchoolInfo", "DepartmentInfo", "EmployeeInfo" };
// Column names are listed in lower case because they are compared with the lower-case names of the
// stored layout. The statements further down may spell them with capitals, as in
// showSpecificPhone, since SQLite ignores case in column names.
const Columns kSchoolColumns { "id", "name", "version" };
const Columns kDepartmentColumns { "id", "sid", "name", "pid", "pos", "hide", "time" };
// Version 0 of the employee table; later versions added the five below.
const Columns kEmployeeBaseColumns { "uid", "sid", "pid", "account", "name", "logo", "time", "status", "depts",
    "avatar" };
// A column added to the employee table has to be named here as well as in the create statement and
// in an alter function; otherwise unknownLayout() would report the upgraded table as foreign.
const Columns kEmployeeAddedColumns { "email", "leader", "showspecificphone", "accountemail", "accountstatus" };

ManagerDatabase::StoredLayout storedLayout(SQLite::Database& db) { return ManagerDatabase::readLayout(db, kTables); }

// std::includes walks both ranges once and needs them sorted. An empty part counts as contained in
// anything.
bool isSubset(const Columns& part, const Columns& whole)
{
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// Why the file is none of the layouts this build knows (a fresh file, or the tables of versions 0 to 4 of the
// employee table, also half upgraded by an older build); empty when it is one of them.
QString unknownLayout(SQLite::Database& db)
{
    const ManagerDatabase::StoredLayout layout = storedLayout(db);
    if (!layout.unknown.isEmpty())
        return layout.unknown;
    // Tables 0 to 2 are known at version 0 alone, table 3 at versions 0 to 4. A row (3, 5), as a
    // later build might stamp, is reported as "table version 5 of table 3", and so is any row for
    // a table id outside 0 to 3. A file without rows passes this loop.
    for (const auto& row : layout.versions) {
        const bool known = (row.first >= 0 && row.first <= 2 && row.second == 0)
            || (row.first == 3 && row.second >= 0 && row.second <= kEmployeeTableVersion);
        if (!known)
            return QStringLiteral("table version %1 of table %2").arg(row.second).arg(row.first);
    }
    QString unexpected = layout.unexpectedColumns("SchoolInfo", kSchoolColumns);
    if (unexpected.isEmpty())
        unexpected = layout.unexpectedColumns("DepartmentInfo", kDepartmentColumns);
    if (!unexpected.isEmpty())
        return unexpected;
    // The test comes first because at() throws for a table that is not in the file.
    if (layout.has("employeeinfo")) {
        const Columns& columns = layout.tables.at("employeeinfo");
        Columns current = kEmployeeBaseColumns;
        current.insert(kEmployeeAddedColumns.begin(), kEmployeeAddedColumns.end());
        const auto row = layout.versions.find(3);
        // With a stored version below 4 the base columns must be there and any part of the added
        // ones may be: version 2 with just email added passes. At version 4, or without a version
        // row, the columns must match exactly, because upgradeByTableVersion() then takes the
        // table as current and adds nothing to it.
        const bool old = row != layout.versions.end() && row->second < kEmployeeTableVersion;
        if (old ? !(isSubset(kEmployeeBaseColumns, columns) && isSubset(columns, current)) : columns != current)
            return QStringLiteral("foreign EmployeeInfo columns");
    }
    return QString();
}

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// A NULL column reads as an empty string, so callers can't tell NULL from an empty text.
QString text(SQLite::Column column)
{
    // sqlite wants the text before its length.
    const char* data = column.getText();
    const int bytes = column.getBytes();
    return QString::fromUtf8(data, bytes);
}

// The bytes are copied, since the pointer from SQLite is valid just until the statement moves on.
// NULL and a zero-length BLOB both come back as an empty array.
QByteArray blob(SQLite::Column column)
{
    const void* data = column.getBlob();
    const int bytes = column.getBytes();
    return data ? QByteArray(static_cast<const char*>(data), bytes) : QByteArray();
}

// The stored form is a 32-bit count followed by 8 bytes for each id. Two departments take 4 + 16 =
// 20 bytes; an empty list still takes 4 bytes, all zero. decodeDepts() must follow any change
// here, and files already written hold this form.
QByteArray encodeDepts(const std::vector<quint64>& depts)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Set explicitly on both the writing and the reading side, because the byte order is part of
    // what is stored in the file.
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
    // An empty or too short array fails this read and leaves the count at 0, so the loop does not
    // run. A negative count ends the same way.
    qint32 count = 0;
    in >> count;
    // The stream's status ends the loop, not the count alone, and nothing is reserved from the
    // count. With a count of 5 and two ids present, the third read fails, its zero is not added,
    // and two ids are returned.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        quint64 dept = 0;
        in >> dept;
        if (in.status() == QDataStream::Ok)
            depts.push_back(dept);
    }
    return depts;
}

// A null picture gives an empty array, which decodePicture() turns back into a null picture. PNG
// is lossless, so a picture that is read and written again with its row does not degrade.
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

} // namespace

// Serves both the pictures stored in the file and those just downloaded. Whatever can't be
// accepted comes back as a null pixmap, which is what onAvatarAnswer() tests before it replaces a
// picture.
QPixmap SchoolChartPictures::decodePicture(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QPixmap();
    QBuffer buffer;
    // The data has to be set before the buffer is opened; QBuffer ignores setData() on an open
    // buffer.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // No format was given to the reader, so format() is found from the content of the bytes. It is
    // empty when no image handler recognises them.
    if (!ZuvUtils::isPublishedPictureFormat(reader.format())) {
        qCWarning(lcSchoolChart) << "school chart picture not decoded: format" << reader.format() << "not accepted";
        return QPixmap();
    }
    // The header tells the size before anything is allocated for the pixels.
    const QSize size = reader.size();
    // isValid() has to come first: an unknown size is -1 x -1, which would pass both side limits,
    // and its product of 1 would pass the area limit too.
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide
        || qint64(size.width()) * size.height() > kMaxPicturePixels) {
        qCWarning(lcSchoolChart) << "school chart picture of" << size << "pixels not decoded: too large or unknown";
        return QPixmap();
    }
    QImage image;
    if (!reader.read(&image)) {
        qCInfo(lcSchoolChart).noquote() << "school chart picture does not decode:" << reader.errorString();
        return QPixmap();
    }
    return QPixmap::fromImage(image);
}

namespace {

QPixmap decodeAvatar(const QByteArray& bytes) { return SchoolChartPictures::decodePicture(bytes); }

void logException(const QString& what) { qCInfo(lcSchoolChart).noquote() << "exception: " + what; }

void logNoConnection() { qCInfo(lcSchoolChart) << "dbConn is null"; }

// Runs work whose failure is worth a log line only.
template <typename Work> void logFailure(Work work)
{
    // SQLite::Exception derives from std::exception, so database errors end here. What the work
    // had already put into variables of its caller stays there.
    try {
        work();
    } catch (const std::exception& e) {
        logException(QString::fromUtf8(e.what()));
    }
}

// One write on a pooled connection under the writers' mutex. The failure is logged only once the mutex is let go;
// without a connection nothing happens.
template <typename Manager, typename Work>
void writeLocked(const Manager& manager, std::mutex& mutex,
    std::shared_ptr<SQLite::Database> (Manager::*acquire)() const,
    void (Manager::*release)(std::shared_ptr<SQLite::Database>) const, Work work)
{
    QString failure;
    {
        // Held from taking the connection until giving it back, so writes run one at a time. Some
        // callers already hold dataMutex when they get here; the order is dataMutex first, then
        // this mutex, so work must not lock dataMutex.
        std::lock_guard<std::mutex> locker(mutex);
        // Null stands for a missing pool as well as for a pool that failed to hand out a
        // connection. In both cases the write is skipped, and the chart lives on in memory.
        std::shared_ptr<SQLite::Database> conn = (manager.*acquire)();
        if (!conn)
            return;
        try {
            // If the work throws, its transaction object is destroyed while the stack unwinds and
            // rolls back. The connection therefore goes back to the pool with no transaction open.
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
    // Rolls back in its destructor unless commit() was reached, so one item that fails leaves none
    // of the list written. The statement is declared after it and is therefore finalised before
    // the rollback.
    SQLite::Transaction transaction(db);
    SQLite::Statement statement(db, sql);
    for (const std::shared_ptr<Item>& item : list) {
        bind(statement, *item);
        statement.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset. The
        // reset keeps the old values, so each bind function must set all the parameters it uses,
        // or an item would inherit those of the one before.
        statement.reset();
    }
    transaction.commit();
}

} // namespace

QString SchoolChartManager::SqliteFactory::databasePath()
{
    const bool keyed = !ZuvUtils::databasePassphrase().isEmpty();
    return QStringLiteral("%1/history/SchoolChart%2%3_3.0.db")
        .arg(ZuvUtils::getServer2path(), QString::number(ZuvEngine::CoreEngine::instance()->currentUid()),
            keyed ? QStringLiteral("S") : QString());
}

// The path is worked out anew for each connection, so the user signed in at that moment decides
// which file is opened. That is why startUp() makes a new pool for each sign-in.
std::shared_ptr<SQLite::Database> SchoolChartManager::SqliteFactory::createConnection(int)
{
    ManagerDatabase::OpenOptions options;
    options.path = databasePath();
    options.name = QStringLiteral("school chart database");
    options.category = &lcSchoolChart;
    options.unknownLayout = unknownLayout;
    return ManagerDatabase::open(options);
}

// Drops this one reference; the database closes when the last holder has let go.
void SchoolChartManager::SqliteFactory::destroyConnection(std::shared_ptr<SQLite::Database> conn) { conn.reset(); }

// Gives null without a pool, which is the state after a failed upgrade, and also when the pool
// throws. Callers have that one case to test, and must hand a connection they did get to
// releaseConnection().
std::shared_ptr<SQLite::Database> SchoolChartManager::connection() const
{
    if (!pool)
        return nullptr;
    try {
        return pool->get();
    } catch (const std::exception& e) {
        logException(QString::fromUtf8(e.what()));
        return nullptr;
    }
}

void SchoolChartManager::releaseConnection(std::shared_ptr<SQLite::Database> conn) const
{
    if (pool)
        pool->release(std::move(conn));
}

// The table and column operations below throw: the upgrade runs them in one transaction, all or nothing.
void SchoolChartManager::createTableVersionTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn) {
        logNoConnection();
        return;
    }
    // Has no "if not exists", so it throws when the table is there already.
    // upgradeByTableVersion() therefore checks the file's layout before calling it.
    conn->exec("CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024));");
}

void SchoolChartManager::createSchoolInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // The table can exist although its version row is missing. Creating it is then a no-op, and
    // the row is stamped by the same upgrade.
    conn->exec("create table if not exists SchoolInfo(id INTEGER PRIMARY KEY,name TEXT,version INTEGER default 0)");
}

void SchoolChartManager::createDepartmentInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // The key is the pair of department and school, so two schools may use the same department id.
    // "insert or replace" relies on this key to find the row it replaces.
    conn->exec("create table if not exists DepartmentInfo(id INTEGER,sid INTEGER,name TEXT,pid INTEGER,pos "
               "INTEGER,hide INTEGER,time INTEGER,PRIMARY KEY (id,sid))");
}

void SchoolChartManager::createEmployeeInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // One person in two schools has two rows, told apart by sid. The columns stand in another
    // order here than in a table that grew by ALTER TABLE, so rows must be read by column name,
    // not by position.
    conn->exec("create table if not exists EmployeeInfo(uid INTEGER,sid INTEGER,pid INTEGER,account TEXT,name "
               "TEXT,logo TEXT,time INTEGER,status INTEGER,depts BLOB,avatar BLOB,email TEXT,accountEmail "
               "TEXT,accountStatus INTEGER,leader TEXT,showSpecificPhone INTEGER,PRIMARY KEY (uid,sid))");
}

// False means either that there is no such row or that the read failed, for example because the
// version table does not exist yet. The item is filled only when a row was found.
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

// A failing statement throws, so that the surrounding upgrade rolls back; false stands just for a
// missing connection.
bool SchoolChartManager::updateTableVersion(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn) {
        logNoConnection();
        return false;
    }
    // Only this build's constants go into the text.
    const QString sql = ManagerDatabase::tableVersionStatement(expectedTableVersions);
    SQLite::Statement statement(*conn, utf8(sql));
    statement.exec();
    return true;
}

namespace {

// Adds those of the columns that the employee table lacks, so a file that an interrupted upgrade of an older
// build left half done is completed rather than failed on "duplicate column name".
void addMissingEmployeeColumns(SQLite::Database& db, std::initializer_list<std::pair<const char*, const char*>> columns)
{
    // Read afresh on each call, so columns added by an earlier call in the same transaction are
    // seen.
    const ManagerDatabase::StoredLayout layout = storedLayout(db);
    const auto table = layout.tables.find("employeeinfo");
    // If the table itself is missing, the set is empty and the first ALTER TABLE throws. That
    // happens when the version row exists without its table, and it makes the whole upgrade fail.
    const Columns present = table == layout.tables.end() ? Columns() : table->second;
    for (const auto& column : columns) {
        if (!present.count(ManagerDatabase::lower(column.first)))
            db.exec(column.second);
    }
}

} // namespace

void SchoolChartManager::alterEmployeeInfoColumn(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // The defaults give rows already in the table an empty text or 0 in the new columns, not NULL.
    addMissingEmployeeColumns(*conn,
        { { "email", "ALTER TABLE EmployeeInfo ADD COLUMN email TEXT DEFAULT ''" },
            { "leader", "ALTER TABLE EmployeeInfo ADD COLUMN leader TEXT DEFAULT ''" },
            { "showSpecificPhone", "ALTER TABLE EmployeeInfo ADD COLUMN showSpecificPhone INTEGER DEFAULT 0" } });
}

void SchoolChartManager::alterEmployeeInfoColumnTemp(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    // Has nothing left to do when alterEmployeeInfoColumn() ran before it, since that one adds the
    // same column.
    addMissingEmployeeColumns(
        *conn, { { "showSpecificPhone", "ALTER TABLE EmployeeInfo ADD COLUMN showSpecificPhone INTEGER DEFAULT 0" } });
}

void SchoolChartManager::alterEmployeeInfoEmailAccountColumn(std::shared_ptr<SQLite::Database> conn)
{
    if (!conn)
        return;
    addMissingEmployeeColumns(*conn,
        { { "accountEmail", "ALTER TABLE EmployeeInfo ADD COLUMN accountEmail TEXT DEFAULT ''" },
            { "accountStatus", "ALTER TABLE EmployeeInfo ADD COLUMN accountStatus INTEGER DEFAULT 0" } });
}

// Brings the file to this build's tables and must succeed before anything is read from it or
// written to it; on false, startUp() drops the pool. The version rows are read first, outside the
// transaction, and the changes are then made in one go.
bool SchoolChartManager::upgradeByTableVersion()
{
    std::shared_ptr<SQLite::Database> conn = connection();
    if (!conn) {
        logNoConnection();
        return false;
    }
    TableVersionItem item;
    // For the first three tables only the row's presence matters; their versions have never changed. The
    // connection only opens files whose tables are of a known version (see the factory).
    const bool hasVersionTable = queryTableVersion(conn, 0, item);
    // The lookup of row 0 also fails when the table exists but lacks that row. The layout settles
    // whether the table is there, so that it is not created a second time.
    bool versionTableExists = hasVersionTable;
    try {
        versionTableExists = versionTableExists || storedLayout(*conn).has("tableversion");
    } catch (const std::exception& e) {
        logException(QString::fromUtf8(e.what()));
        releaseConnection(std::move(conn));
        return false;
    }
    // Without the version table (a fresh file) there are no rows to read.
    const bool hasSchoolTable = versionTableExists && queryTableVersion(conn, 1, item);
    const bool hasDepartmentTable = versionTableExists && queryTableVersion(conn, 2, item);
    const bool hasEmployeeTable = versionTableExists && queryTableVersion(conn, 3, item);
    // item is shared by all four lookups and holds the employee version just because id 3 was
    // asked for last; keep that order. Without a row the table counts as current, so nothing is
    // altered. A stored 2 is below 4, so the columns are added and the schools are fetched again.
    const int storedEmployeeVersion = hasEmployeeTable ? item.Version : kEmployeeTableVersion;
    bool upgraded = false;
    try {
        // One transaction: an upgrade cut short leaves the file as it was, and stamps nothing.
        SQLite::Transaction transaction(*conn);
        if (!versionTableExists)
            createTableVersionTable(conn);
        if (!hasSchoolTable)
            createSchoolInfoTable(conn);
        if (!hasDepartmentTable)
            createDepartmentInfoTable(conn);
        if (!hasEmployeeTable) {
            // A new employee table is current, and an empty chart is downloaded whole anyway.
            createEmployeeInfoTable(conn);
        } else if (storedEmployeeVersion < kEmployeeTableVersion) {
            // Whatever the stored version, only the columns still missing are added.
            alterEmployeeInfoColumn(conn);
            // The order of these three calls does not matter, as each one adds just what it finds
            // missing.
            alterEmployeeInfoColumnTemp(conn);
            alterEmployeeInfoEmailAccountColumn(conn);
        }
        // Stamped in the same transaction as the table changes, so the file can't claim a version
        // whose columns it lacks.
        updateTableVersion(conn);
        transaction.commit();
        // Reached only after the commit; a throw anywhere before leaves it false.
        upgraded = true;
    } catch (const std::exception& e) {
        logException(QString::fromUtf8(e.what()));
    }
    // Rows stored by the older build lack the new columns' values: fetch every school again.
    if (upgraded && storedEmployeeVersion < kEmployeeTableVersion)
        forceFullRequest = true;
    // The transaction object ended with the try block, so the connection goes back with nothing
    // pending.
    releaseConnection(std::move(conn));
    return upgraded;
}

namespace {

// "insert or replace" deletes a row with the same key and writes a new one, so a column left out
// would lose its old value. Each statement therefore names all the columns of its table.
const char* const kInsertSchool = "insert or replace into SchoolInfo (id, name, version) VALUES(:id, :name, :version)";
const char* const kInsertDepartment = "insert or replace into DepartmentInfo (id, sid, name, pid, pos, hide, time) "
                                      "VALUES(:id, :sid, :name, :pid, :pos, :hide, :time)";
// :logo stays unbound: pictures' addresses live in memory only, the column keeps NULL.
const char* const kInsertEmployee
    = "insert or replace into EmployeeInfo (uid, sid, pid, account, name, logo, time, status, depts, avatar, email, "
      "leader, showSpecificPhone, accountEmail, accountStatus) VALUES(:uid, :sid, :pid, :account, :name, :logo, "
      ":time, :status, :depts, :avatar, :email, :leader, :showSpecificPhone, :accountEmail, :accountStatus)";

void bindSchool(SQLite::Statement& statement, const SchoolInfo& school)
{
    // SQLite integers are signed. An id with its top bit set is stored as a negative number, the
    // largest one as -1, and the cast on reading restores it.
    statement.bind(":id", static_cast<int64_t>(school.id));
    statement.bind(":name", utf8(school.name));
    statement.bind(":version", static_cast<int64_t>(school.version));
}

void bindDepartment(SQLite::Statement& statement, const DepartmentInfo& department)
{
    statement.bind(":id", static_cast<int64_t>(department.id));
    statement.bind(":sid", static_cast<int64_t>(department.sid));
    statement.bind(":name", utf8(department.name));
    statement.bind(":pid", static_cast<int64_t>(department.pid));
    statement.bind(":pos", department.pos);
    statement.bind(":hide", department.hide ? 1 : 0);
    statement.bind(":time", static_cast<uint32_t>(department.time));
}

void bindEmployee(SQLite::Statement& statement, const EmployeeInfo& employee)
{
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
    // A non-null pointer also for an empty array: an empty BLOB, not NULL. bind() copies both.
    statement.bind(":depts", depts.constData(), depts.size());
    statement.bind(":avatar", avatar.constData(), avatar.size());
}

// Like writeAll() but without a transaction of its own: SQLite does not allow one inside another,
// and replaceSchoolCharts() has already begun one for all its steps.
template <typename Item, typename Bind>
void insertAll(SQLite::Database& db, const char* sql, const std::vector<std::shared_ptr<Item>>& list, Bind bind)
{
    if (list.empty())
        return;
    SQLite::Statement statement(db, sql);
    for (const std::shared_ptr<Item>& item : list) {
        bind(statement, *item);
        statement.exec();
        statement.reset();
    }
}

// Deletes the rows of these schools from one table, the ids bound as the 64-bit integers they are stored as.
void deleteSchools(SQLite::Database& db, const char* sql, const std::vector<quint64>& sids)
{
    // The statement must have exactly one parameter, the school's id. It runs once for each id, so
    // the length of the list does not run into SQLite's limit on parameters. The caller supplies
    // the transaction.
    SQLite::Statement statement(db, sql);
    for (quint64 sid : sids) {
        statement.bind(1, static_cast<int64_t>(sid));
        statement.exec();
        statement.reset();
    }
}

} // namespace

void SchoolChartManager::updateSchoolInfos(const std::vector<std::shared_ptr<SchoolInfo>>& list)
{
    // An empty list returns before the mutex or a connection is taken.
    if (list.empty())
        return;
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) { writeAll(db, kInsertSchool, list, bindSchool); });
}

void SchoolChartManager::updateDepartmentInfos(const std::vector<std::shared_ptr<DepartmentInfo>>& list)
{
    if (list.empty())
        return;
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) { writeAll(db, kInsertDepartment, list, bindDepartment); });
}

void SchoolChartManager::updateEmployeeInfos(const std::vector<std::shared_ptr<EmployeeInfo>>& list)
{
    if (list.empty())
        return;
    // Writes whole rows, the picture included, and leaves rows that are not in the list alone.
    // onAvatarAnswer() calls this while it holds dataMutex.
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) { writeAll(db, kInsertEmployee, list, bindEmployee); });
}

void SchoolChartManager::replaceSchoolCharts(const std::vector<quint64>& sids,
    const std::vector<std::shared_ptr<SchoolInfo>>& schools,
    const std::vector<std::shared_ptr<DepartmentInfo>>& departments,
    const std::vector<std::shared_ptr<EmployeeInfo>>& employees)
{
    // The ids decide whether anything happens: without them the three lists are ignored, even if
    // they hold something.
    if (sids.empty())
        return;
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) {
            // The deletes are needed because "insert or replace" alone would leave behind
            // departments and teachers who are gone from the new chart. A school has a single row,
            // so replacing it is enough. If any step fails, the file keeps the old chart together
            // with its old version number.
            SQLite::Transaction transaction(db);
            deleteSchools(db, "DELETE FROM DepartmentInfo WHERE sid=?", sids);
            deleteSchools(db, "DELETE FROM EmployeeInfo WHERE sid=?", sids);
            insertAll(db, kInsertSchool, schools, bindSchool);
            insertAll(db, kInsertDepartment, departments, bindDepartment);
            insertAll(db, kInsertEmployee, employees, bindEmployee);
            transaction.commit();
        });
}

void SchoolChartManager::clearSchoolInfoTable(const std::vector<quint64>& keep)
{
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [&](SQLite::Database& db) {
            // An empty list keeps nothing: every school goes.
            if (keep.empty()) {
                db.exec("DELETE FROM SchoolInfo");
                return;
            }
            // The ids are compared as the stored 64-bit integers; one written into the text with its top bit set
            // would be read as a real number and match nothing.
            const std::set<quint64> kept(keep.begin(), keep.end());
            std::vector<quint64> gone;
            {
                // The block finalises this query before the deletes begin, so no rows are removed
                // from a table that is still being walked. With 1, 2 and 3 stored and 2 to keep,
                // gone becomes 1 and 3.
                SQLite::Statement stored(db, "SELECT id FROM SchoolInfo");
                while (stored.executeStep()) {
                    const quint64 id = static_cast<quint64>(stored.getColumn(0).getInt64());
                    if (!kept.count(id))
                        gone.push_back(id);
                }
            }
            SQLite::Transaction transaction(db);
            deleteSchools(db, "DELETE FROM SchoolInfo WHERE id=?", gone);
            transaction.commit();
        });
}

void SchoolChartManager::clearDepartmentInfoTable()
{
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [](SQLite::Database& db) {
            // Works from what is left in SchoolInfo, so clearSchoolInfoTable() has to run first.
            // With that table empty, "not in" holds for every row and all departments are deleted.
            db.exec("DELETE FROM DepartmentInfo where sid not in (select id from SchoolInfo)");
        });
}

void SchoolChartManager::clearEmployeeInfoTable()
{
    // Depends on SchoolInfo in the same way, so it too comes after clearSchoolInfoTable().
    writeLocked(*this, dbMutex, &SchoolChartManager::connection, &SchoolChartManager::releaseConnection,
        [](SQLite::Database& db) { db.exec("DELETE FROM EmployeeInfo where sid not in (select id from SchoolInfo)"); });
}

std::vector<std::shared_ptr<SchoolInfo>> SchoolChartManager::querySchoolInfos() const
{
    std::vector<std::shared_ptr<SchoolInfo>> list;
    std::shared_ptr<SQLite::Database> conn = connection();
    if (!conn)
        return list;
    // A read that fails halfway still returns the rows gathered so far, as the list belongs to the
    // caller.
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
    // The query lived inside the lambda, so it is finalised before the connection can go to
    // another user of the pool.
    releaseConnection(std::move(conn));
    return list;
}

std::vector<std::shared_ptr<DepartmentInfo>> SchoolChartManager::queryDepartmentInfos() const
{
    std::vector<std::shared_ptr<DepartmentInfo>> list;
    std::shared_ptr<SQLite::Database> conn = connection();
    if (!conn)
        return list;
    logFailure([&] {
        // Hidden departments stay in the file but are not loaded. A row whose hide is NULL is left
        // out too, since NULL does not equal 0.
        SQLite::Statement query(*conn, "select * from DepartmentInfo where hide=0");
        while (query.executeStep()) {
            auto department = std::make_shared<DepartmentInfo>();
            department->id = static_cast<quint64>(query.getColumn("id").getInt64());
            department->sid = static_cast<quint64>(query.getColumn("sid").getInt64());
            department->pid = static_cast<quint64>(query.getColumn("pid").getInt64());
            department->name = text(query.getColumn("name"));
            department->pos = query.getColumn("pos").getInt();
            department->hide = query.getColumn("hide").getInt() != 0;
            // getInt() gives the low 32 bits as a signed number and the cast restores the unsigned
            // value: 3000000000 is read as -1294967296 and becomes 3000000000 again.
            department->time = static_cast<uint>(query.getColumn("time").getInt());
            list.push_back(std::move(department));
        }
    });
    releaseConnection(std::move(conn));
    return list;
}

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
            employee->depts = decodeDepts(blob(query.getColumn("depts")));
            // Stored pictures pass the same format and size checks as downloaded ones. One that
            // fails leaves the employee without a picture but does not cost the row.
            employee->avatar = decodeAvatar(blob(query.getColumn("avatar")));
            list.push_back(std::move(employee));
        }
    });
    releaseConnection(std::move(conn));
    return list;
}

// The course-header database: one encrypted file per server holding the last complete catalogue.

#include "CourseHeadManager.h"

#include "CourseHeadLogging.h"
#include "CourseHeadSupport_p.h"
#include "ManagerDatabase_p.h"

#include <ZuvSQLite/ZuvSqlQuery.h>
#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Database.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <string>

namespace {

const char kCreateGroupTable[] = "create table if not exists CourseHeadDataInfo(Id INTEGER PRIMARY KEY "
                                 "AUTOINCREMENT,groupId INTEGER,classifySort INTEGER,isEnable BOOL,groupName TEXT)";
const char kCreateItemTable[]
    = "create table if not exists CourseHeadItemDataInfo(Id INTEGER PRIMARY KEY AUTOINCREMENT,groupId "
      "INTEGER,itemId INTEGER,itemSortId INTEGER,itemUrl TEXT,displayImage BLOB,itemIsEnable BOOL,imageTextColor "
      "TEXT)";
const char kCreateTableInfo[] = "create table if not exists TableInfo(Id INTEGER PRIMARY KEY AUTOINCREMENT,dateTime "
                                "INTEGER NOT NULL,tableVersion INTEGER)";
const char kCreateGroupIndex[] = "CREATE INDEX IF NOT EXISTS CourseHeadDataInfoIndex ON CourseHeadDataInfo(groupId, "
                                 "isEnable, classifySort);";
const char kCreateItemIndex[] = "CREATE INDEX IF NOT EXISTS CourseHeadItemDataInfoIndex ON "
                                "CourseHeadItemDataInfo(groupId, itemId, itemIsEnable, itemSortId);";

QString databasePath() { return QStringLiteral("%1/history/CourseHeadS.db").arg(ZuvUtils::getServer2path()); }

// The one layout of the file: these tables, each with exactly its columns, any of them still missing (a fresh file,
// or one whose first preparation was cut short). sqlite_sequence, which AUTOINCREMENT adds, is SQLite's own.
QString unknownLayout(SQLite::Database& db)
{
    const ManagerDatabase::StoredLayout layout
        = ManagerDatabase::readLayout(db, { "CourseHeadDataInfo", "CourseHeadItemDataInfo", "TableInfo" });
    QString unexpected = layout.unknown;
    if (unexpected.isEmpty())
        unexpected = layout.unexpectedColumns(
            "CourseHeadDataInfo", { "id", "groupid", "classifysort", "isenable", "groupname" });
    if (unexpected.isEmpty())
        unexpected = layout.unexpectedColumns("CourseHeadItemDataInfo",
            { "id", "groupid", "itemid", "itemsortid", "itemurl", "displayimage", "itemisenable", "imagetextcolor" });
    if (unexpected.isEmpty())
        unexpected = layout.unexpectedColumns("TableInfo", { "id", "datetime", "tableversion" });
    return unexpected;
}

void execLogged(ZuvSQLite::ZuvSqlQuery& query, const char* sql)
{
    if (!query.exec(QString::fromLatin1(sql)))
        qCWarning(lcCourseHead).noquote() << "sql error:" << query.lastError();
}

// The calling thread's connection; empty when the file cannot be used now. A busy file is tried again at the next
// use: the pool keeps nothing for it.
std::shared_ptr<SQLite::Database> connectionOf(CP::ConnectionPool<SQLite::Database>& pool)
{
    try {
        return pool.get();
    } catch (const std::exception& e) {
        qCWarning(lcCourseHead).noquote() << "no course-header database connection:" << e.what();
        return nullptr;
    }
}

} // namespace

class CourseHeadManager::SqliteFactory : public CP::ConnectionFactory<SQLite::Database> {
public:
    std::shared_ptr<SQLite::Database> createConnection(int index) override;
    void destroyConnection(std::shared_ptr<SQLite::Database> conn) override { conn.reset(); }
    ~SqliteFactory() override = default;
};

std::shared_ptr<SQLite::Database> CourseHeadManager::SqliteFactory::createConnection(int index)
{
    Q_UNUSED(index)
    ManagerDatabase::OpenOptions options;
    // The folder is shared with the chart databases; the pictures and catalogue are the user's.
    options.path = databasePath();
    options.name = QStringLiteral("course-header database");
    options.category = &lcCourseHead;
    options.unknownLayout = unknownLayout;
    return ManagerDatabase::open(options);
}

void CourseHeadManager::init()
{
    // A new pool per request: the file is opened anew, so a database that appeared or was repaired since the
    // last request is picked up.
    m_connectionPool = std::make_shared<CP::ConnectionPool<SQLite::Database>>(
        5, std::static_pointer_cast<CP::ConnectionFactory<SQLite::Database>>(std::make_shared<SqliteFactory>()));

    {
        auto conn = connectionOf(*m_connectionPool);
        ZuvSQLite::ZuvSqlQuery query(conn);
        execLogged(query, kCreateGroupTable);
        execLogged(query, kCreateItemTable);
        execLogged(query, kCreateTableInfo);
        execLogged(query, kCreateGroupIndex);
        execLogged(query, kCreateItemIndex);
        m_connectionPool->release(conn);
    }

    loadFromDB();

    QMutexLocker locker(&m_catalogueMutex);
    scaleAllImage();
}

void CourseHeadManager::loadFromDB()
{
    QMutexLocker locker(&m_catalogueMutex);
    if (m_loaded)
        return;

    auto conn = connectionOf(*m_connectionPool);
    ZuvSQLite::ZuvSqlQuery query(conn);

    // Everything is read into locals first: a failed read leaves the catalogue held as it was, so an unreadable
    // file never empties a catalogue that came from the network.
    QDateTime storedTime = m_storedUpdateTime;
    QList<CourseHeadInfo> groups;

    query.prepare(QStringLiteral("SELECT dateTime FROM TableInfo"));
    if (!query.exec()) {
        qCWarning(lcCourseHead).noquote() << "sql error:" << query.lastError();
        m_connectionPool->release(conn);
        return;
    }
    if (query.hasRow())
        storedTime = QDateTime::fromSecsSinceEpoch(query.value(QStringLiteral("dateTime")).toLongLong());

    query.prepare(QStringLiteral("SELECT groupId, classifySort, isEnable, groupName FROM CourseHeadDataInfo WHERE "
                                 "isEnable != 0 ORDER BY classifySort"));
    if (!query.exec()) {
        qCWarning(lcCourseHead).noquote() << "sql error:" << query.lastError();
        m_connectionPool->release(conn);
        return;
    }
    for (bool more = query.hasRow(); more; more = query.getNextRow()) {
        CourseHeadInfo group;
        group.groupId = query.value(QStringLiteral("groupId")).toInt();
        group.classifySort = query.value(QStringLiteral("classifySort")).toInt();
        group.isEnable = query.value(QStringLiteral("isEnable")).toBool();
        group.groupName = query.value(QStringLiteral("groupName")).toString();
        const QJsonObject names = QJsonDocument::fromJson(group.groupName.toUtf8()).object();
        group.displayName = processGroupName(names, group.groupName);
        groups.append(group);
    }

    qint64 held = 0;
    int pictures = 0;
    query.prepare(QStringLiteral("SELECT * FROM CourseHeadItemDataInfo WHERE itemIsEnable != 0 ORDER BY itemSortId;"));
    if (!query.exec()) {
        qCWarning(lcCourseHead).noquote() << "sql error:" << query.lastError();
        m_connectionPool->release(conn);
        return;
    }
    for (bool more = query.hasRow(); more; more = query.getNextRow()) {
        const int groupId = query.value(QStringLiteral("groupId")).toInt();
        auto owner = std::find_if(
            groups.begin(), groups.end(), [groupId](const CourseHeadInfo& g) { return g.groupId == groupId; });
        if (owner == groups.end())
            continue;
        CourseHeadImageItem item;
        item.itemId = query.value(QStringLiteral("itemId")).toInt();
        item.sort = query.value(QStringLiteral("itemSortId")).toInt();
        item.url = query.value(QStringLiteral("itemUrl")).toString();
        item.isEnable = query.value(QStringLiteral("itemIsEnable")).toBool();
        if (pictures >= CourseHead::kMaxCataloguePictures)
            continue;
        item.image = CourseHead::decodePicture(query.value(QStringLiteral("displayImage")).toByteArray());
        // The stored bytes are not kept, so only the image counts; a file beyond the bound lists the rest bare.
        if (held + CourseHead::heldBytes(item.image, {}) > CourseHead::kMaxCatalogueBytes) {
            qCWarning(lcCourseHead) << "stored course-header picture" << item.itemId << "listed without image: the"
                                    << "catalogue would hold more than" << CourseHead::kMaxCatalogueBytes << "bytes";
            item.image = QImage();
        }
        held += CourseHead::heldBytes(item.image, {});
        item.textColor = query.value(QStringLiteral("imageTextColor")).toString();
        item.state = 0;
        owner->items.append(item);
        ++pictures;
    }

    m_connectionPool->release(conn);
    // The loaded catalogue replaces the one held: answers of a cycle still running belong to the old one.
    startNewCycle();
    m_catalogue = groups;
    m_heldBytes = held;
    m_storedUpdateTime = storedTime;
    m_loaded = true;
    qCInfo(lcCourseHead) << "loaded" << m_catalogue.size() << "course-header groups with" << pictures
                         << "pictures, updated" << m_storedUpdateTime;
}

bool CourseHeadManager::syncToDB()
{
    auto conn = connectionOf(*m_connectionPool);
    ZuvSQLite::ZuvSqlQuery query(conn);

    // All or nothing: the old catalogue, the new one and its update time change in one transaction, and the first
    // failure rolls everything back, so the file never holds part of a catalogue dated as complete.
    const auto failed = [&]() {
        qCWarning(lcCourseHead).noquote() << "sql error:" << query.lastError();
        query.rollback();
        qCWarning(lcCourseHead) << "course-header catalogue not stored; the file keeps the previous one";
        m_connectionPool->release(conn);
        return false;
    };
    if (!query.transaction())
        return failed();
    for (const char* sql :
        { "DELETE FROM CourseHeadDataInfo", "DELETE FROM CourseHeadItemDataInfo", "DELETE FROM TableInfo" }) {
        if (!query.exec(QString::fromLatin1(sql)))
            return failed();
    }

    for (const CourseHeadInfo& group : qAsConst(m_catalogue)) {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO CourseHeadDataInfo (groupId, classifySort, isEnable, "
                                     "groupName) VALUES(:groupId, :classifySort, :isEnable, :groupName)"));
        query.bindValue(QStringLiteral(":groupId"), group.groupId);
        query.bindValue(QStringLiteral(":classifySort"), group.classifySort);
        query.bindValue(QStringLiteral(":isEnable"), group.isEnable ? 1 : 0);
        query.bindValue(QStringLiteral(":groupName"), group.groupName);
        if (!query.exec())
            return failed();
        for (const CourseHeadImageItem& item : group.items) {
            query.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO CourseHeadItemDataInfo (groupId, itemId, itemSortId, itemUrl, displayImage, "
                "itemIsEnable, imageTextColor) VALUES(:groupId, :itemId, :itemSortId, :itemUrl, :displayImage, "
                ":itemIsEnable, :imageTextColor)"));
            query.bindValue(QStringLiteral(":groupId"), group.groupId);
            query.bindValue(QStringLiteral(":itemId"), item.itemId);
            query.bindValue(QStringLiteral(":itemSortId"), item.sort);
            query.bindValue(QStringLiteral(":itemUrl"), item.url);
            query.bindValue(QStringLiteral(":displayImage"), item.rawData);
            query.bindValue(QStringLiteral(":itemIsEnable"), item.isEnable ? 1 : 0);
            query.bindValue(QStringLiteral(":imageTextColor"), item.textColor);
            if (!query.exec())
                return failed();
        }
    }

    query.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO TableInfo (Id, dateTime, tableVersion) VALUES(:Id, :dateTime, :tableVersion)"));
    query.bindValue(QStringLiteral(":Id"), 1);
    query.bindValue(QStringLiteral(":dateTime"), static_cast<quint64>(m_storedUpdateTime.toSecsSinceEpoch()));
    query.bindValue(QStringLiteral(":tableVersion"), 1);
    if (!query.exec())
        return failed();

    if (!query.commit())
        return failed(); // a failed commit has rolled back already
    m_connectionPool->release(conn);
    return true;
}

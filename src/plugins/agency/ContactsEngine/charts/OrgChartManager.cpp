/*
 * Answers questions about the signed-in user's organization chart from memory, after init() has
 * opened the user's SQLite file, brought its tables to the current schema and loaded them.
 * Settings of a school are the exception: they are fetched over HTTP on first demand and then
 * cached. m_schoolMutex guards the schools and m_chartMutex the departments and employees; code
 * that needs both takes m_chartMutex first. Database work borrows a connection through
 * connection() and gives it back through releaseConnection(). Before init() the lists are empty,
 * so lookups find nothing.
 */
#include "OrgChartManager.h"

#include "ContactsLogging.h"
#include "ManagerDatabase_p.h"
#include "OrgChartSqliteFactory_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>
#include <ZuvSQLite/ZuvSqlQuery.h>
#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Database.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>

namespace {

// The schema of this build; only SchoolInfo has moved on (version 1 added ServiceStatus).
constexpr ManagerDatabase::TableVersionRow expectedTableVersions[] = {
    { 0, 0, "TableVersion" },
    { 1, 1, "SchoolInfo" },
    { 2, 0, "DepartmentInfo" },
    { 3, 0, "EmployeeInfo" },
};

const QString kSchoolSettingPath = QStringLiteral("/api/korvale.api.php?action=getSchoolSetting");

// Depts BLOB: big-endian signed 32-bit count, then the ids as unsigned 64-bit. A count beyond the bytes present
// reads the ids that are there; the list never grows past what the BLOB holds.
std::vector<quint64> decodeDepts(const QByteArray& blob)
{
    std::vector<quint64> ids;
    // An employee without a stored list has no departments; this is not logged as a damaged list.
    if (blob.isEmpty())
        return ids;
    QDataStream stream(blob);
    stream.setByteOrder(QDataStream::BigEndian);
    qint32 count = 0;
    stream >> count;
    // Fewer than four bytes leave the stream in an error state, and a zero or negative count also
    // means no ids.
    if (stream.status() != QDataStream::Ok || count <= 0)
        return ids;
    // Sized by the bytes present, not by the count alone: a BLOB of 20 bytes that claims 1000 ids
    // reserves (20 - 4) / 8 = 2 places.
    ids.reserve(static_cast<size_t>(std::min<qint64>(count, (blob.size() - 4) / 8)));
    for (qint32 i = 0; i < count; ++i) {
        quint64 id = 0;
        stream >> id;
        // An id that is cut off is dropped and the whole ones before it are kept: count 2 followed
        // by 11 bytes gives one id.
        if (stream.status() != QDataStream::Ok)
            break;
        ids.push_back(id);
    }
    if (static_cast<qint64>(ids.size()) != count)
        qCWarning(lcOrgChart) << "Depts holds" << ids.size() << "of" << count << "ids";
    return ids;
}

using ManagerDatabase::Columns;

// Why the file is none of the layouts this build knows (a fresh file, or the tables of version 0 or 1 of the
// school table); empty when it is one of them.
QString unknownLayout(SQLite::Database& db)
{
    const ManagerDatabase::StoredLayout layout
        = ManagerDatabase::readLayout(db, { "TableVersion", "SchoolInfo", "DepartmentInfo", "EmployeeInfo" });
    if (!layout.unknown.isEmpty())
        return layout.unknown;
    // Tables 0 to 3 may stand at version 0, and table 1 at version 1 as well. A row (2, 1) is
    // therefore refused with "table version 1 of table 2". A new schema version has to be admitted
    // here too, or files stamped with it would be refused.
    for (const auto& row : layout.versions) {
        const bool ok = (row.first >= 0 && row.first <= 3 && row.second == 0) || (row.first == 1 && row.second == 1);
        if (!ok)
            return QStringLiteral("table version %1 of table %2").arg(row.second).arg(row.first);
    }
    // Table and column names are compared in lower case here, unlike in the create statements.
    if (layout.has("schoolinfo")) {
        const Columns v0 { "id", "name", "status", "identity", "isdefault", "clouddiskid" };
        Columns v1 = v0;
        v1.insert("servicestatus");
        const Columns& columns = layout.tables.at("schoolinfo");
        const auto row = layout.versions.find(1);
        // A version-0 table may have gained its column already, by an upgrade cut short before the stamp.
        const bool old = row != layout.versions.end() && row->second == 0;
        // With a version-0 row, both column sets pass. In all other cases the table must have the
        // version-1 columns, even when it has no version row, because createSchoolInfoTable()
        // makes that layout directly and the stamp is written later.
        if (old ? (columns != v0 && columns != v1) : columns != v1)
            return QStringLiteral("foreign SchoolInfo columns");
    }
    // These two tables have had a single layout so far, so one column list each is enough. An
    // empty text means that nothing unexpected was found.
    const QString unexpected
        = layout.unexpectedColumns("DepartmentInfo", { "id", "sid", "name", "parentid", "pos", "addtime" });
    if (!unexpected.isEmpty())
        return unexpected;
    return layout.unexpectedColumns(
        "EmployeeInfo", { "uid", "id", "sid", "account", "name", "addtime", "status", "depts" });
}

} // namespace

// With a passphrase, user 42 gets "OCM_42S.db", without one "OCM_42.db". The different names keep
// a keyed file from being opened as a plain one and the other way round. The uid is read at the
// time of the call, so the path follows the signed-in user.
QString OrgChartManager::SqliteFactory::databasePath()
{
    const bool keyed = !ZuvUtils::databasePassphrase().isEmpty();
    return QStringLiteral("%1/history/OCM_%2%3.db")
        .arg(ZuvUtils::getServer2path(), QString::number(ZuvEngine::CoreEngine::instance()->currentUid()),
            keyed ? QStringLiteral("S") : QString());
}

// The index is ignored because all connections of the pool open the same file. unknownLayout()
// goes along with the options as the test for tables this build does not know.
std::shared_ptr<SQLite::Database> OrgChartManager::SqliteFactory::createConnection(int)
{
    ManagerDatabase::OpenOptions options;
    options.path = databasePath();
    options.name = QStringLiteral("organization chart database");
    options.category = &lcOrgChart;
    // The chart is only ever read here: without its folder there is nothing to read, and nothing is created.
    options.createFolder = false;
    options.unknownLayout = unknownLayout;
    return ManagerDatabase::open(options);
}

// Nothing to do by hand: the reference held by the parameter ends with the call, and SQLiteCpp
// closes the file when the last one is gone.
void OrgChartManager::SqliteFactory::destroyConnection(std::shared_ptr<SQLite::Database>) { }

// The pointer is atomic for the lock-free look in instance(). m_pThread is a plain pointer and may
// be touched only under m_lock.
std::atomic<OrgChartManager*> OrgChartManager::m_pInstance { nullptr };
QThread* OrgChartManager::m_pThread = nullptr;
QReadWriteLock OrgChartManager::m_lock;

// The first caller builds the manager and its thread; later callers return after one atomic load.
// The acquire load and the release store make sure that a pointer seen without the lock leads to a
// finished object.
OrgChartManager* OrgChartManager::instance()
{
    if (OrgChartManager* existing = m_pInstance.load(std::memory_order_acquire))
        return existing;
    QWriteLocker locker(&m_lock);
    // Another thread may have built the manager while this one waited for the lock, so the pointer
    // is tested again.
    if (!m_pInstance.load(std::memory_order_relaxed)) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-OrganizationChartManager"));
        auto* manager = new OrgChartManager;
        // Moved before the thread starts, so queued calls are handled there from the beginning.
        // This works because the manager has no parent.
        manager->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
        m_pInstance.store(manager, std::memory_order_release);
    }
    return m_pInstance.load(std::memory_order_relaxed);
}

void OrgChartManager::release()
{
    QThread* thread = nullptr;
    OrgChartManager* manager = nullptr;
    {
        // Only the hand-over is locked: waiting for the thread under m_lock could deadlock with an instance() call
        // made on that thread.
        QWriteLocker locker(&m_lock);
        // The exchange gives the pointer to exactly one caller; a second release() at the same
        // time gets null and returns. From here on instance() builds a new manager with a thread
        // of its own.
        manager = m_pInstance.exchange(nullptr, std::memory_order_acq_rel);
        thread = m_pThread;
        m_pThread = nullptr;
    }
    if (!manager)
        return;
    // The order matters: the event loop is told to end, the wait lasts until the thread has
    // finished, and only then are thread and manager deleted. Deleting a running QThread would
    // abort the program.
    thread->quit();
    thread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
    delete thread;
    delete manager;
}

// Having this as context makes the lambda run on the manager's thread and ends the connection with
// the manager. A queued signal stores a copy of its argument, so the response type must be known
// to Qt's meta-type system.
OrgChartManager::OrgChartManager(QObject* parent)
    : QObject(parent)
{
    connect(
        ServerProxySignals::instance(), &ServerProxySignals::responseOrgChangedInform, this,
        [this](const CustomMessageInformResponse& response) { onOrgChangedInform(response); }, Qt::QueuedConnection);
}

OrgChartManager::~OrgChartManager() = default;

// Runs on the calling thread and returns with the caches loaded. It may be called again: the pool
// is built for the path of the user signed in at that time, and the old lists are replaced. The
// tables are read before the cache locks are taken, so lookups wait only for the short swaps.
void OrgChartManager::init()
{
    auto factory = std::make_shared<SqliteFactory>();
    auto pool = std::make_shared<CP::ConnectionPool<SQLite::Database>>(
        5, std::static_pointer_cast<CP::ConnectionFactory<SQLite::Database>>(factory));
    {
        std::lock_guard<std::mutex> locker(m_poolMutex);
        m_pool = std::move(pool);
    }
    // Must come before the queries, which read columns that an older file gains only here, and
    // tables that a fresh file does not have yet.
    upgradeByTableVersion();

    auto schools = querySchoolInfos();
    // Counted before the swap, because afterwards this variable holds the old list.
    const size_t schoolCount = schools.size();
    {
        std::lock_guard<std::mutex> locker(m_schoolMutex);
        m_schools.swap(schools);
    }
    auto departments = queryDepartmentInfos();
    auto employees = queryEmployeeInfos();
    const size_t departmentCount = departments.size();
    const size_t employeeCount = employees.size();
    {
        // Departments and employees are swapped under one lock, so no lookup sees new departments
        // next to old employees. The schools were swapped earlier under their own lock.
        std::lock_guard<std::mutex> locker(m_chartMutex);
        m_departments.swap(departments);
        m_employees.swap(employees);
    }
    // The replaced caches are freed here, outside the locks.
    qCInfo(lcOrgChart) << "chart loaded:" << schoolCount << "schools," << departmentCount << "departments,"
                       << employeeCount << "employees";
}

// Moves the work to the manager's thread: deleting the helper object emits destroyed(), and the
// queued connection turns that into an event for the manager. The call returns without waiting for
// it.
void OrgChartManager::request()
{
    auto* trigger = new QObject;
    connect(
        trigger, &QObject::destroyed, this, [this] { requestSchoolInfo(); }, Qt::QueuedConnection);
    delete trigger;
}

// Searches in three rounds, so rank counts before list order: a school marked as default, then one
// with Identity 1 and Status 3, then one with Identity 2. If no school is marked and the list
// holds an Identity 2 school followed by an Identity 1 school with Status 3, the second is
// returned. With onlyDefault the search ends after the first round.
std::shared_ptr<Org::SchoolInfo> OrgChartManager::getDefaultSchoolInfo(bool onlyDefault) const
{
    std::lock_guard<std::mutex> locker(m_schoolMutex);
    for (const auto& school : m_schools) {
        if (school->IsDefault)
            return school;
    }
    if (onlyDefault)
        return {};
    for (const auto& school : m_schools) {
        if (school->Identity == 1 && school->Status == 3)
            return school;
    }
    for (const auto& school : m_schools) {
        if (school->Identity == 2)
            return school;
    }
    return {};
}

bool OrgChartManager::setDefaultSchool(quint64 sid)
{
    const auto current = getDefaultSchoolInfo(true);
    if (current && current->Id == sid) {
        qCWarning(lcOrgChart) << "no changed:" << sid;
        return false;
    }
    bool empty = false;
    {
        std::lock_guard<std::mutex> locker(m_schoolMutex);
        empty = m_schools.empty();
    }
    if (empty) {
        qCWarning(lcOrgChart) << "no changed:" << sid;
        return false;
    }
    return true;
}

// A sid of 0 stands for the default school as getDefaultSchoolInfo() picks it. Records with Status
// 1 do not count.
bool OrgChartManager::isEmployee(quint64 uid, quint64 sid) const
{
    if (sid == 0) {
        const auto school = getDefaultSchoolInfo(false);
        if (!school)
            return false;
        // A school with Identity 2 whose Id equals the uid counts without an employee record. This
        // shortcut applies only when the school was picked by default, not when its sid is passed
        // in.
        if (school->Identity == 2 && school->Id == uid)
            return true;
        sid = school->Id;
    }
    std::lock_guard<std::mutex> locker(m_chartMutex);
    return std::any_of(m_employees.begin(), m_employees.end(),
        [&](const std::shared_ptr<Org::EmployeeInfo>& e) { return e->SID == sid && e->Uid == uid && e->Status != 1; });
}

// Does not look at Status, so it also returns records that isEmployee() rejects. The pair of Uid
// and SID is the key of the table, so there is at most one match. The caller shares the cached
// record and must not change it.
std::shared_ptr<Org::EmployeeInfo> OrgChartManager::findEmployeeInfo(quint64 uid, quint64 sid) const
{
    if (sid == 0) {
        const auto school = getDefaultSchoolInfo(false);
        if (!school)
            return {};
        sid = school->Id;
    }
    std::lock_guard<std::mutex> locker(m_chartMutex);
    for (const auto& employee : m_employees) {
        if (employee->SID == sid && employee->Uid == uid)
            return employee;
    }
    return {};
}

// Takes m_schoolMutex itself. It may be called with m_chartMutex held, but not with m_schoolMutex,
// which is not recursive.
std::shared_ptr<Org::SchoolInfo> OrgChartManager::findSchoolInfo(quint64 sid) const
{
    std::lock_guard<std::mutex> locker(m_schoolMutex);
    for (const auto& school : m_schools) {
        if (school->Id == sid)
            return school;
    }
    return {};
}

// Lists the schools of uid in which the signed-in user is an employee too. If uid 7 has records in
// schools 1 and 2 and the signed-in user only in 2, the result is school 2. For the user's own
// uid, all schools with a valid record are returned.
std::vector<std::shared_ptr<Org::SchoolInfo>> OrgChartManager::findOwnerSchoolInfo(quint64 uid) const
{
    const quint64 me = ZuvEngine::CoreEngine::instance()->currentUid();
    std::vector<std::shared_ptr<Org::SchoolInfo>> result;
    // Held while findSchoolInfo() locks m_schoolMutex. Taking the two locks in the opposite order
    // elsewhere could deadlock with this method.
    std::lock_guard<std::mutex> locker(m_chartMutex);
    for (const auto& employee : m_employees) {
        if (employee->Status == 1 || employee->Uid != uid)
            continue;
        const auto school = findSchoolInfo(employee->SID);
        if (!school)
            continue;
        // Checked first for the own uid, which saves the second pass over the employee list.
        const bool shared = uid == me
            || std::any_of(m_employees.begin(), m_employees.end(), [&](const std::shared_ptr<Org::EmployeeInfo>& e) {
                   return e->SID == school->Id && e->Uid == me && e->Status != 1;
               });
        if (shared)
            result.push_back(school);
    }
    return result;
}

// Puts the user's own school, with Identity 2 and the user's uid as Id, first unless memberOnly is
// set, then the Identity 1 schools in which the user has a record. As the two parts ask for
// different identities, no school appears twice.
std::vector<std::shared_ptr<Org::SchoolInfo>> OrgChartManager::getSchoolInfos(bool memberOnly) const
{
    const quint64 me = ZuvEngine::CoreEngine::instance()->currentUid();
    std::vector<std::shared_ptr<Org::SchoolInfo>> result;
    if (!memberOnly) {
        // This lock ends with the block, before m_chartMutex is taken, which keeps to the order of
        // chart lock first and school lock second.
        std::lock_guard<std::mutex> locker(m_schoolMutex);
        for (const auto& school : m_schools) {
            if (school->Id == me && school->Identity == 2) {
                result.push_back(school);
                break;
            }
        }
    }
    std::lock_guard<std::mutex> locker(m_chartMutex);
    for (const auto& employee : m_employees) {
        if (employee->Status == 1 || employee->Uid != me)
            continue;
        const auto school = findSchoolInfo(employee->SID);
        if (school && school->Identity == 1)
            result.push_back(school);
    }
    return result;
}

// Returns direct children only; a caller that wants the whole tree has to ask again with each
// department's Id. The result keeps the order of the loaded list and is not sorted by Pos.
std::vector<std::shared_ptr<Org::DepartmentInfo>> OrgChartManager::getDepartmentInfos(
    quint64 sid, quint64 parentId) const
{
    std::vector<std::shared_ptr<Org::DepartmentInfo>> result;
    std::lock_guard<std::mutex> locker(m_chartMutex);
    for (const auto& department : m_departments) {
        if (department->SID == sid && department->ParentId == parentId)
            result.push_back(department);
    }
    return result;
}

// Takes employees with Status 0 only, which is stricter than isEmployee(), where any Status but 1
// will do.
std::vector<std::shared_ptr<Org::EmployeeInfo>> OrgChartManager::getEmployeeInfos(quint64 sid, quint64 deptId) const
{
    std::vector<std::shared_ptr<Org::EmployeeInfo>> result;
    std::lock_guard<std::mutex> locker(m_chartMutex);
    for (const auto& employee : m_employees) {
        if (employee->Status != 0 || employee->SID != sid)
            continue;
        const auto& depts = employee->Depts;
        // A deptId of 0 asks for the employees without a department. Someone with departments 3
        // and 5 is listed for 3 and for 5, but not for 0.
        const bool listed = deptId == 0 ? depts.empty() : std::find(depts.begin(), depts.end(), deptId) != depts.end();
        if (listed)
            result.push_back(employee);
    }
    return result;
}

// Keeps the order of first appearance: uids 5, 9, 5 give 5, 9. The set only tells whether a uid is
// new.
std::vector<quint64> OrgChartManager::getAllUids() const
{
    std::vector<quint64> uids;
    {
        std::lock_guard<std::mutex> locker(m_chartMutex);
        std::set<quint64> seen;
        for (const auto& employee : m_employees) {
            if (seen.insert(employee->Uid).second)
                uids.push_back(employee->Uid);
        }
    }
    // A uid of 0 is logged, but it stays in the result.
    if (std::find(uids.begin(), uids.end(), 0) != uids.end())
        qCInfo(lcOrgChart) << "uid is 0 ";
    return uids;
}

// Returns null when the setting is not cached yet and sends a request for it, so a caller has to
// ask again later. Failed answers are not stored, which means that the next call sends a new
// request.
std::shared_ptr<Org::SchoolSetting> OrgChartManager::findSchoolSetting(quint64 sid)
{
    {
        std::lock_guard<std::mutex> locker(m_settingMutex);
        const auto it = m_settings.find(sid);
        if (it != m_settings.end())
            return it->second;
    }
    // Sent after the lock is released: the HTTP layer is foreign code.
    requestSchoolSetting(sid);
    return {};
}

void OrgChartManager::requestSchoolInfo()
{
    std::lock_guard<std::mutex> locker(m_pendingMutex);
    m_pendingSids.clear();
}

void OrgChartManager::requestOrgChart(quint64, bool)
{
    // The chart is not downloaded by this library.
}

// The answer is matched to its school by the captured sid.
void OrgChartManager::requestSchoolSetting(quint64 sid)
{
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("SID"), QString::number(sid));
    auto options = QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(this), false, false);
    // The reply is delivered on this manager's thread, and not at all once the manager is gone.
    ZuvHttpManager::noSetHeaderCommonPost(params,
        [this, sid](QSharedPointer<ResponsePod> response) { onSchoolSettingReply(sid, response); }, kSchoolSettingPath,
        options, {});
}

// Stores a setting only when the error number is 1. In the other cases the outcome is logged and a
// setting cached earlier stays as it is.
void OrgChartManager::onSchoolSettingReply(quint64 sid, const QSharedPointer<ResponsePod>& response)
{
    // A missing response or a failed transfer leaves this at -1, which takes the same way out
    // below as an error sent by the server.
    int errorNo = -1;
    const int networkError = response ? response->networkError() : -1;
    QString errorString = response ? response->errorString() : QString();
    QJsonObject object;
    if (response && networkError == 0) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response->body(), &parseError);
        if (!document.isObject()) {
            const QString reason = parseError.error == QJsonParseError::NoError ? QStringLiteral("not an object")
                                                                                : parseError.errorString();
            const QString text = QStringLiteral("setting answer for school %1 is no JSON object (%2, %3 bytes)");
            qCInfo(lcOrgChart).noquote() << text.arg(
                QString::number(sid), reason, QString::number(response->body().size()));
        }
        // An empty object if the body was none; the error number then becomes 0, not 1, and the
        // method ends after logging.
        object = document.object();
        const QJsonObject errorInfo = object.value(QStringLiteral("error_info")).toObject();
        errorNo = errorInfo.value(QStringLiteral("errno")).toInt();
        errorString = errorInfo.value(QStringLiteral("error")).toString();
    }
    if (errorNo != 1) {
        qCInfo(lcOrgChart).noquote() << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                            .arg(networkError)
                                            .arg(errorNo)
                                            .arg(errorString);
        return;
    }
    const QJsonObject data = object.value(QStringLiteral("data")).toObject();
    auto setting = std::make_shared<Org::SchoolSetting>();
    setting->sid = sid;
    // Through QVariant, so 3 and "3" are read alike and a missing field gives 0.
    setting->schoolProperty = data.value(QStringLiteral("schoolProperty")).toVariant().toInt();
    setting->maxSeatNum = data.value(QStringLiteral("maxSeatNum")).toVariant().toInt();
    setting->maxMeetingNum = data.value(QStringLiteral("maxMeetingNum")).toVariant().toInt();
    // Locked just for the store, after the parsing is done. A later answer for the same school
    // replaces the object in the map, while callers that hold the earlier one keep it unchanged.
    std::lock_guard<std::mutex> locker(m_settingMutex);
    m_settings[sid] = std::move(setting);
}

// Runs on the manager's thread through the queued connection made in the constructor. Other tags
// are logged and ignored, and appendix data that is no JSON object is dropped without a log entry.
void OrgChartManager::onOrgChangedInform(const CustomMessageInformResponse& response)
{
    if (response.GetTag() != 6) {
        qCInfo(lcOrgChart) << "useless tag:" << response.GetTag();
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromStdString(response.GetAppendixData()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    // Accepts {"sid":42} as well as {"sid":"42"}; a missing sid gives 0. A school in the cache
    // leads to a request for its chart, an unknown one to a request for the school list.
    const quint64 sid = document.object().value(QStringLiteral("sid")).toVariant().toULongLong();
    qCInfo(lcOrgChart) << "org changed:" << sid;
    if (findSchoolInfo(sid))
        requestOrgChart(sid, false);
    else
        requestSchoolInfo();
}

// ---- database ----

std::shared_ptr<SQLite::Database> OrgChartManager::connection() const
{
    // The pointer is copied under the lock and used after it. The copy keeps the pool alive if
    // init() replaces it meanwhile, and a slow get() does not hold up other users of m_poolMutex.
    std::shared_ptr<CP::ConnectionPool<SQLite::Database>> pool;
    {
        std::lock_guard<std::mutex> locker(m_poolMutex);
        pool = m_pool;
    }
    if (!pool)
        return nullptr;
    // Turns an exception from the pool into a null result, so callers need no handler of their
    // own.
    try {
        return pool->get();
    } catch (const std::exception& e) {
        qCWarning(lcOrgChart).noquote() << "no connection:" << e.what();
        return nullptr;
    }
}

// Takes over the caller's reference, so the connection must not be used afterwards. Without a pool
// the reference is just dropped.
void OrgChartManager::releaseConnection(std::shared_ptr<SQLite::Database> conn) const
{
    std::shared_ptr<CP::ConnectionPool<SQLite::Database>> pool;
    {
        std::lock_guard<std::mutex> locker(m_poolMutex);
        pool = m_pool;
    }
    if (pool)
        pool->release(std::move(conn));
}

// Called when the row of table 0 cannot be read. If the table exists without that row, SQLite
// refuses the statement; this is logged and the upgrade goes on.
void OrgChartManager::createTableVersionTable(std::shared_ptr<SQLite::Database> conn)
{
    ZuvSQLite::ZuvSqlQuery query(conn);
    if (!query.exec(QStringLiteral(
            "CREATE TABLE TableVersion(ID INTEGER PRIMARY KEY,Version INTEGER default 0,Desc VARCHAR(1024));")))
        qCWarning(lcOrgChart).noquote() << "sql fail:" << query.lastError();
}

// Creates the version-1 layout at once, including ServiceStatus, so a fresh file needs no ALTER
// step. The columns have to match the version-1 set in unknownLayout(), or the file would be
// refused at the next opening.
void OrgChartManager::createSchoolInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    ZuvSQLite::ZuvSqlQuery query(conn);
    if (!query.exec(QStringLiteral("create table if not exists SchoolInfo(Id INTEGER PRIMARY KEY,Name TEXT,Status "
                                   "INTEGER,Identity INTEGER,IsDefault INTEGER,ServiceStatus INTEGER,CloudDiskID "
                                   "INTEGER)")))
        qCWarning(lcOrgChart).noquote() << "sql error:" << query.lastError();
}

// The key joins Id and SID, so two schools may use the same department id.
void OrgChartManager::createDepartmentInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    ZuvSQLite::ZuvSqlQuery query(conn);
    if (!query.exec(QStringLiteral("create table if not exists DepartmentInfo(Id INTEGER,SID INTEGER,Name "
                                   "TEXT,ParentId INTEGER,Pos INTEGER,AddTime INTEGER,PRIMARY KEY (Id,SID))")))
        qCWarning(lcOrgChart).noquote() << "sql error:" << query.lastError();
}

// One record per person and school: the same Uid can occur again under another SID. Depts holds
// the binary list that decodeDepts() reads.
void OrgChartManager::createEmployeeInfoTable(std::shared_ptr<SQLite::Database> conn)
{
    ZuvSQLite::ZuvSqlQuery query(conn);
    if (!query.exec(QStringLiteral("create table if not exists EmployeeInfo(Uid INTEGER,Id INTEGER,SID "
                                   "INTEGER,Account TEXT,Name TEXT,AddTime INTEGER,Status INTEGER,Depts "
                                   "BLOB,PRIMARY KEY (Uid,SID))")))
        qCWarning(lcOrgChart).noquote() << "sql error:" << query.lastError();
}

// Existing rows get NULL in the new column. SQLite refuses to add a column that is already there,
// so the caller asks schoolTableHasServiceStatus() first.
void OrgChartManager::upgradeSchoolInfoTableV1(std::shared_ptr<SQLite::Database> conn)
{
    ZuvSQLite::ZuvSqlQuery query(conn);
    query.prepare(QStringLiteral("ALTER TABLE SchoolInfo ADD COLUMN ServiceStatus INTEGER;"));
    if (!query.exec())
        qCWarning(lcOrgChart).noquote() << "sql fail:" << query.lastError();
}

// Returns false both for a failed statement and for a missing row, and leaves item untouched then.
// upgradeByTableVersion() takes either as a sign that the table still has to be made.
bool OrgChartManager::queryTableVersion(std::shared_ptr<SQLite::Database> conn, int id, TableVersionItem& item)
{
    ZuvSQLite::ZuvSqlQuery query(conn);
    query.prepare(QStringLiteral("SELECT * FROM TableVersion WHERE ID=:id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        qCWarning(lcOrgChart).noquote() << "sql fail:" << query.lastError();
        return false;
    }
    if (!query.hasRow())
        return false;
    item.ID = id;
    item.Version = query.value(QStringLiteral("Version")).toInt();
    item.Desc = query.value(QStringLiteral("Desc")).toString();
    return true;
}

bool OrgChartManager::updateTableVersion(std::shared_ptr<SQLite::Database> conn)
{
    // Built from this build's constant table list only; nothing from outside reaches the text.
    const QString sql = ManagerDatabase::tableVersionStatement(expectedTableVersions);

    ZuvSQLite::ZuvSqlQuery query(conn);
    query.prepare(sql);
    if (!query.exec()) {
        qCWarning(lcOrgChart).noquote() << "sql fail:" << query.lastError();
        return false;
    }
    return true;
}

bool OrgChartManager::schoolTableHasServiceStatus(std::shared_ptr<SQLite::Database> conn)
{
    // An upgrade cut short before its stamp leaves the column without the version: it is not added twice.
    ZuvSQLite::ZuvSqlQuery query(conn);
    query.prepare(QStringLiteral("PRAGMA table_info(SchoolInfo)"));
    if (!query.exec())
        return false;
    // After exec() the query already stands on the first row, so a row is read before getNextRow()
    // moves on. The loading methods below use the same pattern.
    while (query.hasRow()) {
        if (query.value(QStringLiteral("name")).toString().compare(QLatin1String("ServiceStatus"), Qt::CaseInsensitive)
            == 0)
            return true;
        if (!query.getNextRow())
            break;
    }
    return false;
}

// Creates each table that has no version row, alters the school table if it is old, and writes the
// version rows last. If the upgrade is cut short after the ALTER, row 1 still says 0 at the next
// start; the column is then found, the ALTER is skipped and the rows are written.
void OrgChartManager::upgradeByTableVersion()
{
    auto conn = connection();
    // Reused for all lookups; its Version is read only after the lookup of table 1 has succeeded.
    TableVersionItem item;
    if (!queryTableVersion(conn, 0, item))
        createTableVersionTable(conn);
    if (!queryTableVersion(conn, 1, item))
        createSchoolInfoTable(conn);
    else if (item.Version < 1 && !schoolTableHasServiceStatus(conn))
        upgradeSchoolInfoTableV1(conn);
    if (!queryTableVersion(conn, 2, item))
        createDepartmentInfoTable(conn);
    if (!queryTableVersion(conn, 3, item))
        createEmployeeInfoTable(conn);
    updateTableVersion(conn);
    releaseConnection(std::move(conn));
}

// Reads the whole table into new records and touches no cache, so it needs no cache lock. After an
// error the list is empty or partly filled, and init() uses it as it is.
std::vector<std::shared_ptr<Org::SchoolInfo>> OrgChartManager::querySchoolInfos() const
{
    std::vector<std::shared_ptr<Org::SchoolInfo>> schools;
    auto conn = connection();
    {
        // The inner block ends the query before the connection goes back to the pool, so no open
        // statement goes with it to the next borrower.
        ZuvSQLite::ZuvSqlQuery query(conn);
        query.prepare(QStringLiteral("select * from SchoolInfo"));
        if (!query.exec())
            qCWarning(lcOrgChart).noquote() << "sql error:" << query.lastError();
        while (query.hasRow()) {
            auto school = std::make_shared<Org::SchoolInfo>();
            // Columns are read by name because their order differs: ServiceStatus comes before
            // CloudDiskID in a freshly created table, but last in one that was altered.
            school->Id = query.value(QStringLiteral("Id")).toULongLong();
            school->Name = query.value(QStringLiteral("Name")).toString();
            school->Status = query.value(QStringLiteral("Status")).toInt();
            school->Identity = query.value(QStringLiteral("Identity")).toInt();
            school->IsDefault = query.value(QStringLiteral("IsDefault")).toInt() != 0;
            school->ServiceStatus = query.value(QStringLiteral("ServiceStatus")).toInt();
            school->CloudDiskID = query.value(QStringLiteral("CloudDiskID")).toULongLong();
            schools.push_back(std::move(school));
            if (!query.getNextRow())
                break;
        }
    }
    releaseConnection(std::move(conn));
    return schools;
}

// Works like querySchoolInfos(). The rows come without ORDER BY, so callers must not count on an
// order by Pos.
std::vector<std::shared_ptr<Org::DepartmentInfo>> OrgChartManager::queryDepartmentInfos() const
{
    std::vector<std::shared_ptr<Org::DepartmentInfo>> departments;
    auto conn = connection();
    {
        ZuvSQLite::ZuvSqlQuery query(conn);
        query.prepare(QStringLiteral("select * from DepartmentInfo"));
        if (!query.exec())
            qCWarning(lcOrgChart).noquote() << "sql error:" << query.lastError();
        while (query.hasRow()) {
            auto department = std::make_shared<Org::DepartmentInfo>();
            department->SID = query.value(QStringLiteral("SID")).toULongLong();
            department->Id = query.value(QStringLiteral("Id")).toULongLong();
            department->Name = query.value(QStringLiteral("Name")).toString();
            department->ParentId = query.value(QStringLiteral("ParentId")).toULongLong();
            department->Pos = query.value(QStringLiteral("Pos")).toInt();
            department->AddTime = static_cast<uint>(query.value(QStringLiteral("AddTime")).toInt());
            departments.push_back(std::move(department));
            if (!query.getNextRow())
                break;
        }
    }
    releaseConnection(std::move(conn));
    return departments;
}

// Loads records of all states, including Status 1; the lookups filter where they need to. As with
// the other tables, the query ends before the connection is returned.
std::vector<std::shared_ptr<Org::EmployeeInfo>> OrgChartManager::queryEmployeeInfos() const
{
    std::vector<std::shared_ptr<Org::EmployeeInfo>> employees;
    auto conn = connection();
    {
        ZuvSQLite::ZuvSqlQuery query(conn);
        query.prepare(QStringLiteral("select * from EmployeeInfo"));
        if (!query.exec())
            qCWarning(lcOrgChart).noquote() << "sql error:" << query.lastError();
        while (query.hasRow()) {
            auto employee = std::make_shared<Org::EmployeeInfo>();
            employee->SID = query.value(QStringLiteral("SID")).toULongLong();
            employee->Id = query.value(QStringLiteral("Id")).toULongLong();
            employee->Uid = query.value(QStringLiteral("Uid")).toULongLong();
            employee->Account = query.value(QStringLiteral("Account")).toString();
            employee->Name = query.value(QStringLiteral("Name")).toString();
            employee->AddTime = static_cast<uint>(query.value(QStringLiteral("AddTime")).toInt());
            employee->Status = query.value(QStringLiteral("Status")).toInt();
            // A damaged list costs the employee only the ids that cannot be read; the record
            // itself is still loaded.
            employee->Depts = decodeDepts(query.value(QStringLiteral("Depts")).toByteArray());
            employees.push_back(std::move(employee));
            if (!query.getNextRow())
                break;
        }
    }
    releaseConnection(std::move(conn));
    return employees;
}

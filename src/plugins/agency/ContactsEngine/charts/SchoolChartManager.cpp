/*
 * Keeps the chart of the user's schools in memory, mirrors it in the database and refreshes it
 * from the web service. init() opens the file and fills the caches on the manager's own thread. A
 * request then asks for the schools' versions, drops schools no longer listed and fetches outdated
 * ones one request after another; a finished pass emits syncComplete(). dataMutex guards the
 * caches and is taken before the database writers' mutex. generation ties each pass to the sign-in
 * it began under, so late answers can be recognised.
 */
#include "SchoolChartManager.h"

#include "ContactsLogging.h"
#include "SchoolChartSqliteFactory_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvHttp.h>
#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvNetworkAccessManager.h>
#include <ZuvUtils/ZuvUrlUtils.h>

#include <SQLiteCpp/Database.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <set>

using ZuvEngine::CoreEngine;

// Written under m_lock but read without it on the fast path of instance(), hence atomic. m_pThread
// is touched under the lock alone and needs no such care.
std::atomic<SchoolChartManager*> SchoolChartManager::m_pInstance { nullptr };
QThread* SchoolChartManager::m_pThread = nullptr;
QReadWriteLock SchoolChartManager::m_lock;

namespace {

const QString kVersionPath = QStringLiteral("/coreapi/app/getDepartmentUpdateVersion");
const QString kChartPath = QStringLiteral("/coreapi/app/getDepartmentList");
// Five minutes between ticks. A tick just looks at the time of the last check, so a periodic check
// starts at most about one tick after the limit below has passed.
constexpr int kRefreshIntervalMs = 300000;
// A periodic version check runs only when more than this has passed since the last one.
constexpr qint64 kRecheckAfterSecs = 43200;
// Schools asked for in one chart request. A school's answer can run to megabytes (thousands of teachers), so each
// answer carries one school: no answer is larger than the largest school, and a school too large for any answer
// keeps what was stored for it without holding the others back. Requests go out one after the other, so one
// answer at a time is held in memory.
constexpr size_t kSchoolsPerChartRequest = 1;

// The ids 7 and 9 give "7,9"; an empty list gives an empty text.
QString idList(const std::vector<quint64>& ids)
{
    QStringList texts;
    for (quint64 id : ids)
        texts.append(QString::number(id));
    return texts.join(QLatin1Char(','));
}

// Going through QVariant accepts an id sent as a number or as a string of digits. A missing or
// unreadable value becomes 0, which the callers treat as "no school".
quint64 variant64(const QJsonValue& value) { return value.toVariant().toULongLong(); }

int variantInt(const QJsonValue& value) { return value.toVariant().toInt(); }

// A web-service answer judged in two steps: the transfer, then "error_info"."errno" of the body (1 is success).
struct WebAnswer {
    // The starting values can't pass ok(): errorNo stays at -1 when the transfer fails and the
    // body is not looked at.
    int networkError = 0;
    int errorNo = -1;
    QString errorString;
    QJsonObject root;
    // The transfer worked but the body is no JSON object, or carries no error number: nothing may be read from it.
    bool broken = false;

    bool ok() const { return networkError == 0 && errorNo == 1 && !broken; }
    QString describe() const
    {
        return QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
            .arg(networkError)
            .arg(errorNo)
            .arg(errorString);
    }
};

WebAnswer judge(const ResponsePod& pod)
{
    WebAnswer answer;
    answer.networkError = pod.networkError();
    answer.errorString = pod.errorString();
    // Leaves root empty and keeps the transfer's own error text. After a good transfer that text
    // is replaced by the one from the body.
    if (answer.networkError != 0)
        return answer;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(pod.body(), &parseError);
    // For an invalid document or an array this is an empty object, so the lookups below find
    // nothing rather than fail.
    answer.root = document.object();
    const QJsonObject info = answer.root.value(QLatin1String("error_info")).toObject();
    const QJsonValue errorNo = info.value(QLatin1String("errno"));
    answer.errorNo = errorNo.toInt();
    answer.errorString = info.value(QLatin1String("error")).toString();
    // toInt() gives 0 both for a real 0 and for a value that is no number, so the type is checked
    // separately. An errno sent as the string "1" counts as broken, not as success.
    if (!document.isObject() || !errorNo.isDouble()) {
        answer.broken = true;
        qCInfo(lcSchoolChart).noquote() << QStringLiteral("answer body is not a web-service answer (%1, %2 bytes)")
                                               .arg(document.isObject() ? QStringLiteral("no error number")
                                                                        : parseError.errorString())
                                               .arg(pod.body().size());
    }
    return answer;
}

QSharedPointer<CommonPostParamPod> postOptions(QObject* context)
{
    return QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(context), false, false);
}

QString webServiceAddress(const QString& path)
{
    return ZuvUtils::urlSplicing({ CoreEngine::instance()->webServiceBase(), path });
}

// The school's id comes from the object that encloses the department. Members missing from the
// answer become 0, an empty text or false.
std::shared_ptr<SchoolChart::DepartmentInfo> departmentFrom(const QJsonObject& object, quint64 sid)
{
    auto department = std::make_shared<SchoolChart::DepartmentInfo>();
    department->id = variant64(object.value(QLatin1String("id")));
    department->sid = sid;
    department->name = object.value(QLatin1String("name")).toString();
    department->pid = variant64(object.value(QLatin1String("parentId")));
    department->pos = variantInt(object.value(QLatin1String("sequence")));
    // Through QVariant a true, a 1 and the string "1" all count as hidden; an absent member counts
    // as visible.
    department->hide = object.value(QLatin1String("isHide")).toVariant().toBool();
    return department;
}

std::shared_ptr<SchoolChart::EmployeeInfo> employeeFrom(const QJsonObject& object, quint64 sid)
{
    auto employee = std::make_shared<SchoolChart::EmployeeInfo>();
    employee->sid = sid;
    employee->pid = variant64(object.value(QLatin1String("id")));
    employee->uid = variant64(object.value(QLatin1String("uid")));
    // A present "mobile" wins even when it is empty.
    employee->account = object.contains(QLatin1String("mobile")) ? object.value(QLatin1String("mobile")).toString()
                                                                 : object.value(QLatin1String("account")).toString();
    employee->name = object.value(QLatin1String("name")).toString();
    employee->logo = object.value(QLatin1String("logo")).toString();
    employee->time = static_cast<uint>(variantInt(object.value(QLatin1String("addtime"))));
    employee->status = variantInt(object.value(QLatin1String("status")));
    // The names cross over here: the answer's "officeEmail" fills email, while its "email" fills
    // accountEmail.
    employee->email = object.value(QLatin1String("officeEmail")).toString();
    employee->accountEmail = object.value(QLatin1String("email")).toString();
    employee->accountStatus = variantInt(object.value(QLatin1String("accountStatus")));
    employee->leader = object.value(QLatin1String("reportLeader")).toString();
    employee->showSpecificPhone = object.contains(QLatin1String("showAllPhone"))
        && object.value(QLatin1String("showAllPhone")).toVariant().toBool();
    // A missing "dept", or one that is no array, gives an empty list, and storeChartAnswer() then
    // leaves the person out.
    const QJsonArray depts = object.value(QLatin1String("dept")).toArray();
    employee->depts.reserve(static_cast<size_t>(depts.size()));
    for (const QJsonValue& dept : depts)
        employee->depts.push_back(variant64(dept));
    return employee;
}

} // namespace

SchoolChartManager* SchoolChartManager::instance()
{
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object. Once the manager exists, callers take no lock.
    if (SchoolChartManager* existing = m_pInstance.load(std::memory_order_acquire))
        return existing;
    QWriteLocker locker(&m_lock);
    // Checked again because another thread may have made the manager while this one waited for the
    // lock. The lock gives the ordering here, so a relaxed load is enough.
    if (!m_pInstance.load(std::memory_order_relaxed)) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("QThread-SchoolChartManager"));
        auto* manager = new SchoolChartManager;
        // Moved before the thread starts, so from the first event on its queued slots run there.
        // An object with a parent could not be moved.
        manager->moveToThread(thread);
        // Runs on the manager's thread as its event loop ends, so the timer is stopped by its own thread.
        connect(thread, &QThread::finished, manager, &SchoolChartManager::stopOnOwnThread, Qt::DirectConnection);
        thread->start(QThread::InheritPriority);
        m_pThread = thread;
        m_pInstance.store(manager, std::memory_order_release);
    }
    return m_pInstance.load(std::memory_order_relaxed);
}

void SchoolChartManager::release()
{
    QWriteLocker locker(&m_lock);
    SchoolChartManager* manager = m_pInstance.load(std::memory_order_acquire);
    if (!manager)
        return;
    // The order matters: wait() returns after the thread has ended and stopOnOwnThread() has run,
    // so no slot of the manager is still at work when it is deleted. This has to be called from a
    // thread other than the manager's, which could not wait for its own end.
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    delete manager;
    m_pInstance.store(nullptr, std::memory_order_release);
}

SchoolChartManager::SchoolChartManager(QObject* parent)
    : QObject(parent)
{
    // Queued, so the slot runs on the manager's thread whichever thread emits the signal. It may
    // arrive before startUp() has run; onRequestDepts() allows for that.
    connect(CoreEngine::instance(), &CoreEngine::signalRequstDepts, this, &SchoolChartManager::onRequestDepts,
        Qt::QueuedConnection);
}

SchoolChartManager::~SchoolChartManager() = default;

// The work runs later, from the event loop, even when the caller is already on the manager's
// thread. Work posted from one thread keeps its order, and it is dropped if the manager is
// destroyed first.
void SchoolChartManager::postToOwnThread(std::function<void()> work)
{
    // The temporary object's destroyed() is delivered, queued, on this manager's thread.
    auto* trigger = new QObject;
    connect(
        trigger, &QObject::destroyed, this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    delete trigger;
}

// Returns at once; the caches are filled later, so a caller can't count on them when this returns.
void SchoolChartManager::init()
{
    postToOwnThread([this] { startUp(); });
}

void SchoolChartManager::startUp()
{
    // A later init() (another user signed in) opens that user's file; the timer is made once. Answers still on
    // their way for the passes begun before belong to the earlier user and are dropped.
    ++generation;
    // A new pool rather than the old one, whose connections belong to the earlier user's file. It
    // has to be in place before the upgrade, which takes its connection from it.
    pool = std::make_shared<CP::ConnectionPool<SQLite::Database>>(
        5, std::shared_ptr<CP::ConnectionFactory<SQLite::Database>>(std::make_shared<SqliteFactory>()));
    if (!upgradeByTableVersion()) {
        // Nothing is written into a file that could not be brought to this build's tables.
        qCWarning(lcSchoolChart) << "school chart database not usable; the chart is kept in memory only";
        // From here on connection() gives null, so the writes do nothing and the queries below
        // return empty lists.
        pool.reset();
    }

    // The timer also serves as the sign that startUp() has run, which onRequestDepts() checks. It
    // is made here so that it belongs to the manager's thread, and it is not started until the
    // first version check.
    if (!refreshTimer) {
        refreshTimer = new QTimer(this);
        refreshTimer->setInterval(kRefreshIntervalMs);
        connect(refreshTimer, &QTimer::timeout, this, &SchoolChartManager::onRefreshTick, Qt::QueuedConnection);
    }

    {
        // The caches are replaced as a whole, which also removes the earlier user's chart. The
        // index follows in the same locked section, because it points at the records of employees.
        std::lock_guard<std::mutex> locker(dataMutex);
        schools = querySchoolInfos();
        departments = queryDepartmentInfos();
        employees = queryEmployeeInfos();
        rebuildEmployeeIndex();
    }

    // Comes after the caches are loaded, since the version check compares the server's versions
    // with the cached ones. Without them every school would be fetched again.
    if (pendingRequest) {
        pendingRequest = false;
        // The pull flag of the early signal is not used: the configuration decides.
        const int pull = CoreEngine::instance()->getFeatureValue(QStringLiteral("isPullDept"), QVariant(0)).toInt();
        request(pull >= 1);
    }
}

void SchoolChartManager::stopOnOwnThread()
{
    // Left to the QObject destructor, the timer would be deleted by the thread that calls
    // release(), not by its own.
    delete refreshTimer;
    refreshTimer = nullptr;
}

void SchoolChartManager::onRequestDepts(bool pull)
{
    // Before startUp() has run there is no chart to compare with, so the wish is noted. Several
    // early signals collapse into one request.
    if (refreshTimer)
        request(pull);
    else
        pendingRequest = true;
}

void SchoolChartManager::request(bool pull)
{
    // Without the pull the user has no chart: the empty list makes clearData() remove every school
    // from the file and the caches. Completion is reported all the same, so that listeners do not
    // wait for an answer.
    if (!pull) {
        clearData({});
        emitSyncComplete();
        return;
    }
    // The check moves the timer and lastRequestTime, which belong to the manager's thread.
    if (QThread::currentThread() != thread())
        postToOwnThread([this] { requestSchoolVersion(false); });
    else
        requestSchoolVersion(false);
}

bool SchoolChartManager::hasSendedSyncComplete() const { return sendedSyncComplete.load(); }

void SchoolChartManager::emitSyncComplete()
{
    // Set before the signal, so a slot that asks hasSendedSyncComplete() already gets true. The
    // flag also serves those who connect after the signal has gone out.
    sendedSyncComplete.store(true);
    Q_EMIT syncComplete();
}

void SchoolChartManager::onRefreshTick()
{
    // Zero means that no version check has been made yet, so there is no time to measure from.
    if (lastRequestTime == 0)
        return;
    // Both times come from the server's clock, so a change of the local clock does not bring a
    // check forward or hold it back.
    const QDateTime last = QDateTime::fromSecsSinceEpoch(lastRequestTime);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(CoreEngine::instance()->serverTime());
    // The comparison is strict: 144 ticks of 300 seconds make exactly 43200 and do not trigger,
    // the next one at 43500 does.
    if (last.secsTo(now) > kRecheckAfterSecs)
        requestSchoolVersion(true);
}

void SchoolChartManager::requestSchoolVersion(bool periodic)
{
    // Taken when the request is sent, not when it is answered. A failed check therefore also waits
    // the full interval before the next periodic one.
    lastRequestTime = CoreEngine::instance()->serverTime();
    if (refreshTimer && !refreshTimer->isActive())
        refreshTimer->start();

    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QString::number(CoreEngine::instance()->currentUid()));
    // Captured by value, so the answer carries the number that was current at sending. After
    // another startUp() the member is one higher and the answer is recognised as late.
    const quint64 passGeneration = generation;
    ZuvHttpManager::noSetHeaderCommonPost(params,
        [this, periodic, passGeneration](QSharedPointer<ResponsePod> pod) {
            onSchoolVersionAnswer(pod ? *pod : ResponsePod(), periodic, passGeneration);
        },
        webServiceAddress(kVersionPath), postOptions(this), {});
}

void SchoolChartManager::onSchoolVersionAnswer(const ResponsePod& pod, bool periodic, quint64 passGeneration)
{
    if (passGeneration != generation) {
        qCInfo(lcSchoolChart) << "version answer of an earlier sign-in dropped";
        return;
    }
    WebAnswer answer = judge(pod);
    const QJsonValue data = answer.root.value(QLatin1String("data"));
    // A success without a list has to count as a failure. Read as an empty list, it would make
    // clearData() below remove every school.
    if (answer.ok() && !data.isArray()) {
        qCInfo(lcSchoolChart) << "version answer without a data list";
        answer.broken = true;
    }
    if (!answer.ok()) {
        // Nothing is known about the schools, so the chart stays as it is, in memory and in the file.
        qCInfo(lcSchoolChart).noquote() << answer.describe();
        // Someone may be waiting for the end of a requested check, so it is reported even on
        // failure. A periodic check that fails stays silent.
        if (!periodic)
            emitSyncComplete();
        return;
    }

    const QJsonArray list = data.toArray();
    std::vector<quint64> listed;
    std::set<quint64> seen;
    SchoolQueue queue;
    for (const QJsonValue& element : list) {
        const QJsonObject object = element.toObject();
        const quint64 sid = variant64(object.value(QLatin1String("schoolUid")));
        const quint64 version = variant64(object.value(QLatin1String("version")));
        const QString name = object.value(QLatin1String("schoolName")).toString();
        if (sid == 0) {
            qCInfo(lcSchoolChart) << "version entry without a school id skipped";
            continue;
        }
        if (!seen.insert(sid).second) {
            qCInfo(lcSchoolChart) << "school" << sid << "listed twice in the version answer; the first is used";
            continue;
        }
        // Noted for every valid school, current ones included, because clearData() removes
        // whatever is not in this list.
        listed.push_back(sid);
        // A cached version of 5 against a listed 5 needs no request, against a listed 6 it does. A
        // school that is not cached is queued whatever its version.
        const std::shared_ptr<SchoolChart::SchoolInfo> cached = findSchoolInfo(sid);
        if (cached && cached->version >= version && !forceFullRequest)
            qCInfo(lcSchoolChart) << "no need request:" << sid << cached->version << version;
        else
            queue.emplace_back(sid, version, name);
    }

    // Only the schools the server no longer lists leave. A queued school keeps its stored chart (and its old
    // version, so a later check asks again) until its new chart has arrived.
    clearData(listed);
    if (queue.empty()) {
        emitSyncComplete();
        return;
    }
    // Shared by the callbacks of all its requests, so the queue and the position in it live until
    // the last answer has been handled.
    auto pass = std::make_shared<ChartPass>();
    pass->generation = generation;
    pass->queue = std::move(queue);
    requestSchoolChart(pass);
}

void SchoolChartManager::requestSchoolChart(std::shared_ptr<ChartPass> pass)
{
    // With three schools queued and next at 0, end is 1 and the group holds the first school; the
    // third call takes the range from 2 to 3. The caller makes sure that something is left in the
    // queue.
    const size_t end = std::min(pass->queue.size(), pass->next + kSchoolsPerChartRequest);
    SchoolQueue group(pass->queue.begin() + static_cast<std::ptrdiff_t>(pass->next),
        pass->queue.begin() + static_cast<std::ptrdiff_t>(end));
    // Moved on before the request is sent, so a school whose request fails is passed over rather
    // than asked for again in this pass.
    pass->next = end;
    std::vector<quint64> sids;
    for (const auto& entry : group)
        sids.push_back(std::get<0>(entry));
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QString::number(CoreEngine::instance()->currentUid()));
    params.insert(QStringLiteral("sids"), idList(sids));
    ZuvHttpManager::noSetHeaderCommonPost(params,
        [this, pass, group](
            QSharedPointer<ResponsePod> pod) { onSchoolChartAnswer(pod ? *pod : ResponsePod(), pass, group); },
        webServiceAddress(kChartPath), postOptions(this), {});
}

void SchoolChartManager::onSchoolChartAnswer(
    const ResponsePod& pod, std::shared_ptr<ChartPass> pass, const SchoolQueue& group)
{
    // The old pass simply ends here: it asks for nothing more and reports no completion, as the
    // newer sign-in has requests of its own.
    if (pass->generation != generation) {
        qCInfo(lcSchoolChart) << "chart answer of an earlier sign-in dropped";
        return;
    }
    WebAnswer answer = judge(pod);
    const QJsonValue data = answer.root.value(QLatin1String("data"));
    // Without this, a success that carries no list would be stored as an answer naming no school,
    // and the log would not say why.
    if (answer.ok() && !data.isArray()) {
        qCInfo(lcSchoolChart) << "chart answer without a data list";
        answer.broken = true;
    }
    if (answer.ok()) {
        storeChartAnswer(data.toArray(), group);
    } else {
        std::vector<quint64> sids;
        for (const auto& entry : group)
            sids.push_back(std::get<0>(entry));
        if (answer.networkError == ZuvUtils::ZuvHttp::BodyTooLargeError)
            qCWarning(lcSchoolChart).noquote()
                << QStringLiteral("chart of school %1 is larger than an answer may be").arg(idList(sids));
        qCInfo(lcSchoolChart).noquote() << answer.describe();
        qCInfo(lcSchoolChart).noquote() << QStringLiteral("school %1 keeps its stored chart").arg(idList(sids));
    }

    // Reached after success and failure alike, so one school that fails does not hold up the rest.
    // Completion means that each queued school was asked for, not that each was stored.
    if (pass->next < pass->queue.size())
        requestSchoolChart(pass);
    else
        emitSyncComplete();
}

void SchoolChartManager::storeChartAnswer(const QJsonArray& list, const SchoolQueue& group)
{
    // The answer is first turned into these lists without the lock; the caches are touched only at
    // the end, so readers are not held up while it is parsed.
    std::vector<std::shared_ptr<SchoolChart::SchoolInfo>> newSchools;
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> newDepartments;
    std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>> newEmployees;
    std::vector<quint64> answered;
    std::set<quint64> answeredSet;
    for (const QJsonValue& element : list) {
        const QJsonObject object = element.toObject();
        const quint64 sid = variant64(object.value(QLatin1String("schoolUid")));
        if (sid == 0)
            continue; // not a school: nothing could be filed under it
        if (!answeredSet.insert(sid).second) {
            qCInfo(lcSchoolChart) << "school" << sid << "listed twice in the chart answer; the first is kept";
            continue;
        }
        // Holds the same ids as answeredSet: the set serves the lookups, the vector goes to the
        // database call.
        answered.push_back(sid);

        auto school = std::make_shared<SchoolChart::SchoolInfo>();
        school->id = sid;
        school->name = object.value(QLatin1String("schoolName")).toString();
        // A school the request did not ask for has no known version; 0 makes the next check fetch it again.
        school->version = 0;
        const auto queued
            = std::find_if(group.begin(), group.end(), [sid](const auto& entry) { return std::get<0>(entry) == sid; });
        // Version and name are taken from the version answer, since that is the list the next
        // check compares with.
        if (queued != group.end()) {
            school->version = std::get<1>(*queued);
            school->name = std::get<2>(*queued);
        }
        newSchools.push_back(school);

        // Within a school a department and a teacher are held once, as the file's keys hold them.
        std::set<quint64> departmentIds;
        // The database would let the last of two equal ids win. Filtering here lets the first win
        // in both places, so the caches and the file agree.
        for (const QJsonValue& value : object.value(QLatin1String("departmentList")).toArray()) {
            if (!value.isObject())
                continue;
            auto department = departmentFrom(value.toObject(), sid);
            if (departmentIds.insert(department->id).second)
                newDepartments.push_back(department);
        }
        std::set<quint64> uids;
        for (const QJsonValue& value : object.value(QLatin1String("teacherList")).toArray()) {
            if (!value.isObject())
                continue;
            auto employee = employeeFrom(value.toObject(), sid);
            // Tested before the uid is noted, so an entry without departments does not block a
            // later one for the same person that has some.
            if (employee->depts.empty())
                continue;
            if (uids.insert(employee->uid).second)
                newEmployees.push_back(employee);
        }
    }
    for (const auto& entry : group) {
        if (!answeredSet.count(std::get<0>(entry)))
            qCInfo(lcSchoolChart) << "school" << std::get<0>(entry) << "missing from its chart answer; kept as stored";
    }
    // No usable school in the answer: the caches and the file stay as they are.
    if (answered.empty())
        return;

    // Held until the file is written as well, so that other changes to the chart can't slip in
    // between the caches and the file.
    std::lock_guard<std::mutex> locker(dataMutex);
    // Each answered school's chart replaces what was cached and stored for it.
    const auto answeredSchool = [&answeredSet](quint64 sid) { return answeredSet.count(sid) != 0; };
    schools.erase(std::remove_if(schools.begin(), schools.end(), [&](const auto& r) { return answeredSchool(r->id); }),
        schools.end());
    departments.erase(
        std::remove_if(departments.begin(), departments.end(), [&](const auto& r) { return answeredSchool(r->sid); }),
        departments.end());
    // Old records go with their pictures: the new ones carry a logo address but no picture until
    // one is downloaded.
    employees.erase(
        std::remove_if(employees.begin(), employees.end(), [&](const auto& r) { return answeredSchool(r->sid); }),
        employees.end());
    schools.insert(schools.end(), newSchools.begin(), newSchools.end());
    departments.insert(departments.end(), newDepartments.begin(), newDepartments.end());
    employees.insert(employees.end(), newEmployees.begin(), newEmployees.end());
    // The index still points at the records just removed, so it is rebuilt before the lock is let
    // go.
    rebuildEmployeeIndex();
    replaceSchoolCharts(answered, newSchools, newDepartments, newEmployees);
}

void SchoolChartManager::clearData(const std::vector<quint64>& keep)
{
    std::lock_guard<std::mutex> locker(dataMutex);
    // The order is fixed: the two calls after this one delete whatever has no school left in the
    // table that this one clears.
    clearSchoolInfoTable(keep);
    clearDepartmentInfoTable();
    clearEmployeeInfoTable();
    // The caches drop the same schools themselves rather than reading the file back: a chart that could not be
    // written (no usable file) stays whole in memory, and one that was written is what the file holds.
    const std::set<quint64> kept(keep.begin(), keep.end());
    // With an empty keep list every id counts as gone, so all three caches end up empty, as the
    // tables do.
    const auto gone = [&kept](quint64 sid) { return kept.count(sid) == 0; };
    schools.erase(
        std::remove_if(schools.begin(), schools.end(), [&](const auto& r) { return gone(r->id); }), schools.end());
    departments.erase(
        std::remove_if(departments.begin(), departments.end(), [&](const auto& r) { return gone(r->sid); }),
        departments.end());
    employees.erase(std::remove_if(employees.begin(), employees.end(), [&](const auto& r) { return gone(r->sid); }),
        employees.end());
    rebuildEmployeeIndex();
}

void SchoolChartManager::rebuildEmployeeIndex()
{
    // The caller must hold dataMutex, and has to call this after any change to the list of
    // employees. Keys are school first, then person; if a key occurs twice, emplace() keeps the
    // first record.
    employeeIndex.clear();
    employeeIndex.reserve(employees.size());
    for (const std::shared_ptr<SchoolChart::EmployeeInfo>& employee : employees)
        employeeIndex.emplace(std::make_pair(employee->sid, employee->uid), employee);
}

void SchoolChartManager::downloadAvatar(quint64 uid, quint64 sid, const QString& logo)
{
    // Without an address nothing is started and no signal follows for this person.
    if (logo.isEmpty())
        return;
    // Noted before the request goes out; the list running empty is what later triggers
    // avatarSyncComplete(). The pair is person first, then school, the reverse of the index's key.
    pendingAvatars.emplace_back(uid, sid);
    // Each picture gets its own access manager, which onAvatarAnswer() finds again through the
    // reply and deletes.
    auto* access = new ZuvNetworkAccessManager;
    connect(access, &QNetworkAccessManager::finished, this,
        [this, uid, sid](QNetworkReply* reply) { onAvatarAnswer(uid, sid, reply); });
    const QString address = ZuvUtils::urlSplicing({ CoreEngine::instance()->webServiceBase(), logo });
    access->get(QNetworkRequest(QUrl(address)));
}

void SchoolChartManager::onAvatarAnswer(quint64 uid, quint64 sid, QNetworkReply* reply)
{
    const auto key = std::make_pair(uid, sid);
    // Done first, so that each way out of this function can tell from the list whether it handled
    // the last answer.
    pendingAvatars.erase(std::remove(pendingAvatars.begin(), pendingAvatars.end(), key), pendingAvatars.end());
    if (!reply) {
        if (pendingAvatars.empty())
            Q_EMIT avatarSyncComplete();
        return;
    }

    if (reply->error() == QNetworkReply::NoError) {
        // Decoded before the lock is taken, so readers of the chart do not wait for it.
        const QPixmap picture = SchoolChartPictures::decodePicture(reply->readAll());
        if (picture.isNull()) {
            qCInfo(lcSchoolChart) << "picture of" << uid << "in school" << sid << "cannot be decoded; kept the old one";
        } else {
            std::lock_guard<std::mutex> locker(dataMutex);
            // Searched in the list rather than the index, because the position is needed to put
            // the new record in its place. The person may have left the chart while the picture
            // was on its way; then nothing is stored.
            const auto found = std::find_if(employees.begin(), employees.end(),
                [uid, sid](const auto& employee) { return employee->sid == sid && employee->uid == uid; });
            if (found != employees.end()) {
                // Readers may hold the cached record without the lock, so the record is replaced, not changed.
                auto updated = std::make_shared<SchoolChart::EmployeeInfo>(**found);
                updated->avatar = picture;
                auto indexed = employeeIndex.find(std::make_pair(sid, uid));
                // The index is changed only if it points at this very record, so that list and
                // index keep sharing one object.
                if (indexed != employeeIndex.end() && indexed->second == *found)
                    indexed->second = updated;
                *found = updated;
                // Writes the whole row again with the new picture, still under dataMutex, so a
                // chart answer can't replace the school in between.
                updateEmployeeInfos({ updated });
            }
        }
    }
    qCInfo(lcSchoolChart).noquote() << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                           .arg(static_cast<int>(reply->error()))
                                           .arg(-1)
                                           .arg(reply->errorString());
    // This runs inside a signal of the access manager, so neither object may be deleted directly.
    // deleteLater() waits until control is back in the event loop.
    QObject* access = reply->manager();
    reply->deleteLater();
    if (access)
        access->deleteLater();
    // Failed downloads and undecodable pictures count as handled too, so the signal still comes
    // when the last answer was an error.
    if (pendingAvatars.empty())
        Q_EMIT avatarSyncComplete();
}

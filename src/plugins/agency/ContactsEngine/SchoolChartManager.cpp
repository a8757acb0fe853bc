/*
 * Keeps the signed-in user's school chart (schools, departments, employees) in memory and in an
 * SQLite file, and refreshes it from a web service. The manager lives on its own thread: init()
 * loads the stored chart there, and a request then starts a version check. The answer to that
 * check sorts the schools into those whose cached copy is current and those whose chart must be
 * downloaded, and the chart answer fills the lists and tables. dataMutex guards the three lists
 * and is held across the table writes that belong to them. A request that arrives before start-up
 * has made the timer is only remembered and is carried out at the end of start-up.
 */
#include "SchoolChartManager.h"

#include "ContactsLogging.h"
#include "SchoolChartSqliteFactory_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ConnectionPool.h>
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

using ZuvEngine::CoreEngine;

// Atomic so that instance() can look at it without taking m_lock; creating and releasing the
// manager both happen under the lock.
std::atomic<SchoolChartManager*> SchoolChartManager::m_pInstance { nullptr };
QThread* SchoolChartManager::m_pThread = nullptr;
QReadWriteLock SchoolChartManager::m_lock;

namespace {

const QString kVersionPath = QStringLiteral("/coreapi/app/getDepartmentUpdateVersion");
const QString kChartPath = QStringLiteral("/coreapi/app/getDepartmentList");
// Five minutes. A tick just compares times, so most ticks cost no network traffic.
constexpr int kRefreshIntervalMs = 300000;
// A periodic version check runs only when more than this has passed since the last one.
constexpr qint64 kRecheckAfterSecs = 43200;

// The detour through QVariant accepts a number as well as a string of digits: 42 and "42" both
// give 42. A missing or null value gives 0, which the callers treat as "no id" or "version 0".
quint64 variant64(const QJsonValue& value) { return value.toVariant().toULongLong(); }

int variantInt(const QJsonValue& value) { return value.toVariant().toInt(); }

// A web-service answer judged in two steps: the transfer, then "error_info"."errno" of the body (1 is success).
struct WebAnswer {
    int networkError = 0;
    // Stays -1 while no body has been read, so ok() cannot succeed by default.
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

// The body is read only after a good transfer. {"error_info":{"errno":1}} gives errorNo 1 and ok()
// is true; with "errno":"1" as a string, toInt() gives 0, isDouble() is false and the answer
// counts as broken.
WebAnswer judge(const ResponsePod& pod)
{
    WebAnswer answer;
    answer.networkError = pod.networkError();
    answer.errorString = pod.errorString();
    // Leaves broken at false, which keeps a failed transfer apart from an unreadable body;
    // onSchoolVersionAnswer() clears the chart for the first and keeps it for the second.
    if (answer.networkError != 0)
        return answer;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(pod.body(), &parseError);
    // For a body that is no object this is an empty object, so the lookups below end in default
    // values and need no checks of their own.
    answer.root = document.object();
    const QJsonObject info = answer.root.value(QLatin1String("error_info")).toObject();
    const QJsonValue errorNo = info.value(QLatin1String("errno"));
    answer.errorNo = errorNo.toInt();
    answer.errorString = info.value(QLatin1String("error")).toString();
    if (!document.isObject() || !errorNo.isDouble()) {
        answer.broken = true;
        qCInfo(lcSchoolChart).noquote() << QStringLiteral("answer body is not a web-service answer (%1, %2 bytes)")
                                               .arg(document.isObject() ? QStringLiteral("no error number")
                                                                        : parseError.errorString())
                                               .arg(pod.body().size());
    }
    return answer;
}

// The context travels in a QPointer, which turns null once the object is deleted.
QSharedPointer<CommonPostParamPod> postOptions(QObject* context)
{
    return QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(context), false, false);
}

QString webServiceAddress(const QString& path)
{
    return ZuvUtils::urlSplicing({ CoreEngine::instance()->webServiceBase(), path });
}

// The school id comes from the enclosing school object, so the caller passes it in.
std::shared_ptr<SchoolChart::DepartmentInfo> departmentFrom(const QJsonObject& object, quint64 sid)
{
    auto department = std::make_shared<SchoolChart::DepartmentInfo>();
    department->id = variant64(object.value(QLatin1String("id")));
    department->sid = sid;
    department->name = object.value(QLatin1String("name")).toString();
    department->pid = variant64(object.value(QLatin1String("parentId")));
    department->pos = variantInt(object.value(QLatin1String("sequence")));
    department->hide = object.value(QLatin1String("isHide")).toVariant().toBool();
    return department;
}

std::shared_ptr<SchoolChart::EmployeeInfo> employeeFrom(const QJsonObject& object, quint64 sid)
{
    auto employee = std::make_shared<SchoolChart::EmployeeInfo>();
    employee->sid = sid;
    // Here pid takes the record's own "id", whereas in a department pid takes "parentId".
    employee->pid = variant64(object.value(QLatin1String("id")));
    employee->uid = variant64(object.value(QLatin1String("uid")));
    // A present "mobile" wins even when it is empty.
    employee->account = object.contains(QLatin1String("mobile")) ? object.value(QLatin1String("mobile")).toString()
                                                                 : object.value(QLatin1String("account")).toString();
    employee->name = object.value(QLatin1String("name")).toString();
    employee->logo = object.value(QLatin1String("logo")).toString();
    employee->time = static_cast<uint>(variantInt(object.value(QLatin1String("addtime"))));
    employee->status = variantInt(object.value(QLatin1String("status")));
    employee->email = object.value(QLatin1String("officeEmail")).toString();
    employee->accountEmail = object.value(QLatin1String("email")).toString();
    employee->accountStatus = variantInt(object.value(QLatin1String("accountStatus")));
    employee->leader = object.value(QLatin1String("reportLeader")).toString();
    employee->showSpecificPhone = object.contains(QLatin1String("showAllPhone"))
        && object.value(QLatin1String("showAllPhone")).toVariant().toBool();
    // A missing "dept", or one that is no array, gives an empty list, and onSchoolChartAnswer()
    // then leaves the employee out.
    const QJsonArray depts = object.value(QLatin1String("dept")).toArray();
    employee->depts.reserve(static_cast<size_t>(depts.size()));
    for (const QJsonValue& dept : depts)
        employee->depts.push_back(variant64(dept));
    return employee;
}

} // namespace

// Double-checked creation. The acquire load pairs with the release store below, so a thread that
// sees the pointer without the lock also sees the finished object and its started thread.
SchoolChartManager* SchoolChartManager::instance()
{
    if (SchoolChartManager* existing = m_pInstance.load(std::memory_order_acquire))
        return existing;
    QWriteLocker locker(&m_lock);
    // Looked at again under the lock, since another thread may have created the manager while this
    // one waited. The lock orders the accesses, so a relaxed load is enough.
    if (!m_pInstance.load(std::memory_order_relaxed)) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("QThread-SchoolChartManager"));
        // Made without a parent, because a QObject that has a parent cannot be moved to another
        // thread.
        auto* manager = new SchoolChartManager;
        manager->moveToThread(thread);
        // Runs on the manager's thread as its event loop ends, so the timer is stopped by its own thread.
        connect(thread, &QThread::finished, manager, &SchoolChartManager::stopOnOwnThread, Qt::DirectConnection);
        thread->start(QThread::InheritPriority);
        m_pThread = thread;
        m_pInstance.store(manager, std::memory_order_release);
    }
    return m_pInstance.load(std::memory_order_relaxed);
}

// Ends the thread first and deletes the manager last, so none of its slots can be running when it
// goes. Without an instance this does nothing.
void SchoolChartManager::release()
{
    QWriteLocker locker(&m_lock);
    SchoolChartManager* manager = m_pInstance.load(std::memory_order_acquire);
    if (!manager)
        return;
    m_pThread->quit();
    // By the time this returns, stopOnOwnThread() has run, since finished() is emitted from the
    // ending thread itself.
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    delete manager;
    m_pInstance.store(nullptr, std::memory_order_release);
}

// The constructor runs on the caller's thread, but the queued slot is delivered on whichever
// thread the manager lives on when the signal comes. The timer is left to startUp() for the same
// reason.
SchoolChartManager::SchoolChartManager(QObject* parent)
    : QObject(parent)
{
    connect(CoreEngine::instance(), &CoreEngine::signalRequstDepts, this, &SchoolChartManager::onRequestDepts,
        Qt::QueuedConnection);
}

SchoolChartManager::~SchoolChartManager() = default;

// Hands work to the manager's event loop. It runs later and not inside this call, even when the
// caller is already on that thread; work still waiting when the manager is deleted is dropped.
void SchoolChartManager::postToOwnThread(std::function<void()> work)
{
    // The temporary object's destroyed() is delivered, queued, on this manager's thread.
    auto* trigger = new QObject;
    connect(
        trigger, &QObject::destroyed, this, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    delete trigger;
}

// Returns before anything is loaded; the lists are filled once the manager's thread gets to
// startUp().
void SchoolChartManager::init()
{
    postToOwnThread([this] { startUp(); });
}

void SchoolChartManager::startUp()
{
    // A later init() (another user signed in) opens that user's file; the timer is made once.
    pool = std::make_shared<CP::ConnectionPool<SQLite::Database>>(
        5, std::shared_ptr<CP::ConnectionFactory<SQLite::Database>>(std::make_shared<SqliteFactory>()));
    upgradeByTableVersion();

    // The timer also marks that start-up is done: onRequestDepts() tests this pointer. It is made
    // but not started here; the first version check starts it.
    if (!refreshTimer) {
        refreshTimer = new QTimer(this);
        refreshTimer->setInterval(kRefreshIntervalMs);
        connect(refreshTimer, &QTimer::timeout, this, &SchoolChartManager::onRefreshTick, Qt::QueuedConnection);
    }

    {
        // The three loading methods run with dataMutex held, here and in clearData(). std::mutex
        // is not recursive, so they must not lock it themselves.
        std::lock_guard<std::mutex> locker(dataMutex);
        schools = querySchoolInfos();
        departments = queryDepartmentInfos();
        employees = queryEmployeeInfos();
    }

    // Comes after the lists are loaded, because the version check compares the server's versions
    // with the cached ones. With an empty cache it would download schools that are already stored.
    if (pendingRequest) {
        pendingRequest = false;
        // The pull flag of the early signal is not used: the configuration decides.
        const int pull = CoreEngine::instance()->getFeatureValue(QStringLiteral("isPullDept"), QVariant(0)).toInt();
        // A setting of 0 clears the chart, 1 or more starts the version check.
        request(pull >= 1);
    }
}

// Setting the pointer to null puts the manager back into the state in which onRequestDepts() only
// remembers a request.
void SchoolChartManager::stopOnOwnThread()
{
    delete refreshTimer;
    refreshTimer = nullptr;
}

// Several signals before start-up collapse into one remembered request.
void SchoolChartManager::onRequestDepts(bool pull)
{
    if (refreshTimer)
        request(pull);
    else
        pendingRequest = true;
}

// Without pull, the chart is emptied and completion is reported at once, with no network call and
// on the calling thread. With pull, the version check is started as a non-periodic one, which
// reports completion on failure too.
void SchoolChartManager::request(bool pull)
{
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

// The flag is set before the signal, so a slot that asks hasSendedSyncComplete() gets true, and so
// does an object that connects too late to receive the signal.
void SchoolChartManager::emitSyncComplete()
{
    sendedSyncComplete.store(true);
    Q_EMIT syncComplete();
}

// Works on server time at both ends. If the last check was at 1000000 and it is now 1043200, the
// gap is exactly 43200 and nothing happens; the tick 300 seconds later sees 43500 and checks. If
// the server time has gone back, the gap is negative and no check is made.
void SchoolChartManager::onRefreshTick()
{
    if (lastRequestTime == 0)
        return;
    const QDateTime last = QDateTime::fromSecsSinceEpoch(lastRequestTime);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(CoreEngine::instance()->serverTime());
    if (last.secsTo(now) > kRecheckAfterSecs)
        requestSchoolVersion(true);
}

void SchoolChartManager::requestSchoolVersion(bool periodic)
{
    // Noted when the question is sent, not when it is answered, so a failed check also waits the
    // full interval before the timer repeats it.
    lastRequestTime = CoreEngine::instance()->serverTime();
    if (refreshTimer && !refreshTimer->isActive())
        refreshTimer->start();

    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QString::number(CoreEngine::instance()->currentUid()));
    // periodic is captured by value, because the answer is handled after this method has returned.
    // It decides whether a failure may clear the chart and whether it is reported.
    ZuvHttpManager::noSetHeaderCommonPost(params,
        [this, periodic](QSharedPointer<ResponsePod> pod) {
            if (pod)
                onSchoolVersionAnswer(*pod, periodic);
        },
        webServiceAddress(kVersionPath), postOptions(this), {});
}

// An answer that cannot be read leaves the chart alone. A failed transfer or an error number other
// than 1 empties it, unless the check was periodic. A good answer splits the listed schools into
// current ones to keep and outdated ones to queue.
void SchoolChartManager::onSchoolVersionAnswer(const ResponsePod& pod, bool periodic)
{
    WebAnswer answer = judge(pod);
    const QJsonValue data = answer.root.value(QLatin1String("data"));
    // Counted as broken and not as an empty list, since an empty list would clear the whole chart.
    if (answer.ok() && !data.isArray()) {
        qCInfo(lcSchoolChart) << "version answer without a data list";
        answer.broken = true;
    }

    if (answer.broken) {
        // Nothing is known about the schools, so the chart stays as it is.
        qCInfo(lcSchoolChart).noquote() << answer.describe();
        if (!periodic)
            emitSyncComplete();
        return;
    }
    if (!answer.ok()) {
        qCInfo(lcSchoolChart).noquote() << answer.describe();
        if (!periodic) {
            clearData({});
            emitSyncComplete();
        }
        return;
    }

    const QJsonArray list = data.toArray();
    // A cached school that the answer no longer lists ends up in neither list, so the clearData()
    // below removes it.
    std::vector<quint64> keep;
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
        const std::shared_ptr<SchoolChart::SchoolInfo> cached = findSchoolInfo(sid);
        // With version 5 cached, an announced 5 or 4 keeps the school and 6 queues it. An unknown
        // school is queued as well, and forceFullRequest queues all listed schools whatever their
        // version.
        if (cached && cached->version >= version && !forceFullRequest) {
            qCInfo(lcSchoolChart) << "no need request:" << sid << cached->version << version;
            keep.push_back(sid);
        } else {
            queue.emplace_back(sid, version, name);
        }
    }

    if (!queue.empty())
        requestSchoolChart(queue);
    // The queued schools leave too: the chart answer brings them back.
    clearData(keep);
    // When schools are queued, completion is left to onSchoolChartAnswer(). An answer whose
    // entries were all skipped has an empty queue and is complete here.
    if (list.isEmpty() || queue.empty())
        emitSyncComplete();
}

// Asks for all queued schools in one call: ids 12 and 34 are sent as "12,34". The queue is
// captured by value because the chart answer needs the versions and names from it.
void SchoolChartManager::requestSchoolChart(const SchoolQueue& queue)
{
    QStringList sids;
    for (const auto& entry : queue)
        sids.append(QString::number(std::get<0>(entry)));
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QString::number(CoreEngine::instance()->currentUid()));
    params.insert(QStringLiteral("sids"), sids.join(QLatin1Char(',')));
    ZuvHttpManager::noSetHeaderCommonPost(params,
        [this, queue](QSharedPointer<ResponsePod> pod) {
            if (pod)
                onSchoolChartAnswer(*pod, queue);
        },
        webServiceAddress(kChartPath), postOptions(this), {});
}

// Adds each accepted record to the cached list and to a batch for its table. The batches are
// written under the same lock, so whoever holds dataMutex sees lists and tables in step. A failure
// ends in syncComplete() as well: the signal tells that the sync is over, not that it succeeded.
void SchoolChartManager::onSchoolChartAnswer(const ResponsePod& pod, const SchoolQueue& queue)
{
    WebAnswer answer = judge(pod);
    const QJsonValue data = answer.root.value(QLatin1String("data"));
    if (answer.ok() && !data.isArray()) {
        qCInfo(lcSchoolChart) << "chart answer without a data list";
        answer.broken = true;
    }
    if (!answer.ok()) {
        // The queued schools stay away until a later version check asks for them again.
        qCInfo(lcSchoolChart).noquote() << answer.describe();
        emitSyncComplete();
        return;
    }

    {
        std::lock_guard<std::mutex> locker(dataMutex);
        std::vector<std::shared_ptr<SchoolChart::SchoolInfo>> newSchools;
        std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> newDepartments;
        std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>> newEmployees;
        const QJsonArray list = data.toArray();
        for (const QJsonValue& element : list) {
            const QJsonObject object = element.toObject();
            const quint64 sid = variant64(object.value(QLatin1String("schoolUid")));
            if (sid == 0)
                continue; // not a school: nothing could be filed under it

            auto school = std::make_shared<SchoolChart::SchoolInfo>();
            school->id = sid;
            school->name = object.value(QLatin1String("schoolName")).toString();
            // A school the request did not ask for has no known version; 0 makes the next check fetch it again.
            school->version = 0;
            const auto queued = std::find_if(
                queue.begin(), queue.end(), [sid](const auto& entry) { return std::get<0>(entry) == sid; });
            // Stores the version announced by the version check, so that the next check with the
            // same number finds the school current. The name from that check also replaces the one
            // in the chart answer.
            if (queued != queue.end()) {
                school->version = std::get<1>(*queued);
                school->name = std::get<2>(*queued);
            }
            newSchools.push_back(school);
            schools.push_back(school);

            for (const QJsonValue& value : object.value(QLatin1String("departmentList")).toArray()) {
                if (!value.isObject())
                    continue;
                auto department = departmentFrom(value.toObject(), sid);
                newDepartments.push_back(department);
                departments.push_back(department);
            }
            for (const QJsonValue& value : object.value(QLatin1String("teacherList")).toArray()) {
                if (!value.isObject())
                    continue;
                auto employee = employeeFrom(value.toObject(), sid);
                // An employee without a department goes into neither the list nor the table.
                if (employee->depts.empty())
                    continue;
                newEmployees.push_back(employee);
                employees.push_back(employee);
            }
        }
        if (!newSchools.empty())
            updateSchoolInfos(newSchools);
        if (!newDepartments.empty())
            updateDepartmentInfos(newDepartments);
        if (!newEmployees.empty())
            updateEmployeeInfos(newEmployees);
    }
    emitSyncComplete();
}

// Changes the tables first and then reads the lists back from them, so memory shows what the
// tables really hold. An empty keep list keeps no school. It locks dataMutex, so a caller must not
// hold it.
void SchoolChartManager::clearData(const std::vector<quint64>& keep)
{
    std::lock_guard<std::mutex> locker(dataMutex);
    clearSchoolInfoTable(keep);
    clearDepartmentInfoTable();
    clearEmployeeInfoTable();
    schools = querySchoolInfos();
    departments = queryDepartmentInfos();
    employees = queryEmployeeInfos();
}

// An empty logo starts nothing and emits nothing. Otherwise the pair is noted before the request
// goes out, because onAvatarAnswer() takes an empty list as the sign that the last picture is
// done.
void SchoolChartManager::downloadAvatar(quint64 uid, quint64 sid, const QString& logo)
{
    if (logo.isEmpty())
        return;
    pendingAvatars.emplace_back(uid, sid);
    auto* access = new ZuvNetworkAccessManager;
    connect(access, &QNetworkAccessManager::finished, this,
        [this, uid, sid](QNetworkReply* reply) { onAvatarAnswer(uid, sid, reply); });
    const QString address = ZuvUtils::urlSplicing({ CoreEngine::instance()->webServiceBase(), logo });
    access->get(QNetworkRequest(QUrl(address)));
}

void SchoolChartManager::onAvatarAnswer(quint64 uid, quint64 sid, QNetworkReply* reply)
{
    const auto key = std::make_pair(uid, sid);
    // Taken off the list before the result is looked at, so a failed download counts as finished
    // and cannot hold back avatarSyncComplete().
    pendingAvatars.erase(std::remove(pendingAvatars.begin(), pendingAvatars.end(), key), pendingAvatars.end());
    if (!reply) {
        if (pendingAvatars.empty())
            Q_EMIT avatarSyncComplete();
        return;
    }

    if (reply->error() == QNetworkReply::NoError) {
        QPixmap picture;
        if (!picture.loadFromData(reply->readAll())) {
            qCInfo(lcSchoolChart) << "picture of" << uid << "in school" << sid << "cannot be decoded; kept the old one";
        } else {
            std::lock_guard<std::mutex> locker(dataMutex);
            // Both ids must match, since one uid can have a record in several schools. If the
            // record has left the cache in the meantime, the picture is dropped.
            const auto found = std::find_if(employees.begin(), employees.end(),
                [uid, sid](const auto& employee) { return employee->sid == sid && employee->uid == uid; });
            if (found != employees.end()) {
                // Readers may hold the cached record without the lock, so the record is replaced, not changed.
                auto updated = std::make_shared<SchoolChart::EmployeeInfo>(**found);
                updated->avatar = picture;
                *found = updated;
                updateEmployeeInfos({ updated });
            }
        }
    }
    // Logged for successful downloads too. A picture carries no "error_info", hence the fixed -1.
    qCInfo(lcSchoolChart).noquote() << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                           .arg(static_cast<int>(reply->error()))
                                           .arg(-1)
                                           .arg(reply->errorString());
    // Read before the reply is given up. Both objects go through deleteLater() because this runs
    // inside a signal of the access manager, which must not be destroyed during its own emission.
    QObject* access = reply->manager();
    reply->deleteLater();
    if (access)
        access->deleteLater();
    if (pendingAvatars.empty())
        Q_EMIT avatarSyncComplete();
}

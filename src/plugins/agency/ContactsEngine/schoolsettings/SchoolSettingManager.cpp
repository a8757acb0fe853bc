/*
 * Keeps two in-memory caches for the contacts engine: school settings by school id, and host names
 * by user id. A getter that finds no current settings sends one HTTP request and returns at once.
 * The parsed answer becomes a bundle of records in both currentSettings and knownSettings, and
 * then getSchoolSettingFinished tells the waiters. A repeating timer empties currentSettings, so
 * the next getter asks again, while knownSettings still serves the last record to
 * getShoolSettingInfo. Host lookups run the same way through signalGetUidDomainNameFinished, but
 * without expiry. The maps have no lock, so calls belong on the manager's thread.
 */
#include "SchoolSettingManager.h"

#include "ContactsEngine.h"
#include "SchoolSettingParser.h"

#include <AsyncFuture/AsyncFuture.h>
#include <WebProxy/WebProxyError.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCourseEngine/CourseEngine.h>
#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvHttpResponseParser.h>
#include <ZuvUtils/ZuvSchoolSettingHttp.h>
#include <ZuvUtils/ZuvSettings.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace Org {

namespace {

    Q_LOGGING_CATEGORY(lcSchoolSettings, "school.settings")

    constexpr int kEducationBureauErrorNo = 21509;
    constexpr quint16 kClassTypeAlwaysShowsCount = 4;

    // The requesting object goes in as a QPointer, which turns null when that object is destroyed
    // instead of dangling.
    QSharedPointer<CommonPostParamPod> postOptions(QObject* context)
    {
        return QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(context), false, false);
    }

} // namespace

// The thread that makes the first call creates the manager and so becomes its thread; the timer
// needs an event loop running there.
SchoolSettingManager* SchoolSettingManager::getInstance()
{
    static SchoolSettingManager s_instance;
    return &s_instance;
}

SchoolSettingManager::SchoolSettingManager(QObject* parent)
    : QObject(parent)
{
    // With the default connection type, an emit on the manager's thread runs the slot before the
    // emit returns; an emit from another thread is queued.
    connect(this, &SchoolSettingManager::startRequest, this, &SchoolSettingManager::onRecvStartRequest);
    // Queued, so the refresh runs from the manager's event loop and not inside the course engine's
    // emit.
    connect(ZuvEngine::CourseEngine::instance(), &ZuvEngine::CourseEngine::signalRequestGetSchoolSetting, this,
        &SchoolSettingManager::onSignalRequestGetSchoolSetting, Qt::QueuedConnection);

    // Read once, here; a later change of the setting does not reach the running timer.
    const QVariant setting = ZuvSettings::instance()->getSetting(
        QStringLiteral("SchoolSettingInterval"), QVariant(SchoolSettingParser::kDefaultExpiryIntervalMs));
    bool usable = false;
    const int interval = SchoolSettingParser::expiryIntervalMs(setting, &usable);
    if (!usable)
        qCWarning(lcSchoolSettings) << "unusable SchoolSettingInterval" << setting << "- using" << interval;

    // Runs on the clock of the manager's creation; answers never restart it.
    expiryTimer = new QTimer(this);
    // One tick empties the whole cache, so an entry lives at most one interval and often less.
    // With an interval of 60000 ms, an answer stored 59000 ms after a tick is current for just
    // 1000 ms.
    expiryTimer->setInterval(interval);
    connect(expiryTimer, &QTimer::timeout, this, &SchoolSettingManager::onTimeout);
    expiryTimer->start();
}

SchoolSettingManager::~SchoolSettingManager() = default;

// Logs a warning and nothing more: the call that follows still runs and still touches the maps.
void SchoolSettingManager::warnIfForeignThread(const char* function) const
{
    if (QThread::currentThread() != thread())
        qCWarning(lcSchoolSettings) << function << "called outside the manager's thread; its caches are not locked";
}

// Leaves knownSettings and pendingSchoolIds alone and sends nothing. Records already handed out
// stay alive through their shared pointers.
void SchoolSettingManager::onTimeout() { currentSettings.clear(); }

// True means the school has an answer, though single records in the bundle may still be null, as
// for an education-bureau school. False leaves bundle untouched and means a request is out or was
// just sent. While one is pending, later callers share it, even if their isOrdinary differs from
// that of the first.
bool SchoolSettingManager::findCurrent(quint64 schoolId, bool isOrdinary, SchoolSettingBundle& bundle)
{
    const auto it = currentSettings.constFind(schoolId);
    if (it != currentSettings.constEnd()) {
        bundle = it.value();
        return true;
    }
    if (!pendingSchoolIds.contains(schoolId)) {
        // Marked before sending, because the answer's handler removes the id; marking afterwards
        // could leave an id pending with no request out, and getters would never ask again.
        pendingSchoolIds.insert(schoolId);
        onRecvStartRequest(schoolId, isOrdinary); // sent from the calling thread
    }
    return false;
}

// Unlike the other getters, falls back to the last known record while a new answer is awaited, so
// values may be older than one expiry interval. Null means that no answer has come yet or that the
// last one stored carried no settings.
std::shared_ptr<SchoolSettingInfo> SchoolSettingManager::getShoolSettingInfo(quint64 schoolId, bool isOrdinary)
{
    warnIfForeignThread(Q_FUNC_INFO);
    SchoolSettingBundle bundle;
    if (findCurrent(schoolId, isOrdinary, bundle))
        return bundle.info;
    return knownSettings.value(schoolId).info;
}

// Null both while the answer is awaited and when the school's answer brought no prices; there is
// no fallback to older prices.
std::shared_ptr<SchoolPriceInfo> SchoolSettingManager::getShoolPriceInfo(quint64 schoolId)
{
    warnIfForeignThread(Q_FUNC_INFO);
    SchoolSettingBundle bundle;
    return findCurrent(schoolId, false, bundle) ? bundle.price : nullptr;
}

std::shared_ptr<FreeVersionInfo> SchoolSettingManager::getFreeVersionInfo(quint64 schoolId, bool isOrdinary)
{
    warnIfForeignThread(Q_FUNC_INFO);
    SchoolSettingBundle bundle;
    return findCurrent(schoolId, isOrdinary, bundle) ? bundle.freeVersion : nullptr;
}

std::shared_ptr<SchoolSettingResultCodeInfo> SchoolSettingManager::getSchoolSettingResultCodeInfo(quint64 schoolId)
{
    warnIfForeignThread(Q_FUNC_INFO);
    SchoolSettingBundle bundle;
    return findCurrent(schoolId, false, bundle) ? bundle.resultCode : nullptr;
}

// Forces a refresh for a school that is current or already being fetched; one that is neither is
// skipped.
void SchoolSettingManager::requestSchoolSetting(quint64 schoolId)
{
    warnIfForeignThread(Q_FUNC_INFO);
    if (!currentSettings.contains(schoolId) && !pendingSchoolIds.contains(schoolId))
        return; // fetched by its next getter call
    // The old entry has to go first, or onSchoolSettingFinished would take the new answer for a
    // duplicate and drop it. Until that answer arrives, getShoolSettingInfo serves the known
    // record and the other getters return null.
    currentSettings.remove(schoolId);
    pendingSchoolIds.insert(schoolId);
    Q_EMIT startRequest(schoolId, false);
}

void SchoolSettingManager::onSignalRequestGetSchoolSetting(qulonglong schoolId) { requestSchoolSetting(schoolId); }

void SchoolSettingManager::onRecvStartRequest(qulonglong schoolId, bool isOrdinary)
{
    qCInfo(lcSchoolSettings) << "start request schoolInfo" << schoolId << isOrdinary;
    // The answer can arrive after the manager is gone; the callback then finds self null and drops
    // it.
    QPointer<SchoolSettingManager> self(this);
    // The answer is filed under the id that was asked for, also when 0 went out for the user's own school.
    ZuvSchoolSettingHttp::requestGetSchoolSettingV2(
        isOrdinary ? 0 : schoolId,
        [self, schoolId](QSharedPointer<ResponsePod> response) {
            if (!self)
                return;
            ZuvHttpResponseParser::commonParseDataObjectAndErrors(
                response,
                [self, schoolId](const QJsonObject& dataObject, int networkError, int errorNo, const QString&) {
                    self->onSchoolSettingFinished(schoolId, dataObject, networkError, errorNo);
                },
                true); // a success without a data object is unreadable, not a record of defaults
        },
        postOptions(this));
}

void SchoolSettingManager::onSchoolSettingFinished(
    qulonglong schoolId, QJsonObject dataObject, int networkError, int errorNo)
{
    // Example: a getter asks for school 7, then requestSchoolSetting(7) sends a second request.
    // The first success is stored; the second answer ends here and is reported as 0 and 1,
    // whatever it contained.
    if (currentSettings.contains(schoolId)) {
        // A second request was out; the stored records stay as they are.
        Q_EMIT getSchoolSettingFinished(schoolId, 0, 1, QString());
        return;
    }
    // Cleared before any signal goes out, so that after a failure a listener's getter call can
    // send a new request.
    pendingSchoolIds.remove(schoolId);

    // Success needs both values: no network error, and 1 as the server's own result number.
    if (networkError == 0 && errorNo == 1) {
        SchoolSettingBundle bundle;
        bundle.info = std::make_shared<SchoolSettingInfo>();
        bundle.info->schoolId = schoolId;
        SchoolSettingParser::fillSettingInfo(*bundle.info, dataObject);
        bundle.price = std::make_shared<SchoolPriceInfo>();
        bundle.price->initData(dataObject.value(QStringLiteral("schoolPrice")).toObject());
        // A new object for each answer, since its initData appends and a reused one would collect
        // the limits of several answers.
        bundle.freeVersion = std::make_shared<FreeVersionInfo>();
        bundle.freeVersion->initData(dataObject.value(QStringLiteral("freeVersionSetting")).toObject());
        // Stored with educationBureau false, so callers can tell an ordinary school from one
        // without an answer, which gives null.
        bundle.resultCode = std::make_shared<SchoolSettingResultCodeInfo>();
        currentSettings.insert(schoolId, bundle);
        // Both maps point to the same records, and the getters hand out those pointers too, so a
        // write through one is seen by every holder.
        knownSettings.insert(schoolId, bundle);
        Q_EMIT getSchoolSettingFinished(schoolId, networkError, errorNo, QString());
        return;
    }

    const QString message = WebProxyError::convertGetSchoolSettingError(networkError, errorNo);
    qCInfo(lcSchoolSettings).noquote() << message << "sid:" << schoolId;
    // This failure counts as an answer: the bundle is cached with the result code alone, so
    // getters return null for the rest without asking again until expiry or a refresh. It also
    // replaces the known record. Other failures store nothing and keep that record.
    if (errorNo == kEducationBureauErrorNo) {
        SchoolSettingBundle bundle;
        bundle.resultCode = std::make_shared<SchoolSettingResultCodeInfo>();
        bundle.resultCode->educationBureau = true;
        currentSettings.insert(schoolId, bundle);
        knownSettings.insert(schoolId, bundle);
    }
    Q_EMIT getSchoolSettingFinished(schoolId, networkError, errorNo, message);
}

// Finishes at once if a record with a raw response is at hand, even an expired one whose refresh
// is under way; otherwise it waits for the school's next answer. The result is a copy, so changing
// it does not alter the cache.
QFuture<QSharedPointer<SchoolSettingInfo>> SchoolSettingManager::getShoolSettingInfoAsync(
    quint64 schoolId, bool isOrdinary)
{
    warnIfForeignThread(Q_FUNC_INFO);
    using Result = QSharedPointer<SchoolSettingInfo>;
    AsyncFuture::Deferred<Result> deferred;
    // Shared with the lambda, because the connection handle exists only after connect returns and
    // the lambda needs it to disconnect itself.
    auto holder = std::make_shared<QMetaObject::Connection>();

    const std::shared_ptr<SchoolSettingInfo> record = getShoolSettingInfo(schoolId, isOrdinary);
    if (record && !record->getRawResponse().isEmpty()) {
        deferred.complete(Result::create(*record));
        return deferred.future();
    }
    if (currentSettings.contains(schoolId)) {
        // Current means no request is out, so no answer would ever finish the future: settle it now with what
        // the school's answer gave.
        if (record) {
            deferred.complete(Result::create(*record));
        } else {
            qCInfo(lcSchoolSettings).noquote()
                << "oops get school setting info failed, sid:" << schoolId << " ordinary:" << isOrdinary;
            // Waiters get a default record rather than null: schoolId 0, classAssistantNum 6,
            // hideStudentCount true.
            deferred.complete(Result::create());
        }
        return deferred.future();
    }

    *holder = connect(this, &SchoolSettingManager::getSchoolSettingFinished, this,
        [this, schoolId, isOrdinary, holder, deferred](qulonglong answeredId, int, int, const QString&) mutable {
            // The signal fires for every school, so answers for others must leave this connection
            // in place.
            if (answeredId != schoolId)
                return;
            // Disconnected before the read below, which may send another request whose answer
            // would otherwise complete the same future twice.
            disconnect(*holder);
            // After a failed answer this read sends a new request; nobody here waits for it.
            const std::shared_ptr<SchoolSettingInfo> latest = getShoolSettingInfo(schoolId, isOrdinary);
            if (latest) {
                deferred.complete(Result::create(*latest));
                return;
            }
            qCInfo(lcSchoolSettings).noquote()
                << "oops get school setting info failed, sid:" << schoolId << " ordinary:" << isOrdinary;
            deferred.complete(Result::create());
        });
    return deferred.future();
}

bool SchoolSettingManager::canShowClassCount(quint64 schoolId, const quint64& classId)
{
    warnIfForeignThread(Q_FUNC_INFO);
    const ZuvEngine::CourseClassInfoPtr classInfo = ZuvEngine::CourseEngine::instance()->findClassInfo(classId);
    if (classInfo && classInfo->classType() == kClassTypeAlwaysShowsCount)
        return true;

    // Looks in the cache directly and sends no request, so without current settings the count
    // stays hidden, for teachers as well.
    const auto it = currentSettings.constFind(schoolId);
    if (it == currentSettings.constEnd())
        return false;
    if (ZuvEngine::ContactsEngine::instance()->curUserIsTeacherInClass(
            ZuvEngine::ClusterID(classId, ZuvEngine::ClusterTypeClass)))
        return true;
    // Null for an education-bureau school, which hides the count from non-teachers.
    const std::shared_ptr<SchoolSettingInfo>& info = it.value().info;
    return info ? !info->clientHideStudentCount() : false;
}

// Returns the cached host, or an empty string while a request goes out; the result then comes with
// signalGetUidDomainNameFinished. A flag other than 1 or 2 returns empty without asking.
QString SchoolSettingManager::getUidDomainName(quint64 uid, int flag)
{
    warnIfForeignThread(Q_FUNC_INFO);
    qCInfo(lcSchoolSettings) << "getUidDomainName" << uid << flag;
    const QMap<quint64, QString>* hosts = nullptr;
    if (flag == 1)
        hosts = &flagOneHosts;
    else if (flag == 2)
        hosts = &otherFlagHosts;
    else
        return QString();

    const auto it = hosts->constFind(uid);
    if (it != hosts->constEnd())
        return it.value();
    requestGetUidDomainName(flag);
    return QString();
}

void SchoolSettingManager::requestGetUidDomainName(int flag)
{
    // The answer belongs to the user the request names, whoever is signed in when it arrives.
    const quint64 uid = ZuvEngine::CoreEngine::instance()->currentUid();
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QString::number(uid));
    params.insert(QStringLiteral("flag"), QString::number(flag));
    QPointer<SchoolSettingManager> self(this);
    ZuvHttpManager::noSetHeaderCommonPost(
        params,
        [self, uid, flag](QSharedPointer<ResponsePod> response) {
            if (!self)
                return;
            // The made-up network error -1 sends a missing response down the ordinary failure
            // path.
            if (!response) {
                self->onUidDomainNameReply(uid, flag, -1, QStringLiteral("no answer"), QByteArray());
                return;
            }
            self->onUidDomainNameReply(uid, flag, response->networkError(), response->errorString(), response->body());
        },
        QStringLiteral("usercenter/domain/getUidDomainName"), postOptions(this));
}

void SchoolSettingManager::onUidDomainNameReply(
    quint64 uid, int flag, int networkError, const QString& networkErrorString, const QByteArray& body)
{
    // Stays 1 on a network failure, so receivers must check networkError as well before they trust
    // the host.
    int errorNo = 1;
    QString host;
    QString errorString = networkErrorString;
    if (networkError == 0) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
            // An unreadable body must not replace a host we already know.
            qCWarning(lcSchoolSettings).noquote()
                << "onReplyGetUidDomainName: broken answer body ("
                << (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                 : QStringLiteral("no object"))
                << "," << body.size() << "bytes ), flag" << flag;
            // Emitted directly, bypassing the caching step, with errorNo 0 to mark the failure
            // although networkError is 0.
            Q_EMIT signalGetUidDomainNameFinished(
                qlonglong(uid), QString(), flag, networkError, 0, QStringLiteral("unreadable answer"));
            return;
        }
        const QJsonObject root = doc.object();
        const QJsonObject errorInfo = root.value(QStringLiteral("error_info")).toObject();
        // A missing or non-numeric "errno" reads as 0 and so counts as a failure, leaving host
        // empty.
        errorNo = errorInfo.value(QStringLiteral("errno")).toInt();
        errorString = errorInfo.value(QStringLiteral("error")).toString();
        if (errorNo == 1)
            host = root.value(QStringLiteral("data")).toObject().value(QStringLiteral("host")).toString();
    }
    if (networkError != 0 || errorNo != 1)
        qCInfo(lcSchoolSettings).noquote() << "onReplyGetUidDomainName:error"
                                           << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                                  .arg(networkError)
                                                  .arg(errorNo)
                                                  .arg(errorString);
    qCInfo(lcSchoolSettings) << "onReplyGetUidDomainName" << flag;
    onGetUidDomainNameFinished(qlonglong(uid), host, flag, networkError, errorNo, errorString);
}

void SchoolSettingManager::onGetUidDomainNameFinished(
    qlonglong uid, QString url, int flag, int networkError, int errorNo, QString errorString)
{
    qCInfo(lcSchoolSettings) << "onGetUidDomainNameFinished" << uid << flag << url;
    // Only a successful answer is cached: a failure must not hide a known host, and the next lookup asks again.
    // getUidDomainName reads flags 1 and 2 only, so no other flag's answer is kept.
    if (networkError == 0 && errorNo == 1) {
        if (flag == 1)
            flagOneHosts.insert(quint64(uid), url);
        else if (flag == 2)
            otherFlagHosts.insert(quint64(uid), url);
    }
    // Comes after the insert, so a listener that calls getUidDomainName finds the new host.
    // Failures are reported here too.
    Q_EMIT signalGetUidDomainNameFinished(uid, url, flag, networkError, errorNo, errorString);
}

} // namespace Org

// Built into this object rather than the target's shared moc unit, so that linking the engine's static archive
// pulls in the manager (and the layers it calls) only for programs that use it.
#include "moc_SchoolSettingManager.cpp"

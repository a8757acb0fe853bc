#include "ZuvHttpManager.h"

#include "ZuvUtilsLogging.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_providerMutex;
std::function<QString()> g_baseProvider;

QJsonObject bodyObject(const QByteArray& body) { return QJsonDocument::fromJson(body).object(); }

} // namespace

ResponsePod::ResponsePod(const ZuvUtils::HttpResult& result)
    : m_result(result)
{
}

int ResponsePod::pareseErrorNo() const
{
    const QJsonValue value
        = bodyObject(m_result.body).value(QStringLiteral("error_info")).toObject().value(QStringLiteral("errno"));
    return value.isDouble() ? value.toInt() : -1;
}

QJsonObject ResponsePod::getDataJsonObject() const
{
    return bodyObject(m_result.body).value(QStringLiteral("data")).toObject();
}

bool ResponsePod::hasDataObject() const
{
    return bodyObject(m_result.body).value(QStringLiteral("data")).isObject();
}

QString ResponsePod::toString() const
{
    return QStringLiteral("url=%1, networkError=%2, httpStatus=%3, errorString=%4, bodyBytes=%5")
        .arg(m_result.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment))
        .arg(m_result.networkError)
        .arg(m_result.httpStatus)
        .arg(m_result.errorString)
        .arg(m_result.body.size());
}

CommonPostParamPod::CommonPostParamPod(int timeoutMs, QPointer<QObject> context, bool jsonBody, bool logAnswer)
    : m_timeoutMs(timeoutMs)
    , m_context(context)
    , m_hasContext(!context.isNull())
    , m_jsonBody(jsonBody)
    , m_logAnswer(logAnswer)
{
}

void ZuvHttpManager::setWebServiceBaseProvider(std::function<QString()> provider)
{
    QMutexLocker locker(&g_providerMutex);
    g_baseProvider = std::move(provider);
}

QString ZuvHttpManager::webServiceBase()
{
    std::function<QString()> provider;
    {
        QMutexLocker locker(&g_providerMutex);
        provider = g_baseProvider;
    }
    // Called outside the lock: the provider is someone else's code.
    return provider ? provider() : QString();
}

QUrl ZuvHttpManager::resolve(const QString& path)
{
    const QUrl direct(path);
    if (ZuvUtils::ZuvHttp::isFetchableUrl(direct))
        return direct;
    QString base = webServiceBase();
    if (base.isEmpty())
        return QUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(path.startsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path);
}

void ZuvHttpManager::noSetHeaderCommonPost(const QMap<QString, QVariant>& params, ResponseCallback callback,
    const QString& path, QSharedPointer<CommonPostParamPod> options, ProgressCallback progress)
{
    QObject* context = options ? options->context() : nullptr;
    if (options && options->hasContext() && !context) {
        qCInfo(lcHttp).noquote() << "request dropped, its receiver is gone:" << path.section(QLatin1Char('?'), 0, 0);
        return;
    }

    const QUrl url = resolve(path);
    ZuvUtils::HttpOptions httpOptions;
    if (options && options->timeoutMs() > 0)
        httpOptions.timeoutMs = options->timeoutMs();
    const bool logAnswer = options && options->logAnswer();

    auto onAnswer = [callback = std::move(callback), progress = std::move(progress), logAnswer](
                        const ZuvUtils::HttpResult& result) {
        auto pod = QSharedPointer<ResponsePod>::create(result);
        if (logAnswer)
            qCDebug(lcHttp).noquote() << pod->toString();
        if (progress)
            progress(result.body.size(), result.body.size());
        if (callback)
            callback(pod);
    };

    if (options && options->jsonBody()) {
        const QByteArray body = QJsonDocument(QJsonObject::fromVariantMap(params)).toJson(QJsonDocument::Compact);
        ZuvUtils::ZuvHttp::post(
            url, body, QByteArrayLiteral("application/json"), context, std::move(onAnswer), httpOptions);
    } else {
        ZuvUtils::ZuvHttp::postForm(url, params, context, std::move(onAnswer), httpOptions);
    }
}

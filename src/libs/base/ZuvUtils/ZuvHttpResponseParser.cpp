#include "ZuvHttpResponseParser.h"

#include "ZuvUtilsLogging.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

QString loggable(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

struct Judgement {
    QJsonObject data;
    int networkError = 0;
    int errorNo = -1;
    QString errorString;
};

Judgement judge(const QSharedPointer<ResponsePod>& response, bool strictData)
{
    Judgement j;
    if (!response) {
        j.networkError = -1;
        j.errorNo = ZuvHttpResponseParser::UnreadableErrorNo;
        j.errorString = QStringLiteral("no answer");
        return j;
    }
    j.networkError = response->networkError();
    j.errorString = response->errorString();
    if (j.networkError != 0)
        return j;

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response->body(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcHttp).noquote() << "broken answer body from" << loggable(response->url()) << ":"
                                    << (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                                     : QStringLiteral("no object"))
                                    << "(" << response->body().size() << "bytes)";
        j.errorNo = ZuvHttpResponseParser::UnreadableErrorNo;
        j.errorString = QStringLiteral("unreadable answer");
        return j;
    }

    const QJsonObject root = doc.object();
    const QJsonObject errorInfo = root.value(QStringLiteral("error_info")).toObject();
    const QJsonValue errorNo = errorInfo.value(QStringLiteral("errno"));
    j.errorString = errorInfo.value(QStringLiteral("error")).toString();
    if (!errorNo.isDouble()) {
        qCWarning(lcHttp).noquote() << "answer from" << loggable(response->url()) << "carries no error number";
        j.errorNo = ZuvHttpResponseParser::UnreadableErrorNo;
        return j;
    }
    j.errorNo = errorNo.toInt(ZuvHttpResponseParser::UnreadableErrorNo);
    if (j.errorNo != 1)
        return j;

    const QJsonValue data = root.value(QStringLiteral("data"));
    if (data.isObject()) {
        j.data = data.toObject();
    } else if (strictData) {
        qCWarning(lcHttp).noquote() << "answer from" << loggable(response->url()) << "carries no data object";
        j.errorNo = ZuvHttpResponseParser::UnreadableErrorNo;
    }
    return j;
}

} // namespace

void ZuvHttpResponseParser::commonParseDataObjectAndErrors(
    const QSharedPointer<ResponsePod>& response, const DataObjectCallback& callback, bool strictData)
{
    const Judgement j = judge(response, strictData);
    if (j.networkError != 0 || j.errorNo != 1)
        qCInfo(lcHttp).noquote() << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                        .arg(j.networkError)
                                        .arg(j.errorNo)
                                        .arg(j.errorString);
    if (callback)
        callback(j.data, j.networkError, j.errorNo, j.errorString);
}

#include "ZuvNetworkAccessManager.h"

#include "ZuvHttp.h"
#include "ZuvUtilsLogging.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// A transfer that receives nothing for this long is aborted.
constexpr int kTransferTimeoutMs = 30000;
} // namespace

ZuvNetworkAccessManager::ZuvNetworkAccessManager(QObject* parent)
    : QNetworkAccessManager(parent)
{
}

QNetworkReply* ZuvNetworkAccessManager::createRequest(
    Operation op, const QNetworkRequest& request, QIODevice* outgoingData)
{
    QNetworkRequest checked(request);
    if (!ZuvUtils::ZuvHttp::isFetchableUrl(request.url())) {
        // An empty address makes the base class finish the reply at once with ProtocolUnknownError.
        qCInfo(lcHttp).noquote() << "not an http or https address, not fetched:"
                                 << request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        checked.setUrl(QUrl());
    } else {
        qCDebug(lcHttp).noquote() << "fetch" << request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    }
    checked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    checked.setTransferTimeout(kTransferTimeoutMs);

    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, checked, outgoingData);
    const qint64 limit = m_maxBodyBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64 total) {
        if (received > limit || total > limit) {
            qCInfo(lcHttp) << "answer larger than" << limit << "bytes, aborted";
            reply->abort();
        }
    });
    return reply;
}

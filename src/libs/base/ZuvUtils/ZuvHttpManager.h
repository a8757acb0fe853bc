#pragma once

#include "ZuvHttp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

//! One answer of the client's web service, as ZuvHttpManager hands it to its callbacks.
class ResponsePod {
public:
    ResponsePod() = default;
    explicit ResponsePod(const ZuvUtils::HttpResult& result);

    //! 0 when the transfer completed; otherwise a QNetworkReply::NetworkError or ZuvUtils::ZuvHttp::Error value.
    int networkError() const { return m_result.networkError; }
    QString errorString() const { return m_result.errorString; }
    int httpStatus() const { return m_result.httpStatus; }
    QByteArray body() const { return m_result.body; }
    QUrl url() const { return m_result.url; }

    //! The transfer completed with a 2xx status.
    bool isOk() const { return m_result.isOk(); }
    //! "errno" of the body's "error_info" object (1 is the service's success); -1 when the body is no JSON object
    //! or carries no such number.
    int pareseErrorNo() const;
    //! The body's "data" object; empty when there is none.
    QJsonObject getDataJsonObject() const;
    //! The body is a JSON object whose "data" is an object (also an empty one).
    bool hasDataObject() const;
    //! For the log: address without query, error code, status, error text and body size (never the body).
    QString toString() const;

private:
    ZuvUtils::HttpResult m_result;
};

//! How one ZuvHttpManager request is made and where its answer goes.
class CommonPostParamPod {
public:
    //! timeoutMs 0 keeps ZuvHttp's default limit. The callback runs on context's thread; when context was given and
    //! is gone before the answer, nothing is called. jsonBody posts the parameters as a JSON object instead of a
    //! form. logAnswer logs each answer's toString() at debug level.
    CommonPostParamPod(int timeoutMs, QPointer<QObject> context, bool jsonBody, bool logAnswer);

    int timeoutMs() const { return m_timeoutMs; }
    QObject* context() const { return m_context.data(); }
    //! True when a context was given, also after it was destroyed.
    bool hasContext() const { return m_hasContext; }
    bool jsonBody() const { return m_jsonBody; }
    bool logAnswer() const { return m_logAnswer; }

private:
    int m_timeoutMs = 0;
    QPointer<QObject> m_context;
    bool m_hasContext = false;
    bool m_jsonBody = false;
    bool m_logAnswer = false;
};

//! Requests to the client's web service, on top of ZuvUtils::ZuvHttp.
class ZuvHttpManager {
public:
    using ResponseCallback = std::function<void(QSharedPointer<ResponsePod>)>;
    //! (bytes received, bytes expected); ZuvHttp reports no partial progress, so it is called once, when the answer
    //! is complete, just before the response callback.
    using ProgressCallback = std::function<void(qint64, qint64)>;

    //! POSTs params to path of the web service, without extra headers. path is appended to webServiceBase(); an
    //! absolute http or https address is used as it is. The callback is called exactly once (unless the options'
    //! context is gone): on the context's thread, or on ZuvHttp's network thread without options or context. Without
    //! a usable address it is called with ZuvUtils::ZuvHttp::InvalidUrlError.
    static void noSetHeaderCommonPost(const QMap<QString, QVariant>& params, ResponseCallback callback,
        const QString& path, QSharedPointer<CommonPostParamPod> options, ProgressCallback progress = {});

    //! Installs where the base address of the web service comes from (the core library knows it). Thread-safe.
    static void setWebServiceBaseProvider(std::function<QString()> provider);
    //! The provider's address, or empty when none is installed.
    static QString webServiceBase();
    //! The address a request for path goes to; invalid when there is no base for a relative path.
    static QUrl resolve(const QString& path);
};

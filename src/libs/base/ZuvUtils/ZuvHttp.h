#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QObject;

namespace ZuvUtils {

//! The outcome of one HTTP exchange.
struct HttpResult {
    //! A QNetworkReply::NetworkError value, or one of ZuvHttp::Error; 0 when the transfer completed. Qt reports
    //! most 4xx and 5xx answers as errors of their own (404 is QNetworkReply::ContentNotFoundError).
    int networkError = 0;
    //! Empty when networkError is 0.
    QString errorString;
    //! The answer's status; 0 when no answer arrived (refused, timed out, bad address).
    int httpStatus = 0;
    //! The answer's bytes, also for error statuses; never more than HttpOptions::maxBodyBytes.
    QByteArray body;
    //! The address that was asked for.
    QUrl url;

    //! The transfer completed and the server answered with a 2xx status.
    bool isOk() const { return networkError == 0 && httpStatus >= 200 && httpStatus < 300; }
};

struct HttpOptions {
    //! Limit for the whole exchange, from the moment the network thread starts it; 0 or less: none.
    int timeoutMs = 30000;
    //! Answers announcing or delivering more bytes are aborted with ZuvHttp::BodyTooLargeError.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    //! Redirects followed (never from https to http); 0 hands 3xx answers back as they are.
    int maxRedirects = 5;
    //! Extra request headers, sent as given.
    QList<QPair<QByteArray, QByteArray>> headers;
};

//! Small HTTP client on QNetworkAccessManager.
//!
//! Requests may be started from any thread. They all run on one internal network thread that owns the only
//! QNetworkAccessManager. Each request ends in exactly one call of its callback: on the thread of the context
//! object, queued (never from inside get()/post(); that thread needs a running event loop), or not at all when the
//! context is destroyed first. With a null context the callback runs on the network thread; keep it short there
//! and start no blocking work.
//! Only absolute http and https addresses are fetched; anything else ends at once with InvalidUrlError.
class ZuvHttp {
public:
    using Callback = std::function<void(const HttpResult&)>;

    //! Codes of this layer, from the range QNetworkReply leaves unused.
    enum Error {
        InvalidUrlError = 1001, //!< not an absolute http or https address
        BodyTooLargeError = 1002, //!< the answer exceeded HttpOptions::maxBodyBytes
        ShutDownError = 1003, //!< the network thread was stopped before or during the exchange
        TimeoutError = 4, //!< same value as QNetworkReply::TimeoutError: HttpOptions::timeoutMs passed
    };

    static void get(const QUrl& url, QObject* context, Callback callback, const HttpOptions& options = {});
    //! POST of body with the given Content-Type header ("application/octet-stream" when empty).
    static void post(const QUrl& url, const QByteArray& body, const QByteArray& contentType, QObject* context,
        Callback callback, const HttpOptions& options = {});
    //! POST of params as "application/x-www-form-urlencoded" (values as text, UTF-8, percent-encoded).
    static void postForm(const QUrl& url, const QMap<QString, QVariant>& params, QObject* context, Callback callback,
        const HttpOptions& options = {});

    //! The form encoding postForm sends, in key order.
    static QByteArray formEncode(const QMap<QString, QVariant>& params);
    //! True for a valid absolute http or https address with a host.
    static bool isFetchableUrl(const QUrl& url);

    //! Stops the network thread: running exchanges end with ShutDownError, later requests fail with it at once
    //! (a callback without context then runs inside the call). Runs by itself at the end of the process, also one
    //! that ends with exit() (see ZuvNetworkExit); a call from a callback on the network thread is ignored. Waits
    //! at most 10 s for the network thread, then leaves it running and logs a warning.
    static void shutdown();
};

} // namespace ZuvUtils

Q_DECLARE_METATYPE(ZuvUtils::HttpResult)

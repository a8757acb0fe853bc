#include "ZuvHttp.h"

#include "ZuvUtilsLogging.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace ZuvUtils {

namespace {

    // Carries one result to the caller. A queued connection from this object to the caller's context is broken by Qt
    // when the context is destroyed, which a plain pointer to the context, tested on another thread, could not do
    // safely.
    class HttpDelivery : public QObject {
        Q_OBJECT
    Q_SIGNALS:
        void finished(const ZuvUtils::HttpResult& result);
    };

    struct HttpJob {
        QByteArray verb;
        QUrl url;
        QByteArray body;
        QByteArray contentType;
        HttpOptions options;
        HttpDelivery* delivery = nullptr; // lives on the network thread once handed over; deleted after delivering
    };

    // Addresses go to the log without user info, query or fragment: those may carry tokens.
    QString loggable(const QUrl& url)
    {
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }

    void deliver(HttpJob& job, HttpResult result)
    {
        result.url = job.url;
        if (!result.isOk())
            qCWarning(lcHttp).noquote() << "HTTP" << job.verb << loggable(job.url) << "failed: error"
                                        << result.networkError << "status" << result.httpStatus << result.errorString;
        else
            qCDebug(lcHttp).noquote() << "HTTP" << job.verb << loggable(job.url) << "status" << result.httpStatus
                                      << result.body.size() << "bytes";
        HttpDelivery* delivery = job.delivery;
        job.delivery = nullptr;
        Q_EMIT delivery->finished(result);
        delete delivery;
    }

    HttpResult failure(int code, const QString& text)
    {
        HttpResult result;
        result.networkError = code;
        result.errorString = text;
        return result;
    }

    // Owns the QNetworkAccessManager; every member runs on the network thread.
    class HttpWorker : public QObject {
        Q_OBJECT
    public:
        ~HttpWorker() override
        {
            // Every request gets its one answer, also the ones cut short by the shutdown.
            const auto running = m_running;
            m_running.clear();
            for (auto it = running.begin(); it != running.end(); ++it) {
                QNetworkReply* reply = it.key();
                disconnect(reply, nullptr, this, nullptr);
                reply->abort();
                HttpJob job = it.value().job;
                deliver(job, failure(ZuvHttp::ShutDownError, QStringLiteral("HTTP layer shut down")));
            }
            delete m_nam;
        }

        void start(HttpJob job)
        {
            if (!ZuvHttp::isFetchableUrl(job.url)) {
                deliver(
                    job, failure(ZuvHttp::InvalidUrlError, QStringLiteral("not an absolute http or https address")));
                return;
            }
            if (!m_nam)
                m_nam = new QNetworkAccessManager;

            QNetworkRequest request(job.url);
            const int redirects = qMax(0, job.options.maxRedirects);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                redirects > 0 ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
            request.setMaximumRedirectsAllowed(redirects);
            for (const auto& header : qAsConst(job.options.headers))
                request.setRawHeader(header.first, header.second);

            QNetworkReply* reply = nullptr;
            if (job.verb == "POST") {
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                    job.contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : job.contentType);
                reply = m_nam->post(request, job.body);
            } else {
                reply = m_nam->get(request);
            }
            qCDebug(lcHttp).noquote() << "HTTP" << job.verb << loggable(job.url);

            const qint64 maxBody = job.options.maxBodyBytes;
            const int timeoutMs = job.options.timeoutMs;
            m_running.insert(reply, Running { std::move(job), 0, QString() });

            connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
            connect(
                reply, &QNetworkReply::downloadProgress, this, [this, reply, maxBody](qint64 received, qint64 total) {
                    if (received > maxBody || total > maxBody)
                        fail(reply, ZuvHttp::BodyTooLargeError,
                            QStringLiteral("answer larger than %1 bytes").arg(maxBody));
                });
            if (timeoutMs > 0) {
                QTimer::singleShot(timeoutMs, reply, [this, reply, timeoutMs] {
                    fail(reply, ZuvHttp::TimeoutError, QStringLiteral("no answer within %1 ms").arg(timeoutMs));
                });
            }
        }

    private:
        struct Running {
            HttpJob job;
            int failure; // set when this layer aborted the exchange
            QString failureText;
        };

        void fail(QNetworkReply* reply, int code, const QString& text)
        {
            auto it = m_running.find(reply);
            if (it == m_running.end() || it->failure != 0)
                return;
            it->failure = code;
            it->failureText = text;
            reply->abort(); // finishes the reply, which reaches finish()
        }

        void finish(QNetworkReply* reply)
        {
            auto it = m_running.find(reply);
            if (it == m_running.end())
                return;
            Running running = std::move(it.value());
            m_running.erase(it);
            reply->deleteLater();

            HttpResult result;
            result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (running.failure != 0) {
                result.networkError = running.failure;
                result.errorString = running.failureText;
            } else {
                result.networkError = reply->error();
                if (result.networkError != QNetworkReply::NoError)
                    result.errorString = reply->errorString();
                result.body = reply->read(running.job.options.maxBodyBytes + 1);
                if (result.body.size() > running.job.options.maxBodyBytes) {
                    result.body.clear();
                    result.networkError = ZuvHttp::BodyTooLargeError;
                    result.errorString
                        = QStringLiteral("answer larger than %1 bytes").arg(running.job.options.maxBodyBytes);
                }
            }
            deliver(running.job, std::move(result));
        }

        QNetworkAccessManager* m_nam = nullptr;
        QHash<QNetworkReply*, Running> m_running;
    };

    void shutdownRoutine() { ZuvHttp::shutdown(); }

    class HttpEngine {
    public:
        static HttpEngine& instance()
        {
            static HttpEngine s_engine;
            return s_engine;
        }

        ~HttpEngine() { shutdown(); }

        void submit(HttpJob job)
        {
            {
                QMutexLocker locker(&m_mutex);
                if (!m_stopped) {
                    if (!m_thread)
                        startThread();
                    job.delivery->moveToThread(m_thread);
                    HttpWorker* worker = m_worker;
                    QMetaObject::invokeMethod(
                        worker, [worker, job]() mutable { worker->start(std::move(job)); }, Qt::QueuedConnection);
                    return;
                }
            }
            deliver(job, failure(ZuvHttp::ShutDownError, QStringLiteral("HTTP layer shut down")));
        }

        void shutdown()
        {
            QThread* thread = nullptr;
            HttpWorker* worker = nullptr;
            {
                QMutexLocker locker(&m_mutex);
                if (m_thread && QThread::currentThread() == m_thread)
                    return;
                m_stopped = true;
                std::swap(thread, m_thread);
                std::swap(worker, m_worker);
            }
            if (!thread)
                return;
            // Requests posted before this call start first (the queue is in order), then the worker ends them all.
            QMetaObject::invokeMethod(
                worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
            thread->quit();
            thread->wait();
            delete thread;
        }

    private:
        HttpEngine() { qRegisterMetaType<ZuvUtils::HttpResult>(); }

        void startThread()
        {
            m_thread = new QThread;
            m_thread->setObjectName(QStringLiteral("QThread-ZuvHttp"));
            m_worker = new HttpWorker;
            m_worker->moveToThread(m_thread);
            m_thread->start();
            if (QCoreApplication::instance())
                qAddPostRoutine(shutdownRoutine);
        }

        QMutex m_mutex;
        QThread* m_thread = nullptr;
        HttpWorker* m_worker = nullptr;
        bool m_stopped = false;
    };

    void submit(QByteArray verb, const QUrl& url, QByteArray body, QByteArray contentType, QObject* context,
        ZuvHttp::Callback callback, const HttpOptions& options)
    {
        HttpJob job;
        job.verb = std::move(verb);
        job.url = url;
        job.body = std::move(body);
        job.contentType = std::move(contentType);
        job.options = options;
        job.delivery = new HttpDelivery;
        auto call = [callback = std::move(callback)](const HttpResult& result) {
            if (callback)
                callback(result);
        };
        if (context)
            QObject::connect(job.delivery, &HttpDelivery::finished, context, call, Qt::QueuedConnection);
        else
            QObject::connect(job.delivery, &HttpDelivery::finished, call);
        HttpEngine::instance().submit(std::move(job));
    }

} // namespace

void ZuvHttp::get(const QUrl& url, QObject* context, Callback callback, const HttpOptions& options)
{
    submit(QByteArrayLiteral("GET"), url, QByteArray(), QByteArray(), context, std::move(callback), options);
}

void ZuvHttp::post(const QUrl& url, const QByteArray& body, const QByteArray& contentType, QObject* context,
    Callback callback, const HttpOptions& options)
{
    submit(QByteArrayLiteral("POST"), url, body, contentType, context, std::move(callback), options);
}

void ZuvHttp::postForm(const QUrl& url, const QMap<QString, QVariant>& params, QObject* context, Callback callback,
    const HttpOptions& options)
{
    post(url, formEncode(params), QByteArrayLiteral("application/x-www-form-urlencoded"), context, std::move(callback),
        options);
}

QByteArray ZuvHttp::formEncode(const QMap<QString, QVariant>& params)
{
    QByteArray encoded;
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString());
    }
    return encoded;
}

bool ZuvHttp::isFetchableUrl(const QUrl& url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void ZuvHttp::shutdown() { HttpEngine::instance().shutdown(); }

} // namespace ZuvUtils

#include "ZuvHttp.moc"

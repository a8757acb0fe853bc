#include "ZuvHttp.h"

#include "ZuvNetworkExit.h"
#include "ZuvUtilsLogging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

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

    // How long a shutdown waits for the network thread before it leaves the thread as it is.
    constexpr int kShutdownWaitMs = 10000;

    void deliver(HttpJob& job, HttpResult result)
    {
        result.url = job.url;
        if (result.networkError == ZuvHttp::ShutDownError)
            qCDebug(lcHttp).noquote() << "HTTP" << job.verb << loggable(job.url) << "ended by the shutdown";
        else if (!result.isOk())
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

    HttpResult shutDown() { return failure(ZuvHttp::ShutDownError, QStringLiteral("HTTP layer shut down")); }

    // Reads what the device holds, never more than limit bytes, into a buffer of that size: reading with the limit
    // as the size to read would allocate the whole limit for every answer, and the body would keep it.
    bool readBody(QIODevice* device, qint64 limit, QByteArray& body)
    {
        body.clear();
        for (;;) {
            const qint64 available = device->bytesAvailable();
            if (available <= 0)
                return true;
            if (body.size() + available > limit) {
                body.clear();
                return false;
            }
            const int start = body.size();
            body.resize(start + int(available));
            const qint64 read = device->read(body.data() + start, available);
            body.resize(start + int(qMax<qint64>(read, 0)));
            if (read <= 0)
                return true;
        }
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
            if (!running.isEmpty())
                qCInfo(lcHttp) << "HTTP layer shut down with" << running.size() << "exchanges running";
            for (auto it = running.begin(); it != running.end(); ++it) {
                QNetworkReply* reply = it.key();
                disconnect(reply, nullptr, this, nullptr);
                reply->abort();
                HttpJob job = it.value().job;
                deliver(job, shutDown());
            }
            delete m_nam;
        }

        //! Set from any thread before the worker is deleted: exchanges that have not started yet end at once.
        void stopStarting() { m_stopping = true; }

        void start(HttpJob job)
        {
            if (m_stopping.load()) {
                deliver(job, shutDown());
                return;
            }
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
                if (!readBody(reply, running.job.options.maxBodyBytes, result.body)) {
                    result.networkError = ZuvHttp::BodyTooLargeError;
                    result.errorString
                        = QStringLiteral("answer larger than %1 bytes").arg(running.job.options.maxBodyBytes);
                }
            }
            deliver(running.job, std::move(result));
        }

        QNetworkAccessManager* m_nam = nullptr;
        QHash<QNetworkReply*, Running> m_running;
        std::atomic<bool> m_stopping { false };
    };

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
            if (!m_exitHooked.load()) {
                // Outside the lock: it may post to the application object.
                ZuvNetworkExit::install();
                if (QCoreApplication::instance())
                    m_exitHooked = true;
            }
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
            deliver(job, shutDown());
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
            // Requests posted before this call end at once (the queue is in order), then the worker ends the running
            // ones. The wait is bounded: at exit a network thread stuck in a callback must not hold the process.
            worker->stopStarting();
            auto deleted = std::make_shared<QSemaphore>();
            QMetaObject::invokeMethod(
                worker,
                [worker, deleted] {
                    delete worker;
                    deleted->release();
                },
                Qt::QueuedConnection);
            if (!deleted->tryAcquire(1, kShutdownWaitMs)) {
                qCWarning(lcHttp) << "HTTP network thread did not stop within" << kShutdownWaitMs << "ms; left running";
                return;
            }
            thread->quit();
            if (!thread->wait(QDeadlineTimer(kShutdownWaitMs))) {
                qCWarning(lcHttp) << "HTTP network thread did not end within" << kShutdownWaitMs << "ms; left running";
                return;
            }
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
        }

        std::atomic<bool> m_exitHooked { false };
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

/*
 * Sets up process-wide state once and keeps it for all inputs: the application object, the message
 * handler, the data directory with its user, and a local web service. startDataDir() starts the
 * application itself, so a target needs only one of the two calls. Log text goes through one
 * handler that bumps the registered counters and prints only when FUZZ_LOG is set. The web service
 * answers from a table that setBody() and setFallbackBody() change under a mutex while server
 * threads read it.
 */
#include "FuzzSupport.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPaths.h>

#include <sim/LocalHttpServer.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <map>
#include <memory>
#include <mutex>
#include <vector>


namespace Fuzz {

namespace {

    // Atomic because any thread may log. Held by pointer, so its address survives growth of the
    // vector.
    struct Counter {
        QString prefix;
        std::atomic<int> count { 0 };
    };
    // Registered before the threads that log start, and never removed, so the handler reads it without a lock.
    std::vector<std::unique_ptr<Counter>>& counters()
    {
        static std::vector<std::unique_ptr<Counter>> all;
        return all;
    }

    QtMessageHandler s_shown = nullptr; // the logger's own handler when FUZZ_LOG is set

    void countMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // One line can raise several counters, for instance those for "sync" and "sync failed".
        for (const auto& counter : counters()) {
            if (text.startsWith(counter->prefix))
                ++counter->count;
        }
        if (s_shown)
            s_shown(type, context, text);
    }

} // namespace

void startApplication()
{
    // Static because QGuiApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = { name, nullptr };
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const QtMessageHandler previous = qInstallMessageHandler(countMessages);
        if (qEnvironmentVariableIsSet("FUZZ_LOG"))
            s_shown = previous;
        return new QGuiApplication(argc, argv); // kept for the whole run
    }();
    (void)app;
}

QString startDataDir(quint64 uid)
{
    startApplication();
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/contacts-fuzz-XXXXXX")); // removed at exit
    // Runs on the first call only, so the first uid stays signed in whatever later calls pass.
    static const QString path = [uid] {
        ZuvUtils::setDataDirectory(dir.path());
        ZuvEngine::CoreEngine::instance()->setCurrentUid(uid);
        return dir.path();
    }();
    return path;
}

const std::atomic<int>& countLogLines(const QString& prefix)
{
    // Each call adds a fresh counter at zero, even for a prefix already registered.
    counters().push_back(std::make_unique<Counter>());
    counters().back()->prefix = prefix;
    return counters().back()->count;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Tests done() before the deadline, so a condition that already holds returns true even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QThread::usleep(100);
    }
    return true;
}

std::pair<QByteArray, QByteArray> split(const uint8_t* data, size_t size, const QByteArray& separator)
{
    // With separator "|", "ab|cd|ef" gives "ab" and "cd|ef".
    const QByteArray all(reinterpret_cast<const char*>(data), int(size));
    const int at = all.indexOf(separator);
    if (at < 0)
        return { all, QByteArray() };
    return { all.left(at), all.mid(at + separator.size()) };
}

struct WebService::Private {
    Sim::LocalHttpServer server;
    mutable std::mutex mutex;
    std::map<QString, QByteArray> bodies;
    QByteArray fallback;
};

WebService::WebService()
    : d(new Private) // kept for the whole run
{
    // Without a trailing slash: the course-header manager refuses a base that ends with one.
    ZuvEngine::CoreEngine::instance()->setWebServiceBase(d->server.baseUrl());
    d->server.setFallback([this](const Sim::LocalHttpServer::Request& request) {
        Sim::LocalHttpServer::Route route;
        std::lock_guard<std::mutex> locker(d->mutex);
        // Looked up per request, so a body changed between two requests shows in the second.
        const auto found = d->bodies.find(request.path);
        route.body = found != d->bodies.end() ? found->second : d->fallback;
        return route;
    });
}

WebService& WebService::instance()
{
    static WebService* service = new WebService; // its server threads live as long as the run
    return *service;
}

void WebService::setBody(const QString& path, const QByteArray& body)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->bodies[path] = body;
}

void WebService::setFallbackBody(const QByteArray& body)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->fallback = body;
}

int WebService::requestCount(const QString& path) const { return d->server.requestCount(path); }

void WebService::forgetRequests() { d->server.clearRequests(); }

QString WebService::baseUrl() const { return d->server.baseUrl(); }

} // namespace Fuzz

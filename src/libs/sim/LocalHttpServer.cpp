/*
 * Turns each HTTP request into a Request on a cpp-httplib worker thread, logs it, picks a handler
 * by exact path and writes the handler's Route back as the answer. Routes, fallback, log and
 * stopping flag are shared between those workers and the calling threads, so they are read and
 * written under one mutex. A single condition variable wakes both the callers that wait for
 * requests and the answers that sit out a delay. The constructor binds the port before it starts
 * the accepting thread; the destructor raises the stopping flag before it stops the server and
 * joins that thread.
 */
#include "LocalHttpServer.h"

// The system's cpp-httplib is a compiled library built with these options; its declarations (struct layouts
// included) only match it when they are set here too.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Sim {

namespace {

    QByteArray bytes(const std::string& text) { return QByteArray(text.data(), int(text.size())); }

    std::string text(const QByteArray& bytes) { return std::string(bytes.constData(), size_t(bytes.size())); }

} // namespace

struct LocalHttpServer::Private {
    httplib::Server server;
    std::thread thread;
    // 0 stands for "no port bound", which is what isListening() tests.
    int port = 0;

    // Guards stopping, routes, fallback and log. It is not recursive, so no handler may be called
    // while it is held.
    mutable std::mutex mutex;
    mutable std::condition_variable changed; // a request arrived, or the server is stopping
    bool stopping = false;
    std::map<QString, Handler> routes;
    Handler fallback;
    std::vector<Request> log;

    void answer(const httplib::Request& in, httplib::Response& out)
    {
        Request request;
        request.method = bytes(in.method);
        request.path = QString::fromStdString(in.path);
        for (const auto& param : in.params)
            request.params.append({ QString::fromStdString(param.first), QString::fromStdString(param.second) });
        for (const auto& header : in.headers)
            request.headers.append({ bytes(header.first), bytes(header.second) });
        request.body = bytes(in.body);

        // The handler is copied under the lock and called after it is released. A handler can
        // therefore call setRoute() or requests() on this same server without a deadlock, and a
        // slow one does not hold up other requests.
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(request);
            auto it = routes.find(request.path);
            handler = it != routes.end() ? it->second : fallback;
        }
        changed.notify_all();

        // An empty handler means neither a route nor a fallback. A route registered with an empty
        // handler gets the 404 too, because its map entry is found and the fallback is not
        // consulted.
        Route route;
        if (handler) {
            route = handler(request);
        } else {
            route.status = 404;
            route.body = "no route";
            route.contentType = "text/plain";
        }

        if (route.delay.count() > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            // A notification for some other request wakes this wait as well; the predicate then
            // sends it back to sleep for the rest of the delay.
            changed.wait_for(lock, route.delay, [this] { return stopping; });
        }
        out.status = route.status;
        for (const auto& header : qAsConst(route.headers))
            out.set_header(text(header.first), text(header.second));
        out.set_content(text(route.body), text(route.contentType));
    }
};

QString LocalHttpServer::Request::param(const QString& key) const
{
    // The first match wins when a key repeats; a missing key gives a null QString.
    for (const auto& param : params) {
        if (param.first == key)
            return param.second;
    }
    return QString();
}

QByteArray LocalHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

LocalHttpServer::LocalHttpServer()
    : d(std::make_unique<Private>())
{
    // The destructor waits for every connection's worker, and a worker waits for an idle connection's next request
    // up to the keep-alive timeout: so one request per connection, and a short wait for a connection the client
    // opened but never used.
    d->server.set_keep_alive_max_count(1);
    d->server.set_keep_alive_timeout(1);
    const auto handler = [this](const httplib::Request& in, httplib::Response& out) { d->answer(in, out); };
    d->server.Get(".*", handler);
    d->server.Post(".*", handler);
    d->server.Put(".*", handler);
    d->server.Patch(".*", handler);
    d->server.Delete(".*", handler);
    d->server.Options(".*", handler);

    // Binding happens here rather than on the thread, so the port is known when the constructor
    // returns. A failure is stored as 0 and no thread is started.
    d->port = d->server.bind_to_any_port("127.0.0.1");
    if (d->port <= 0) {
        d->port = 0;
        return;
    }
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs; wait for it, so the destructor can always end the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d->server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer()
{
    {
        // Set under the lock, so that a worker which has just seen the flag unset cannot miss the
        // notification before it falls asleep.
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    d->server.stop();
    if (d->thread.joinable())
        d->thread.join();
}

bool LocalHttpServer::isListening() const { return d->port != 0; }

quint16 LocalHttpServer::port() const { return quint16(d->port); }

QString LocalHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->port); }

QUrl LocalHttpServer::url(const QString& path) const { return QUrl(baseUrl() + path); }

void LocalHttpServer::setRoute(const QString& path, Route route)
{
    // The lambda keeps its own copy of the route and gives that same answer to every request.
    setHandler(path, [route](const Request&) { return route; });
}

void LocalHttpServer::setRoute(const QString& path, int status, const QByteArray& body, const QByteArray& contentType)
{
    Route route;
    route.status = status;
    route.body = body;
    route.contentType = contentType;
    setRoute(path, std::move(route));
}

void LocalHttpServer::setHandler(const QString& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Replaces an earlier handler for the path. A request that has already copied the old one
    // still finishes with it.
    d->routes[path] = std::move(handler);
}

void LocalHttpServer::removeRoute(const QString& path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.erase(path);
}

void LocalHttpServer::setFallback(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fallback = std::move(handler);
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->log;
}

int LocalHttpServer::requestCount(const QString& path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    int count = 0;
    for (const auto& request : d->log)
        count += request.path == path ? 1 : 0;
    return count;
}

void LocalHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->log.clear();
}

bool LocalHttpServer::waitForRequests(const QString& path, int count, std::chrono::milliseconds deadline) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // The predicate is tested before the first wait, so requests already in the log count, and a
    // count of 0 succeeds at once. clearRequests() during the wait starts the tally again from
    // zero.
    return d->changed.wait_for(lock, deadline, [&] {
        int seen = 0;
        for (const auto& request : d->log)
            seen += request.path == path ? 1 : 0;
        return seen >= count;
    });
}

} // namespace Sim

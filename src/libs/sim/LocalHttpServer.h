#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Sim {

//! A real HTTP server on 127.0.0.1 with an ephemeral port, answering from scripted routes on threads of its own.
//! Routes match the decoded path exactly (the query is not part of it), for every method. A path without a route
//! goes to the fallback handler, or gets 404 with the body "no route". Every request is logged before it is
//! answered. Thread-safe; the destructor stops the server, cutting short any delayed answer.
class LocalHttpServer {
public:
    struct Route {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        //! Extra answer headers (a "Location" for a redirect, say).
        QList<QPair<QByteArray, QByteArray>> headers;
        //! The answer waits this long (or until the server stops) before it is sent.
        std::chrono::milliseconds delay { 0 };
    };

    struct Request {
        QByteArray method;
        QString path; //!< decoded path, without the query
        QList<QPair<QString, QString>> params; //!< query and form parameters, decoded, in arrival order
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QString param(const QString& key) const;
        QByteArray header(const QByteArray& name) const; //!< case-insensitive
    };

    using Handler = std::function<Route(const Request&)>;

    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    //! False when no port could be bound; port() is then 0.
    bool isListening() const;
    quint16 port() const;
    //! "http://127.0.0.1:<port>"
    QString baseUrl() const;
    //! baseUrl() followed by path, which should start with '/'.
    QUrl url(const QString& path) const;

    void setRoute(const QString& path, Route route);
    void setRoute(const QString& path, int status, const QByteArray& body,
        const QByteArray& contentType = "application/octet-stream");
    //! The answer is worked out per request (runs on a server thread).
    void setHandler(const QString& path, Handler handler);
    void removeRoute(const QString& path);
    //! Answers the paths without a route (in place of the 404); an empty handler restores the 404.
    void setFallback(Handler handler);

    std::vector<Request> requests() const;
    int requestCount(const QString& path) const;
    void clearRequests();
    //! Waits until at least count requests for path have arrived, or the deadline passes.
    bool waitForRequests(
        const QString& path, int count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Sim

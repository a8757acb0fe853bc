#pragma once

#include "ZuvAsync.h"
#include "ZuvHttp.h"
#include "ZuvNetworkResult.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <memory>

//! One HTTP exchange described up front and started with run(). Tasks come from ZuvNetworkUtil.
class ZuvNetworkTask {
public:
    virtual ~ZuvNetworkTask();

    ZuvNetworkTask(const ZuvNetworkTask&) = delete;
    ZuvNetworkTask& operator=(const ZuvNetworkTask&) = delete;

    //! Starts a new exchange (every call starts one) and returns its future. The future always completes, once,
    //! with a non-null result (failures are results with networkSuccess() false, never exceptions), in the
    //! network thread; attach the handler with then() to have it run in a thread of your choice. The exchange
    //! goes on when the task and the future are dropped.
    zuv_async::Future<std::shared_ptr<ZuvNetworkResult>> run();

    //! The address as given, without the parameters.
    QUrl url() const { return m_url; }
    QMap<QString, QVariant> params() const { return m_params; }
    //! Time-out, size limit, redirects and extra headers of the exchanges started after a change.
    ZuvUtils::HttpOptions& options() { return m_options; }

protected:
    ZuvNetworkTask(const QUrl& url, const QMap<QString, QVariant>& params);

    //! Starts the exchange; done must be called exactly once, from any thread.
    virtual void start(ZuvUtils::ZuvHttp::Callback done) = 0;

    QUrl m_url;
    QMap<QString, QVariant> m_params;
    ZuvUtils::HttpOptions m_options;
};

//! GET of the address with the parameters appended to its query (form-encoded, in key order).
class ZuvNetworkGetTask : public ZuvNetworkTask {
public:
    ZuvNetworkGetTask(const QUrl& url, const QMap<QString, QVariant>& params);
    ~ZuvNetworkGetTask() override;

    //! The address that is fetched: url() with the parameters added to its query.
    QUrl requestUrl() const;

protected:
    void start(ZuvUtils::ZuvHttp::Callback done) override;
};

//! POST of the parameters as "application/x-www-form-urlencoded".
class ZuvNetworkPostTask : public ZuvNetworkTask {
public:
    ZuvNetworkPostTask(const QUrl& url, const QMap<QString, QVariant>& params);
    ~ZuvNetworkPostTask() override;

protected:
    void start(ZuvUtils::ZuvHttp::Callback done) override;
};

#include "ZuvNetworkTask.h"

ZuvNetworkTask::ZuvNetworkTask(const QUrl& url, const QMap<QString, QVariant>& params)
    : m_url(url)
    , m_params(params)
{
}

ZuvNetworkTask::~ZuvNetworkTask() = default;

zuv_async::Future<std::shared_ptr<ZuvNetworkResult>> ZuvNetworkTask::run()
{
    zuv_async::Promise<std::shared_ptr<ZuvNetworkResult>> promise;
    zuv_async::Future<std::shared_ptr<ZuvNetworkResult>> future = promise.getFuture();
    // Without a context ZuvHttp answers on its network thread; completing the promise there only stores the
    // result or posts the attached handler to its own thread.
    start([promise](const ZuvUtils::HttpResult& result) mutable {
        promise.setValue(std::make_shared<ZuvNetworkResult>(result));
    });
    return future;
}

ZuvNetworkGetTask::ZuvNetworkGetTask(const QUrl& url, const QMap<QString, QVariant>& params)
    : ZuvNetworkTask(url, params)
{
}

ZuvNetworkGetTask::~ZuvNetworkGetTask() = default;

QUrl ZuvNetworkGetTask::requestUrl() const
{
    if (m_params.isEmpty())
        return m_url;
    QUrl url = m_url;
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    query += ZuvUtils::ZuvHttp::formEncode(m_params);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void ZuvNetworkGetTask::start(ZuvUtils::ZuvHttp::Callback done)
{
    ZuvUtils::ZuvHttp::get(requestUrl(), nullptr, std::move(done), m_options);
}

ZuvNetworkPostTask::ZuvNetworkPostTask(const QUrl& url, const QMap<QString, QVariant>& params)
    : ZuvNetworkTask(url, params)
{
}

ZuvNetworkPostTask::~ZuvNetworkPostTask() = default;

void ZuvNetworkPostTask::start(ZuvUtils::ZuvHttp::Callback done)
{
    ZuvUtils::ZuvHttp::postForm(m_url, m_params, nullptr, std::move(done), m_options);
}

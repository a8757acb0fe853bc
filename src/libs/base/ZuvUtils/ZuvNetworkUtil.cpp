#include "ZuvNetworkUtil.h"

#include <QUrl>

ZuvNetworkUtil& ZuvNetworkUtil::instance()
{
    static ZuvNetworkUtil util;
    return util;
}

std::shared_ptr<ZuvNetworkGetTask> ZuvNetworkUtil::getGetTask(const QString& url, const QMap<QString, QVariant>& params)
{
    return std::make_shared<ZuvNetworkGetTask>(QUrl(url), params);
}

std::shared_ptr<ZuvNetworkPostTask> ZuvNetworkUtil::getPostTask(
    const QString& url, const QMap<QString, QVariant>& params)
{
    return std::make_shared<ZuvNetworkPostTask>(QUrl(url), params);
}

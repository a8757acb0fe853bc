#pragma once

#include "ZuvNetworkTask.h"

#include <QMap>
#include <QString>
#include <QVariant>

#include <memory>

//! Makes the network tasks of the utility library. Thread-safe; holds no state.
class ZuvNetworkUtil {
public:
    static ZuvNetworkUtil& instance();

    //! A GET of url (an absolute http or https address) with params added to its query.
    std::shared_ptr<ZuvNetworkGetTask> getGetTask(
        const QString& url, const QMap<QString, QVariant>& params = QMap<QString, QVariant>());
    //! A POST of params, form-encoded, to url.
    std::shared_ptr<ZuvNetworkPostTask> getPostTask(
        const QString& url, const QMap<QString, QVariant>& params = QMap<QString, QVariant>());

private:
    ZuvNetworkUtil() = default;
};

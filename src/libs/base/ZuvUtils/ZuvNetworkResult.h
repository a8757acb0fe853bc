#pragma once

#include "ZuvHttp.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <utility>

//! The outcome of one network task: the HTTP exchange as ZuvHttp reported it.
class ZuvNetworkResult {
public:
    ZuvNetworkResult() = default;
    explicit ZuvNetworkResult(ZuvUtils::HttpResult result)
        : m_result(std::move(result))
    {
    }

    //! The transfer completed and the server answered with a 2xx status.
    bool networkSuccess() const { return m_result.isOk(); }
    //! The answer's bytes (also for error statuses; empty when no answer arrived).
    QByteArray getBytesData() const { return m_result.body; }

    //! A QNetworkReply::NetworkError or ZuvUtils::ZuvHttp::Error value; 0 when the transfer completed.
    int networkError() const { return m_result.networkError; }
    QString errorString() const { return m_result.errorString; }
    //! 0 when no answer arrived.
    int httpStatus() const { return m_result.httpStatus; }
    QUrl url() const { return m_result.url; }
    const ZuvUtils::HttpResult& httpResult() const { return m_result; }

private:
    ZuvUtils::HttpResult m_result;
};

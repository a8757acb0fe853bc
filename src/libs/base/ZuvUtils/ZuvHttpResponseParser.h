#pragma once

#include "ZuvHttpManager.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QString>

#include <functional>

//! Judges answers of the client's web service: the network error code must be 0, then the body's "error_info"
//! object must carry "errno" 1; the payload is the "data" object.
class ZuvHttpResponseParser {
public:
    //! (data object, network error code, error number, error text). The data object is empty on every failure.
    using DataObjectCallback
        = std::function<void(const QJsonObject& dataObject, int networkError, int errorNo, const QString& errorString)>;

    //! The error number given when the body is no JSON object or carries no "errno", and when no answer came.
    static constexpr int UnreadableErrorNo = 0;

    //! Calls callback exactly once, on the calling thread, with what the answer says. A network failure passes
    //! its code and text with errorNo -1. A body that is no JSON object (or has no "error_info" number) is logged and
    //! gives errorNo 0. strictData: a successful answer whose "data" is not an object counts as unreadable (errorNo
    //! 0); otherwise it passes with an empty data object. Failures are logged at info level.
    static void commonParseDataObjectAndErrors(
        const QSharedPointer<ResponsePod>& response, const DataObjectCallback& callback, bool strictData);
};

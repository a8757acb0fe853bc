#pragma once

#include <QString>

namespace QtPromise {

//! The rejection value of a promise. A handler throws it to reject the promise its `then` returned.
//! `contextDestroyed` is true only when the promise was rejected because its context object went away.
class PromiseError {
public:
    explicit PromiseError(const QString& message)
        : message(message)
    {
    }

    QString message;
    bool contextDestroyed = false;
};

} // namespace QtPromise

#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <functional>

namespace TestSupport {

//! Pumps the calling thread's events until pred() holds or the deadline passes; returns pred().
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    QDeadlineTimer timer(deadline.count());
    while (!pred()) {
        if (timer.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

//! Runs fn on the thread of ctx and waits for it (ctx must not live on the calling thread).
inline void runOn(QObject* ctx, const std::function<void()>& fn)
{
    if (ctx->thread() == QThread::currentThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(ctx, fn, Qt::BlockingQueuedConnection);
}

//! A fresh data directory and settings store for one test, with a signed-in user.
class ScopedDataDir {
public:
    explicit ScopedDataDir(quint64 uid = 10001);
    ~ScopedDataDir();
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace TestSupport

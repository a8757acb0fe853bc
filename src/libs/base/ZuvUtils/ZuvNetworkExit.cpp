#include "ZuvNetworkExit.h"

#include "ZuvHttp.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex g_mutex;
std::vector<std::function<void()>> g_handlers;
std::atomic<bool> g_begun { false };
bool g_atexitInstalled = false;
bool g_postRoutineInstalled = false;
std::atomic<bool> g_sentinelRequested { false };

void runAtPostRoutine() { ZuvNetworkExit::run(); }
void runAtExit() { ZuvNetworkExit::run(); }

// Objects of thread storage duration of the thread that calls exit() are destroyed before any object of static
// storage duration, so this one, made on the application's thread, runs the handlers while Qt is whole.
struct ExitSentinel {
    ~ExitSentinel() { ZuvNetworkExit::run(); }
};

void armSentinel()
{
    static thread_local ExitSentinel s_sentinel;
    (void)s_sentinel;
}

} // namespace

void ZuvNetworkExit::install()
{
    QCoreApplication* app = QCoreApplication::instance();
    {
        std::lock_guard<std::mutex> locker(g_mutex);
        if (!g_atexitInstalled) {
            g_atexitInstalled = true;
            std::atexit(runAtExit);
        }
        if (!app)
            return;
        if (!g_postRoutineInstalled) {
            g_postRoutineInstalled = true;
            qAddPostRoutine(runAtPostRoutine);
        }
    }
    if (g_sentinelRequested.exchange(true))
        return;
    if (QThread::currentThread() == app->thread())
        armSentinel();
    else
        QMetaObject::invokeMethod(
            app, [] { armSentinel(); }, Qt::QueuedConnection);
}

void ZuvNetworkExit::addHandler(std::function<void()> handler)
{
    if (!handler)
        return;
    {
        std::lock_guard<std::mutex> locker(g_mutex);
        if (!g_begun.load()) {
            g_handlers.push_back(std::move(handler));
            handler = nullptr;
        }
    }
    if (handler) {
        handler();
        return;
    }
    install();
}

void ZuvNetworkExit::run()
{
    if (g_begun.exchange(true))
        return;
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard<std::mutex> locker(g_mutex);
        handlers.swap(g_handlers);
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        (*it)();
    ZuvUtils::ZuvHttp::shutdown();
}

bool ZuvNetworkExit::hasBegun() { return g_begun.load(); }

#include "ContactsEngine.h"

#include "ContactsEngineImpl.h"

#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QTimer>
#include <QDeadlineTimer>
#include <QThread>

namespace ZuvEngine {

QReadWriteLock ContactsEngine::m_lock(QReadWriteLock::NonRecursive);
QThread* ContactsEngine::m_pThread = nullptr;
QAtomicPointer<ContactsEngine> ContactsEngine::m_pInstance = nullptr;

ContactsEngine::ContactsEngine(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<TaskSnapshots>("TaskSnapshots");
}

ContactsEngine::~ContactsEngine() = default;

ContactsEngine* ContactsEngine::instance()
{
    if (ContactsEngine* engine = m_pInstance.loadAcquire())
        return engine;

    QWriteLocker locker(&m_lock);
    if (!m_pInstance.loadRelaxed()) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-ContactsEngineImpl"));
        auto* engine = new ContactsEngineImpl;
        // instance() may run before anyone signs in; nothing may reach the empty store before init() loads it.
        engine->holdAnswersUntilInit();
        engine->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
        m_pInstance.storeRelease(engine);
    }
    return m_pInstance.loadRelaxed();
}

void ContactsEngine::release()
{
    ContactsEngine* engine = m_pInstance.loadAcquire();
    if (!engine)
        return;

    // The server thread posts answers and pushes to the engine thread for as long as the engine is connected;
    // a post that races the thread's end reaches an event dispatcher already deleted. Cut them off first.
    QObject::disconnect(ServerProxySignals::instance(), nullptr, engine, nullptr);
    // Timers belong to the engine thread: stopped there, so deleting the engine from this thread kills none.
    if (m_pThread->isRunning() && engine->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(
            engine,
            [engine] {
                for (QTimer* timer : engine->findChildren<QTimer*>())
                    timer->stop();
            },
            Qt::BlockingQueuedConnection);
    }
    m_pThread->quit();
    m_pThread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
    delete m_pThread;
    m_pThread = nullptr;
    delete engine;
    m_pInstance.storeRelease(nullptr);
}

} // namespace ZuvEngine

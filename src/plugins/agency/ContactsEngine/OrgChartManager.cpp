/*
 * Creates the manager and its thread together on the first instance() call and removes both in
 * release(), with m_lock guarding the two pointers. instance() tries the read lock first and,
 * since it lets go of that before taking the write lock, checks the pointer again.
 */
#include "OrgChartManager.h"

#include "ContactsLogging.h"

#include <QDeadlineTimer>
#include <QThread>

QReadWriteLock OrgChartManager::m_lock;
QThread* OrgChartManager::m_pThread = nullptr;
OrgChartManager* OrgChartManager::m_pInstance = nullptr;

OrgChartManager* OrgChartManager::instance()
{
    {
        QReadLocker locker(&m_lock);
        if (m_pInstance)
            return m_pInstance;
    }
    QWriteLocker locker(&m_lock);
    if (!m_pInstance) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-OrgChartManager"));
        m_pInstance = new OrgChartManager;
        m_pInstance->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
    }
    return m_pInstance;
}

void OrgChartManager::release()
{
    QWriteLocker locker(&m_lock);
    if (!m_pInstance)
        return;
    // The thread is stopped first, so that no slot of the manager can still be running there when
    // it is deleted here.
    m_pThread->quit();
    m_pThread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
    delete m_pThread;
    m_pThread = nullptr;
    delete m_pInstance;
    m_pInstance = nullptr;
}

OrgChartManager::OrgChartManager(QObject* parent)
    : QObject(parent)
{
}

OrgChartManager::~OrgChartManager() = default;

void OrgChartManager::init()
{
    qCInfo(lcOrgChart) << "chart is not built yet; nothing to load";
}

std::vector<quint64> OrgChartManager::getAllUids() const
{
    return {};
}

#include "SchoolChartManager.h"

#include "ContactsLogging.h"

#include <QDeadlineTimer>
#include <QThread>

QReadWriteLock SchoolChartManager::m_lock;
QThread* SchoolChartManager::m_pThread = nullptr;
SchoolChartManager* SchoolChartManager::m_pInstance = nullptr;

SchoolChartManager* SchoolChartManager::instance()
{
    {
        QReadLocker locker(&m_lock);
        if (m_pInstance)
            return m_pInstance;
    }
    QWriteLocker locker(&m_lock);
    if (!m_pInstance) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-SchoolChartManager"));
        m_pInstance = new SchoolChartManager;
        m_pInstance->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
    }
    return m_pInstance;
}

void SchoolChartManager::release()
{
    QWriteLocker locker(&m_lock);
    if (!m_pInstance)
        return;
    m_pThread->quit();
    m_pThread->wait(QDeadlineTimer(QDeadlineTimer::Forever));
    delete m_pThread;
    m_pThread = nullptr;
    delete m_pInstance;
    m_pInstance = nullptr;
}

SchoolChartManager::SchoolChartManager(QObject* parent)
    : QObject(parent)
{
}

SchoolChartManager::~SchoolChartManager() = default;

void SchoolChartManager::init()
{
    qCInfo(lcSchoolChart) << "chart is not built yet; nothing to load";
}

std::vector<quint64> SchoolChartManager::getAllUids() const
{
    return {};
}

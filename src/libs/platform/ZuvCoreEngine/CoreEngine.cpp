/*
 * Holds the process-wide session state: the user id, the clock, the web-service address and the
 * feature values. The user id is a lone atomic, while m_lock guards the rest; the time getters all
 * go through serverTimeMs(), so setClock() shifts them together.
 */
#include "CoreEngine.h"

#include <ZuvUtils/ZuvHttpManager.h>

namespace ZuvEngine {

CoreEngine* CoreEngine::instance()
{
    // Never deleted, so the base provider that captures this in the constructor keeps a valid
    // pointer.
    static CoreEngine* s_instance = new CoreEngine;
    return s_instance;
}

CoreEngine::CoreEngine()
{
    // Relative web-service paths of the utility library resolve against this engine's base address.
    ZuvHttpManager::setWebServiceBaseProvider([this] { return webServiceBase(); });
}

quint64 CoreEngine::currentUid() const
{
    return m_uid.load(std::memory_order_acquire);
}

void CoreEngine::setCurrentUid(quint64 uid)
{
    m_uid.store(uid, std::memory_order_release);
}

qint64 CoreEngine::serverTimeMs() const
{
    // Copied under the lock and called after its release, so a clock may itself use this object,
    // even setClock(), without deadlock.
    std::function<qint64()> clock;
    {
        QReadLocker locker(&m_lock);
        clock = m_clock;
    }
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 CoreEngine::serverTime() const
{
    // Integer division drops the milliseconds: 1999 gives 1.
    return serverTimeMs() / 1000;
}

QDateTime CoreEngine::currentDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(serverTimeMs());
}

void CoreEngine::setClock(std::function<qint64()> msSinceEpoch)
{
    QWriteLocker locker(&m_lock);
    m_clock = std::move(msSinceEpoch);
}

QString CoreEngine::webServiceBase() const
{
    QReadLocker locker(&m_lock);
    return m_webServiceBase;
}

void CoreEngine::setWebServiceBase(const QString& base)
{
    QWriteLocker locker(&m_lock);
    m_webServiceBase = base;
}

QVariant CoreEngine::getFeatureValue(const QString& key, const QVariant& defaultValue) const
{
    QReadLocker locker(&m_lock);
    const auto it = m_features.find(key);
    return it == m_features.end() ? defaultValue : it->second;
}

void CoreEngine::setFeatureValue(const QString& key, const QVariant& value)
{
    QWriteLocker locker(&m_lock);
    m_features[key] = value;
}

} // namespace ZuvEngine

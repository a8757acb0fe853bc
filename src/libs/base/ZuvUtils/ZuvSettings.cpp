#include "ZuvSettings.h"

#include "ZuvPaths.h"

#include <QSettings>

#include <map>

namespace {
QMutex g_storesMutex;
std::map<QString, std::unique_ptr<ZuvSettings>>& stores()
{
    static std::map<QString, std::unique_ptr<ZuvSettings>> s_stores;
    return s_stores;
}
}

ZuvSettings* ZuvSettings::instance(const QString& storeName)
{
    QMutexLocker locker(&g_storesMutex);
    auto& map = stores();
    auto it = map.find(storeName);
    if (it == map.end()) {
        const QString base = storeName.isEmpty() ? QStringLiteral("settings") : storeName;
        const QString file = ZuvUtils::dataDirectory() + QLatin1Char('/') + base + QStringLiteral(".ini");
        it = map.emplace(storeName, std::unique_ptr<ZuvSettings>(new ZuvSettings(file))).first;
    }
    return it->second.get();
}

void ZuvSettings::resetAll()
{
    QMutexLocker locker(&g_storesMutex);
    stores().clear();
}

ZuvSettings::ZuvSettings(const QString& fileName)
    : m_settings(new QSettings(fileName, QSettings::IniFormat))
{
}

ZuvSettings::~ZuvSettings() = default;

QVariant ZuvSettings::getSetting(const QString& key, const QVariant& defaultValue) const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->value(key, defaultValue);
}

void ZuvSettings::setSetting(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_mutex);
    m_settings->setValue(key, value);
    m_settings->sync();
}

void ZuvSettings::removeSetting(const QString& key)
{
    QMutexLocker locker(&m_mutex);
    m_settings->remove(key);
    m_settings->sync();
}

QString ZuvSettings::fileName() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings->fileName();
}

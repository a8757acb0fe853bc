#pragma once

#include <QMutex>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

//! The utility library's settings object: an INI file under the data directory.
//! All functions are thread-safe.
class ZuvSettings {
public:
    //! The settings of one store; an empty name is the application's main store ("settings.ini").
    static ZuvSettings* instance(const QString& storeName = QString());

    QVariant getSetting(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setSetting(const QString& key, const QVariant& value);
    void removeSetting(const QString& key);

    //! The INI file behind this store.
    QString fileName() const;

    //! Forgets every store so the next instance() reopens them under the current data directory.
    //! For tests that switch data directories; callers must not hold pointers across it.
    static void resetAll();

    ~ZuvSettings();

private:
    explicit ZuvSettings(const QString& fileName);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

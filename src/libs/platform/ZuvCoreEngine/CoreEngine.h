#pragma once

#include <QDateTime>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <map>

namespace ZuvEngine {

//! The core library: who is signed in, what time the server has, where the web service lives, and feature
//! values. Every getter is thread-safe. Time comes only from here, so tests can set the clock.
class CoreEngine : public QObject {
    Q_OBJECT
public:
    static CoreEngine* instance();

    virtual quint64 currentUid() const;
    void setCurrentUid(quint64 uid);

    //! Server time in seconds since the epoch.
    virtual qint64 serverTime() const;
    //! Server time in milliseconds since the epoch.
    virtual qint64 serverTimeMs() const;
    //! The current local date-time, on the same clock as serverTime().
    virtual QDateTime currentDateTime() const;
    //! Replace the clock (milliseconds since the epoch); an empty function restores the system clock.
    void setClock(std::function<qint64()> msSinceEpoch);

    //! Base address of the client's web service, e.g. "http://127.0.0.1:8080".
    virtual QString webServiceBase() const;
    void setWebServiceBase(const QString& base);

    virtual QVariant getFeatureValue(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setFeatureValue(const QString& key, const QVariant& value);

Q_SIGNALS:
    //! The core library wants the departments requested; pull tells whether to download them.
    void signalRequstDepts(bool pull);

protected:
    CoreEngine();

private:
    mutable QReadWriteLock m_lock;
    // Read on every lookup from any thread: a lock here would be one more word every reader writes.
    std::atomic<quint64> m_uid { 0 };
    std::function<qint64()> m_clock;
    QString m_webServiceBase;
    std::map<QString, QVariant> m_features;
};

} // namespace ZuvEngine

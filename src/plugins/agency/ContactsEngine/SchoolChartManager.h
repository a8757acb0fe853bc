#pragma once

#include "ContactsEngineExport.h"

#include <QObject>
#include <QReadWriteLock>

#include <vector>

class QThread;

//! Singleton on its own thread ("QThread-SchoolChartManager"). Only the surface the contacts engine uses exists so far.
class CONTACTSENGINE_EXPORT SchoolChartManager : public QObject {
    Q_OBJECT
public:
    static SchoolChartManager* instance();
    static void release();

    //! Prepares the chart of the signed-in user.
    void init();
    //! The uids of all cached employees, ascending, each once.
    std::vector<quint64> getAllUids() const;

Q_SIGNALS:
    void syncComplete();
    void avatarSyncComplete();

private:
    explicit SchoolChartManager(QObject* parent = nullptr);
    ~SchoolChartManager() override;

    static QReadWriteLock m_lock;
    static QThread* m_pThread;
    static SchoolChartManager* m_pInstance;
};

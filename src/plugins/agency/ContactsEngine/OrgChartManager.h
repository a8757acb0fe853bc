#pragma once

#include "ContactsEngineExport.h"

#include <QObject>
#include <QReadWriteLock>

#include <vector>

class QThread;

//! Singleton on its own thread ("QThread-OrgChartManager"). Only the surface the contacts engine uses exists so far.
class CONTACTSENGINE_EXPORT OrgChartManager : public QObject {
    Q_OBJECT
public:
    static OrgChartManager* instance();
    static void release();

    //! Prepares the chart of the signed-in user.
    void init();
    //! The uids of all cached employees, ascending, each once.
    std::vector<quint64> getAllUids() const;

Q_SIGNALS:
    void allSyncComplete();
    void schoolSyncComplete(qulonglong sid);
    void responseSetDefaultSchool(int networkError, int errorNo, QString strError, qulonglong sid);

private:
    explicit OrgChartManager(QObject* parent = nullptr);
    ~OrgChartManager() override;

    static QReadWriteLock m_lock;
    static QThread* m_pThread;
    static OrgChartManager* m_pInstance;
};

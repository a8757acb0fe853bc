#pragma once

#include "ContactsEngineExport.h"
#include "OrgChartRecords.h"

#include <QObject>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QThread;
class ResponsePod;
class CustomMessageInformResponse;

namespace SQLite {
class Database;
}

namespace CP {
template <typename T> class ConnectionPool;
}

//! The user's organization chart: schools with the user's role in them, their departments and employees, read from
//! the user's encrypted chart database by init(), plus per-school settings fetched from the web service on demand.
//! A singleton living on its own thread ("QThread-OrganizationChartManager"). Every public function may be called
//! from any thread; the chart stays empty until init() has run, and this library never downloads or writes it.
class CONTACTSENGINE_EXPORT OrgChartManager : public QObject {
    Q_OBJECT
public:
    static OrgChartManager* instance();
    //! Stops the manager's thread and destroys the manager; instance() makes a new one afterwards.
    static void release();

    ~OrgChartManager() override;

    //! Opens "<data dir>/history/OCM_<uid>S.db" for the signed-in user, brings its tables to the current schema and
    //! replaces the cached chart with the stored one. Runs on the calling thread; an unreadable file leaves the
    //! chart empty.
    void init();
    //! Posts the school synchronisation step to the manager's thread; it downloads nothing.
    void request();

    //! Whether uid is an employee of school sid who has not left it; sid 0 means the default school (whose own
    //! account counts as an employee).
    bool isEmployee(quint64 uid, quint64 sid) const;
    //! Checks a change of the default school: false when sid already is the default or no school is known.
    //! Changes nothing.
    bool setDefaultSchool(quint64 sid);
    //! The school marked default; unless onlyDefault, failing that the first member school in state 3, then the
    //! user's own school account. Empty when none qualifies.
    std::shared_ptr<Org::SchoolInfo> getDefaultSchoolInfo(bool onlyDefault) const;
    std::shared_ptr<Org::SchoolInfo> findSchoolInfo(quint64 sid) const;
    //! The schools uid belongs to (has not left); for another user only those the current user belongs to as well.
    std::vector<std::shared_ptr<Org::SchoolInfo>> findOwnerSchoolInfo(quint64 uid) const;
    //! The current user's own school account (unless memberOnly), then the schools he is a member of.
    std::vector<std::shared_ptr<Org::SchoolInfo>> getSchoolInfos(bool memberOnly) const;
    //! The departments of school sid directly under parentId, in stored order.
    std::vector<std::shared_ptr<Org::DepartmentInfo>> getDepartmentInfos(quint64 sid, quint64 parentId) const;
    //! The active employees of school sid in department deptId; deptId 0 gives those outside every department.
    std::vector<std::shared_ptr<Org::EmployeeInfo>> getEmployeeInfos(quint64 sid, quint64 deptId) const;
    //! uid's record in school sid (0: the default school), whatever his state.
    std::shared_ptr<Org::EmployeeInfo> findEmployeeInfo(quint64 uid, quint64 sid) const;
    //! The settings fetched for school sid; empty when there are none yet, and then a fetch is started (each miss
    //! starts one).
    std::shared_ptr<Org::SchoolSetting> findSchoolSetting(quint64 sid);
    //! The user id of every cached employee, each once, in order of first appearance.
    std::vector<quint64> getAllUids() const;

Q_SIGNALS:
    //! Declared for the contacts engine to connect to; this library never emits the three signals.
    void allSyncComplete();
    void schoolSyncComplete(qulonglong sid);
    void responseSetDefaultSchool(int networkError, int errorNo, QString strError, qulonglong sid);

private:
    friend struct OrgChartManagerTestAccess;

    class SqliteFactory;

    struct TableVersionItem {
        int ID = 0;
        int Version = 0;
        QString Desc;
    };

    explicit OrgChartManager(QObject* parent = nullptr);

    void requestSchoolInfo();
    void requestOrgChart(quint64 sid, bool);
    void requestSchoolSetting(quint64 sid);
    void onSchoolSettingReply(quint64 sid, const QSharedPointer<ResponsePod>& response);
    void onOrgChangedInform(const CustomMessageInformResponse& response);

    std::shared_ptr<SQLite::Database> connection() const;
    void releaseConnection(std::shared_ptr<SQLite::Database> conn) const;
    void createTableVersionTable(std::shared_ptr<SQLite::Database> conn);
    void createSchoolInfoTable(std::shared_ptr<SQLite::Database> conn);
    void createDepartmentInfoTable(std::shared_ptr<SQLite::Database> conn);
    void createEmployeeInfoTable(std::shared_ptr<SQLite::Database> conn);
    void upgradeSchoolInfoTableV1(std::shared_ptr<SQLite::Database> conn);
    bool schoolTableHasServiceStatus(std::shared_ptr<SQLite::Database> conn);
    bool queryTableVersion(std::shared_ptr<SQLite::Database> conn, int id, TableVersionItem& item);
    bool updateTableVersion(std::shared_ptr<SQLite::Database> conn);
    void upgradeByTableVersion();
    std::vector<std::shared_ptr<Org::SchoolInfo>> querySchoolInfos() const;
    std::vector<std::shared_ptr<Org::DepartmentInfo>> queryDepartmentInfos() const;
    std::vector<std::shared_ptr<Org::EmployeeInfo>> queryEmployeeInfos() const;

    // Replaced by init() while other threads may read: the pool is taken and swapped under its own mutex.
    mutable std::mutex m_poolMutex;
    std::shared_ptr<CP::ConnectionPool<SQLite::Database>> m_pool;
    std::mutex m_dbMutex;
    mutable std::mutex m_schoolMutex;
    std::vector<std::shared_ptr<Org::SchoolInfo>> m_schools; // m_schoolMutex
    // Lock order: m_chartMutex before m_schoolMutex.
    mutable std::mutex m_chartMutex;
    std::vector<std::shared_ptr<Org::DepartmentInfo>> m_departments; // m_chartMutex
    std::vector<std::shared_ptr<Org::EmployeeInfo>> m_employees; // m_chartMutex
    std::mutex m_pendingMutex;
    std::vector<quint64> m_pendingSids; // m_pendingMutex
    std::mutex m_settingMutex;
    std::map<quint64, std::shared_ptr<Org::SchoolSetting>> m_settings; // m_settingMutex

    static std::atomic<OrgChartManager*> m_pInstance;
    static QThread* m_pThread;
    static QReadWriteLock m_lock;
};

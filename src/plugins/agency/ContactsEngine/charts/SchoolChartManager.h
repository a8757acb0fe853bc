#pragma once

#include "ContactsEngineExport.h"
#include "SchoolChartRecords.h"

#include <QObject>
#include <QPair>
#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

class QJsonArray;
class QNetworkReply;
class QThread;
class QTimer;
class ResponsePod;

namespace SQLite {
class Database;
}
namespace CP {
template <typename T> class ConnectionPool;
}

//! The signed-in user's school chart: the schools he belongs to, their departments and their teachers.
//!
//! A singleton on its own thread ("QThread-SchoolChartManager"). It mirrors the chart in an encrypted database of
//! its own, loads it on init() and keeps it in step with the web service whenever the core library asks for the
//! departments, and twelve-hourly after that. Each pass ends with syncComplete(). The read functions may be called
//! from any thread; they see only the in-memory chart and return records shared with it.
class CONTACTSENGINE_EXPORT SchoolChartManager : public QObject {
    Q_OBJECT
public:
    //! One row of the TableVersion table.
    struct TableVersionItem {
        int ID = 0; //!< 0 the version table, 1 SchoolInfo, 2 DepartmentInfo, 3 EmployeeInfo
        int Version = 0;
        QString Desc;
    };

    //! Creates the manager and its thread on first use; callable from any thread.
    static SchoolChartManager* instance();
    //! Stops the thread and deletes thread and manager. Must not overlap any other call on the manager.
    static void release();

    ~SchoolChartManager() override;

    //! Posts the start-up (open and upgrade the database, load the chart) to the manager's thread; returns at once.
    void init();
    //! false: wipes the chart, then emits syncComplete(). true: starts a version check (on the manager's thread).
    void request(bool pull);
    //! syncComplete() has been emitted at least once.
    bool hasSendedSyncComplete() const;

    //! Always false; kept for hosts that link against it.
    bool isEmployee(quint64 uid, quint64 sid) const;
    //! Some cached employee with this uid belongs to school sid (any school when sid is 0) and has a status other
    //! than 1.
    bool isSchoolTeacher(quint64 uid, quint64 sid) const;
    std::shared_ptr<SchoolChart::SchoolInfo> findSchoolInfo(quint64 id) const;
    std::vector<std::shared_ptr<SchoolChart::SchoolInfo>> getSchoolInfos() const;
    //! The departments of school sid whose parent is pid.
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> getDepartmentInfos(quint64 pid, quint64 sid) const;
    //! The employees of school sid with status 0 who belong to department deptId; empty for deptId 0.
    std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>> getEmployeeInfos(quint64 deptId, quint64 sid) const;
    std::shared_ptr<SchoolChart::EmployeeInfo> findEmployeeInfo(quint64 uid, quint64 sid) const;
    //! The uids of all cached employees, ascending, each once.
    std::vector<quint64> getAllUids() const;
    std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>> getAllEmployeeInfos();
    //! The departments of the listed (uid, school id) employees, once per link (so a department shared by two
    //! listed employees comes twice), in the order of the department cache.
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> getDepartmentInfoByEmployee(
        QVector<QPair<quint64, quint64>> pairs);
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> getDepartmentInfoByEmployee(
        std::shared_ptr<SchoolChart::EmployeeInfo> employee);

Q_SIGNALS:
    //! A pass over the chart has ended (also a failed or a wiping one).
    void syncComplete();
    //! Every picture download in flight has been answered.
    void avatarSyncComplete();

private:
    class SqliteFactory;
    //! (school id, the server's version of its department list, its name), in the order of the version answer.
    using SchoolQueue = std::vector<std::tuple<quint64, quint64, QString>>;
    using DeptLinks = std::vector<std::pair<quint64, quint64>>;
    //! One pass's chart download: its schools go out in groups, one after the other; the pass ends after the last.
    struct ChartPass {
        quint64 generation = 0; //!< the start-up the pass belongs to
        SchoolQueue queue;
        size_t next = 0; //!< first school of the next group
    };
    struct KeyHash {
        size_t operator()(const std::pair<quint64, quint64>& key) const
        {
            return std::hash<quint64>()(key.first * 0x9E3779B97F4A7C15ULL ^ key.second);
        }
    };

    explicit SchoolChartManager(QObject* parent = nullptr);

    void postToOwnThread(std::function<void()> work);
    void startUp();
    void stopOnOwnThread();
    void onRequestDepts(bool pull);
    void onRefreshTick();
    void emitSyncComplete();

    void requestSchoolVersion(bool periodic);
    void onSchoolVersionAnswer(const ResponsePod& pod, bool periodic, quint64 passGeneration);
    void requestSchoolChart(std::shared_ptr<ChartPass> pass);
    void onSchoolChartAnswer(const ResponsePod& pod, std::shared_ptr<ChartPass> pass, const SchoolQueue& group);
    void storeChartAnswer(const QJsonArray& list, const SchoolQueue& group);
    void clearData(const std::vector<quint64>& keep);
    void rebuildEmployeeIndex(); // under dataMutex
    std::shared_ptr<SchoolChart::EmployeeInfo> findEmployeeLocked(quint64 uid, quint64 sid) const;
    void downloadAvatar(quint64 uid, quint64 sid, const QString& logo);
    void onAvatarAnswer(quint64 uid, quint64 sid, QNetworkReply* reply);
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> departmentsOfLinks(const DeptLinks& links) const;

    // Storage (SchoolChartDatabase.cpp).
    std::shared_ptr<SQLite::Database> connection() const;
    void releaseConnection(std::shared_ptr<SQLite::Database> conn) const;
    void createTableVersionTable(std::shared_ptr<SQLite::Database> conn);
    void createSchoolInfoTable(std::shared_ptr<SQLite::Database> conn);
    void createDepartmentInfoTable(std::shared_ptr<SQLite::Database> conn);
    void createEmployeeInfoTable(std::shared_ptr<SQLite::Database> conn);
    bool queryTableVersion(std::shared_ptr<SQLite::Database> conn, int id, TableVersionItem& item);
    bool updateTableVersion(std::shared_ptr<SQLite::Database> conn);
    void alterEmployeeInfoColumn(std::shared_ptr<SQLite::Database> conn);
    void alterEmployeeInfoColumnTemp(std::shared_ptr<SQLite::Database> conn);
    void alterEmployeeInfoEmailAccountColumn(std::shared_ptr<SQLite::Database> conn);
    bool upgradeByTableVersion();
    void updateSchoolInfos(const std::vector<std::shared_ptr<SchoolChart::SchoolInfo>>& list);
    void updateDepartmentInfos(const std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>>& list);
    void updateEmployeeInfos(const std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>>& list);
    //! Replaces the stored charts of these schools, all in one transaction.
    void replaceSchoolCharts(const std::vector<quint64>& sids,
        const std::vector<std::shared_ptr<SchoolChart::SchoolInfo>>& schools,
        const std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>>& departments,
        const std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>>& employees);
    void clearSchoolInfoTable(const std::vector<quint64>& keep);
    void clearDepartmentInfoTable();
    void clearEmployeeInfoTable();
    std::vector<std::shared_ptr<SchoolChart::SchoolInfo>> querySchoolInfos() const;
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> queryDepartmentInfos() const;
    std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>> queryEmployeeInfos() const;

    friend struct SchoolChartTestAccess;

    // Published with release/acquire, so a thread that sees it without the lock sees the finished manager.
    static std::atomic<SchoolChartManager*> m_pInstance;
    static QThread* m_pThread;
    static QReadWriteLock m_lock;

    std::shared_ptr<CP::ConnectionPool<SQLite::Database>> pool;
    std::mutex dbMutex; // the database writers; taken after dataMutex, never before it
    mutable std::mutex dataMutex; // schools, departments, employees
    std::vector<std::shared_ptr<SchoolChart::SchoolInfo>> schools;
    std::vector<std::shared_ptr<SchoolChart::DepartmentInfo>> departments;
    std::vector<std::shared_ptr<SchoolChart::EmployeeInfo>> employees;
    // (school id, uid) -> the first such employee of the cache; rebuilt whenever the cache changes.
    std::unordered_map<std::pair<quint64, quint64>, std::shared_ptr<SchoolChart::EmployeeInfo>, KeyHash> employeeIndex;
    // The members below belong to the manager's thread (but sendedSyncComplete).
    std::vector<std::pair<quint64, quint64>> pendingAvatars; // (uid, school id) of the downloads in flight
    qint64 lastRequestTime = 0; // server time of the last version check; 0 = never
    QTimer* refreshTimer = nullptr; // made by the start-up
    bool pendingRequest = false; // a department request came before the start-up
    std::atomic<bool> sendedSyncComplete { false };
    bool forceFullRequest = false; // the stored employee table was older than this build's
    quint64 generation = 0; // counts the start-ups; answers of a pass begun before the latest one are dropped
};

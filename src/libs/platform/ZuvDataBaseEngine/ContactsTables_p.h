#pragma once

#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMessageTopInfo.h>
#include <ZuvCommonEngine/UserInfo.h>
#include <ZuvDataBaseEngine/SnapshotMsgRecord.h>

#include <memory>
#include <vector>

namespace SQLite {
class Database;
}

// The statements behind DataBaseEngine, one table group per file. Saves run inside the caller's transaction, which
// a failure rolls back whole; everything throws (SQLite::Exception, or std::runtime_error from SqlValues::Query)
// and leaves error handling to the caller.
namespace ZuvEngine::ContactsTables {

//! Writes users, inserted when new and updated otherwise, with statements prepared once for a transaction.
class UserWriter {
public:
    explicit UserWriter(SQLite::Database& db);
    ~UserWriter();
    void write(const UserInfo::Stored& user);

private:
    struct Statements;
    std::unique_ptr<Statements> m_s;
};

std::vector<UserInfoPtr> loadUsers(SQLite::Database& db);

//! What a cluster's rows hold after a committed write, so that the next write of it changes only what differs.
//! Member rows are known by the change stamp of the member state they hold (ClusterMemberInfo::changeStamp()).
struct ClusterRows {
    ClusterInfo::Data info;
    bool hasConfig = false;
    ClusterUserConfig::Data config;
    std::vector<quint64> memberStamps; //!< by position
};

//! Writes clusters with statements prepared once for a transaction.
class ClusterWriter {
public:
    explicit ClusterWriter(SQLite::Database& db);
    ~ClusterWriter();
    //! Writes the copy. Given the rows as last committed, writes only the cluster, configuration and member rows
    //! that differ (by position); without them, rewrites every row of the cluster. Returns what the rows now hold.
    ClusterRows write(const ClusterInfo::SaveCopy& copy, const ClusterRows* written);

private:
    struct Statements;
    std::unique_ptr<Statements> m_s;
};

std::vector<ClusterInfoPtr> loadClusters(SQLite::Database& db);

void saveMessageTopInfo(SQLite::Database& db, const ClusterMessageTopInfo& info);
std::vector<ClusterMessageTopInfoPtr> loadMessageTopInfos(SQLite::Database& db);

void saveSnapshotMessageRecords(SQLite::Database& db, const std::vector<SnapshotMsgRecord>& records);
std::vector<SnapshotMsgRecord> loadSnapshotMessageRecords(SQLite::Database& db);

//! A named unsigned value of the properties table; false (value untouched) when none is stored.
bool loadProperty(SQLite::Database& db, const char* name, quint64& value);
void saveProperty(SQLite::Database& db, const char* name, quint64 value);

} // namespace ZuvEngine::ContactsTables

#pragma once

#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMessageTopInfo.h>
#include <ZuvCommonEngine/UserInfo.h>
#include <ZuvDataBaseEngine/SnapshotMsgRecord.h>

#include <vector>

namespace SQLite {
class Database;
}

// The statements behind DataBaseEngine, one table group per file. Each save runs in one transaction of its own
// with its statements prepared once; everything throws SQLite::Exception and leaves error handling to the caller.
namespace ZuvEngine::ContactsTables {

void saveUsers(SQLite::Database& db, const std::vector<UserInfoPtr>& users);
std::vector<UserInfoPtr> loadUsers(SQLite::Database& db);

void saveClusters(SQLite::Database& db, const std::vector<ClusterInfoPtr>& clusters);
std::vector<ClusterInfoPtr> loadClusters(SQLite::Database& db);

void saveMessageTopInfo(SQLite::Database& db, const ClusterMessageTopInfo& info);
std::vector<ClusterMessageTopInfoPtr> loadMessageTopInfos(SQLite::Database& db);

void saveSnapshotMessageRecords(SQLite::Database& db, const std::vector<SnapshotMsgRecord>& records);
std::vector<SnapshotMsgRecord> loadSnapshotMessageRecords(SQLite::Database& db);

//! A named unsigned value of the properties table; false (value untouched) when none is stored.
bool loadProperty(SQLite::Database& db, const char* name, quint64& value);
void saveProperty(SQLite::Database& db, const char* name, quint64 value);

} // namespace ZuvEngine::ContactsTables

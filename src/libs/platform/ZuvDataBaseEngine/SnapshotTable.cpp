/*
 * Writes and reads the snapshot message records, one table row per record with a column for each
 * field. The save runs in one savepoint with a single prepared statement, and the load rebuilds
 * the records by column position. Both directions have to treat a field alike, so a new field
 * needs a change in the INSERT, the bindings, the SELECT and the reads.
 */
#include "ContactsTables_p.h"

#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Savepoint.h>
#include <SQLiteCpp/Statement.h>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

void saveSnapshotMessageRecords(SQLite::Database& db, const std::vector<SnapshotMsgRecord>& records)
{
    // A savepoint: all of this save or none of it, inside the transaction that writes a batch of saves.
    SQLite::Savepoint transaction(db, "save");
    SQLite::Statement insert(db,
        "INSERT OR REPLACE INTO snapshot_messages (cluster_id, cluster_type, message_id, "
        "reserved, message_type, zero, command, length, body) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // When two records in the vector share cluster and message id, the later one replaces the
    // earlier. An empty vector opens and releases the savepoint without writing a row.
    for (const SnapshotMsgRecord& record : records) {
        bindU64(insert, 1, record.cluster.id());
        bindU32(insert, 2, record.cluster.type());
        bindU64(insert, 3, record.messageId);
        bindU64(insert, 4, record.reserved);
        bindU32(insert, 5, record.messageType);
        bindU32(insert, 6, record.zero);
        bindU32(insert, 7, record.command);
        bindU32(insert, 8, record.length);
        bindBlob(insert, 9, record.body);
        insert.exec();
        // Needed before the next record can be bound to the same statement.
        insert.reset();
    }
    transaction.release();
}

std::vector<SnapshotMsgRecord> loadSnapshotMessageRecords(SQLite::Database& db)
{
    // A record saved again was replaced by a new row, so rowid order is the order of the last saves.
    SQLite::Statement query(db,
        "SELECT cluster_id, cluster_type, message_id, reserved, message_type, zero, command, "
        "length, body FROM snapshot_messages ORDER BY rowid");
    std::vector<SnapshotMsgRecord> records;
    while (query.executeStep()) {
        SnapshotMsgRecord record;
        // The column numbers follow the SELECT list, which differs from the field order in the
        // struct.
        record.cluster = ClusterID(toU64(query.getColumn(0)), static_cast<ClusterType>(query.getColumn(1).getInt64()));
        record.messageId = toU64(query.getColumn(2));
        record.reserved = toU64(query.getColumn(3));
        record.messageType = toU32(query.getColumn(4));
        record.zero = toU32(query.getColumn(5));
        record.command = toU32(query.getColumn(6));
        record.length = toU32(query.getColumn(7));
        // A NULL or zero-length body comes back as an empty QByteArray.
        record.body = toBlob(query.getColumn(8));
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace ZuvEngine::ContactsTables

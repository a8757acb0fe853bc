/*
 * Stores and reads back two ordered lists per cluster: pinned messages and closed message ids. A
 * cluster has one parent row in message_top_infos, and its list entries are rows of two child
 * tables that repeat the cluster's id and type and carry a position for the order. Saving rewrites
 * all of a cluster's rows inside one savepoint. Loading runs one query per table and joins the
 * results in memory, so the parent row decides whether a cluster is returned.
 */
#include "ContactsTables_p.h"

#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Savepoint.h>
#include <SQLiteCpp/Statement.h>

#include <map>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

namespace {

    void bindClusterId(SQLite::Statement& statement, const ClusterID& id)
    {
        bindU64(statement, 1, id.id());
        bindU32(statement, 2, id.type());
    }

    // Reads columns 0 and 1, so a query passed here must select cluster_id and cluster_type first,
    // in that order.
    ClusterID clusterIdOf(SQLite::Statement& row)
    {
        return ClusterID(toU64(row.getColumn(0)), static_cast<ClusterType>(row.getColumn(1).getInt64()));
    }

} // namespace

void saveMessageTopInfo(SQLite::Database& db, const ClusterMessageTopInfo& info)
{
    const ClusterID id = info.getClusterId();
    const QVector<ClusterMessageTopInfo::MessageTopInfo> pinned = info.getTopMsgInfoVec();
    const QVector<quint64> closed = info.getCannelMsgInfoVec();

    // A savepoint: all of this save or none of it, inside the transaction that writes a batch of saves.
    SQLite::Savepoint transaction(db, "save");
    // The parent row is written even when both lists are empty; without it the load would not
    // return the cluster.
    SQLite::Statement upsertInfo(
        db, "INSERT OR REPLACE INTO message_top_infos (cluster_id, cluster_type) VALUES (?1, ?2)");
    bindClusterId(upsertInfo, id);
    upsertInfo.exec();

    // The old rows go first because the new list may be shorter: after three pins and then a save
    // with one, positions 1 and 2 would otherwise stay behind.
    SQLite::Statement deletePinned(db, "DELETE FROM message_top_pinned WHERE cluster_id = ?1 AND cluster_type = ?2");
    bindClusterId(deletePinned, id);
    deletePinned.exec();
    SQLite::Statement insertPinned(db,
        "INSERT INTO message_top_pinned (cluster_id, cluster_type, position, message_id, "
        "time, operator_uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (int position = 0; position < pinned.size(); ++position) {
        const ClusterMessageTopInfo::MessageTopInfo& record = pinned.at(position);
        bindClusterId(insertPinned, id);
        insertPinned.bind(3, position);
        bindU64(insertPinned, 4, record.msgId);
        bindU64(insertPinned, 5, record.time);
        bindU64(insertPinned, 6, record.operatorUid);
        insertPinned.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to precede the next round.
        insertPinned.reset();
    }

    SQLite::Statement deleteClosed(db, "DELETE FROM message_top_closed WHERE cluster_id = ?1 AND cluster_type = ?2");
    bindClusterId(deleteClosed, id);
    deleteClosed.exec();
    SQLite::Statement insertClosed(db,
        "INSERT INTO message_top_closed (cluster_id, cluster_type, position, message_id) "
        "VALUES (?1, ?2, ?3, ?4)");
    for (int position = 0; position < closed.size(); ++position) {
        bindClusterId(insertClosed, id);
        insertClosed.bind(3, position);
        bindU64(insertClosed, 4, closed.at(position));
        insertClosed.exec();
        insertClosed.reset();
    }
    // An exception thrown before this point skips the release, and the savepoint's destructor then
    // undoes the deletes and inserts made so far.
    transaction.release();
}

std::vector<ClusterMessageTopInfoPtr> loadMessageTopInfos(SQLite::Database& db)
{
    std::vector<ClusterMessageTopInfoPtr> infos;
    // Holds the same objects as infos: the vector keeps the query's order, the map finds an entry
    // when the lists are attached below.
    std::map<ClusterID, ClusterMessageTopInfoPtr> byId;
    SQLite::Statement infoQuery(
        db, "SELECT cluster_id, cluster_type FROM message_top_infos ORDER BY cluster_id, cluster_type");
    while (infoQuery.executeStep()) {
        const ClusterID id = clusterIdOf(infoQuery);
        auto info = std::make_shared<ClusterMessageTopInfo>(id);
        byId.emplace(id, info);
        infos.push_back(std::move(info));
    }

    std::map<ClusterID, QVector<ClusterMessageTopInfo::MessageTopInfo>> pinned;
    SQLite::Statement pinnedQuery(db,
        "SELECT cluster_id, cluster_type, message_id, time, operator_uid "
        "FROM message_top_pinned ORDER BY cluster_id, cluster_type, position");
    // The first row of a cluster creates its list, and the ORDER BY position makes plain appending
    // restore the saved order.
    while (pinnedQuery.executeStep()) {
        pinned[clusterIdOf(pinnedQuery)].append(ClusterMessageTopInfo::MessageTopInfo(
            toU64(pinnedQuery.getColumn(2)), toU64(pinnedQuery.getColumn(3)), toU64(pinnedQuery.getColumn(4))));
    }
    std::map<ClusterID, QVector<quint64>> closed;
    SQLite::Statement closedQuery(db,
        "SELECT cluster_id, cluster_type, message_id FROM message_top_closed "
        "ORDER BY cluster_id, cluster_type, position");
    while (closedQuery.executeStep())
        closed[clusterIdOf(closedQuery)].append(toU64(closedQuery.getColumn(2)));

    // Rows whose cluster has no parent row are passed over. A cluster without pinned rows does not
    // occur in this map, so its setter is not called.
    for (auto& [id, list] : pinned) {
        const auto it = byId.find(id);
        if (it != byId.end())
            it->second->setTopMsgInfoVec(list);
    }
    for (auto& [id, list] : closed) {
        const auto it = byId.find(id);
        if (it != byId.end())
            it->second->setCannelMsgInfoVec(list);
    }
    return infos;
}

} // namespace ZuvEngine::ContactsTables

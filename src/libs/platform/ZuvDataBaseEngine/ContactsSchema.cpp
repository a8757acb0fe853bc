#include "ContactsSchema_p.h"

#include "DataBaseLogging_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ZuvEngine::ContactsSchema {

namespace {

    // Ids are stored as the bit pattern of the unsigned value in SQLite's 64-bit integers. A ClusterID is the pair
    // (cluster_id, cluster_type). Child rows keep their parent's order in `position`. WITHOUT ROWID keeps each
    // cluster's rows together in key order, which makes rewriting and loading a cluster's members a range scan.
    const char kVersion1[] = R"sql(
CREATE TABLE properties (
    name TEXT PRIMARY KEY NOT NULL,
    value INTEGER NOT NULL
);
CREATE TABLE users (
    uid INTEGER PRIMARY KEY NOT NULL,
    nickname TEXT NOT NULL,
    display_name TEXT NOT NULL,
    telephone TEXT NOT NULL,
    email TEXT NOT NULL,
    gender INTEGER NOT NULL,
    birthday TEXT NOT NULL,
    location TEXT NOT NULL,
    signature TEXT NOT NULL,
    avatar_json TEXT NOT NULL,
    avatar_url TEXT NOT NULL,
    time_tag INTEGER NOT NULL
);
CREATE TABLE clusters (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    name TEXT NOT NULL,
    status INTEGER NOT NULL,
    auth_type INTEGER NOT NULL,
    owner_uid INTEGER NOT NULL,
    school_id INTEGER NOT NULL,
    brief TEXT NOT NULL,
    notice TEXT NOT NULL,
    avatar_url TEXT NOT NULL,
    cluster_attribute INTEGER NOT NULL,
    global_member_settings INTEGER NOT NULL,
    member_card_permission INTEGER NOT NULL,
    time_tag INTEGER NOT NULL,
    member_info_time_tag INTEGER NOT NULL,
    PRIMARY KEY (cluster_id, cluster_type)
) WITHOUT ROWID;
CREATE TABLE cluster_members (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    position INTEGER NOT NULL,
    uid INTEGER NOT NULL,
    time_tag INTEGER NOT NULL,
    member_status INTEGER NOT NULL,
    identity INTEGER NOT NULL,
    lesson_identity INTEGER NOT NULL,
    nickname TEXT NOT NULL,
    gender INTEGER NOT NULL,
    telephone TEXT NOT NULL,
    email TEXT NOT NULL,
    comment TEXT NOT NULL,
    member_settings INTEGER NOT NULL,
    allow_speak_time INTEGER NOT NULL,
    PRIMARY KEY (cluster_id, cluster_type, position)
) WITHOUT ROWID;
CREATE TABLE cluster_user_configs (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    time_tag INTEGER NOT NULL,
    alias TEXT NOT NULL,
    msg_setting INTEGER NOT NULL,
    msg_flags INTEGER NOT NULL,
    extern_info TEXT NOT NULL,
    read_cursor_msg_id INTEGER NOT NULL,
    PRIMARY KEY (cluster_id, cluster_type)
) WITHOUT ROWID;
CREATE TABLE message_top_infos (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    PRIMARY KEY (cluster_id, cluster_type)
) WITHOUT ROWID;
CREATE TABLE message_top_pinned (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    position INTEGER NOT NULL,
    message_id INTEGER NOT NULL,
    time INTEGER NOT NULL,
    operator_uid INTEGER NOT NULL,
    PRIMARY KEY (cluster_id, cluster_type, position)
) WITHOUT ROWID;
CREATE TABLE message_top_closed (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    position INTEGER NOT NULL,
    message_id INTEGER NOT NULL,
    PRIMARY KEY (cluster_id, cluster_type, position)
) WITHOUT ROWID;
CREATE TABLE snapshot_messages (
    cluster_id INTEGER NOT NULL,
    cluster_type INTEGER NOT NULL,
    message_id INTEGER NOT NULL,
    reserved INTEGER NOT NULL,
    message_type INTEGER NOT NULL,
    zero INTEGER NOT NULL,
    command INTEGER NOT NULL,
    length INTEGER NOT NULL,
    body BLOB,
    UNIQUE (cluster_id, cluster_type, message_id)
);
)sql";

    struct MigrationStep {
        int version; // the user_version the file has after this step
        const char* statements;
    };

    // A later schema appends a step; files of every older version run the steps they lack, in order.
    const MigrationStep kSteps[] = {
        { 1, kVersion1 },
    };

    using SchemaObjects = std::vector<std::string>;

    // Every table and index of a file with the statement that made it, in name order; SQLite keeps the text of
    // CREATE statements as written, so equal texts mean equal tables.
    SchemaObjects objectsOf(SQLite::Database& db)
    {
        SchemaObjects objects;
        SQLite::Statement query(db, "SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY name, type");
        while (query.executeStep()) {
            objects.push_back(query.getColumn(0).getString() + ' ' + query.getColumn(1).getString() + ' '
                + query.getColumn(2).getString());
        }
        return objects;
    }

    const SchemaObjects& expectedObjects()
    {
        static const SchemaObjects s_objects = [] {
            SQLite::Database reference(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            for (const MigrationStep& step : kSteps)
                reference.exec(step.statements);
            return objectsOf(reference);
        }();
        return s_objects;
    }

    int storedVersion(SQLite::Database& db)
    {
        SQLite::Statement query(db, "PRAGMA user_version");
        return query.executeStep() ? query.getColumn(0).getInt() : 0;
    }

} // namespace

int latestVersion() { return std::end(kSteps)[-1].version; }

void check(SQLite::Database& db)
{
    const int from = storedVersion(db);
    const int to = latestVersion();
    if (from > to) {
        // Written by a newer build: its tables are not ours to change.
        throw ForeignSchema(
            "schema version " + std::to_string(from) + " is newer than this build's " + std::to_string(to));
    }
    if (from == 0 && !objectsOf(db).empty())
        throw ForeignSchema("it holds tables of another application");
    if (from == to && objectsOf(db) != expectedObjects())
        throw ForeignSchema("its tables are not the ones of schema version " + std::to_string(to));
}

void migrate(SQLite::Database& db)
{
    const int from = storedVersion(db);
    const int to = latestVersion();
    check(db);

    if (from < to) {
        SQLite::Transaction transaction(db);
        for (const MigrationStep& step : kSteps) {
            if (step.version > from)
                db.exec(step.statements);
        }
        db.exec("PRAGMA user_version = " + std::to_string(to));
        transaction.commit();
        qCInfo(lcDataBase) << "contacts database schema brought from version" << from << "to" << to;
    }
    if (objectsOf(db) != expectedObjects())
        throw ForeignSchema("its tables are not the ones of schema version " + std::to_string(to));
}

} // namespace ZuvEngine::ContactsSchema

#pragma once

namespace SQLite {
class Database;
}

namespace ZuvEngine::ContactsSchema {

//! The schema version this build writes (kept in PRAGMA user_version).
int latestVersion();

//! Brings an opened and keyed file up to latestVersion() in one transaction; a fresh file gets every table.
//! Throws SQLite::Exception on a database error and std::runtime_error for a file of a newer build, which is
//! left untouched.
void migrate(SQLite::Database& db);

} // namespace ZuvEngine::ContactsSchema

#pragma once

#include <stdexcept>

namespace SQLite {
class Database;
}

namespace ZuvEngine::ContactsSchema {

//! The file holds tables of another shape: another application's, or another build's of ours.
class ForeignSchema : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

//! The schema version this build writes (kept in PRAGMA user_version).
int latestVersion();

//! Brings an opened and keyed file up to latestVersion() in one transaction; a fresh file gets every table.
//! Throws SQLite::Exception on a database error, and ForeignSchema, leaving the file untouched, for a file of
//! a newer build, one that holds tables but no version, and one whose tables are not exactly this build's.
void migrate(SQLite::Database& db);
//! What migrate() would refuse, read only: throws ForeignSchema (or SQLite::Exception) for a file that is not
//! this build's or an older one's.
void check(SQLite::Database& db);

} // namespace ZuvEngine::ContactsSchema

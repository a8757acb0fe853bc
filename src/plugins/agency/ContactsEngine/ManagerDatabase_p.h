#pragma once

// How the managers' encrypted databases (school chart, organization chart, course headers) are opened: one
// sequence, given each database's file, log category and layouts. Internal to the library.

#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace ManagerDatabase {

//! How long a connection waits for a file that another connection is using before the open counts as busy.
constexpr int kBusyTimeoutMs = 5000;

//! Names of tables and columns in lower case: SQLite compares them without case.
using Columns = std::set<std::string>;

//! What a file holds, read before anything may be written into it.
struct StoredLayout {
    //! Every table of the file but SQLite's own; the columns only of the known tables.
    std::map<std::string, Columns> tables;
    //! The rows of TableVersion, ID to Version, when it is a known table and present.
    std::map<int, int> versions;
    //! Why the file is none of this build's layouts ("foreign table notes", "foreign TableVersion columns");
    //! empty when nothing was found against it here. The database's own layout check goes on from there.
    QString unknown;

    bool has(const std::string& table) const { return tables.count(table) != 0; }
    //! "foreign <table> columns" when the table is there with other columns than expected; empty otherwise.
    QString unexpectedColumns(const char* table, const Columns& expected) const;
};

//! Reads the file's tables; knownTables are this build's table names (any case). Only those names ever reach a
//! statement's text. Throws what the database layer throws (a wrong key, a damaged or busy file).
StoredLayout readLayout(SQLite::Database& db, const std::vector<std::string>& knownTables);

std::string lower(std::string text);

//! One row of a TableVersion table: the schema version of one table of this build.
struct TableVersionRow {
    int id;
    int version;
    const char* desc;
};

//! The statement that writes every row of this build's table versions into TableVersion, built from these
//! constants only.
QString tableVersionStatement(const TableVersionRow* rows, std::size_t count);

template <std::size_t N> QString tableVersionStatement(const TableVersionRow (&rows)[N])
{
    return tableVersionStatement(rows, N);
}

struct OpenOptions {
    //! The database file.
    QString path;
    //! Names the database in log lines: "school chart database".
    QString name;
    //! The manager's logging category.
    const QLoggingCategory& (*category)() = nullptr;
    //! False for a database that is only ever read: without its folder nothing is opened and nothing is created.
    bool createFolder = true;
    //! Why the keyed file is none of the layouts this build may write into; empty when it is one of them. Runs
    //! before anything could be written; may throw what the database layer throws.
    std::function<QString(SQLite::Database&)> unknownLayout;
    int busyTimeoutMs = kBusyTimeoutMs;
};

//! Opens and keys a connection to options.path: the folder 0700 and the file and its companions 0600 before
//! SQLite touches them, the configured passphrase as the key, the layout checked, then write-ahead logging with
//! full synchronous writes and foreign keys.
//!
//! An empty pointer, and nothing created or written, when the passphrase is invalid (logged once where it is
//! read). An empty pointer, logged, with the file left exactly as it was, when the folder is missing and may not be
//! made, when the file cannot be made private or opened, when it does not open with the passphrase (damaged,
//! foreign or keyed differently), or when it matches no known layout. Throws std::runtime_error when the file is
//! busy, so that a pool keeps nothing and the next use tries again. A connection whose last pragmas failed is
//! logged and returned as it is, partly configured. The passphrase is never logged.
std::shared_ptr<SQLite::Database> open(const OpenOptions& options);

} // namespace ManagerDatabase

#pragma once

#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvPassphrase.h>

#include <SQLiteCpp/Database.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The managers' encrypted database files as a test sees them from outside: their bytes and rights, a file left by
// another program, and many threads opening one at once.
namespace TestSupport {

//! The permission bits of a file or folder; -1 when it is missing.
int fileMode(const QString& path);

//! The file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

//! Removes a database file with its companions (write-ahead log, its index, rollback journal).
void removeDatabaseFiles(const QString& path);

//! The file keyed as the managers key theirs, left in SQLite's rollback-journal mode: what another program or an
//! older build leaves there. Makes the folder when it is missing.
std::unique_ptr<SQLite::Database> openKeyedFile(
    const QString& path, const QByteArray& passphrase = ZuvUtils::databasePassphrase());

//! Runs rounds of threads that all take their first connection at once from a new pool over a new factory, on a
//! file that does not exist yet (removed with its companions before each round), and runs work on each
//! connection. Returns how many connections worked: opened, and work returned true without throwing.
int workingFirstConnections(const QString& path,
    const std::function<std::shared_ptr<CP::ConnectionFactory<SQLite::Database>>()>& factory, int rounds, int threads,
    const std::function<bool(SQLite::Database& conn, int thread)>& work);

} // namespace TestSupport

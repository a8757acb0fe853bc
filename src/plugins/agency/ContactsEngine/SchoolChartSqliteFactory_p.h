#pragma once

#include "SchoolChartManager.h"

#include <ZuvUtils/ConnectionPool.h>

#include <SQLiteCpp/Database.h>

#include <QString>

//! Opens the signed-in user's school-chart database: keyed, in write-ahead-log mode with full synchronous writes.
class SchoolChartManager::SqliteFactory : public CP::ConnectionFactory<SQLite::Database> {
public:
    //! An empty pointer when the file cannot be opened, or when it does not open with the passphrase (a damaged
    //! or foreign file); such a file is logged and left as it is.
    std::shared_ptr<SQLite::Database> createConnection(int index) override;
    void destroyConnection(std::shared_ptr<SQLite::Database> conn) override;
    ~SqliteFactory() override = default;

    //! "<data directory>/history/SchoolChart<uid>S_3.0.db" ("S" stands for a keyed file).
    static QString databasePath();
};

#pragma once

#include "OrgChartManager.h"

#include <ZuvUtils/ConnectionPool.h>

#include <SQLiteCpp/Database.h>

#include <QString>

//! Opens the signed-in user's organization-chart database: keyed, in write-ahead-log mode with full synchronous
//! writes.
class OrgChartManager::SqliteFactory : public CP::ConnectionFactory<SQLite::Database> {
public:
    //! An empty pointer when the passphrase is invalid or the folder is missing (nothing is created then), and when
    //! the file does not open with the passphrase or holds tables of no known version (a damaged, foreign or newer
    //! file, logged and left as it is). Throws when the file is busy, so the pool keeps nothing and the next use
    //! tries again.
    std::shared_ptr<SQLite::Database> createConnection(int index) override;
    void destroyConnection(std::shared_ptr<SQLite::Database> conn) override;
    ~SqliteFactory() override = default;

    //! "<data directory>/history/OCM_<uid>S.db" ("S" stands for a keyed file).
    static QString databasePath();
};

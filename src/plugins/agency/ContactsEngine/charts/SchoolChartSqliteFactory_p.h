#pragma once

#include "SchoolChartManager.h"

#include <ZuvUtils/ConnectionPool.h>

#include <SQLiteCpp/Database.h>

#include <QByteArray>
#include <QPixmap>
#include <QString>

//! Opens the signed-in user's school-chart database: keyed, in write-ahead-log mode with full synchronous writes.
class SchoolChartManager::SqliteFactory : public CP::ConnectionFactory<SQLite::Database> {
public:
    //! An empty pointer when the passphrase is invalid (nothing is created then), when the file cannot be opened,
    //! or when it does not open with the passphrase or holds tables of no known version (a damaged, foreign or
    //! newer file); such a file is logged and left as it is. Throws when the file is busy, so the pool keeps
    //! nothing and the next use tries again.
    std::shared_ptr<SQLite::Database> createConnection(int index) override;
    void destroyConnection(std::shared_ptr<SQLite::Database> conn) override;
    ~SqliteFactory() override = default;

    //! "<data directory>/history/SchoolChart<uid>S_3.0.db" ("S" stands for a keyed file).
    static QString databasePath();
};

namespace SchoolChartPictures {
//! A teacher's or school's picture; null when it does not decode, and when its header announces more pixels than a
//! picture of the chart may have (checked before anything is allocated for them).
QPixmap decodePicture(const QByteArray& bytes);
}

#include "ContactsTables_p.h"

#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Savepoint.h>
#include <SQLiteCpp/Statement.h>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

bool loadProperty(SQLite::Database& db, const char* name, quint64& value)
{
    SQLite::Statement query(db, "SELECT value FROM properties WHERE name = ?1");
    query.bind(1, name);
    if (!query.executeStep())
        return false;
    value = toU64(query.getColumn(0));
    return true;
}

void saveProperty(SQLite::Database& db, const char* name, quint64 value)
{
    // A savepoint: all of this save or none of it, inside the transaction that writes a batch of saves.
    SQLite::Savepoint transaction(db, "save");
    SQLite::Statement upsert(db, "INSERT OR REPLACE INTO properties (name, value) VALUES (?1, ?2)");
    upsert.bind(1, name);
    bindU64(upsert, 2, value);
    upsert.exec();
    transaction.release();
}

} // namespace ZuvEngine::ContactsTables

#include "ContactsTables_p.h"

#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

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
    SQLite::Transaction transaction(db);
    SQLite::Statement upsert(db, "INSERT OR REPLACE INTO properties (name, value) VALUES (?1, ?2)");
    upsert.bind(1, name);
    bindU64(upsert, 2, value);
    upsert.exec();
    transaction.commit();
}

} // namespace ZuvEngine::ContactsTables

/*
 * Wraps one prepared SQLite statement and turns result codes into exceptions. The constructor
 * prepares, bind() fills parameters, and then either step() walks the rows or execute() runs the
 * statement once and resets it. Errors leave through the two fail() helpers, which never return.
 */
#include "SqlQuery_p.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace ZuvEngine::SqlValues {

namespace {

    [[noreturn]] void fail(const std::string& message, int code)
    {
        throw std::runtime_error(message + " (code " + std::to_string(code) + ")");
    }

    [[noreturn]] void fail(sqlite3* db, int code) { fail(sqlite3_errmsg(db), code); }

} // namespace

Query::Query(sqlite3* db, const char* sql)
    : m_db(db)
{
    const int code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    if (code != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so the statement is released
        // here; finalizing a null statement does nothing.
        sqlite3_finalize(m_statement);
        fail(db, code);
    }
}

Query::~Query() { sqlite3_finalize(m_statement); }

bool Query::step()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(m_db, code);
}

void Query::bind(int index, int64_t value)
{
    const int code = sqlite3_bind_int64(m_statement, index, value);
    if (code != SQLITE_OK)
        fail(m_db, code);
}

void Query::bind(int index, Utf8Text t)
{
    // A null pointer would bind SQL NULL, so an empty literal stands in for it.
    const int code = sqlite3_bind_text(m_statement, index, t.data ? t.data : "", t.size, SQLITE_STATIC);
    if (code != SQLITE_OK)
        fail(m_db, code);
}

int Query::execute()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_DONE || code == SQLITE_ROW) {
        sqlite3_reset(m_statement);
        // An INSERT OR IGNORE that meets an existing key gives 0 here, which UserWriter::write()
        // takes as its cue to update instead.
        return sqlite3_changes(m_db);
    }
    // Copied before the reset, because SQLite may overwrite its message buffer on a later call.
    const std::string message = sqlite3_errmsg(m_db);
    sqlite3_reset(m_statement);
    fail(message, code);
}

int64_t Query::int64(int column) const { return sqlite3_column_int64(m_statement, column); }

Utf8Text Query::text(int column) const
{
    Utf8Text t;
    t.data = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)); // before the count of its bytes
    t.size = sqlite3_column_bytes(m_statement, column);
    return t;
}

} // namespace ZuvEngine::SqlValues

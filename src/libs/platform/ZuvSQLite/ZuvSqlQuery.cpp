// SQLCipher 3.4 declares sqlite3_value through the older struct Mem; this TU sees the real header, so tell
// SQLiteCpp's forward declarations to match it. Only getHandle() is used here.
#define SQLITE_USE_LEGACY_STRUCT
#include "ZuvSqlQuery.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcSql, "platform.sql")

namespace ZuvSQLite {

namespace {

    // True when only blanks, semicolons and comments follow the first statement.
    bool onlyTrivia(const char* tail)
    {
        // For "SELECT 1; -- done" the tail is " -- done" and the result is true; for "SELECT 1;
        // DELETE FROM t" the scan stops at the D and returns false.
        const char* p = tail;
        while (p && *p) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
                ++p;
            } else if (c == '-' && p[1] == '-') {
                // Without a further newline strchr() returns null, which ends the loop: the
                // comment ran to the end of the text.
                p = std::strchr(p, '\n');
            } else if (c == '/' && p[1] == '*') {
                const char* end = std::strstr(p + 2, "*/");
                if (!end)
                    return true; // SQLite itself treats an unterminated comment as running to the end.
                p = end + 2;
            } else {
                return false;
            }
        }
        return true;
    }

} // namespace

void ZuvSqlQuery::StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

ZuvSqlQuery::ZuvSqlQuery(std::shared_ptr<SQLite::Database> db)
    : m_db(std::move(db))
{
}

ZuvSqlQuery::~ZuvSqlQuery()
{
    // The statement is finalized before the rollback, so no half-read result is still active on
    // the connection.
    m_statement.reset();
    // Autocommit is 0 while a transaction is open. Both tests are needed: the flag limits this to
    // a transaction begun through this object, and SQLite may already have ended that one itself
    // after an error.
    if (m_ownTransaction && m_db && sqlite3_get_autocommit(m_db->getHandle()) == 0) {
        qCWarning(lcSql) << "query destroyed inside its transaction; rolling back";
        sqlite3_exec(m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

bool ZuvSqlQuery::checkConnection()
{
    if (m_db)
        return true;
    fail(QStringLiteral("no database connection"));
    return false;
}

void ZuvSqlQuery::fail(const QString& what)
{
    m_lastError = what;
    qCDebug(lcSql).noquote() << "sql failure:" << what;
}

// Needs a connection, and must run before any further SQLite call on it, since the message and
// code describe the most recent call. A result reads like "step failed: UNIQUE constraint failed:
// t.id (code 2067)".
void ZuvSqlQuery::failFromDb(const QString& what)
{
    sqlite3* handle = m_db->getHandle();
    fail(QStringLiteral("%1: %2 (code %3)")
             .arg(what, QString::fromUtf8(sqlite3_errmsg(handle)))
             .arg(sqlite3_extended_errcode(handle)));
}

// Runs a text without binding anything; parameters in it would count as NULL. On success the first
// row, if there is one, is already current.
bool ZuvSqlQuery::exec(const QString& sql) { return prepare(sql) && exec(); }

// Gives up the previous statement and its recorded errors first, so after a failed prepare the
// object holds no statement rather than the old one.
bool ZuvSqlQuery::prepare(const QString& sql)
{
    m_statement.reset();
    m_hasRow = false;
    m_bindError.clear();
    m_prepareError.clear();
    if (!checkConnection())
        return false;

    // Has to live until onlyTrivia() has run, because tail points into its bytes.
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db->getHandle(), text.constData(), text.size(), &raw, &tail);
    // Owned from the start, so a statement rejected by one of the checks below is finalized on
    // return.
    std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(raw);
    if (rc != SQLITE_OK)
        failFromDb(QStringLiteral("prepare failed"));
    else if (!statement)
        fail(QStringLiteral("prepare failed: empty statement"));
    else if (!onlyTrivia(tail))
        // Running only the first statement would silently drop the rest.
        fail(QStringLiteral("prepare failed: more than one statement in one text"));
    else
        m_statement = std::move(statement);
    if (!m_statement) {
        // Kept apart from m_lastError so that a later exec() can report why there is no statement,
        // whatever failed in between.
        m_prepareError = m_lastError;
        return false;
    }
    return true;
}

// Returns 0 on failure, which cannot be mistaken for a parameter because SQLite counts them from
// 1. The callers therefore skip the bind on 0.
int ZuvSqlQuery::parameterIndex(const QString& name)
{
    if (!m_statement) {
        // After a failed prepare, exec() reports that failure; binding adds nothing to it.
        if (m_prepareError.isEmpty()) {
            m_bindError = QStringLiteral("bind failed: no prepared statement");
            fail(m_bindError);
        }
        return 0;
    }
    if (sqlite3_stmt_busy(m_statement.get())) {
        // Binding anew in the middle of a result starts the statement over.
        sqlite3_reset(m_statement.get());
        m_hasRow = false;
    }
    // The prefix is optional for callers: "uid" is looked up as ":uid", while "@uid" and "$uid"
    // are used as given.
    QByteArray key = name.toUtf8();
    if (key.isEmpty() || (key.at(0) != ':' && key.at(0) != '@' && key.at(0) != '$'))
        key.prepend(':');
    const int index = sqlite3_bind_parameter_index(m_statement.get(), key.constData());
    if (index == 0) {
        m_bindError = QStringLiteral("bind failed: no parameter %1").arg(QString::fromUtf8(key));
        fail(m_bindError);
    }
    return index;
}

void ZuvSqlQuery::noteBindResult(int rc, const QString& name)
{
    if (rc == SQLITE_OK)
        return;
    // The error stays until the next prepare(), so exec() refuses to run even if later binds
    // succeed. This lets callers bind a whole row unchecked and test only exec().
    m_bindError = QStringLiteral("bind failed for %1: %2").arg(name, QString::fromUtf8(sqlite3_errstr(rc)));
    fail(m_bindError);
}

void ZuvSqlQuery::bindValue(const QString& name, int value) { bindValue(name, static_cast<qint64>(value)); }

void ZuvSqlQuery::bindValue(const QString& name, uint value) { bindValue(name, static_cast<qint64>(value)); }

void ZuvSqlQuery::bindValue(const QString& name, qint64 value)
{
    if (const int index = parameterIndex(name))
        noteBindResult(sqlite3_bind_int64(m_statement.get(), index, value), name);
}

// Values above the signed range keep their bit pattern: 18446744073709551615 is stored as -1. SQL
// comparisons and ORDER BY see the negative number.
void ZuvSqlQuery::bindValue(const QString& name, quint64 value) { bindValue(name, static_cast<qint64>(value)); }

void ZuvSqlQuery::bindValue(const QString& name, double value)
{
    if (const int index = parameterIndex(name))
        noteBindResult(sqlite3_bind_double(m_statement.get(), index, value), name);
}

void ZuvSqlQuery::bindValue(const QString& name, bool value) { bindValue(name, static_cast<qint64>(value ? 1 : 0)); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because utf8 is gone when the
// block ends. A null QString is bound as empty text, not as NULL.
void ZuvSqlQuery::bindValue(const QString& name, const QString& value)
{
    if (const int index = parameterIndex(name)) {
        const QByteArray utf8 = value.toUtf8();
        noteBindResult(
            sqlite3_bind_text(m_statement.get(), index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT), name);
    }
}

// Without this overload a string literal would go to the bool one, since pointer to bool is a
// standard conversion and beats the conversion to QString. The length -1 means the text ends at
// its first NUL.
void ZuvSqlQuery::bindValue(const QString& name, const char* utf8Text)
{
    if (!utf8Text) {
        bindNull(name);
        return;
    }
    if (const int index = parameterIndex(name))
        noteBindResult(sqlite3_bind_text(m_statement.get(), index, utf8Text, -1, SQLITE_TRANSIENT), name);
}

void ZuvSqlQuery::bindValue(const QString& name, const QByteArray& value)
{
    if (const int index = parameterIndex(name)) {
        // An empty array becomes a zero-length blob, so it stays distinct from NULL in the column.
        const int rc = value.isEmpty()
            ? sqlite3_bind_zeroblob(m_statement.get(), index, 0)
            : sqlite3_bind_blob(m_statement.get(), index, value.constData(), value.size(), SQLITE_TRANSIENT);
        noteBindResult(rc, name);
    }
}

void ZuvSqlQuery::bindValue(const QString& name, const QVariant& value)
{
    // Unlike the QString overload, a variant holding a null string ends up as NULL.
    if (!value.isValid() || value.isNull()) {
        bindNull(name);
        return;
    }
    // The variant's type picks the SQLite storage class: integers and bool as INTEGER, floating
    // point as REAL, byte arrays as BLOB.
    switch (static_cast<int>(value.type())) {
    case QMetaType::Bool:
        bindValue(name, value.toBool());
        break;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        bindValue(name, value.toLongLong());
        break;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        bindValue(name, value.toULongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        bindValue(name, value.toDouble());
        break;
    case QMetaType::QByteArray:
        bindValue(name, value.toByteArray());
        break;
    default:
        // Strings arrive here, and so does each type not listed above, stored as whatever text
        // QVariant converts it to.
        bindValue(name, value.toString());
        break;
    }
}

void ZuvSqlQuery::bindNull(const QString& name)
{
    if (const int index = parameterIndex(name))
        noteBindResult(sqlite3_bind_null(m_statement.get(), index), name);
}

// Needs a prepared statement. True means no error, which covers both a new row and the normal end;
// m_hasRow tells the two apart.
bool ZuvSqlQuery::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) {
        m_hasRow = true;
        return true;
    }
    m_hasRow = false;
    // The error text is read before the reset below, while it still belongs to the failed step.
    if (rc != SQLITE_DONE)
        failFromDb(QStringLiteral("step failed"));
    // Reset at once: the statement can be bound again, and a finished read holds no lock on the file.
    sqlite3_reset(m_statement.get());
    return rc == SQLITE_DONE;
}

// Starts the statement and fetches its first row at once. A SELECT that matches nothing still
// returns true, with hasRow() false.
bool ZuvSqlQuery::exec()
{
    m_hasRow = false;
    if (!checkConnection())
        return false;
    if (!m_statement) {
        fail(m_prepareError.isEmpty() ? QStringLiteral("exec failed: no prepared statement") : m_prepareError);
        return false;
    }
    if (!m_bindError.isEmpty()) {
        fail(m_bindError);
        return false;
    }
    // Starts over from the first row but keeps the bindings, so a second exec() without new binds
    // repeats the same statement.
    sqlite3_reset(m_statement.get());
    return step();
}

bool ZuvSqlQuery::hasRow() const { return m_hasRow; }

bool ZuvSqlQuery::getNextRow()
{
    // Since step() resets a finished statement, stepping once more would run the query again from
    // its first row; the m_hasRow test prevents that.
    if (!m_hasRow || !m_statement)
        return false;
    // False both at the end and on an error. As exec() has already fetched the first row, a loop
    // has to use that row before calling this.
    return step() && m_hasRow;
}

int ZuvSqlQuery::columnCount() const { return m_statement ? sqlite3_column_count(m_statement.get()) : 0; }

QString ZuvSqlQuery::columnName(int index) const
{
    if (!m_statement || index < 0 || index >= columnCount())
        return QString();
    return QString::fromUtf8(sqlite3_column_name(m_statement.get(), index));
}

// An exact match wins over one that differs in case: with columns "ID" and "id", asking for "id"
// gives the second. Among equal names the leftmost is taken. Names are compared on each call, so
// the index overload costs less in long reads.
QVariant ZuvSqlQuery::value(const QString& column) const
{
    if (!m_hasRow)
        return QVariant();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        if (columnName(i) == column)
            return value(i);
    }
    for (int i = 0; i < count; ++i) {
        if (columnName(i).compare(column, Qt::CaseInsensitive) == 0)
            return value(i);
    }
    qCWarning(lcSql).noquote() << "no column" << column << "in the result";
    return QVariant();
}

QVariant ZuvSqlQuery::value(int index) const
{
    if (!m_hasRow || index < 0 || index >= columnCount())
        return QVariant();
    sqlite3_stmt* statement = m_statement.get();
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        // An unsigned value stored by its bit pattern comes out negative here; toULongLong() on
        // the variant restores it, -1 becoming 18446744073709551615.
        return QVariant(static_cast<qint64>(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        // The text is fetched before its size, because the fetch may convert the value and the
        // size must count the UTF-8 form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, index)));
    }
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(statement, index);
        const int size = sqlite3_column_bytes(statement, index);
        // SQLite may return a null pointer for a zero-length blob. The array built from "" is
        // empty but not null, so the caller can tell it from SQL NULL.
        return QVariant(size > 0 ? QByteArray(static_cast<const char*>(data), size) : QByteArray(""));
    }
    default:
        // SQL NULL gives a valid but null variant, whereas a missing row or column gives an
        // invalid one.
        return QVariant(QVariant::String);
    }
}

// Runs a transaction command outside the prepared statement. That statement survives with its
// bindings, but getNextRow() returns false until the next exec().
bool ZuvSqlQuery::runPlain(const char* sql)
{
    if (!checkConnection())
        return false;
    // A statement still stepping keeps a write transaction from committing; its row is given up.
    if (m_statement)
        sqlite3_reset(m_statement.get());
    m_hasRow = false;
    if (sqlite3_exec(m_db->getHandle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failFromDb(QStringLiteral("%1 failed").arg(QString::fromLatin1(sql)));
        return false;
    }
    return true;
}

bool ZuvSqlQuery::transaction()
{
    if (!runPlain("BEGIN"))
        return false;
    // Set only after BEGIN succeeded. When a transaction is already open on the connection, BEGIN
    // fails and the flag keeps its value.
    m_ownTransaction = true;
    return true;
}

bool ZuvSqlQuery::commit()
{
    if (runPlain("COMMIT")) {
        m_ownTransaction = false;
        return true;
    }
    // A failed COMMIT, for instance on a busy file, can leave the transaction open. It is rolled
    // back here, so the caller has to repeat its writes from transaction() on instead of calling
    // commit() again.
    if (m_db && sqlite3_get_autocommit(m_db->getHandle()) == 0) {
        const QString commitError = m_lastError;
        sqlite3_exec(m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        m_lastError = commitError;
    }
    m_ownTransaction = false;
    return false;
}

bool ZuvSqlQuery::rollback()
{
    // Cleared whatever ROLLBACK returns: if SQLite has already ended the transaction after an
    // error, the command fails because none is active, and this returns false.
    m_ownTransaction = false;
    return runPlain("ROLLBACK");
}

// Successful calls do not clear the text, so it is meaningful only right after a call that failed.
QString ZuvSqlQuery::lastError() const { return m_lastError; }

// Counts the rows of the connection's latest INSERT, UPDATE or DELETE, including one run by
// another query on the same connection; a SELECT leaves the number as it was.
int ZuvSqlQuery::numRowsAffected() const { return m_db ? sqlite3_changes(m_db->getHandle()) : 0; }

// Also kept per connection, so it has to be read before another insert runs there.
qint64 ZuvSqlQuery::lastInsertId() const { return m_db ? sqlite3_last_insert_rowid(m_db->getHandle()) : 0; }

} // namespace ZuvSQLite

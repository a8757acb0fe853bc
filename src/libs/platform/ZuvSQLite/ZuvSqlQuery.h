#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <type_traits>

struct sqlite3_stmt;

namespace SQLite {
class Database;
}

namespace ZuvSQLite {

//! Prepared statements over one SQLite connection (a handle from a connection pool), one statement at a time.
//!
//! Outside text only ever enters a statement through bindValue(): a statement text holds exactly one statement
//! (a second one after the first is refused, not silently dropped), and parameters are bound by name
//! (":id"; a name given without a leading ':', '@' or '$' gets ':').
//!
//! Failures never throw: operations return false (or an invalid QVariant) and lastError() tells why. A query on
//! an empty connection fails every operation with "no database connection". lastError() carries SQLite's
//! message, never bound values.
//!
//! A query, like its connection, belongs to one thread at a time.
class ZuvSqlQuery {
public:
    explicit ZuvSqlQuery(std::shared_ptr<SQLite::Database> db);
    //! Finalizes the statement; rolls back a transaction begun by transaction() and not committed.
    ~ZuvSqlQuery();

    ZuvSqlQuery(const ZuvSqlQuery&) = delete;
    ZuvSqlQuery& operator=(const ZuvSqlQuery&) = delete;

    //! prepare(sql) followed by exec(): runs a statement text without parameters at once.
    bool exec(const QString& sql);

    //! Replaces the current statement with sql; false on a syntax error, an empty text or more than one
    //! statement. Bindings start empty (NULL).
    bool prepare(const QString& sql);

    //! Bind a named parameter of the prepared statement. An unknown name makes the next exec() fail.
    void bindValue(const QString& name, int value);
    void bindValue(const QString& name, uint value);
    void bindValue(const QString& name, qint64 value);
    //! Stored as the signed 64-bit integer of the same bit pattern; reads back with toULongLong().
    void bindValue(const QString& name, quint64 value);
    void bindValue(const QString& name, double value);
    //! Stored as 0 or 1.
    void bindValue(const QString& name, bool value);
    //! Text as UTF-8 (a null QString binds an empty text).
    void bindValue(const QString& name, const QString& value);
    void bindValue(const QString& name, const char* utf8Text);
    //! A BLOB (an empty array binds an empty BLOB, not NULL).
    void bindValue(const QString& name, const QByteArray& value);
    //! By the variant's type; a null or invalid variant binds NULL.
    void bindValue(const QString& name, const QVariant& value);
    //! Other integer types (long, unsigned long, short, ...).
    template <typename I, std::enable_if_t<std::is_integral<I>::value, int> = 0>
    void bindValue(const QString& name, I value)
    {
        if constexpr (std::is_signed<I>::value)
            bindValue(name, static_cast<qint64>(value));
        else
            bindValue(name, static_cast<quint64>(value));
    }
    void bindNull(const QString& name);

    //! Runs the prepared statement from its start, keeping the bindings. After a query the first result row, if
    //! any, is current. False on failure; no row is current then.
    bool exec();

    //! A current row exists.
    bool hasRow() const;
    //! Moves to the next result row; false at the end (no row is current then) or on failure.
    bool getNextRow();

    //! The current row's value of the named column (exact name first, then ignoring case): qint64, double,
    //! QString, QByteArray, or a null QVariant for NULL. Invalid without a current row or for an unknown column.
    QVariant value(const QString& column) const;
    //! The same by column position, from 0.
    QVariant value(int index) const;
    int columnCount() const;
    QString columnName(int index) const;

    //! BEGIN, COMMIT and ROLLBACK. A failed commit rolls the transaction back; lastError() keeps the commit's
    //! failure.
    bool transaction();
    bool commit();
    bool rollback();

    //! The text of the last failure; empty when nothing failed since the query was made.
    QString lastError() const;
    //! Rows changed by the last statement run; row id of the last insert on the connection.
    int numRowsAffected() const;
    qint64 lastInsertId() const;

private:
    struct StatementDeleter {
        void operator()(sqlite3_stmt* statement) const;
    };

    bool checkConnection();
    bool step();
    int parameterIndex(const QString& name);
    void noteBindResult(int rc, const QString& name);
    bool runPlain(const char* sql);
    void fail(const QString& what);
    void failFromDb(const QString& what);

    std::shared_ptr<SQLite::Database> m_db;
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_statement;
    QString m_lastError;
    // Why the last prepare() failed; exec() repeats it, so prepare-bind-exec callers see the real cause.
    QString m_prepareError;
    // A bind that failed since prepare(); exec() reports it instead of running with a missing parameter.
    QString m_bindError;
    bool m_hasRow = false;
    bool m_ownTransaction = false;
};

} // namespace ZuvSQLite

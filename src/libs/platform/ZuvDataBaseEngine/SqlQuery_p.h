#pragma once

#include <ZuvCommonEngine/PackedTexts.h>

#include <QString>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace ZuvEngine::SqlValues {

//! A statement stepped through SQLite's C interface. A load reads millions of cells and a sync writes hundreds of
//! thousands of rows; SQLiteCpp costs a reference count of the statement per cell read and copies every text bound.
//! Texts read are handed over where SQLite holds them, valid until the next step; texts bound are not copied and
//! must stay valid until execute() returns. Throws std::runtime_error (with SQLite's message and code) where
//! SQLiteCpp's statements throw theirs. (Its own file: sqlite3.h and SQLiteCpp's declarations do not go into one
//! translation unit.)
class Query {
public:
    Query(sqlite3* db, const char* sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    //! The next row; false after the last one.
    bool step();

    void bind(int index, int64_t value);
    void bindU64(int index, quint64 value) { bind(index, static_cast<int64_t>(value)); }
    //! A text, empty (never NULL) when t has no bytes.
    void bind(int index, Utf8Text t);
    //! Runs a statement that returns no rows and resets it for the next bindings; the number of rows it changed.
    int execute();

    int64_t int64(int column) const;
    quint64 u64(int column) const { return static_cast<quint64>(int64(column)); }
    quint32 u32(int column) const { return static_cast<quint32>(int64(column)); }
    uchar u8(int column) const { return static_cast<uchar>(int64(column)); }
    Utf8Text text(int column) const;
    QString string(int column) const
    {
        const Utf8Text t = text(column);
        return QString::fromUtf8(t.data, t.size);
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace ZuvEngine::SqlValues

#pragma once

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

// Conversions between the model's values and SQLite's. Unsigned 64-bit values are stored as the bit pattern in
// SQLite's signed 64-bit integer, so every value round-trips exactly; texts are UTF-8 with their length (an
// embedded NUL survives).
namespace ZuvEngine::SqlValues {

inline void bindU64(SQLite::Statement& statement, int index, quint64 value)
{
    statement.bind(index, static_cast<int64_t>(value));
}

inline void bindU32(SQLite::Statement& statement, int index, quint32 value)
{
    statement.bind(index, static_cast<uint32_t>(value));
}

inline void bindText(SQLite::Statement& statement, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    statement.bind(index, std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

inline void bindBlob(SQLite::Statement& statement, int index, const QByteArray& bytes)
{
    statement.bind(index, bytes.constData(), bytes.size());
}

inline quint64 toU64(const SQLite::Column& column) { return static_cast<quint64>(column.getInt64()); }

inline quint32 toU32(const SQLite::Column& column) { return static_cast<quint32>(column.getInt64()); }

inline uchar toU8(const SQLite::Column& column) { return static_cast<uchar>(column.getInt64()); }

inline QString toText(const SQLite::Column& column)
{
    const char* text = column.getText(); // before getBytes(), which then counts the UTF-8 form
    return QString::fromUtf8(text, column.getBytes());
}

inline QByteArray toBlob(const SQLite::Column& column)
{
    const char* bytes = static_cast<const char*>(column.getBlob());
    const int size = column.getBytes();
    return bytes && size > 0 ? QByteArray(bytes, size) : QByteArray();
}

} // namespace ZuvEngine::SqlValues

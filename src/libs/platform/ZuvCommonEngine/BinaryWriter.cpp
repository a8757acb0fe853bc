/*
 * Builds a byte string by appending big-endian integers, length-prefixed strings and raw blocks in
 * call order; nothing is padded or tagged, so a reader must ask for the same types in the same
 * order.
 */
#include "BinaryWriter.h"

#include <QtCore/QtEndian>

namespace ZuvEngine {

template <typename T> BinaryWriter& BinaryWriter::writeInteger(T value)
{
    unsigned char bytes[sizeof(T)];
    qToBigEndian<T>(value, bytes);
    m_data.append(reinterpret_cast<const char*>(bytes), sizeof(T));
    return *this;
}

BinaryWriter& BinaryWriter::operator<<(quint8 value) { return writeInteger(value); }

BinaryWriter& BinaryWriter::operator<<(quint16 value) { return writeInteger(value); }

BinaryWriter& BinaryWriter::operator<<(quint32 value) { return writeInteger(value); }

BinaryWriter& BinaryWriter::operator<<(quint64 value) { return writeInteger(value); }

BinaryWriter& BinaryWriter::operator<<(const std::string& value)
{
    // The length counts bytes, not characters: "ab" is written as 00 00 00 02 61 62.
    writeInteger(quint32(value.size()));
    m_data.append(value);
    return *this;
}

BinaryWriter& BinaryWriter::writeBinary(const void* data, uint len)
{
    if (data && len > 0)
        m_data.append(static_cast<const char*>(data), len);
    return *this;
}

} // namespace ZuvEngine

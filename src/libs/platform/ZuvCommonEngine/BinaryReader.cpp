/*
 * Decodes big-endian integers, length-prefixed strings and raw blocks from a buffer the caller
 * owns. The read methods ask take() whether enough bytes remain, then copy them out and advance
 * the position. A failed check clears a shared flag that is never set again, so reads can be
 * chained and ok() tested once at the end.
 */
#include "BinaryReader.h"

#include "CommonLogging_p.h"

#include <QtCore/QtEndian>

#include <cstring>

namespace ZuvEngine {

BinaryReader::BinaryReader(const void* data, uint len)
    : m_data(static_cast<const unsigned char*>(data))
    , m_len(data ? len : 0)
{
}

bool BinaryReader::take(uint count)
{
    if (!m_ok)
        return false;
    // m_pos never exceeds m_len, so this subtraction cannot wrap, while m_pos + count could. With
    // 10 bytes, position 8 and a count of 0xFFFFFFFF, 2 bytes are left and the read is refused.
    if (count > m_len - m_pos) {
        m_ok = false;
        return false;
    }
    return true;
}

template <typename T> BinaryReader& BinaryReader::readInteger(T& value)
{
    value = 0;
    if (!take(sizeof(T)))
        return *this;
    value = qFromBigEndian<T>(m_data + m_pos);
    m_pos += sizeof(T);
    return *this;
}

BinaryReader& BinaryReader::operator>>(quint8& value) { return readInteger(value); }

BinaryReader& BinaryReader::operator>>(quint16& value) { return readInteger(value); }

BinaryReader& BinaryReader::operator>>(quint32& value) { return readInteger(value); }

BinaryReader& BinaryReader::operator>>(quint64& value) { return readInteger(value); }

BinaryReader& BinaryReader::operator>>(unsigned long& value)
{
    static_assert(sizeof(unsigned long) == 8 || sizeof(unsigned long) == 4, "unexpected unsigned long width");
    // Both branches are compiled on every platform, so each reads into a local of fixed width and
    // converts.
    if (sizeof(unsigned long) == 8) {
        quint64 v = 0;
        readInteger(v);
        value = static_cast<unsigned long>(v);
    } else {
        quint32 v = 0;
        readInteger(v);
        value = v;
    }
    return *this;
}

BinaryReader& BinaryReader::operator>>(std::string& value)
{
    value.clear();
    quint32 length = 0;
    readInteger(length);
    if (!m_ok)
        return *this;
    // The length is checked against the bytes left before anything is allocated.
    if (!take(length))
        return *this;
    value.assign(reinterpret_cast<const char*>(m_data + m_pos), length);
    m_pos += length;
    return *this;
}

bool BinaryReader::ReadBinary(void* buffer, uint len, const std::string& name)
{
    if (!buffer)
        return m_ok && len == 0;
    if (!take(len)) {
        std::memset(buffer, 0, len);
        // The bytes left are computed here because remaining() already returns 0 once take() has
        // failed.
        qCWarning(lcCommon) << "binary field" << name.c_str() << "of" << len << "bytes exceeds the" << (m_len - m_pos)
                            << "bytes left";
        return false;
    }
    if (len > 0)
        std::memcpy(buffer, m_data + m_pos, len);
    m_pos += len;
    return true;
}

} // namespace ZuvEngine

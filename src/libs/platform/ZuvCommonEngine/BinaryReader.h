#pragma once

#include <ZuvCommonEngine/Global.h>

#include <string>

namespace ZuvEngine {

//! Reads a byte buffer front to back: integers big-endian, strings as a u32 big-endian length and that many
//! bytes. It never reads past the buffer: a read that would overrun reads nothing, sets its target to zero (an
//! empty string) and makes the reader fail; every later read fails the same way. The buffer is not copied and
//! must outlive the reader.
class ZUVCOMMON_EXPORT BinaryReader {
public:
    BinaryReader(const void* data, uint len);

    BinaryReader& operator>>(quint8& value);
    BinaryReader& operator>>(quint16& value);
    BinaryReader& operator>>(quint32& value);
    BinaryReader& operator>>(quint64& value);
    //! The same as quint64 where unsigned long has 64 bits (uint64_t on LP64).
    BinaryReader& operator>>(unsigned long& value);
    BinaryReader& operator>>(std::string& value);

    //! Copies len raw bytes into buffer, which must hold len bytes. When fewer remain, buffer is zero-filled
    //! and the reader fails (logged with name). Returns ok().
    bool ReadBinary(void* buffer, uint len, const std::string& name);

    //! No read has failed.
    bool ok() const { return m_ok; }
    //! Every byte has been read, or a read failed.
    bool atEnd() const { return !m_ok || m_pos >= m_len; }
    //! Bytes left to read; 0 after a failure.
    uint remaining() const { return m_ok ? m_len - m_pos : 0; }
    uint position() const { return m_pos; }

private:
    template <typename T> BinaryReader& readInteger(T& value);
    bool take(uint count);

    const unsigned char* m_data;
    uint m_len;
    uint m_pos = 0;
    bool m_ok = true;
};

} // namespace ZuvEngine

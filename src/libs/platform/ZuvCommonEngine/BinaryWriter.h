#pragma once

#include <ZuvCommonEngine/Global.h>

#include <QtCore/QByteArray>

#include <string>

namespace ZuvEngine {

//! Writes what BinaryReader reads: integers big-endian, strings as a u32 big-endian length and the bytes.
//! Used by whoever builds binaries for the engine (the simulated server, tests).
class ZUVCOMMON_EXPORT BinaryWriter {
public:
    BinaryWriter& operator<<(quint8 value);
    BinaryWriter& operator<<(quint16 value);
    BinaryWriter& operator<<(quint32 value);
    BinaryWriter& operator<<(quint64 value);
    BinaryWriter& operator<<(const std::string& value);
    //! Raw bytes, without a length.
    BinaryWriter& writeBinary(const void* data, uint len);

    const std::string& data() const { return m_data; }
    QByteArray toByteArray() const { return QByteArray(m_data.data(), int(m_data.size())); }
    uint size() const { return uint(m_data.size()); }

private:
    template <typename T> BinaryWriter& writeInteger(T value);

    std::string m_data;
};

} // namespace ZuvEngine

#include "MessageProcessor.h"

#include <utility>

namespace common {
namespace util {

Binary::Binary(const void* bytes, uint size)
{
    assign(bytes, size);
}

Binary::Binary(std::string bytes)
    : m_bytes(std::move(bytes))
{
}

void Binary::assign(const void* bytes, uint size)
{
    // A null source with a length is a caller bug; keep the binary empty rather than read through it.
    if (!bytes || size == 0) {
        m_bytes.clear();
        return;
    }
    m_bytes.assign(static_cast<const char*>(bytes), size);
}

} // namespace util
} // namespace common

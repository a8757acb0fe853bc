#pragma once

#include <ZuvCommonEngine/Global.h>

#include <QtCore/QHashFunctions>
#include <QtCore/QMetaType>
#include <QtCore/QPair>
#include <QtCore/QString>

#include <functional>
#include <vector>

class QDebug;

namespace ZuvEngine {

//! The type of a cluster is a 16-bit number on the wire; any value is accepted and kept.
using ClusterType = quint16;

//! The cluster types the engine gives a meaning to.
enum ClusterTypeValue : ClusterType {
    ClusterTypeClass = 0, //!< a class of a course
    ClusterTypeFriend = 1, //!< one-to-one chat
    ClusterTypeGroup = 2, //!< group chat
    ClusterTypeOfficial = 3, //!< official group
    ClusterTypeAssistant = 4, //!< the assistant; its id is the signed-in uid
    ClusterTypeSingleChatTarget = 98, //!< a partner's uid waiting for its one-to-one cluster
    ClusterTypeUser = 100, //!< a user, in change notes
};

//! Identifies a cluster: a 64-bit id and a cluster type. A plain value (16 bytes), ordered by id, then type.
class ZUVCOMMON_EXPORT ClusterID {
public:
    constexpr ClusterID() noexcept = default;
    constexpr ClusterID(quint64 id, ClusterType type) noexcept
        : m_id(id)
        , m_type(type)
    {
    }

    constexpr quint64 id() const noexcept { return m_id; }
    constexpr ClusterType type() const noexcept { return m_type; }
    //! True for the id 0, which names no cluster (whatever the type).
    constexpr bool isNull() const noexcept { return m_id == 0; }

    //! "id:type" in decimal, e.g. "1001:2".
    QString toString() const;

    friend constexpr bool operator==(const ClusterID& a, const ClusterID& b) noexcept
    {
        return a.m_id == b.m_id && a.m_type == b.m_type;
    }
    friend constexpr bool operator!=(const ClusterID& a, const ClusterID& b) noexcept { return !(a == b); }
    friend constexpr bool operator<(const ClusterID& a, const ClusterID& b) noexcept
    {
        return a.m_id < b.m_id || (a.m_id == b.m_id && a.m_type < b.m_type);
    }
    friend constexpr bool operator>(const ClusterID& a, const ClusterID& b) noexcept { return b < a; }
    friend constexpr bool operator<=(const ClusterID& a, const ClusterID& b) noexcept { return !(b < a); }
    friend constexpr bool operator>=(const ClusterID& a, const ClusterID& b) noexcept { return !(a < b); }

private:
    quint64 m_id = 0;
    ClusterType m_type = 0;
};

static_assert(sizeof(ClusterID) == 16, "records exchanged with the database place a ClusterID in 16 bytes");

inline uint qHash(const ClusterID& key, uint seed = 0) noexcept
{
    return qHash(qMakePair(key.id(), uint(key.type())), seed);
}

ZUVCOMMON_EXPORT QDebug operator<<(QDebug debug, const ClusterID& id);

} // namespace ZuvEngine

namespace std {
template <> struct hash<ZuvEngine::ClusterID> {
    size_t operator()(const ZuvEngine::ClusterID& key) const noexcept
    {
        const size_t h = std::hash<quint64>()(key.id());
        return h ^ (size_t(key.type()) + size_t(0x9e3779b97f4a7c15ULL) + (h << 6) + (h >> 2));
    }
};
} // namespace std

// std::vector<T> of a registered T is known to the meta-type system without a declaration of its own; the names
// used in signal signatures are registered by ZuvEngine::registerModelMetaTypes().
Q_DECLARE_METATYPE(ZuvEngine::ClusterID)

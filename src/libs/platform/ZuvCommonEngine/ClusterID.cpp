/*
 * Renders a cluster id as text, for plain strings and for debug streams, whose formatting state is
 * restored afterwards.
 */
#include "ClusterID.h"

#include <QtCore/QDebug>

namespace ZuvEngine {

QString ClusterID::toString() const { return QString::number(m_id) + QLatin1Char(':') + QString::number(m_type); }

QDebug operator<<(QDebug debug, const ClusterID& id)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "ClusterID(" << id.id() << ':' << id.type() << ')';
    return debug;
}

} // namespace ZuvEngine

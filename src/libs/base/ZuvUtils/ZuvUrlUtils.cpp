#include "ZuvUrlUtils.h"

namespace ZuvUtils {

QString urlSplicing(const QStringList& parts)
{
    QString joined;
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (joined.isEmpty()) {
            joined = part;
            continue;
        }
        while (joined.endsWith(QLatin1Char('/')))
            joined.chop(1);
        int start = 0;
        while (start < part.size() && part.at(start) == QLatin1Char('/'))
            ++start;
        joined += QLatin1Char('/') + part.mid(start);
    }
    return joined;
}

} // namespace ZuvUtils

#include "ZuvPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {
QReadWriteLock g_lock;
QString g_dataDirectory;
}

namespace ZuvUtils {

QString dataDirectory()
{
    {
        QReadLocker locker(&g_lock);
        if (!g_dataDirectory.isEmpty())
            return g_dataDirectory;
    }
    QWriteLocker locker(&g_lock);
    if (g_dataDirectory.isEmpty()) {
        QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (base.isEmpty())
            base = QDir::homePath() + QStringLiteral("/.contacts-engine");
        g_dataDirectory = base + QStringLiteral("/default");
    }
    return g_dataDirectory;
}

void setDataDirectory(const QString& path)
{
    QWriteLocker locker(&g_lock);
    g_dataDirectory = QDir::cleanPath(QDir(path).absolutePath());
}

bool ensureWritableDirectory(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    QTemporaryFile probe(path + QStringLiteral("/.write-probe-XXXXXX"));
    return probe.open();
}

} // namespace ZuvUtils

#include "ZuvPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool makePrivateDirectory(const QString& path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makePrivateDirectory(parent))
        return false;
    const QByteArray native = QFile::encodeName(absolute);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return QFileInfo(absolute).isDir();
    return false;
}

bool restrictToOwner(const QString& file)
{
    const QByteArray native = QFile::encodeName(file);
    if (::chmod(native.constData(), S_IRUSR | S_IWUSR) == 0)
        return true;
    return errno == ENOENT;
}

bool preparePrivateDatabaseFile(const QString& path)
{
    if (!makePrivateDirectory(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
    bool ok = restrictToOwner(path);
    ok = restrictToOwner(path + QStringLiteral("-wal")) && ok;
    ok = restrictToOwner(path + QStringLiteral("-shm")) && ok;
    return ok && (fd >= 0 || QFileInfo::exists(path));
}

bool ensureWritableDirectory(const QString& path)
{
    if (!makePrivateDirectory(path))
        return false;
    QTemporaryFile probe(path + QStringLiteral("/.write-probe-XXXXXX"));
    return probe.open();
}

} // namespace ZuvUtils

/*
 * Helpers that look at database files from outside the code that manages them: rights, raw bytes,
 * removal, and opening with a key. The last helper repeats a race for the first connection,
 * starting each round without the old files.
 */
#include "DatabaseFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace TestSupport {

int fileMode(const QString& path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type bits, so a regular file of mode 0100600 gives 0600.
    return int(st.st_mode & 0777);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void removeDatabaseFiles(const QString& path)
{
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
        QFile::remove(path + QLatin1String(suffix));
}

std::unique_ptr<SQLite::Database> openKeyedFile(const QString& path, const QByteArray& passphrase)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto db
        = std::make_unique<SQLite::Database>(path.toUtf8().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // SQLCipher needs the key before anything reads or writes the database, and the compatibility
    // setting after the key but before first use.
    db->exec("PRAGMA key='" + passphrase.toStdString() + "';");
    db->exec("PRAGMA cipher_compatibility = 3;");
    return db;
}

int workingFirstConnections(const QString& path,
    const std::function<std::shared_ptr<CP::ConnectionFactory<SQLite::Database>>()>& factory, int rounds, int threads,
    const std::function<bool(SQLite::Database& conn, int thread)>& work)
{
    std::atomic<int> working { 0 };
    for (int round = 0; round < rounds; ++round) {
        removeDatabaseFiles(path);
        CP::ConnectionPool<SQLite::Database> pool(5, factory());
        std::promise<void> go;
        // Every thread waits on this future, so none asks the pool for a connection until all have
        // been started.
        std::shared_future<void> start = go.get_future().share();
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i) {
            running.emplace_back([&, i] {
                start.wait();
                try {
                    const std::shared_ptr<SQLite::Database> conn = pool.get();
                    if (!conn)
                        return;
                    if (work(*conn, i))
                        ++working;
                } catch (const std::exception&) {
                }
            });
        }
        go.set_value();
        for (std::thread& thread : running)
            thread.join();
    }
    return working.load();
}

} // namespace TestSupport

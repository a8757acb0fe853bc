#include "DataBaseEngine.h"

#include "ContactsSchema_p.h"
#include "ContactsTables_p.h"
#include "DataBaseLogging_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QFileInfo>

#include <stdexcept>

namespace ZuvEngine {

namespace {

const char kSnapshotTimeTag[] = "snapshot_time_tag";

// The opening sequence of the client's other encrypted databases. The key pragma accepts any key, so the first
// read of sqlite_master is what tells whether the file fits; it runs before anything could be written, which
// leaves a corrupt or foreign file exactly as it was.
std::unique_ptr<SQLite::Database> openKeyed(const QString& path)
{
    const QByteArray passphrase = ZuvUtils::databasePassphrase();
    // The passphrase goes into the pragma as a quoted literal: only the Base64 alphabet is safe there.
    if (passphrase.isEmpty())
        throw std::runtime_error("the configured database passphrase is invalid; working from memory");

    auto db = std::make_unique<SQLite::Database>(path.toUtf8().toStdString(),
                                                 SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0);
    db->exec("PRAGMA key='" + passphrase.toStdString() + "';");
    db->exec("PRAGMA cipher_compatibility = 3;");
    {
        SQLite::Statement probe(*db, "SELECT count(*) FROM sqlite_master");
        probe.executeStep();
    }
    db->exec("PRAGMA journal_mode=WAL;");
    // In WAL mode NORMAL cannot corrupt the file; a power cut may only lose the last saves, which the next
    // sync fetches again. FULL would sync the disk on every one of the many small saves of a sync.
    db->exec("PRAGMA synchronous=NORMAL;");
    db->exec("PRAGMA foreign_keys=ON;");
    ContactsSchema::migrate(*db);
    return db;
}

} // namespace

DataBaseEngine* DataBaseEngine::instance()
{
    static DataBaseEngine s_instance;
    return &s_instance;
}

DataBaseEngine::DataBaseEngine() = default;

DataBaseEngine::~DataBaseEngine()
{
    {
        std::lock_guard<std::mutex> locker(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    if (m_writer.joinable())
        m_writer.join();
    std::lock_guard<std::mutex> locker(m_mutex);
    drainLocked();
}

void DataBaseEngine::flush()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    drainLocked();
}

void DataBaseEngine::writeBehind(const char* operation, std::function<void(SQLite::Database&)> work)
{
    const quint64 uid = CoreEngine::instance()->currentUid();
    if (uid == 0) {
        qCInfo(lcDataBase) << operation << "skipped: nobody is signed in";
        return;
    }
    PendingWrite write { databasePath(uid), operation, std::move(work) };
    {
        std::lock_guard<std::mutex> locker(m_queueMutex);
        if (m_stopping) {
            qCWarning(lcDataBase) << operation << "skipped: the database layer is shutting down";
            return;
        }
        m_queue.push_back(std::move(write));
        if (!m_writer.joinable())
            m_writer = std::thread([this] { writerLoop(); });
    }
    m_queueChanged.notify_one();
}

void DataBaseEngine::writerLoop()
{
    // Saves that arrive close together share one transaction: a sync makes thousands of small ones.
    constexpr auto kGatherTime = std::chrono::milliseconds(50);
    constexpr size_t kGatherCount = 512;
    std::unique_lock<std::mutex> queueLocker(m_queueMutex);
    for (;;) {
        m_queueChanged.wait(queueLocker, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping)
            return; // the destructor writes the rest
        m_queueChanged.wait_for(queueLocker, kGatherTime,
                                [this] { return m_stopping || m_queue.size() >= kGatherCount; });
        queueLocker.unlock();
        {
            // The connection lock is taken before the queue is emptied, so a reader that holds it sees either
            // all of a batch or none of it waiting.
            std::lock_guard<std::mutex> locker(m_mutex);
            drainLocked();
        }
        queueLocker.lock();
    }
}

void DataBaseEngine::drainLocked()
{
    std::vector<PendingWrite> writes;
    {
        std::lock_guard<std::mutex> queueLocker(m_queueMutex);
        writes.swap(m_queue);
    }
    size_t begin = 0;
    while (begin < writes.size()) {
        size_t end = begin + 1;
        while (end < writes.size() && writes[end].path == writes[begin].path)
            ++end;
        SQLite::Database* db = databaseLocked(writes[begin].path);
        if (!db) {
            for (size_t i = begin; i < end; ++i)
                qCInfo(lcDataBase).noquote() << writes[i].operation << "skipped: contacts database"
                                             << writes[i].path << "is not available";
            begin = end;
            continue;
        }
        try {
            db->exec("BEGIN");
            for (size_t i = begin; i < end; ++i) {
                try {
                    writes[i].work(*db);
                } catch (const std::exception& e) {
                    // Its savepoint was rolled back; the other saves of the batch stand.
                    qCWarning(lcDataBase).noquote() << QStringLiteral("exception: ") + QString::fromUtf8(e.what())
                                                    << "in" << writes[i].operation;
                }
            }
            db->exec("COMMIT");
        } catch (const std::exception& e) {
            qCWarning(lcDataBase).noquote() << QStringLiteral("exception: ") + QString::fromUtf8(e.what())
                                            << "while writing" << (end - begin) << "saves";
            try {
                db->exec("ROLLBACK");
            } catch (const std::exception&) {
            }
        }
        begin = end;
    }
}

QString DataBaseEngine::databasePath(quint64 uid) const
{
    return ZuvUtils::dataDirectory() + QLatin1Char('/') + QString::number(uid) + QStringLiteral("/contacts.db");
}

void DataBaseEngine::close()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    drainLocked();
    closeLocked();
    m_failedPath.clear();
}

void DataBaseEngine::closeLocked()
{
    if (m_db)
        qCInfo(lcDataBase).noquote() << "contacts database" << m_path << "closed";
    m_db.reset();
    m_path.clear();
}

SQLite::Database* DataBaseEngine::databaseLocked(const QString& path)
{
    if (m_db && m_path == path)
        return m_db.get();
    if (path == m_failedPath)
        return nullptr; // logged when it failed

    closeLocked();
    const QString directory = QFileInfo(path).absolutePath();
    if (!ZuvUtils::ensureWritableDirectory(directory)) {
        qCWarning(lcDataBase).noquote() << QStringLiteral("contacts database %1 cannot be opened: directory %2 cannot "
                                                          "be created or written")
                                               .arg(path, directory);
        m_failedPath = path;
        return nullptr;
    }
    try {
        m_db = openKeyed(path);
    } catch (const std::exception& e) {
        qCWarning(lcDataBase).noquote()
            << QStringLiteral("contacts database %1 cannot be opened: %2").arg(path, QString::fromUtf8(e.what()));
        m_failedPath = path;
        return nullptr;
    }
    m_path = path;
    m_failedPath.clear();
    qCInfo(lcDataBase).noquote() << "contacts database" << path << "opened";
    return m_db.get();
}

bool DataBaseEngine::withDatabase(const char* operation, const std::function<void(SQLite::Database&)>& work)
{
    const quint64 uid = CoreEngine::instance()->currentUid();
    if (uid == 0) {
        qCInfo(lcDataBase) << operation << "skipped: nobody is signed in";
        return false;
    }
    const QString path = databasePath(uid);

    std::lock_guard<std::mutex> locker(m_mutex);
    drainLocked();
    SQLite::Database* db = databaseLocked(path);
    if (!db) {
        qCInfo(lcDataBase).noquote() << operation << "skipped: contacts database" << path << "is not available";
        return false;
    }
    try {
        work(*db);
        return true;
    } catch (const std::exception& e) {
        // A failed save was rolled back by its transaction; nothing of it is stored.
        qCWarning(lcDataBase).noquote() << QStringLiteral("exception: ") + QString::fromUtf8(e.what()) << "in"
                                        << operation;
        return false;
    }
}

bool DataBaseEngine::loadAllUsers(std::vector<UserInfoPtr>& users)
{
    std::vector<UserInfoPtr> loaded;
    if (!withDatabase("loadAllUsers", [&](SQLite::Database& db) { loaded = ContactsTables::loadUsers(db); }))
        return false;
    users.insert(users.end(), loaded.begin(), loaded.end());
    return true;
}

bool DataBaseEngine::loadAllClusters(std::vector<ClusterInfoPtr>& clusters)
{
    std::vector<ClusterInfoPtr> loaded;
    if (!withDatabase("loadAllClusters", [&](SQLite::Database& db) { loaded = ContactsTables::loadClusters(db); }))
        return false;
    clusters.insert(clusters.end(), loaded.begin(), loaded.end());
    return true;
}

void DataBaseEngine::getSnapshotTimeTag(quint64& timeTag)
{
    quint64 stored = 0;
    bool found = false;
    withDatabase("getSnapshotTimeTag",
                 [&](SQLite::Database& db) { found = ContactsTables::loadProperty(db, kSnapshotTimeTag, stored); });
    if (found)
        timeTag = stored;
}

void DataBaseEngine::setSnapshotTimeTag(quint64 timeTag)
{
    writeBehind("setSnapshotTimeTag",
                [timeTag](SQLite::Database& db) { ContactsTables::saveProperty(db, kSnapshotTimeTag, timeTag); });
}

void DataBaseEngine::saveUsers(const std::vector<UserInfoPtr>& users)
{
    if (users.empty())
        return;
    writeBehind("saveUsers", [users](SQLite::Database& db) { ContactsTables::saveUsers(db, users); });
}

void DataBaseEngine::saveClusters(std::vector<ClusterInfoPtr> clusters)
{
    if (clusters.empty())
        return;
    writeBehind("saveClusters",
                [clusters = std::move(clusters)](SQLite::Database& db) { ContactsTables::saveClusters(db, clusters); });
}

void DataBaseEngine::saveMessageTopInfo(const std::shared_ptr<ClusterMessageTopInfo>& info)
{
    if (!info) {
        qCWarning(lcDataBase) << "saveMessageTopInfo skipped: no info given";
        return;
    }
    writeBehind("saveMessageTopInfo", [info](SQLite::Database& db) { ContactsTables::saveMessageTopInfo(db, *info); });
}

void DataBaseEngine::loadMessageTopInfos(std::vector<std::shared_ptr<ClusterMessageTopInfo>>& infos)
{
    infos.clear();
    std::vector<ClusterMessageTopInfoPtr> loaded;
    if (withDatabase("loadMessageTopInfos",
                     [&](SQLite::Database& db) { loaded = ContactsTables::loadMessageTopInfos(db); }))
        infos = std::move(loaded);
}

void DataBaseEngine::saveSnapshotMessageRecords(const std::vector<SnapshotMsgRecord>& records)
{
    if (records.empty())
        return;
    writeBehind("saveSnapshotMessageRecords",
                [records](SQLite::Database& db) { ContactsTables::saveSnapshotMessageRecords(db, records); });
}

std::vector<SnapshotMsgRecord> DataBaseEngine::loadSnapshotMessageRecords()
{
    std::vector<SnapshotMsgRecord> records;
    withDatabase("loadSnapshotMessageRecords",
                 [&](SQLite::Database& db) { records = ContactsTables::loadSnapshotMessageRecords(db); });
    return records;
}

} // namespace ZuvEngine

#include "DataBaseEngine.h"

#include "ContactsSchema_p.h"
#include "ContactsTables_p.h"
#include "DataBaseLogging_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvNetworkExit.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

namespace ZuvEngine {

namespace {

    const char kSnapshotTimeTag[] = "snapshot_time_tag";

    constexpr int kBusyTimeoutMs = 2000;

    // SQLite's primary result codes (sqlite3.h is not included beside SQLiteCpp's declarations).
    constexpr int kSqliteIoErr = 10;
    constexpr int kSqliteCorrupt = 11;
    constexpr int kSqliteFull = 13;
    constexpr int kSqliteNotADb = 26;

    // A file that opened but is not ours to use: not a database, another key, another schema.
    class ForeignFile : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Not a database or keyed otherwise (SQLCipher cannot tell the two apart), or damaged. Everything else (busy,
    // locked, no permission, a full disk, an I/O error) says nothing about the file's content.
    bool isForeignContent(const SQLite::Exception& e)
    {
        const int code = e.getErrorCode() & 0xFF;
        return code == kSqliteNotADb || code == kSqliteCorrupt;
    }

    QString exceptionText(const std::exception& e)
    {
        return QStringLiteral("exception: ") + QString::fromUtf8(e.what());
    }

    // The opening sequence of the client's other encrypted databases. The key pragma accepts any key, so the first
    // read of sqlite_master is what tells whether the file fits; it runs before anything could be written, which
    // leaves a corrupt or foreign file exactly as it was.
    std::unique_ptr<SQLite::Database> openKeyed(const QString& path, int injectedError)
    {
        const QByteArray passphrase = ZuvUtils::databasePassphrase();
        // The passphrase goes into the pragma as a quoted literal: only the Base64 alphabet is safe there.
        if (passphrase.isEmpty())
            throw std::runtime_error("the configured database passphrase is invalid; working from memory");

        const std::string file = path.toUtf8().toStdString();
        auto keyed = [&](int flags) {
            // Another reader of the file may hold it for a moment; longer than this counts as busy.
            // No mutex of SQLite's own: every call on the connection is made under the engine's connection lock.
            auto db = std::make_unique<SQLite::Database>(file, flags | SQLite::OPEN_NOMUTEX, kBusyTimeoutMs);
            db->exec("PRAGMA key='" + passphrase.toStdString() + "';");
            db->exec("PRAGMA cipher_compatibility = 3;");
            if (injectedError != 0)
                throw SQLite::Exception("injected fault", injectedError);
            return db;
        };
        auto foreignOr = [](const SQLite::Exception& e) {
            if (isForeignContent(e))
                throw ForeignFile(e.what());
        };

        // A file that holds anything is first read through a read-only connection: closing a read-write one over
        // a file that is not ours could fold or drop its -wal file.
        if (QFileInfo(path).size() > 0) {
            auto probe = keyed(SQLite::OPEN_READONLY);
            try {
                SQLite::Statement count(*probe, "SELECT count(*) FROM sqlite_master");
                count.executeStep();
                ContactsSchema::check(*probe);
            } catch (const ContactsSchema::ForeignSchema& e) {
                throw ForeignFile(e.what());
            } catch (const SQLite::Exception& e) {
                foreignOr(e);
                throw;
            }
        }
        auto db = keyed(SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        try {
            ContactsSchema::migrate(*db);
        } catch (const ContactsSchema::ForeignSchema& e) {
            throw ForeignFile(e.what());
        } catch (const SQLite::Exception& e) {
            foreignOr(e);
            throw;
        }
        // Only now, once the file is known to be ours: switching to WAL writes its header.
        db->exec("PRAGMA journal_mode=WAL;");
        // In WAL mode NORMAL cannot corrupt the file; a power cut may only lose the last saves, which the next
        // sync fetches again. FULL would sync the disk on every one of the many small saves of a sync.
        db->exec("PRAGMA synchronous=NORMAL;");
        db->exec("PRAGMA foreign_keys=ON;");
        return db;
    }

    QString describeUsers(const std::vector<UserInfo::Stored>& users)
    {
        QStringList uids;
        for (std::size_t i = 0; i < users.size() && i < 10; ++i)
            uids << QString::number(users[i].numbers.id);
        if (users.size() > 10)
            uids << QStringLiteral("and %1 more").arg(users.size() - 10);
        return QStringLiteral("users ") + uids.join(QStringLiteral(", "));
    }

} // namespace

struct DataBaseEngine::PendingWrite {
    QString path;
    const char* operation = "";
    QString subject; //!< what a lost save names, where it is not the users or the cluster it stores
    // One of: users, a cluster (merged while it waits), the snapshot time tag, or other work.
    std::vector<UserInfo::Stored> users;
    std::shared_ptr<const ClusterInfo::SaveCopy> cluster;
    bool snapshotTag = false;
    quint64 tag = 0;
    std::function<void(SQLite::Database&)> work;

    std::size_t rows() const { return cluster ? cluster->members.size() + 1 : std::max<std::size_t>(users.size(), 1); }
};

//! The writers of one transaction, each prepared on first use.
struct DataBaseEngine::Writers {
    explicit Writers(SQLite::Database& db)
        : db(db)
    {
    }
    ContactsTables::ClusterWriter& clusters()
    {
        if (!m_clusters)
            m_clusters = std::make_unique<ContactsTables::ClusterWriter>(db);
        return *m_clusters;
    }
    ContactsTables::UserWriter& users()
    {
        if (!m_users)
            m_users = std::make_unique<ContactsTables::UserWriter>(db);
        return *m_users;
    }

    SQLite::Database& db;

private:
    std::unique_ptr<ContactsTables::ClusterWriter> m_clusters;
    std::unique_ptr<ContactsTables::UserWriter> m_users;
};

struct DataBaseEngine::FileState {
    //! The page cache is made large while saves are written (see growWriteCacheLocked()); the size it had before.
    bool writeCache = false;
    int readCacheSize = 0;
    //! The rows of each cluster as last committed in this file by this process.
    std::unordered_map<ClusterID, ContactsTables::ClusterRows> clusters;
    //! Rows written by the open transaction, known once it commits.
    std::vector<std::pair<ClusterID, ContactsTables::ClusterRows>> pending;
};

DataBaseEngine* DataBaseEngine::instance()
{
    // Never destroyed: an atexit handler of any library may still save or flush after static destructors ran.
    static DataBaseEngine* s_instance = [] {
        auto* engine = new DataBaseEngine;
        std::atexit([] { DataBaseEngine::instance()->shutdown(); });
        // On exit() the writer must finish while the cipher library is still whole: before its own atexit
        // clean-up, which the handler above may follow.
        ZuvNetworkExit::addHandler([] { DataBaseEngine::instance()->shutdown(); });
        return engine;
    }();
    return s_instance;
}

DataBaseEngine::DataBaseEngine() = default;

DataBaseEngine::~DataBaseEngine() = default;

void DataBaseEngine::shutdown()
{
    {
        std::lock_guard<std::mutex> locker(m_queueMutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    if (m_writer.joinable() && m_writer.get_id() != std::this_thread::get_id())
        m_writer.join();
    flush();
}

void DataBaseEngine::flush()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    drainLocked();
}

void DataBaseEngine::setTestSeam(TestSeam seam)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_seam = std::move(seam);
    }
    m_queueChanged.notify_all(); // a released writer looks at the queue again
}

void DataBaseEngine::enqueue(PendingWrite write, const QString& path)
{
    if (path.isEmpty()) {
        const quint64 uid = CoreEngine::instance()->currentUid();
        if (uid == 0) {
            qCInfo(lcDataBase) << write.operation << "skipped: nobody is signed in";
            return;
        }
        write.path = databasePath(uid);
    } else {
        write.path = path;
    }
    bool inline_ = false;
    {
        std::lock_guard<std::mutex> locker(m_queueMutex);
        // A cluster that still waits takes the newer copy in its place: everything queued after the earlier
        // save (a snapshot time tag above all) still comes after it.
        bool merged = false;
        if (write.cluster) {
            // Keyed by cluster alone: the queue rarely holds saves of two files, and one of another file is
            // simply not merged.
            std::size_t& at = m_queuedClusters.try_emplace(write.cluster->info.id, m_queue.size()).first->second;
            if (at < m_queue.size() && m_queue[at].path == write.path) {
                m_queue[at].cluster = std::move(write.cluster);
                merged = true;
            } else {
                at = m_queue.size();
            }
        }
        if (!merged)
            m_queue.push_back(std::move(write));
        if (m_stopping)
            inline_ = true; // after shutdown nobody writes behind
        else if (!m_writer.joinable())
            m_writer = std::thread([this] { writerLoop(); });
    }
    if (inline_)
        flush();
    else
        m_queueChanged.notify_one();
}

void DataBaseEngine::writerLoop()
{
    // Saves that arrive close together share one transaction: a sync makes thousands of small ones. The first
    // waiting save is committed within this time plus one transaction's writing (writeLocked() cuts them).
    constexpr auto kGatherTime = std::chrono::milliseconds(40);
    // After this long with nothing to write, the page cache grown for writing is given back.
    constexpr auto kIdleTime = std::chrono::seconds(1);
    bool wrote = false;
    std::unique_lock<std::mutex> queueLocker(m_queueMutex);
    for (;;) {
        const auto ready = [this] { return m_stopping || !m_queue.empty(); };
        if (!wrote) {
            m_queueChanged.wait(queueLocker, ready);
        } else if (!m_queueChanged.wait_for(queueLocker, kIdleTime, ready)) {
            queueLocker.unlock();
            {
                std::lock_guard<std::mutex> locker(m_mutex);
                shrinkWriteCacheLocked();
            }
            wrote = false;
            queueLocker.lock();
            continue;
        }
        if (m_stopping)
            return; // shutdown() writes the rest
        m_queueChanged.wait_for(queueLocker, kGatherTime, [this] { return m_stopping; });
        queueLocker.unlock();
        bool held = false;
        {
            // The connection lock is taken before the queue is emptied, so a reader that holds it sees either
            // all of a batch or none of it waiting.
            std::lock_guard<std::mutex> locker(m_mutex);
            held = m_seam.holdWriter;
            if (!held) {
                drainLocked();
                wrote = true;
            }
        }
        queueLocker.lock();
        if (held)
            m_queueChanged.wait_for(queueLocker, std::chrono::milliseconds(10)); // until the seam lets go
    }
}

void DataBaseEngine::drainLocked()
{
    std::vector<PendingWrite> writes;
    {
        std::lock_guard<std::mutex> queueLocker(m_queueMutex);
        writes.swap(m_queue);
        m_queuedClusters.clear();
    }
    size_t begin = 0;
    while (begin < writes.size()) {
        size_t end = begin + 1;
        while (end < writes.size() && writes[end].path == writes[begin].path)
            ++end;
        SQLite::Database* db = databaseLocked(writes[begin].path);
        if (!db) {
            for (size_t i = begin; i < end; ++i)
                qCInfo(lcDataBase).noquote()
                    << writes[i].operation << "skipped: contacts database" << writes[i].path << "is not available";
        } else {
            writeLocked(*db, writes, begin, end);
        }
        begin = end;
    }
}

void DataBaseEngine::commitLocked(SQLite::Database& db)
{
    if (m_seam.failCommit > 0 && --m_seam.failCommit == 0)
        throw SQLite::Exception("injected fault: database or disk is full", kSqliteFull);
    db.exec("COMMIT");
}

void DataBaseEngine::applyLocked(Writers& writers, PendingWrite& write)
{
    if (write.cluster) {
        const ClusterID id = write.cluster->info.id;
        const auto known = m_file->clusters.find(id);
        ContactsTables::ClusterRows rows
            = writers.clusters().write(*write.cluster, known == m_file->clusters.end() ? nullptr : &known->second);
        if (m_seam.failCluster && m_seam.failCluster(id))
            throw SQLite::Exception("injected fault: disk I/O error", kSqliteIoErr);
        // Until the transaction commits, the rows are unknown: a rollback writes the cluster whole next time.
        m_file->clusters.erase(id);
        m_file->pending.emplace_back(id, std::move(rows));
    } else if (!write.users.empty()) {
        for (const UserInfo::Stored& user : write.users)
            writers.users().write(user);
    } else if (write.snapshotTag) {
        bool lost = false;
        {
            std::lock_guard<std::mutex> locker(m_tagMutex);
            lost = m_lostPaths.count(write.path) != 0;
        }
        ContactsTables::saveProperty(writers.db, kSnapshotTimeTag, lost ? 0 : write.tag);
    } else {
        write.work(writers.db);
    }
}

void DataBaseEngine::applyInKeyOrderLocked(
    Writers& writers, std::vector<PendingWrite>& writes, std::size_t begin, std::size_t end)
{
    // The saves commit together, so only each key's last save shows: users and clusters are written in key order,
    // one pass through each table's B-tree, instead of in the order a sync's answers came, all over it.
    // Everything else keeps its order.
    std::vector<const UserInfo::Stored*> users;
    std::vector<PendingWrite*> clusters;
    for (std::size_t i = begin; i < end; ++i) {
        PendingWrite& write = writes[i];
        if (write.cluster) {
            clusters.push_back(&write);
        } else if (!write.users.empty()) {
            for (const UserInfo::Stored& user : write.users)
                users.push_back(&user);
        } else {
            applyLocked(writers, write);
        }
    }
    std::stable_sort(users.begin(), users.end(),
        [](const UserInfo::Stored* a, const UserInfo::Stored* b) { return a->numbers.id < b->numbers.id; });
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (i + 1 == users.size() || users[i + 1]->numbers.id != users[i]->numbers.id)
            writers.users().write(*users[i]);
    }
    std::stable_sort(clusters.begin(), clusters.end(),
        [](const PendingWrite* a, const PendingWrite* b) { return a->cluster->info.id < b->cluster->info.id; });
    for (PendingWrite* write : clusters)
        applyLocked(writers, *write);
}

void DataBaseEngine::growWriteCacheLocked(SQLite::Database& db)
{
    // Saves of a sync land all over the users and members tables. With SQLite's default cache (2 MB) most of the
    // pages a transaction changes had been dropped since the last one and are read and decrypted again; the cache
    // is made large enough for the whole file of a large account while saves are written, and given back when the
    // writer has been idle for a while. A load alone keeps the default, so a start holds no more than before.
    constexpr int kWriteCacheKiB = 32 * 1024;
    if (!m_file || m_file->writeCache)
        return;
    try {
        SQLite::Statement query(db, "PRAGMA cache_size");
        m_file->readCacheSize = query.executeStep() ? query.getColumn(0).getInt() : -2000;
        db.exec("PRAGMA cache_size = " + std::to_string(-kWriteCacheKiB));
        m_file->writeCache = true;
    } catch (const std::exception& e) {
        qCWarning(lcDataBase).noquote() << exceptionText(e) << "while growing the page cache for writing";
    }
}

void DataBaseEngine::shrinkWriteCacheLocked()
{
    if (!m_db || !m_file || !m_file->writeCache)
        return;
    m_file->writeCache = false;
    try {
        m_db->exec("PRAGMA cache_size = " + std::to_string(m_file->readCacheSize));
        m_db->exec("PRAGMA shrink_memory");
    } catch (const std::exception& e) {
        qCWarning(lcDataBase).noquote() << exceptionText(e) << "while giving back the page cache";
    }
}

void DataBaseEngine::writeLocked(
    SQLite::Database& db, std::vector<PendingWrite>& writes, std::size_t begin, std::size_t end)
{
    growWriteCacheLocked(db);
    // A large backlog is committed in steps of about this many rows (some 200 ms of writing each): the order of a
    // transaction's rows is chosen before it is written, so it is cut by rows, not by time.
    constexpr std::size_t kTransactionRows = 100000;
    std::size_t first = begin;
    while (first < end) {
        std::size_t next = first;
        for (std::size_t rows = 0; next < end && rows < kTransactionRows; ++next)
            rows += writes[next].rows();
        m_file->pending.clear();
        try {
            {
                Writers writers(db);
                db.exec("BEGIN");
                applyInKeyOrderLocked(writers, writes, first, next);
            }
            commitLocked(db);
            for (auto& rows : m_file->pending)
                m_file->clusters[rows.first] = std::move(rows.second);
            m_file->pending.clear();
            first = next;
            continue;
        } catch (const std::exception& e) {
            qCWarning(lcDataBase).noquote()
                << exceptionText(e) << "while writing" << (next - first) << "saves; writing them one at a time";
            try {
                db.exec("ROLLBACK");
            } catch (const std::exception&) {
            }
        }
        m_file->pending.clear();
        // Each save alone, in order: one that fails takes nothing else with it.
        for (std::size_t i = first; i < next; ++i) {
            try {
                {
                    Writers writers(db);
                    db.exec("BEGIN");
                    applyLocked(writers, writes[i]);
                }
                commitLocked(db);
                for (auto& rows : m_file->pending)
                    m_file->clusters[rows.first] = std::move(rows.second);
            } catch (const std::exception& e) {
                try {
                    db.exec("ROLLBACK");
                } catch (const std::exception&) {
                }
                lostLocked(db, writes[i], e);
            }
            m_file->pending.clear();
        }
        first = next;
    }
}

void DataBaseEngine::lostLocked(SQLite::Database& db, const PendingWrite& write, const std::exception& e)
{
    // Named only now: a sync makes thousands of saves, and hardly one is ever lost.
    const QString subject = write.cluster ? QStringLiteral("cluster ") + write.cluster->info.id.toString()
        : !write.users.empty()            ? describeUsers(write.users)
                                          : write.subject;
    qCWarning(lcDataBase).noquote() << QStringLiteral("%1 of %2 is lost (%3); the next start syncs everything again")
                                           .arg(QString::fromLatin1(write.operation), subject, exceptionText(e));
    {
        std::lock_guard<std::mutex> locker(m_tagMutex);
        m_lostPaths.insert(write.path);
    }
    // The stored snapshot time tag may already cover what was lost.
    try {
        db.exec("BEGIN");
        ContactsTables::saveProperty(db, kSnapshotTimeTag, 0);
        commitLocked(db);
    } catch (const std::exception& again) {
        try {
            db.exec("ROLLBACK");
        } catch (const std::exception&) {
        }
        qCWarning(lcDataBase).noquote() << exceptionText(again) << "while clearing the snapshot time tag";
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
    {
        std::lock_guard<std::mutex> tagLocker(m_tagMutex);
        m_tags.clear();
    }
    std::lock_guard<std::mutex> copyLocker(m_copyMutex);
    m_lastCopies.clear();
}

void DataBaseEngine::closeLocked()
{
    if (m_db)
        qCInfo(lcDataBase).noquote() << "contacts database" << m_path << "closed";
    m_db.reset();
    m_path.clear();
    m_file.reset();
}

bool DataBaseEngine::keepAsideLocked(const QString& path, const QString& reason)
{
    const QString stamp = CoreEngine::instance()->currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString aside = path + QLatin1Char('.') + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, aside)) {
        qCWarning(lcDataBase).noquote() << QStringLiteral(
            "contacts database %1 cannot be used (%2) and cannot be moved aside; working from memory")
                                               .arg(path, reason);
        return false;
    }
    for (const char* suffix : { "-wal", "-shm" }) {
        const QString companion = path + QLatin1String(suffix);
        if (QFileInfo::exists(companion) && !QFile::rename(companion, aside + QLatin1String(suffix)))
            QFile::remove(companion); // a stale companion must not be applied to the fresh file
    }
    qCWarning(lcDataBase).noquote() << QStringLiteral(
        "contacts database %1 cannot be used (%2); kept aside as %3, a fresh one is started")
                                           .arg(path, reason, aside);
    std::lock_guard<std::mutex> locker(m_tagMutex);
    m_tags.erase(path);
    return true;
}

SQLite::Database* DataBaseEngine::databaseLocked(const QString& path)
{
    if (m_db && m_path == path)
        return m_db.get();
    if (path == m_failedPath)
        return nullptr; // logged when it failed

    closeLocked();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ZuvUtils::preparePrivateDatabaseFile(path)) {
            qCWarning(lcDataBase).noquote()
                << QStringLiteral("contacts database %1 cannot be opened: it or its folder cannot be created or "
                                  "made private; working from memory")
                       .arg(path);
            break;
        }
        try {
            m_db = openKeyed(path, m_seam.openError);
        } catch (const ForeignFile& e) {
            m_db.reset();
            if (attempt == 0 && keepAsideLocked(path, QString::fromUtf8(e.what())))
                continue;
            qCWarning(lcDataBase).noquote()
                << QStringLiteral("contacts database %1 cannot be opened: %2").arg(path, QString::fromUtf8(e.what()));
            break;
        } catch (const std::exception& e) {
            // Busy, locked, not readable, a full disk: the file may be fine; it is not touched.
            m_db.reset();
            qCWarning(lcDataBase).noquote() << QStringLiteral("contacts database %1 cannot be opened: %2; working "
                                                              "from memory")
                                                   .arg(path, QString::fromUtf8(e.what()));
            break;
        }
        m_path = path;
        m_failedPath.clear();
        m_file = std::make_unique<FileState>();
        qCInfo(lcDataBase).noquote() << "contacts database" << path << "opened";
        return m_db.get();
    }
    m_failedPath = path;
    return nullptr;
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
        qCWarning(lcDataBase).noquote() << exceptionText(e) << "in" << operation;
        return false;
    }
}

bool DataBaseEngine::loadAllUsers(std::vector<UserInfoPtr>& users)
{
    std::vector<UserInfoPtr> loaded;
    if (!withDatabase("loadAllUsers", [&](SQLite::Database& db) { loaded = ContactsTables::loadUsers(db); }))
        return false;
    if (users.empty())
        users.swap(loaded);
    else
        users.insert(users.end(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    return true;
}

bool DataBaseEngine::loadAllClusters(std::vector<ClusterInfoPtr>& clusters)
{
    std::vector<ClusterInfoPtr> loaded;
    if (!withDatabase("loadAllClusters", [&](SQLite::Database& db) { loaded = ContactsTables::loadClusters(db); }))
        return false;
    if (clusters.empty())
        clusters.swap(loaded);
    else
        clusters.insert(clusters.end(), std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    return true;
}

void DataBaseEngine::getSnapshotTimeTag(quint64& timeTag)
{
    const quint64 uid = CoreEngine::instance()->currentUid();
    const QString path = uid == 0 ? QString() : databasePath(uid);
    {
        std::lock_guard<std::mutex> locker(m_tagMutex);
        // After a lost save the stored 0 is the answer: an engine started again on this file must not sync from
        // a tag that covers what the file lacks.
        if (m_lostPaths.count(path) != 0) {
            timeTag = 0;
            return;
        }
        const auto it = m_tags.find(path);
        if (it != m_tags.end()) {
            if (it->second)
                timeTag = *it->second;
            return;
        }
    }
    quint64 stored = 0;
    bool found = false;
    // A file without a tag is remembered too: a first sync asks once per snapshot fragment, and each read of the
    // file would first write everything that waits.
    if (!withDatabase("getSnapshotTimeTag",
            [&](SQLite::Database& db) { found = ContactsTables::loadProperty(db, kSnapshotTimeTag, stored); }))
        return;
    if (found)
        timeTag = stored;
    std::lock_guard<std::mutex> locker(m_tagMutex);
    m_tags.emplace(path, found ? std::optional<quint64>(stored) : std::nullopt); // a value set meanwhile stays
}

void DataBaseEngine::setSnapshotTimeTag(quint64 timeTag)
{
    const quint64 uid = CoreEngine::instance()->currentUid();
    if (uid != 0) {
        std::lock_guard<std::mutex> locker(m_tagMutex);
        m_tags[databasePath(uid)] = timeTag;
    }
    PendingWrite write;
    write.operation = "setSnapshotTimeTag";
    write.subject = QStringLiteral("the snapshot time tag");
    write.snapshotTag = true;
    write.tag = timeTag;
    enqueue(std::move(write));
}

void DataBaseEngine::saveUsers(const std::vector<UserInfoPtr>& users)
{
    // Copied now: the writer stores the users as they are at the time of the save.
    std::vector<UserInfo::Stored> copies;
    copies.reserve(users.size());
    for (const UserInfoPtr& user : users) {
        if (user)
            copies.push_back(user->stored());
    }
    if (copies.size() != users.size())
        qCWarning(lcDataBase) << "saveUsers skipped" << (users.size() - copies.size()) << "null users";
    if (copies.empty())
        return;
    PendingWrite write;
    write.operation = "saveUsers";
    write.users = std::move(copies);
    enqueue(std::move(write));
}

void DataBaseEngine::saveClusters(std::vector<ClusterInfoPtr> clusters)
{
    // Below this many members a copy costs less than keeping the last one.
    constexpr std::size_t kSharedCopyFrom = 256;
    const quint64 uid = CoreEngine::instance()->currentUid();
    const QString path = uid == 0 ? QString() : databasePath(uid);
    int skipped = 0;
    for (const ClusterInfoPtr& cluster : clusters) {
        if (!cluster) {
            ++skipped;
            continue;
        }
        PendingWrite write;
        write.operation = "saveClusters";
        const ClusterID id = cluster->id();
        std::shared_ptr<const ClusterInfo::SaveCopy> previous;
        {
            std::lock_guard<std::mutex> locker(m_copyMutex);
            if (m_lastCopiesPath != path) {
                m_lastCopies.clear(); // copies of another file share nothing with this one's rows
                m_lastCopiesPath = path;
            }
            const auto it = m_lastCopies.find(id);
            if (it != m_lastCopies.end())
                previous = it->second;
        }
        write.cluster = std::make_shared<const ClusterInfo::SaveCopy>(cluster->saveCopy(previous.get()));
        if (write.cluster->members.size() >= kSharedCopyFrom || previous) {
            std::lock_guard<std::mutex> locker(m_copyMutex);
            if (m_lastCopiesPath == path) {
                if (write.cluster->members.size() >= kSharedCopyFrom)
                    m_lastCopies[id] = write.cluster;
                else
                    m_lastCopies.erase(id);
            }
        }
        enqueue(std::move(write), path);
    }
    if (skipped > 0)
        qCWarning(lcDataBase) << "saveClusters skipped" << skipped << "null clusters";
}

void DataBaseEngine::saveMessageTopInfo(const std::shared_ptr<ClusterMessageTopInfo>& info)
{
    if (!info) {
        qCWarning(lcDataBase) << "saveMessageTopInfo skipped: no info given";
        return;
    }
    auto copy = std::make_shared<ClusterMessageTopInfo>(*info);
    PendingWrite write;
    write.operation = "saveMessageTopInfo";
    write.subject = QStringLiteral("pinned messages of cluster ") + copy->getClusterId().toString();
    write.work = [copy](SQLite::Database& db) { ContactsTables::saveMessageTopInfo(db, *copy); };
    enqueue(std::move(write));
}

void DataBaseEngine::loadMessageTopInfos(std::vector<std::shared_ptr<ClusterMessageTopInfo>>& infos)
{
    infos.clear();
    std::vector<ClusterMessageTopInfoPtr> loaded;
    if (withDatabase(
            "loadMessageTopInfos", [&](SQLite::Database& db) { loaded = ContactsTables::loadMessageTopInfos(db); }))
        infos = std::move(loaded);
}

void DataBaseEngine::saveSnapshotMessageRecords(const std::vector<SnapshotMsgRecord>& records)
{
    if (records.empty())
        return;
    PendingWrite write;
    write.operation = "saveSnapshotMessageRecords";
    write.subject = QStringLiteral("%1 snapshot message records").arg(records.size());
    write.work = [records](SQLite::Database& db) { ContactsTables::saveSnapshotMessageRecords(db, records); };
    enqueue(std::move(write));
}

std::vector<SnapshotMsgRecord> DataBaseEngine::loadSnapshotMessageRecords()
{
    std::vector<SnapshotMsgRecord> records;
    withDatabase("loadSnapshotMessageRecords",
        [&](SQLite::Database& db) { records = ContactsTables::loadSnapshotMessageRecords(db); });
    return records;
}

} // namespace ZuvEngine

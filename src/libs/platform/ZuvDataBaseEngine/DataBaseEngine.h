#pragma once

#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMessageTopInfo.h>
#include <ZuvCommonEngine/UserInfo.h>
#include <ZuvDataBaseEngine/SnapshotMsgRecord.h>

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace SQLite {
class Database;
}

namespace ZuvEngine {

//! The client's contacts database: one SQLCipher-encrypted SQLite file per signed-in user, at
//! "<data directory>/<uid>/contacts.db", created readable by its owner only (0600, folder 0700).
//!
//! Every call works on the file of the user signed in at the time of the call (CoreEngine::currentUid()) and
//! switches files when that user changes. A file that is not a database, is keyed with another passphrase or
//! holds tables of another shape is kept aside under its name plus a time suffix (with its -wal and -shm
//! files) and a fresh file is started. With nobody signed in (uid 0), or when the file cannot be opened for
//! any other reason (busy, locked, not readable, a full disk, an invalid configured passphrase), loads return
//! false or leave their out-parameters empty and saves are dropped; each case is logged and the file itself is
//! left as it was. A file that failed to open is not tried again until the signed-in user changes or close()
//! is called.
//!
//! All functions are thread-safe; calls are serialised on one connection. Saves are written behind: they
//! return at once, having copied what they store, and a writer thread stores them as in the order they were made,
//! many in one transaction: up to 100,000 rows, so that a large backlog commits in steps, and each transaction
//! writes its users and clusters in key order (they commit together, so only each key's last save shows). The
//! first save that waits is committed within about 40 ms plus the writing of one transaction. A cluster saved again
//! while its earlier save still waits is merged into that save, in its place; a cluster is written as rows that differ
//! from what it last wrote. When a transaction fails, its saves are written again one at a time; a save that
//! still fails is logged as lost, and from then on the snapshot time tag of that file is stored as 0 (at once,
//! and whenever it is set later in this process), so the next start syncs everything again. Every read except
//! getSnapshotTimeTag(), close() and flush() first writes what is waiting, so a read always sees every
//! earlier save. While saves are written the connection's page cache may grow to 32 MB; it is given back once the
//! writer has had nothing to write for a second.
class DataBaseEngine {
public:
    //! The one instance; it lives until the process ends. On exit (std::atexit) it writes what is waiting.
    static DataBaseEngine* instance();

    //! Appends every stored user to users; true when the database could be read (also when it holds none).
    bool loadAllUsers(std::vector<UserInfoPtr>& users);
    //! Appends every stored cluster to clusters, each with its members in their saved order and its user
    //! configuration when one was saved; true when the database could be read (also when it holds none).
    bool loadAllClusters(std::vector<ClusterInfoPtr>& clusters);

    //! Writes the snapshot time tag into timeTag: the value last set in this process for the current file, else
    //! the stored one, and 0 once a save of the file was lost; leaves it untouched when there is none. Once set,
    //! it is answered from memory without waiting for the saves that are still being written.
    void getSnapshotTimeTag(quint64& timeTag);
    //! Stores the tag after every save made before this call (0 instead once a save of this file was lost).
    void setSnapshotTimeTag(quint64 timeTag);

    //! Inserts or replaces each user by uid, as the user is at the time of the call. Null entries are skipped.
    void saveUsers(const std::vector<UserInfoPtr>& users);
    //! Inserts or replaces each cluster by ClusterID as it is at the time of the call, with its member rows
    //! made the cluster's current members and its configuration row its current configuration (removed when it
    //! has none). Each cluster is stored whole or not at all.
    void saveClusters(std::vector<ClusterInfoPtr> clusters);

    //! Inserts or replaces the pinned and closed lists of the info's cluster.
    void saveMessageTopInfo(const std::shared_ptr<ClusterMessageTopInfo>& info);
    //! Replaces infos with every stored entry; empty when nothing can be read.
    void loadMessageTopInfos(std::vector<std::shared_ptr<ClusterMessageTopInfo>>& infos);

    //! Stores the records, one per cluster and message id (a record saved again replaces the earlier one).
    void saveSnapshotMessageRecords(const std::vector<SnapshotMsgRecord>& records);
    //! Every stored record, in the order they were last saved; empty when nothing can be read.
    std::vector<SnapshotMsgRecord> loadSnapshotMessageRecords();

    //! "<data directory>/<uid>/contacts.db" under the data directory current at the time of the call.
    QString databasePath(quint64 uid) const;

    //! Writes every save made so far before it returns. Safe from a std::atexit handler and after the writer
    //! thread has stopped there.
    void flush();
    //! Writes what is waiting and closes the connection; the next call opens the file again (also one that
    //! failed before).
    void close();

    //! Test seam: faults a test arms to see what survives them. Cleared by passing a default value.
    struct TestSeam {
        int failCommit = 0; //!< the n-th commit from now (1 = the next) fails as on a full disk; 0 = none
        //! Every write of a cluster it accepts fails, also when written alone.
        std::function<bool(const ClusterID&)> failCluster;
        int openError = 0; //!< every open fails with this SQLite result code (SQLITE_BUSY, ...); 0 = none
        bool holdWriter = false; //!< the writer thread writes nothing; reads, flush() and close() still do
    };
    void setTestSeam(TestSeam seam);

    DataBaseEngine(const DataBaseEngine&) = delete;
    DataBaseEngine& operator=(const DataBaseEngine&) = delete;

private:
    DataBaseEngine();
    ~DataBaseEngine();

    struct PendingWrite;
    struct FileState;
    struct Writers;

    //! Runs work on the current user's database under the connection lock. False, with a log line naming the
    //! operation, when nobody is signed in, the file cannot be opened or work throws.
    bool withDatabase(const char* operation, const std::function<void(SQLite::Database&)>& work);
    //! Queues a save for the writer thread, bound to path, or when none is given to the current user's file.
    void enqueue(PendingWrite write, const QString& path = QString());
    //! Writes every queued save; connection lock held.
    void drainLocked();
    void writeLocked(SQLite::Database& db, std::vector<PendingWrite>& writes, std::size_t begin, std::size_t end);
    void applyLocked(Writers& writers, PendingWrite& write);
    void applyInKeyOrderLocked(Writers& writers, std::vector<PendingWrite>& writes, std::size_t begin, std::size_t end);
    void commitLocked(SQLite::Database& db);
    void growWriteCacheLocked(SQLite::Database& db);
    void shrinkWriteCacheLocked();
    void lostLocked(SQLite::Database& db, const PendingWrite& write, const std::exception& e);
    void writerLoop();
    void shutdown();
    SQLite::Database* databaseLocked(const QString& path);
    bool keepAsideLocked(const QString& path, const QString& reason);
    void closeLocked();

    std::mutex m_queueMutex; // taken after m_mutex when both are held
    std::condition_variable m_queueChanged;
    std::vector<PendingWrite> m_queue;
    std::unordered_map<ClusterID, std::size_t> m_queuedClusters; //!< where each cluster waits in m_queue
    std::thread m_writer;
    bool m_stopping = false;

    std::mutex m_mutex; // a std::mutex, so thread sanitizers see it
    std::unique_ptr<SQLite::Database> m_db;
    QString m_path; //!< file of m_db
    QString m_failedPath; //!< file that could not be opened; not tried again until the user changes or close()
    std::unique_ptr<FileState> m_file; //!< what the writer knows of m_path's rows

    std::mutex m_tagMutex; // guards m_tags and m_lostPaths only
    std::map<QString, std::optional<quint64>> m_tags; //!< snapshot time tag by file, as last set or read (none)
    std::set<QString> m_lostPaths; //!< files of which a save was lost in this process

    TestSeam m_seam; // connection lock

    // The last copy saved of each large cluster: the next copy shares the members that did not change.
    std::mutex m_copyMutex; // guards m_lastCopies only
    QString m_lastCopiesPath; //!< the file m_lastCopies belong to
    std::unordered_map<ClusterID, std::shared_ptr<const ClusterInfo::SaveCopy>> m_lastCopies;
};

} // namespace ZuvEngine

#pragma once

#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMessageTopInfo.h>
#include <ZuvCommonEngine/UserInfo.h>
#include <ZuvDataBaseEngine/SnapshotMsgRecord.h>

#include <QString>

#include <condition_variable>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

namespace SQLite {
class Database;
}

namespace ZuvEngine {

//! The client's contacts database: one SQLCipher-encrypted SQLite file per signed-in user, at
//! "<data directory>/<uid>/contacts.db".
//!
//! Every call works on the file of the user signed in at the time of the call (CoreEngine::currentUid()) and
//! switches files when that user changes. With nobody signed in (uid 0), or when the file cannot be opened
//! (corrupt, keyed with another passphrase, written by a newer build), loads return false or leave their
//! out-parameters empty and saves are dropped; each case is logged and the file itself is left as it was.
//! A file that failed to open is not tried again until the signed-in user changes or close() is called.
//!
//! All functions are thread-safe; calls are serialised on one connection. Each save is all or nothing.
//! Saves are written behind: they return at once and a writer thread stores them, many in one transaction,
//! in the order they were made. Every read, close() and flush() first writes what is waiting, so a read always
//! sees every earlier save.
class DataBaseEngine {
public:
    static DataBaseEngine* instance();

    //! Appends every stored user to users; true when the database could be read (also when it holds none).
    bool loadAllUsers(std::vector<UserInfoPtr>& users);
    //! Appends every stored cluster to clusters, each with its members in their saved order and its user
    //! configuration when one was saved; true when the database could be read (also when it holds none).
    bool loadAllClusters(std::vector<ClusterInfoPtr>& clusters);

    //! Writes the stored snapshot time tag into timeTag; leaves it untouched when none is stored.
    void getSnapshotTimeTag(quint64& timeTag);
    void setSnapshotTimeTag(quint64 timeTag);

    //! Inserts or replaces each user by uid. Null entries are skipped.
    void saveUsers(const std::vector<UserInfoPtr>& users);
    //! Inserts or replaces each cluster by ClusterID, with its member rows rewritten to the cluster's current
    //! members and its configuration row to its current configuration (removed when it has none).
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

    //! Writes every save made so far before it returns.
    void flush();
    //! Writes what is waiting and closes the connection; the next call opens the file again (also one that
    //! failed before).
    void close();

    DataBaseEngine(const DataBaseEngine&) = delete;
    DataBaseEngine& operator=(const DataBaseEngine&) = delete;

private:
    DataBaseEngine();
    ~DataBaseEngine();

    //! Runs work on the current user's database under the connection lock. False, with a log line naming the
    //! operation, when nobody is signed in, the file cannot be opened or work throws.
    bool withDatabase(const char* operation, const std::function<void(SQLite::Database&)>& work);
    //! Queues a save for the writer thread, bound to the current user's file.
    void writeBehind(const char* operation, std::function<void(SQLite::Database&)> work);
    //! Writes every queued save; connection lock held.
    void drainLocked();
    void writerLoop();
    SQLite::Database* databaseLocked(const QString& path);
    void closeLocked();

    struct PendingWrite {
        QString path;
        const char* operation;
        std::function<void(SQLite::Database&)> work;
    };
    std::mutex m_queueMutex; // taken after m_mutex when both are held
    std::condition_variable m_queueChanged;
    std::vector<PendingWrite> m_queue;
    std::thread m_writer;
    bool m_stopping = false;

    std::mutex m_mutex; // a std::mutex, so thread sanitizers see it
    std::unique_ptr<SQLite::Database> m_db;
    QString m_path; //!< file of m_db
    QString m_failedPath; //!< file that could not be opened; not tried again until the user changes or close()
};

} // namespace ZuvEngine

#pragma once

#include "ContactsEngineExport.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>

class QJsonObject;
class QThread;
class ZuvNetworkResult;

namespace SQLite {
class Database;
}

namespace CP {
template <typename T> class ConnectionPool;
}

//! The catalogue of course-header pictures: groups of pictures with their names in several languages.
//!
//! A singleton on its own thread ("QThread-CourseHeadManager"). Each request() loads the stored catalogue once,
//! fetches the server's catalogue and, when it is newer than the one held, downloads every picture (a few at a
//! time) and stores the complete result in the encrypted database, which the next start reads before the server
//! answers. Pictures are scaled to the display width as they arrive, and what the catalogue holds in memory is
//! bounded as a whole. signalOver() ends a cycle; read the result with getDataInfoList().
class CONTACTSENGINE_EXPORT CourseHeadManager : public QObject {
    Q_OBJECT
public:
    //! One picture.
    struct CourseHeadImageItem {
        int itemId = 0;
        //! The picture's path on the web service, below the course picture folder.
        QString url;
        //! Position inside the group; a group's items are ordered by it.
        int sort = 0;
        bool isEnable = true;
        QString textColor;
        //! 0 not requested in this cycle (new, or loaded from the database), 1 download running, 2 downloaded,
        //! 3 download failed.
        int state = 0;
        //! The decoded picture, at most 354 pixels wide; null when the bytes did not decode or were refused.
        QImage image;
        //! The downloaded bytes, unscaled; empty for pictures loaded from the database.
        QByteArray rawData;
    };

    //! One group.
    struct CourseHeadInfo {
        int groupId = 0;
        //! The catalogue is ordered by it, ascending.
        int classifySort = 0;
        bool isEnable = true;
        //! The group's name in the interface language (the Chinese name when it has none in that language).
        QString displayName;
        //! Every name of the group as compact JSON: language code to name.
        QString groupName;
        QList<CourseHeadImageItem> items;
    };

    explicit CourseHeadManager(QObject* parent = nullptr);
    ~CourseHeadManager() override;

    //! The singleton, created with its thread on first use; it lives until the process ends.
    static CourseHeadManager* instance();

    //! A copy of the catalogue; later changes of the manager do not reach it. Thread-safe.
    QList<CourseHeadInfo> getDataInfoList() const;
    //! True once a cycle has ended with the catalogue settled (current, or every picture answered, which includes
    //! a catalogue without pictures). Thread-safe.
    bool isOver() const;

Q_SIGNALS:
    //! Asks for one cycle; may be emitted from any thread, the cycle runs on the manager's thread.
    void request();
    //! A cycle has ended.
    void signalOver();

private Q_SLOTS:
    void onRequest();

private:
    class SqliteFactory;
    friend struct CourseHeadTestAccess;

    //! One picture waiting for a download slot.
    struct PendingDownload {
        quint64 cycle;
        int group;
        int item;
        QUrl url;
    };

    void onCatalogueReply(const std::shared_ptr<ZuvNetworkResult>& result);
    void onImageReply(quint64 cycle, int group, int item, const std::shared_ptr<ZuvNetworkResult>& result);
    // Each returns true when the cycle has ended and signalOver() is due; callers emit it after unlocking.
    bool processJsonData(const QJsonObject& obj);
    void requestImages();
    void startDownloads();
    void processImageData(CourseHeadImageItem& item, const QByteArray& bytes, const QImage& image);
    bool checkOver();
    QString processGroupName(const QJsonObject& group, QString& namesJson) const;
    void scaleAllImage();
    //! Moves the cycle on: answers and queued downloads of the catalogue held so far no longer count.
    void startNewCycle();

    void init();
    //! True when the whole catalogue and its update time were committed; otherwise the file is left as it was.
    bool syncToDB();
    void loadFromDB();

    QList<CourseHeadInfo> m_catalogue;
    QDateTime m_storedUpdateTime;
    quint64 m_receivedUpdateTime = 0;
    std::shared_ptr<CP::ConnectionPool<SQLite::Database>> m_connectionPool;
    mutable QMutex m_catalogueMutex;
    std::atomic<bool> m_over { false };
    std::atomic<bool> m_loaded { false };
    // Counts catalogue replacements (rebuilds and database loads), so a picture answer of an earlier cycle cannot
    // land in a catalogue that replaced its own. Guarded by m_catalogueMutex.
    quint64 m_cycle = 0;
    // Bytes the catalogue holds in pictures: decoded images and raw downloads. Guarded by m_catalogueMutex.
    qint64 m_heldBytes = 0;

    // Picture downloads, on the manager's thread only: the queue, how many run, and their bounds.
    QList<PendingDownload> m_downloadQueue;
    int m_downloadsInFlight = 0;
    bool m_startingDownloads = false;
    int m_maxDownloadsInFlight;
    int m_pictureTimeoutMs;

    static QReadWriteLock m_lock;
    static QThread* m_pThread;
    static std::atomic<CourseHeadManager*> m_pInstance;
};

Q_DECLARE_METATYPE(CourseHeadManager::CourseHeadImageItem)
Q_DECLARE_METATYPE(CourseHeadManager::CourseHeadInfo)

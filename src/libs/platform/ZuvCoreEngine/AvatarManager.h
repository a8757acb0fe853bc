#pragma once

#include <ZuvCommonEngine/ClusterID.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <map>
#include <vector>

class QThread;

//! Downloads user and cluster avatars into files under the data directory; on request it records every call, so
//! tests can see what was asked.
//!
//! Files are "<dataDirectory>/avatars/<key>.img", readable by their owner only (0600, the folder 0700), where the
//! key is built from numbers only:
//!   cluster avatar  "cluster_<id>_<type>"        head image  "cluster_<id>_<type>_head"
//!   user avatar     "user_<uid>" (size kind 0)   or          "user_<uid>_s<sizeKind>"
//! No part of a file name ever comes from an address or from other server text. The bytes stored are what the
//! server sent, once Qt recognises them as an image; they are written with QSaveFile, so a reader sees the
//! previous picture or the new one, never a part.
//!
//! Only absolute http and https addresses are fetched; anything else is logged and skipped. A key remembers the
//! address last fetched or being fetched for it: asking again for the same address fetches nothing; a different
//! address is fetched and, if an older fetch for the key ends later, the older bytes are dropped. A failed fetch
//! forgets its address, so asking again retries.
//!
//! At most maxRunningFetches() fetches are on the network at a time; the others wait in a queue of their own, in
//! the order they were asked for, so the web service's requests to the same host never wait behind more than that
//! many avatars. The queue always drains (a fetch whose key was asked for with another address while it waited
//! ends Skipped without fetching). At the end of the process the waiting fetches are dropped.
//!
//! All downloads run on the manager's own thread; the callbacks and avatarDownloaded() come from there.
class AvatarManager : public QObject {
    Q_OBJECT
public:
    static AvatarManager& instance();
    ~AvatarManager() override;

    struct Call {
        enum Kind { UserAvatar, UserAvatarJson, ClusterAvatar, HeadImage } kind;
        quint64 uid = 0;
        ZuvEngine::ClusterID cluster;
        QString text;
        QUrl url;
    };

    //! What a download callback is told.
    enum Result {
        Downloaded = 0, //!< fetched and stored
        Failed = 1, //!< transfer failed, not an image, or the file could not be written
        Skipped = 2, //!< not an http(s) address, downloads disabled, or replaced by a newer address
        AlreadyFetched = 3, //!< the key already has this address, fetched or being fetched; nothing was fetched
    };

    //! avatarJson is the user's avatar text, read with ZuvUtils::generateAvatarUrl(avatarJson, "", sizeKind):
    //! a text that starts with '{' or '[' (after trimming) must be a JSON object; its "sizes"/"<sizeKind>"
    //! string is used for a non-zero sizeKind, else its "url" string. Other JSON (an array, a broken object, an
    //! object without those strings) gives no address and is skipped. Any other text is the address itself.
    //! force false with the file already on disk (from an earlier start) fetches nothing and reports
    //! AlreadyFetched; force true fetches unless this run already has the same address for the key.
    //! callback, when set, is called once, with the uid and a Result.
    void downloadUserAvatar(
        quint64 uid, const QString& avatarJson, std::function<void(quint64, int)> callback, int sizeKind, bool force);
    //! Recorded only: the text reaches the user record through the engine, which passes it on to
    //! downloadUserAvatar when the picture is wanted.
    void updateUserAvatarJson(quint64 uid, const QString& json);
    //! url is the picture's address as the engine worked it out. callback, when set, is called once.
    void downloadClusterAvatar(const ZuvEngine::ClusterID& id, const QUrl& url,
        std::function<void(const ZuvEngine::ClusterID&, int)>&& callback);
    //! text is the head image's caption; it is recorded and never becomes part of a file name.
    void downloadHeadImage(const ZuvEngine::ClusterID& id, const QUrl& url, const QString& text);

    //! The calls made while recording was on, oldest first.
    std::vector<Call> calls() const;
    void clearCalls();
    //! Off at start, so a long-running process keeps no record; tests turn it on.
    void setRecordingCalls(bool on);

    //! Fetches on the network at once; the rest wait. Four of the six connections Qt opens to one host, so the web
    //! service's requests to the same host find one free.
    static constexpr int maxRunningFetches() { return 4; }

    //! When false, calls are recorded and nothing is fetched (callbacks get Skipped). True at start.
    void setDownloadsEnabled(bool enabled);
    bool downloadsEnabled() const;
    //! Blocks until no download is running or the deadline passes; true when idle. Must not be called from the
    //! manager's thread (a callback or a direct receiver of avatarDownloaded()).
    bool waitIdle(QDeadlineTimer deadline = QDeadlineTimer(30000));
    //! Forgets the remembered addresses, so the next request for any key fetches again. For tests.
    void forgetFetched();

    static QString avatarDirectory();
    static QString clusterAvatarPath(const ZuvEngine::ClusterID& id);
    static QString headImagePath(const ZuvEngine::ClusterID& id);
    static QString userAvatarPath(quint64 uid, int sizeKind = 0);

Q_SIGNALS:
    //! A fetch ended: kind is Call::UserAvatar, Call::ClusterAvatar or Call::HeadImage, key the file's key (see
    //! above), ok whether the file was written. Not emitted for requests that fetched nothing.
    void avatarDownloaded(int kind, const QString& key, bool ok);

private:
    struct Fetch {
        int kind;
        QString key;
        QUrl url;
        QString path;
        std::function<void(int)> done;
    };

    AvatarManager();
    void record(Call call);
    //! enabled is downloadsEnabled() as the caller read it, once per request.
    void fetch(int kind, const QString& key, const QUrl& url, bool force, std::function<void(int)> done, bool enabled);
    void start(Fetch fetch);
    void stored(const Fetch& fetch, bool transferOk, const QByteArray& body);
    void startWaiting();
    void finishOne();
    void stopForExit();

    mutable QMutex m_mutex;
    bool m_recording = false;
    std::vector<Call> m_calls;
    std::map<QString, QUrl> m_fetched; // key -> address last fetched, being fetched or waiting
    bool m_enabled = true;
    bool m_exiting = false;
    int m_running = 0; // outstanding answers: on the network, waiting, or posted; waitIdle() waits for 0
    int m_onNetwork = 0; // at most maxRunningFetches()
    std::deque<Fetch> m_waiting;
    QWaitCondition m_idle;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr; // lives on m_thread; HTTP answers and callbacks run there
};

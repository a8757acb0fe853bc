/*
 * Turns requests for user, cluster and head pictures into image files, with a bounded number of
 * HTTP transfers at once. A public call builds a key and passes it to fetch(), which answers at
 * once, queues the request or hands it to start(). The answer arrives in stored() on the manager's
 * thread, where startWaiting() first refills the free slot. m_mutex guards the address map, queue,
 * counters and flags, and is released before callbacks, signals and HTTP calls. An outstanding
 * answer stays counted in m_running until finishOne() runs after its callback, and waitIdle()
 * relies on that count.
 */
#include "AvatarManager.h"

#include <ZuvUtils/ZuvAccountUtils.h>
#include <ZuvUtils/ZuvHttp.h>
#include <ZuvUtils/ZuvNetworkExit.h>
#include <ZuvUtils/ZuvPaths.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QThread>

Q_LOGGING_CATEGORY(lcAvatar, "platform.avatar")

namespace {

constexpr int kFetchTimeoutMs = 30000;
constexpr int kExitWaitMs = 10000;
constexpr qint64 kMaxPictureBytes = 10 * 1024 * 1024;
constexpr int kMaxLoggedAddress = 200;

QString clusterKey(const ZuvEngine::ClusterID& id)
{
    // The separator keeps different pairs apart: id 1 with type 23 gives "cluster_1_23", id 12
    // with type 3 gives "cluster_12_3".
    return QStringLiteral("cluster_%1_%2").arg(id.id()).arg(id.type());
}

QString userKey(quint64 uid, int sizeKind)
{
    if (sizeKind == 0)
        return QStringLiteral("user_%1").arg(uid);
    return QStringLiteral("user_%1_s%2").arg(uid).arg(sizeKind);
}

// Both the fetches and the public path getters build their paths here, so a caller looks for a
// picture exactly where stored() writes it.
QString pathOf(const QString& key)
{
    return AvatarManager::avatarDirectory() + QLatin1Char('/') + key + QStringLiteral(".img");
}

// Server text in the log is quoted and cut, so an odd address cannot forge or flood log lines.
QString loggable(const QUrl& url)
{
    // User info, query and fragment are removed first, so credentials or tokens carried there stay
    // out of the log. The cut comes after that: 250 remaining characters become 200 plus "...".
    const QString text = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    return text.size() > kMaxLoggedAddress ? text.left(kMaxLoggedAddress) + QStringLiteral("...") : text;
}

bool isImage(const QByteArray& bytes)
{
    // QBuffer needs a pointer to a non-const array. The copy is implicitly shared, so making it
    // does not duplicate the picture's bytes.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    // Recognises the format from the data itself, not from a file name or content type; the
    // picture is not decoded here.
    return reader.canRead();
}

} // namespace

AvatarManager& AvatarManager::instance()
{
    static AvatarManager s_instance;
    return s_instance;
}

AvatarManager::AvatarManager()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("QThread-AvatarManager"));
    // Has no parent, because moveToThread() refuses an object that has one; the destructor deletes
    // it instead.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
    // The thread ends with the application object or on exit(), not at static destruction, when Qt is already
    // partly gone.
    ZuvNetworkExit::addHandler([this] { stopForExit(); });
}

AvatarManager::~AvatarManager()
{
    stopForExit();
    // A thread that would not stop is left alone, and with it the objects it may still use.
    if (m_thread->isRunning())
        return;
    // Deleting an object that belongs to another thread is allowed here only because that thread
    // has finished.
    delete m_context;
    delete m_thread;
}

// Runs from the exit handler and again from the destructor; m_exiting makes the second run return
// at once. Once the flag is set, fetch() accepts nothing more and its callers get no callback.
void AvatarManager::stopForExit()
{
    std::deque<Fetch> dropped;
    {
        QMutexLocker locker(&m_mutex);
        if (m_exiting)
            return;
        m_exiting = true;
        dropped.swap(m_waiting);
        // Waiting fetches were counted when queued and will never reach finishOne(), so they are
        // taken off here. With 4 on the network and 10 waiting, the count goes from 14 to 4.
        m_running -= int(dropped.size());
        if (m_running == 0)
            m_idle.wakeAll();
    }
    if (!dropped.empty())
        qCInfo(lcAvatar) << dropped.size() << "avatar downloads were still waiting at the end of the process, dropped";
    dropped.clear(); // the callbacks are someone else's; not destroyed under the lock
    // If the exit handler runs on the manager's own thread, waiting would mean the thread waits
    // for itself, so the stop is left out.
    if (m_thread->isRunning() && QThread::currentThread() != m_thread) {
        m_thread->quit();
        if (!m_thread->wait(QDeadlineTimer(kExitWaitMs)))
            qCWarning(lcAvatar) << "avatar thread did not end within" << kExitWaitMs << "ms";
    }
}

void AvatarManager::record(Call call)
{
    QMutexLocker locker(&m_mutex);
    if (m_recording)
        m_calls.push_back(std::move(call));
}

void AvatarManager::downloadUserAvatar(
    quint64 uid, const QString& avatarJson, std::function<void(quint64, int)> callback, int sizeKind, bool force)
{
    record({ Call::UserAvatar, uid, {}, avatarJson, {} });
    // Stays empty when there is no callback. Wrapping an empty function in the lambda would make
    // done look set, and calling it would throw std::bad_function_call.
    std::function<void(int)> done;
    if (callback)
        done = [callback = std::move(callback), uid](int result) { callback(uid, result); };
    if (uid == 0) {
        qCWarning(lcAvatar) << "user avatar without a uid skipped";
        // The empty key makes fetch() answer Skipped before it looks at anything else, so the
        // callback still arrives the usual way, from the manager's thread.
        fetch(Call::UserAvatar, QString(), QUrl(), force, std::move(done), downloadsEnabled());
        return;
    }
    // With downloads off nothing is fetched, whatever the address: it is not worked out (a sync asks for
    // every user's picture), and with nobody waiting for the outcome nor logging it there is nothing to do.
    const bool enabled = downloadsEnabled();
    if (!enabled && !done && !lcAvatar().isDebugEnabled())
        return;
    const QUrl url = enabled ? QUrl(ZuvUtils::generateAvatarUrl(avatarJson, QString(), sizeKind)) : QUrl();
    fetch(Call::UserAvatar, userKey(uid, sizeKind), url, force, std::move(done), enabled);
}

void AvatarManager::updateUserAvatarJson(quint64 uid, const QString& json)
{
    record({ Call::UserAvatarJson, uid, {}, json, {} });
}

void AvatarManager::downloadClusterAvatar(
    const ZuvEngine::ClusterID& id, const QUrl& url, std::function<void(const ZuvEngine::ClusterID&, int)>&& callback)
{
    record({ Call::ClusterAvatar, 0, id, {}, url });
    std::function<void(int)> done;
    if (callback)
        done = [callback = std::move(callback), id](int result) { callback(id, result); };
    if (id.isNull()) {
        qCWarning(lcAvatar) << "cluster avatar without a cluster id skipped";
        fetch(Call::ClusterAvatar, QString(), QUrl(), true, std::move(done), downloadsEnabled());
        return;
    }
    // Force is true, so a file left by an earlier run does not stop the download; only the same
    // address remembered in this run does.
    fetch(Call::ClusterAvatar, clusterKey(id), url, true, std::move(done), downloadsEnabled());
}

void AvatarManager::downloadHeadImage(const ZuvEngine::ClusterID& id, const QUrl& url, const QString& text)
{
    record({ Call::HeadImage, 0, id, text, url });
    if (id.isNull()) {
        qCWarning(lcAvatar) << "head image without a cluster id skipped";
        return;
    }
    // The suffix gives the head image its own key, so it neither replaces the cluster's avatar
    // file nor supersedes its fetch. There is no callback; the outcome shows only in
    // avatarDownloaded().
    fetch(Call::HeadImage, clusterKey(id) + QStringLiteral("_head"), url, true, {}, downloadsEnabled());
}

void AvatarManager::fetch(
    int kind, const QString& key, const QUrl& url, bool force, std::function<void(int)> done, bool enabled)
{
    // Outcomes known at once still reach the callback from the manager's thread, never inside this call.
    auto answerNow = [this, &done](int result) {
        if (!done)
            return;
        {
            QMutexLocker locker(&m_mutex);
            if (m_exiting)
                return;
            // Counted before it is posted, so waitIdle() cannot report idle while the callback is
            // still in the event queue.
            ++m_running;
        }
        QMetaObject::invokeMethod(
            m_context,
            [this, done = std::move(done), result] {
                done(result);
                finishOne();
            },
            Qt::QueuedConnection);
    };

    if (key.isEmpty()) {
        answerNow(Skipped);
        return;
    }
    if (!enabled) {
        qCDebug(lcAvatar) << "downloads disabled, not fetching" << key;
        answerNow(Skipped);
        return;
    }
    if (url.isEmpty()) {
        qCDebug(lcAvatar) << "no avatar address for" << key;
        answerNow(Skipped);
        return;
    }
    if (!ZuvUtils::ZuvHttp::isFetchableUrl(url)) {
        qCWarning(lcAvatar) << "avatar address for" << key
                            << "is not an absolute http(s) address, skipped:" << loggable(url);
        answerNow(Skipped);
        return;
    }

    // From here the callback belongs to next, and done is empty until it is moved back.
    Fetch next { kind, key, url, pathOf(key), std::move(done) };
    {
        QMutexLocker locker(&m_mutex);
        if (m_exiting)
            return;
        auto it = m_fetched.find(key);
        // Matches a fetch that is still waiting or travelling too, so AlreadyFetched does not
        // promise that the file exists yet.
        if (it != m_fetched.end() && it->second == url) {
            // answerNow() takes m_mutex itself and the mutex is not recursive, so the lock has to
            // go first.
            locker.unlock();
            qCDebug(lcAvatar) << "avatar" << key << "already fetched from this address";
            // answerNow() holds a reference to done; without moving the callback back it would
            // find done empty and tell nobody.
            done = std::move(next.done);
            answerNow(AlreadyFetched);
            return;
        }
        if (!force && QFile::exists(next.path)) {
            // Remembered although nothing was downloaded. This also supersedes an older fetch of
            // the key from another address, whose answer stored() will then drop.
            m_fetched[key] = url;
            locker.unlock();
            qCDebug(lcAvatar) << "avatar" << key << "already stored";
            done = std::move(next.done);
            answerNow(AlreadyFetched);
            return;
        }
        m_fetched[key] = url;
        ++m_running;
        // The slot is checked and taken under one lock, so callers on several threads cannot
        // together pass the limit. With 4 on the network, a fifth fetch is queued and stored()
        // picks it up later.
        if (m_onNetwork >= maxRunningFetches()) {
            m_waiting.push_back(std::move(next));
            return;
        }
        ++m_onNetwork;
    }
    start(std::move(next));
}

void AvatarManager::start(Fetch fetch)
{
    ZuvUtils::HttpOptions options;
    options.timeoutMs = kFetchTimeoutMs;
    options.maxBodyBytes = kMaxPictureBytes;
    // Copied because fetch is moved into the lambda within the same call, and the order in which
    // arguments are evaluated is not fixed.
    const QUrl url = fetch.url;
    ZuvUtils::ZuvHttp::get(
        url, m_context,
        [this, fetch = std::move(fetch)](
            const ZuvUtils::HttpResult& result) { stored(fetch, result.isOk(), result.body); },
        options);
}

void AvatarManager::stored(const Fetch& fetch, bool transferOk, const QByteArray& body)
{
    // The network slot is free once the answer is here: the next fetch travels while this one is stored.
    startWaiting();
    const int kind = fetch.kind;
    const QString& key = fetch.key;
    const QUrl& url = fetch.url;
    const QString& path = fetch.path;
    bool superseded = false;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_fetched.find(key);
        // An address replaced after this check does no lasting harm: answers are handled one after
        // another on this thread, so the newer picture is written later and wins.
        superseded = it == m_fetched.end() || it->second != url;
    }

    int result = Failed;
    if (superseded) {
        qCDebug(lcAvatar) << "avatar" << key << "was asked for again with another address; dropping this answer";
        result = Skipped;
    } else if (!transferOk) {
        qCWarning(lcAvatar) << "avatar" << key << "could not be fetched from" << loggable(url);
    } else if (!isImage(body)) {
        qCWarning(lcAvatar) << "avatar" << key << "answer of" << body.size() << "bytes is not an image, not stored";
    } else if (!ZuvUtils::makePrivateDirectory(avatarDirectory())) {
        qCWarning(lcAvatar) << "avatar directory" << avatarDirectory() << "cannot be made";
    } else {
        QSaveFile file(path);
        // The temporary file is restricted before a byte is written; the rename keeps its mode.
        if (file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            && file.write(body) == body.size() && file.commit()) {
            result = Downloaded;
            qCDebug(lcAvatar) << "avatar" << key << "stored," << body.size() << "bytes";
        } else {
            qCWarning(lcAvatar) << "avatar" << key << "could not be written to" << path << file.errorString();
        }
    }

    if (result == Failed) {
        // Forget the address, so asking again retries.
        QMutexLocker locker(&m_mutex);
        auto it = m_fetched.find(key);
        // Only this fetch's own address is erased; a newer one, set meanwhile, must stay or its
        // answer would be dropped as superseded. Erasing before the callback lets the callback ask
        // again and get a real fetch.
        if (it != m_fetched.end() && it->second == url)
            m_fetched.erase(it);
    }

    // Superseded and failed fetches are announced too, with ok false. finishOne() comes last, so a
    // new fetch started by a receiver is counted before this one is taken off and waitIdle() sees
    // no gap.
    Q_EMIT avatarDownloaded(kind, key, result == Downloaded);
    if (fetch.done)
        fetch.done(result);
    finishOne();
}

// Gives back one slot and fills what is free. With 4 on the network the count drops to 3; a
// superseded entry at the front is taken out without using the slot, and the next valid one brings
// it back to 4.
void AvatarManager::startWaiting()
{
    std::vector<Fetch> toStart;
    std::vector<Fetch> superseded;
    {
        QMutexLocker locker(&m_mutex);
        --m_onNetwork;
        while (m_onNetwork < maxRunningFetches() && !m_waiting.empty()) {
            Fetch next = std::move(m_waiting.front());
            m_waiting.pop_front();
            const auto it = m_fetched.find(next.key);
            if (it == m_fetched.end() || it->second != next.url) {
                superseded.push_back(std::move(next));
                continue;
            }
            ++m_onNetwork;
            toStart.push_back(std::move(next));
        }
    }
    // Callbacks run after the lock is released because they may call the manager again. These
    // entries end without avatarDownloaded(), as nothing was fetched for them.
    for (Fetch& fetch : superseded) {
        qCDebug(lcAvatar) << "avatar" << fetch.key << "was asked for again with another address; not fetching";
        if (fetch.done)
            fetch.done(Skipped);
        finishOne();
    }
    for (Fetch& fetch : toStart)
        start(std::move(fetch));
}

void AvatarManager::finishOne()
{
    QMutexLocker locker(&m_mutex);
    if (--m_running == 0)
        m_idle.wakeAll();
}

std::vector<AvatarManager::Call> AvatarManager::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void AvatarManager::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

void AvatarManager::setRecordingCalls(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_recording = on;
    // Switching recording off also discards what was recorded so far.
    if (!on)
        m_calls = {};
}

void AvatarManager::setDownloadsEnabled(bool enabled)
{
    QMutexLocker locker(&m_mutex);
    m_enabled = enabled;
}

// Takes m_mutex, so it must not be called with that lock held.
bool AvatarManager::downloadsEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_enabled;
}

bool AvatarManager::waitIdle(QDeadlineTimer deadline)
{
    QMutexLocker locker(&m_mutex);
    // The wait releases the mutex and takes it again on waking, by which time new work may have
    // been counted, hence the loop. After a timeout the count is read once more, so work that
    // ended just then still gives true.
    while (m_running > 0) {
        if (!m_idle.wait(&m_mutex, deadline))
            break;
    }
    return m_running == 0;
}

// Fetches still under way lose their address too: stored() and startWaiting() treat them as
// superseded and end them as Skipped.
void AvatarManager::forgetFetched()
{
    QMutexLocker locker(&m_mutex);
    m_fetched.clear();
}

QString AvatarManager::avatarDirectory() { return ZuvUtils::dataDirectory() + QStringLiteral("/avatars"); }

QString AvatarManager::clusterAvatarPath(const ZuvEngine::ClusterID& id) { return pathOf(clusterKey(id)); }

QString AvatarManager::headImagePath(const ZuvEngine::ClusterID& id)
{
    return pathOf(clusterKey(id) + QStringLiteral("_head"));
}

QString AvatarManager::userAvatarPath(quint64 uid, int sizeKind) { return pathOf(userKey(uid, sizeKind)); }

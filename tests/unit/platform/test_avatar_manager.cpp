/*
 * Runs the shared AvatarManager against a local HTTP server and a temporary data folder, then
 * checks three things: the result codes given to callbacks, the requests the server saw, and the
 * files left in the avatars folder. Downloads are asynchronous, so a test starts them, waits with
 * idle() and only then looks at results or files. The manager is one instance for the whole
 * process, so the fixture resets its remembered addresses and recorded calls around each test.
 * Results collects the callback codes under a mutex, because they arrive on another thread.
 */
#include <support/LocalHttpServer.h>
#include <support/TestSupport.h>

#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvUtils/ZuvHttpManager.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;
using TestSupport::LocalHttpServer;
using ZuvEngine::ClusterID;

namespace {

// The same colour gives the same bytes on each call, so a test can serve png(Qt::red) and later
// compare the stored file with a second png(Qt::red). Different colours give different bytes,
// which shows which answer ended up on disk.
QByteArray png(const QColor& color)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A missing file and an empty one both give an empty array. Comparing with real picture bytes then
// fails in either case; tests that care about absence ask QFile::exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Masks off the file type, so a regular file of mode 0100600 gives 0600. When stat fails the
// answer is -1, which equals no permission value and so fails the comparison.
int modeOf(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Hidden files and subfolders are included, so a leftover temporary file would make a comparison
// with the exact expected set fail. A root that does not exist gives an empty set.
std::set<QString> filesUnder(const QString& root)
{
    std::set<QString> names;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.insert(QDir(root).relativeFilePath(it.next()));
    return names;
}

// Results handed to download callbacks; they arrive on the manager's thread.
class Results {
public:
    // The callback keeps a pointer to this object, which must therefore outlive each download it
    // was passed to. The id is dropped; only the result code is kept, in order of arrival.
    std::function<void(const ClusterID&, int)> forCluster()
    {
        return [this](const ClusterID&, int result) { add(result); };
    }
    std::function<void(quint64, int)> forUser()
    {
        return [this](quint64, int result) { add(result); };
    }
    // Moves the collected codes out and leaves the list empty, so each call gives only what
    // arrived since the one before. It does not wait: call it after idle(), or poll it.
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_results, {});
    }

private:
    void add(int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(result);
    }
    std::mutex m_mutex;
    std::vector<int> m_results;
};

// Members are destroyed in reverse order, so the data folder, declared first, goes last, after the
// results and the server.
class AvatarManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.isListening());
        // The manager is shared by the whole process, so its state is set here and not assumed.
        // Remembered addresses must go, or a test that reuses a cluster id and address could get
        // AlreadyFetched instead of a download.
        m_avatars.setDownloadsEnabled(true);
        m_avatars.forgetFetched();
        m_avatars.clearCalls();
    }
    void TearDown() override
    {
        // Waiting comes first: a download still running would call back into m_results after it is
        // destroyed, or add to the memory that the next lines clear. The recording switch is not
        // restored here, so a test that turns it off has to turn it on again.
        EXPECT_TRUE(m_avatars.waitIdle(QDeadlineTimer(10000)));
        m_avatars.setDownloadsEnabled(false);
        m_avatars.forgetFetched();
        m_avatars.clearCalls();
    }

    // Returns false when work is still pending after ten seconds. Tests wrap it in ASSERT_TRUE, so
    // they stop there and do not check half-finished work.
    bool idle() { return m_avatars.waitIdle(QDeadlineTimer(10000)); }
    // User avatars are asked for by text, which may be JSON or an address, while cluster avatars
    // take a QUrl. Hence the string form.
    QString address(const QString& path) const { return m_server.url(path).toString(); }
    // Built from the test's own folder and not from AvatarManager::avatarDirectory(), so the
    // manager's answer can be checked against it.
    QString avatarDir() const { return m_dir.path() + QStringLiteral("/avatars"); }

    TestSupport::ScopedDataDir m_dir;
    LocalHttpServer m_server;
    AvatarManager& m_avatars = AvatarManager::instance();
    Results m_results;
};

// Pins the naming scheme: id and type for a cluster, with _head added for its head image, and the
// uid for a user. Size 0 adds nothing to a user's name, while size 2 adds _s2. Stored pictures are
// found again by these names, so changing the scheme would orphan them.
TEST_F(AvatarManagerTest, FileNamesComeFromIdsOnly)
{
    EXPECT_EQ(AvatarManager::avatarDirectory(), avatarDir());
    EXPECT_EQ(AvatarManager::clusterAvatarPath(ClusterID(1001, 2)), avatarDir() + "/cluster_1001_2.img");
    EXPECT_EQ(AvatarManager::clusterAvatarPath(ClusterID(1001, 1)), avatarDir() + "/cluster_1001_1.img");
    // 18446744073709551615 is the largest unsigned 64-bit value. Formatted as a signed number it
    // would come out as -1.
    EXPECT_EQ(AvatarManager::headImagePath(ClusterID(18446744073709551615ULL, 65535)),
        avatarDir() + "/cluster_18446744073709551615_65535_head.img");
    EXPECT_EQ(AvatarManager::userAvatarPath(42), avatarDir() + "/user_42.img");
    EXPECT_EQ(AvatarManager::userAvatarPath(42, 2), avatarDir() + "/user_42_s2.img");
}

// Asks three times for one cluster: a new address is fetched, the same address again is answered
// without a request, and another address is fetched and overwrites the file.
TEST_F(AvatarManagerTest, ClusterAvatarIsStoredOnceForTheSameAddress)
{
    const QByteArray red = png(Qt::red);
    const QByteArray blue = png(Qt::blue);
    m_server.setRoute("/c/1.png", 200, red, "image/png");
    m_server.setRoute("/c/2.png", 200, blue, "image/png");
    const ClusterID id(1001, 2);
    const QUrl first = m_server.url("/c/1.png");

    m_avatars.downloadClusterAvatar(id, first, m_results.forCluster());
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::Downloaded });
    EXPECT_EQ(readFile(avatarDir() + "/cluster_1001_2.img"), red);

    m_avatars.downloadClusterAvatar(id, first, m_results.forCluster());
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::AlreadyFetched });
    // Still one request after two downloads: the second was answered from the remembered address.
    EXPECT_EQ(m_server.requestCount("/c/1.png"), 1);

    // A new address for the same cluster replaces the picture.
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/2.png"), m_results.forCluster());
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::Downloaded });
    EXPECT_EQ(readFile(AvatarManager::clusterAvatarPath(id)), blue);
    // The exact set also shows that replacing the picture left no second or temporary file behind.
    EXPECT_EQ(filesUnder(avatarDir()), std::set<QString> { "cluster_1001_2.img" });

    const auto calls = m_avatars.calls();
    // Calls are recorded when they are made, not when something is fetched, so the AlreadyFetched
    // one counts too: three calls for two fetches.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, AvatarManager::Call::ClusterAvatar);
        EXPECT_EQ(call.cluster, id);
    }
    EXPECT_EQ(calls[0].url, first);
}

TEST_F(AvatarManagerTest, OnlyAbsoluteHttpAddressesAreFetched)
{
    // The server answers any path with a valid picture. A request made by mistake would therefore
    // succeed and store a file, and the checks at the end would see it.
    m_server.setFallback([](const LocalHttpServer::Request&) {
        LocalHttpServer::Route route;
        route.body = png(Qt::green);
        return route;
    });
    const QString port = QString::number(m_server.port());
    // Each text lacks something: a scheme, a host, or http as its scheme. Where the form allows,
    // it carries the live server's port, so treating the address as http would really reach the
    // server.
    const QString texts[] = {
        QString(),
        QStringLiteral("avatars/1.png"),
        QStringLiteral("/avatars/1.png"),
        QStringLiteral("//127.0.0.1:%1/a.png").arg(port),
        QStringLiteral("file:///etc/passwd"),
        QStringLiteral("javascript:alert(1)"),
        QStringLiteral("ftp://127.0.0.1:%1/a.png").arg(port),
        QStringLiteral("data:image/png;base64,iVBORw0KGgo="),
        QStringLiteral("http://"),
        QStringLiteral("mailto:someone@example.org"),
    };
    // A new id per text, so no case can be answered from what an earlier one left behind.
    quint64 uid = 500;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        m_avatars.downloadClusterAvatar(ClusterID(uid, 2), QUrl(text), m_results.forCluster());
        m_avatars.downloadUserAvatar(uid, text, m_results.forUser(), 0, true);
        m_avatars.downloadHeadImage(ClusterID(uid, 2), QUrl(text), QStringLiteral("caption"));
        ASSERT_TRUE(idle());
        // Three downloads give two results, because the head image takes no callback. The last two
        // checks cover it through the server's requests and the folder.
        EXPECT_EQ(m_results.take(), (std::vector<int> { AvatarManager::Skipped, AvatarManager::Skipped }));
        ++uid;
    }
    EXPECT_TRUE(m_server.requests().empty());
    EXPECT_TRUE(filesUnder(avatarDir()).empty());
    // Ten texts with three calls each make 30: skipped downloads are recorded as well.
    EXPECT_EQ(m_avatars.calls().size(), 3 * std::size(texts));
}

TEST_F(AvatarManagerTest, FileNameNeverTakesAddressOrCaptionText)
{
    m_server.setFallback([](const LocalHttpServer::Request&) {
        LocalHttpServer::Route route;
        route.body = png(Qt::yellow);
        route.contentType = "image/png";
        return route;
    });
    // Each part of the address carries a word of its own: outside, evil and name in the path,
    // query after the question mark, frag after the hash. A leak into a file name would show which
    // part it came from.
    const QUrl hostile(
        m_server.baseUrl() + "/../../outside/evil%2F..%2Fname;$(touch x)%00 'q'.img?file=../../query.img#../frag.img");
    // An invalid address would be skipped before any file name is made, and the test would then
    // prove nothing.
    ASSERT_TRUE(hostile.isValid());
    const ClusterID id(55, 2);

    m_avatars.downloadClusterAvatar(id, hostile, m_results.forCluster());
    m_avatars.downloadHeadImage(id, hostile, QStringLiteral("../../caption.img"));
    m_avatars.downloadUserAvatar(
        77, QStringLiteral(R"({"url":"%1"})").arg(hostile.toString()), m_results.forUser(), 0, true);
    ASSERT_TRUE(idle());

    // Two results for three downloads, as the head image reports none; the three requests show
    // that it was fetched too.
    EXPECT_EQ(m_results.take(), (std::vector<int> { AvatarManager::Downloaded, AvatarManager::Downloaded }));
    EXPECT_EQ(m_server.requests().size(), 3u);
    EXPECT_EQ(
        filesUnder(avatarDir()), (std::set<QString> { "cluster_55_2.img", "cluster_55_2_head.img", "user_77.img" }));
    const QString forbidden[] = { "evil", "name", "outside", "query", "frag", "caption", "touch" };
    // Searches the whole data folder and not just avatars, so a file placed one level too high is
    // found as well.
    for (const QString& file : filesUnder(m_dir.path())) {
        for (const QString& word : forbidden)
            EXPECT_FALSE(file.contains(word)) << file.toStdString();
    }
    // Nothing climbed out of the data directory either.
    const QDir parent(QFileInfo(m_dir.path()).absolutePath());
    for (const char* name : { "outside", "caption.img", "query.img", "frag.img" })
        EXPECT_FALSE(parent.exists(QString::fromLatin1(name))) << name;
}

// Runs each form of the text through the same steps. A plain address is trimmed and used; a JSON
// object gives the address for the asked size, or else its url. Anything without an http address
// is reported as Skipped, with no request and no file.
TEST_F(AvatarManagerTest, UserAvatarTextIsJsonObjectOrAddress)
{
    m_server.setFallback([](const LocalHttpServer::Request&) {
        LocalHttpServer::Route route;
        route.body = png(Qt::cyan);
        return route;
    });
    struct Case {
        const char* name;
        QString text; // %1 is the server's base address
        // Looked up as a key in the object's sizes. With 1 and sizes holding "1", /u/small.png is
        // fetched; with 1 and sizes holding just "2", the url is fetched instead.
        int sizeKind;
        QString fetchedPath; // empty: nothing may be fetched
    };
    const Case cases[] = {
        { "plain address", "%1/u/plain.png", 0, "/u/plain.png" },
        { "plain address with blanks", "  %1/u/spaced.png\n", 0, "/u/spaced.png" },
        { "object with url", R"({"url":"%1/u/json.png"})", 0, "/u/json.png" },
        { "object with the asked size", R"({"url":"%1/u/full.png","sizes":{"1":"%1/u/small.png"}})", 1,
            "/u/small.png" },
        { "object without the asked size", R"({"url":"%1/u/full2.png","sizes":{"2":"%1/u/other.png"}})", 1,
            "/u/full2.png" },
        { "object without url", R"({"name":"%1/u/name.png"})", 0, "" },
        { "url that is not text", R"({"url":5})", 0, "" },
        { "broken object", R"({"url":"%1/u/broken.png")", 0, "" },
        { "array", R"(["%1/u/array.png"])", 0, "" },
        { "object with a file address", R"({"url":"file:///etc/passwd"})", 0, "" },
    };
    quint64 uid = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the request count of 0 or 1 below belongs to this case
        // alone.
        m_server.clearRequests();
        // A text without the marker, such as {"url":5}, passes through replace() unchanged, where
        // arg() would log a warning.
        const QString text = QString(c.text).replace(QStringLiteral("%1"), m_server.baseUrl());
        m_avatars.downloadUserAvatar(uid, text, m_results.forUser(), c.sizeKind, true);
        ASSERT_TRUE(idle());
        // The size is part of the file name, so the path has to be asked for with the same size as
        // the download.
        const QString file = AvatarManager::userAvatarPath(uid, c.sizeKind);
        if (c.fetchedPath.isEmpty()) {
            EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::Skipped });
            EXPECT_TRUE(m_server.requests().empty());
            EXPECT_FALSE(QFile::exists(file));
        } else {
            EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::Downloaded });
            ASSERT_EQ(m_server.requests().size(), 1u);
            EXPECT_EQ(m_server.requests().front().path, c.fetchedPath);
            EXPECT_EQ(readFile(file), png(Qt::cyan));
        }
        ++uid;
    }
}

// A failed address must not be remembered as fetched. Otherwise the second call, with the same
// cluster and address, would give AlreadyFetched and the picture would stay missing.
TEST_F(AvatarManagerTest, FailedFetchStoresNothingAndIsRetried)
{
    m_server.setRoute("/c/late.png", 404, "not yet", "text/plain");
    const ClusterID id(3, 2);
    const QUrl url = m_server.url("/c/late.png");

    m_avatars.downloadClusterAvatar(id, url, m_results.forCluster());
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::Failed });
    EXPECT_FALSE(QFile::exists(AvatarManager::clusterAvatarPath(id)));

    m_server.setRoute("/c/late.png", 200, png(Qt::magenta), "image/png");
    m_avatars.downloadClusterAvatar(id, url, m_results.forCluster());
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_results.take(), std::vector<int> { AvatarManager::Downloaded });
    // One request for the 404 and one for the picture: the second call really went back to the
    // server.
    EXPECT_EQ(m_server.requestCount("/c/late.png"), 2);
    EXPECT_EQ(readFile(AvatarManager::clusterAvatarPath(id)), png(Qt::magenta));
}

// Status 200 is not enough to replace a picture. One answer is an HTML page under a .png path, the
// other claims image/png but has no bytes; both count as Failed, and the red picture stays byte
// for byte.
TEST_F(AvatarManagerTest, AnswerThatIsNoImageKeepsThePreviousPicture)
{
    m_server.setRoute("/c/good.png", 200, png(Qt::red), "image/png");
    m_server.setRoute("/c/page.png", 200, "<html><body>login first</body></html>", "text/html");
    m_server.setRoute("/c/empty.png", 200, QByteArray(), "image/png");
    const ClusterID id(4, 2);

    m_avatars.downloadClusterAvatar(id, m_server.url("/c/good.png"), m_results.forCluster());
    // Waiting after each download fixes the order of the results, and keeps a later request from
    // overtaking an earlier one for the same cluster.
    ASSERT_TRUE(idle());
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/page.png"), m_results.forCluster());
    ASSERT_TRUE(idle());
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/empty.png"), m_results.forCluster());
    ASSERT_TRUE(idle());

    const std::vector<int> results = m_results.take();
    EXPECT_EQ(results, (std::vector<int> { AvatarManager::Downloaded, AvatarManager::Failed, AvatarManager::Failed }));
    EXPECT_EQ(readFile(AvatarManager::clusterAvatarPath(id)), png(Qt::red));
}

TEST_F(AvatarManagerTest, OlderAnswerArrivingLastIsDropped)
{
    LocalHttpServer::Route slow;
    slow.body = png(Qt::gray);
    // Long enough for the second picture to be asked for and delivered while this answer is still
    // held back.
    slow.delay = 300ms;
    m_server.setRoute("/c/old.png", slow);
    m_server.setRoute("/c/new.png", 200, png(Qt::black), "image/png");
    const ClusterID id(6, 2);

    m_avatars.downloadClusterAvatar(id, m_server.url("/c/old.png"), m_results.forCluster());
    // The old request must already be at the server. If it were still waiting for a slot, the new
    // address would just replace it, and no late answer would arrive.
    ASSERT_TRUE(m_server.waitForRequests("/c/old.png", 1));
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/new.png"), m_results.forCluster());
    ASSERT_TRUE(idle());

    // Results are in order of arrival: the new picture first, then the old answer, dropped because
    // a newer address had been asked for since.
    EXPECT_EQ(m_results.take(), (std::vector<int> { AvatarManager::Downloaded, AvatarManager::Skipped }));
    EXPECT_EQ(readFile(AvatarManager::clusterAvatarPath(id)), png(Qt::black));
}

// The last argument of downloadUserAvatar forces a fetch. Without it, an existing file is enough
// for AlreadyFetched even when no address is remembered; with it, the picture is fetched although
// the file exists.
TEST_F(AvatarManagerTest, WithoutForceAStoredUserPictureIsTrusted)
{
    m_server.setRoute("/u/me.png", 200, png(Qt::darkBlue), "image/png");
    const QString text = address("/u/me.png");

    m_avatars.downloadUserAvatar(77, text, m_results.forUser(), 0, true);
    ASSERT_TRUE(idle());
    m_avatars.forgetFetched(); // as after a restart

    m_avatars.downloadUserAvatar(77, text, m_results.forUser(), 0, false);
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_server.requestCount("/u/me.png"), 1);

    // Forgotten again, so the forced call below cannot be answered from a remembered address and
    // the second request is due to the flag.
    m_avatars.forgetFetched();
    m_avatars.downloadUserAvatar(77, text, m_results.forUser(), 0, true);
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_server.requestCount("/u/me.png"), 2);
    EXPECT_EQ(m_results.take(),
        (std::vector<int> { AvatarManager::Downloaded, AvatarManager::AlreadyFetched, AvatarManager::Downloaded }));
}

// With downloads off, each call is still recorded and each callback still gets its answer,
// Skipped. Code waiting for a callback is therefore not left hanging.
TEST_F(AvatarManagerTest, DisabledDownloadsOnlyRecord)
{
    m_server.setRoute("/c/off.png", 200, png(Qt::red), "image/png");
    m_avatars.setDownloadsEnabled(false);

    m_avatars.downloadClusterAvatar(ClusterID(8, 2), m_server.url("/c/off.png"), m_results.forCluster());
    m_avatars.downloadUserAvatar(8, address("/c/off.png"), m_results.forUser(), 0, true);
    m_avatars.updateUserAvatarJson(8, QStringLiteral(R"({"url":"x"})"));
    ASSERT_TRUE(idle());

    // Three calls but two results: updateUserAvatarJson takes no callback.
    EXPECT_EQ(m_results.take(), (std::vector<int> { AvatarManager::Skipped, AvatarManager::Skipped }));
    EXPECT_TRUE(m_server.requests().empty());
    const auto calls = m_avatars.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, AvatarManager::Call::UserAvatar);
    EXPECT_EQ(calls[1].uid, 8u);
    EXPECT_EQ(calls[2].kind, AvatarManager::Call::UserAvatarJson);
    EXPECT_EQ(calls[2].text, QStringLiteral(R"({"url":"x"})"));
}

TEST_F(AvatarManagerTest, EveryFetchIsAnnounced)
{
    m_server.setRoute("/c/a.png", 200, png(Qt::red), "image/png");
    m_server.setRoute("/c/head.png", 200, png(Qt::blue), "image/png");
    m_server.setRoute("/c/gone.png", 500, "oops", "text/plain");
    std::vector<std::tuple<int, QString, bool>> seen;
    // The receiver lives on the test's thread, so a signal emitted on another thread is queued to
    // it and runs here. That is why seen needs no lock, and why it fills only while this thread
    // handles events.
    QObject receiver;
    QObject::connect(&m_avatars, &AvatarManager::avatarDownloaded, &receiver,
        [&](int kind, const QString& key, bool ok) { seen.emplace_back(kind, key, ok); });

    const ClusterID id(9, 1);
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/a.png"), {});
    m_avatars.downloadHeadImage(id, m_server.url("/c/head.png"), QStringLiteral("Spring term"));
    m_avatars.downloadUserAvatar(10, address("/c/gone.png"), {}, 0, true);
    // Nothing is fetched for this text, so nothing is announced; an announcement for user_11 would
    // break the comparison below.
    m_avatars.downloadUserAvatar(11, QStringLiteral("not an address"), {}, 0, true);

    ASSERT_TRUE(TestSupport::waitUntil([&] { return seen.size() >= 3; }));
    ASSERT_TRUE(idle());
    // Sets, because the order in which parallel fetches finish is not fixed. The key is the file
    // name without .img, and a failed fetch is announced too, with false.
    const std::set<std::tuple<int, QString, bool>> expected {
        { AvatarManager::Call::ClusterAvatar, "cluster_9_1", true },
        { AvatarManager::Call::HeadImage, "cluster_9_1_head", true },
        { AvatarManager::Call::UserAvatar, "user_10", false },
    };
    const std::set<std::tuple<int, QString, bool>> got(seen.begin(), seen.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(readFile(AvatarManager::headImagePath(id)), png(Qt::blue));
    // The caption is kept only in the recorded call, here the second one; it takes no part in the
    // key or the file name.
    EXPECT_EQ(m_avatars.calls()[1].text, QStringLiteral("Spring term"));
}

TEST_F(AvatarManagerTest, CallsAreRecordedOnlyWhileAskedFor)
{
    m_avatars.setDownloadsEnabled(false);
    m_avatars.setRecordingCalls(false);
    m_avatars.downloadClusterAvatar(ClusterID(12, 2), m_server.url("/c/x.png"), {});
    m_avatars.updateUserAvatarJson(12, QStringLiteral("{}"));
    EXPECT_TRUE(m_avatars.calls().empty());

    // Has to be on again before the test ends, since the manager is shared and TearDown leaves
    // this switch alone.
    m_avatars.setRecordingCalls(true);
    m_avatars.updateUserAvatarJson(13, QStringLiteral("{}"));
    // Exactly one call: those made while recording was off were dropped and not kept for later.
    ASSERT_EQ(m_avatars.calls().size(), 1u);
    EXPECT_EQ(m_avatars.calls()[0].uid, 13u);
}

TEST_F(AvatarManagerTest, PicturesAndTheirFolderAreOwnerOnly)
{
    m_server.setRoute("/c/mine.png", 200, png(Qt::darkGreen), "image/png");
    m_server.setRoute("/c/again.png", 200, png(Qt::darkRed), "image/png");
    const ClusterID fresh(14, 2), replaced(15, 2);
    // The folder must not exist yet, so that the mode checked at the end is the one the manager
    // gave it.
    ASSERT_FALSE(QFileInfo::exists(avatarDir()));

    m_avatars.downloadClusterAvatar(fresh, m_server.url("/c/mine.png"), m_results.forCluster());
    // This download also creates the folder that the old picture is written into below; QFile does
    // not create folders.
    ASSERT_TRUE(idle());
    // A picture left by an older build, readable by everyone, is replaced by an owner-only one.
    QFile old(AvatarManager::clusterAvatarPath(replaced));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(png(Qt::white));
    old.close();
    // These flags make mode 0644. Writing into the existing file would keep that mode, so 0600 at
    // the end shows that the mode was tightened as well.
    ASSERT_TRUE(old.setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    m_avatars.downloadClusterAvatar(replaced, m_server.url("/c/again.png"), m_results.forCluster());
    ASSERT_TRUE(idle());

    EXPECT_EQ(m_results.take(), (std::vector<int> { AvatarManager::Downloaded, AvatarManager::Downloaded }));
    EXPECT_EQ(modeOf(avatarDir()), 0700);
    EXPECT_EQ(modeOf(AvatarManager::clusterAvatarPath(fresh)), 0600);
    EXPECT_EQ(modeOf(AvatarManager::clusterAvatarPath(replaced)), 0600);
    EXPECT_EQ(readFile(AvatarManager::clusterAvatarPath(replaced)), png(Qt::darkRed));
}

// A burst of avatars to the web service's own host: only a few travel at a time, a web-service request made
// after the burst reaches the server before most of it, and every avatar still arrives.
TEST_F(AvatarManagerTest, BurstRunsAFewAtATimeAndDrains)
{
    constexpr int kAvatars = 40;
    std::atomic<int> onServer { 0 };
    std::atomic<int> mostOnServer { 0 };
    std::atomic<int> avatarsSeen { 0 };
    // Starts at -1, so the check for at least 0 fails if the web service handler did not run.
    std::atomic<int> avatarsBeforeChart { -1 };
    const QByteArray picture = png(Qt::darkYellow);
    m_server.setFallback([&, picture](const LocalHttpServer::Request&) {
        ++avatarsSeen;
        const int now = ++onServer;
        int most = mostOnServer.load();
        // Raises the maximum without a lock. When another thread changed the value first,
        // compare_exchange_weak loads it into most and the test runs again: with now 3 and most 2,
        // a stored 4 ends the loop.
        while (now > most && !mostOnServer.compare_exchange_weak(most, now)) { }
        // Keeps each request open for a while, so that requests running at the same time overlap
        // and are counted together.
        std::this_thread::sleep_for(30ms);
        --onServer;
        LocalHttpServer::Route route;
        route.body = picture;
        return route;
    });
    m_server.setHandler("/coreapi/app/getDepartmentUpdateVersion", [&](const LocalHttpServer::Request&) {
        avatarsBeforeChart = avatarsSeen.load();
        return LocalHttpServer::Route { 200, R"({"error_info":{"errno":1},"data":[]})", "application/json", {}, {} };
    });
    const QString base = m_server.baseUrl();
    ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });

    // Each cluster has an address of its own, so none of the 40 is merged with another or answered
    // from memory.
    for (int i = 0; i < kAvatars; ++i)
        m_avatars.downloadClusterAvatar(
            ClusterID(quint64(20000 + i), 2), m_server.url(QStringLiteral("/b/%1.png").arg(i)), m_results.forCluster());
    QObject receiver;
    bool answered = false;
    ZuvHttpManager::noSetHeaderCommonPost(
        { { QStringLiteral("UID"), QStringLiteral("1") } },
        [&](QSharedPointer<ResponsePod> pod) { answered = pod->isOk(); }, "/coreapi/app/getDepartmentUpdateVersion",
        QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(&receiver), false, false));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return answered; }));
    // The provider is a static setting that names this test's server, so it is cleared before the
    // server goes away.
    ZuvHttpManager::setWebServiceBaseProvider({});
    ASSERT_TRUE(idle());

    EXPECT_LE(mostOnServer.load(), AvatarManager::maxRunningFetches());
    EXPECT_GE(avatarsBeforeChart.load(), 0);
    // At most two rounds of fetches may reach the server before the web service request. Were it
    // queued behind the whole burst, nearly all 40 would come first.
    EXPECT_LE(avatarsBeforeChart.load(), 2 * AvatarManager::maxRunningFetches());
    EXPECT_EQ(m_results.take(), std::vector<int>(kAvatars, AvatarManager::Downloaded));
    EXPECT_EQ(avatarsSeen.load(), kAvatars);
    EXPECT_EQ(filesUnder(avatarDir()).size(), size_t(kAvatars));
}

// While a fetch waits for a free slot, asking again for the same address adds nothing, and asking for another
// address means the waiting one is never fetched.
TEST_F(AvatarManagerTest, WaitingFetchesAreDeduplicatedAndReplaced)
{
    std::promise<void> release;
    // Several handlers wait for the same signal at once, and each may hold its own copy of a
    // shared future, which a plain future does not allow.
    std::shared_future<void> released = release.get_future().share();
    m_server.setHandler("/c/hold.png", [released](const LocalHttpServer::Request&) {
        // Bounded, so a test that stops before releasing the promise does not block the server's
        // handlers for good.
        released.wait_for(10s);
        return LocalHttpServer::Route { 200, png(Qt::gray), "image/png", {}, {} };
    });
    m_server.setRoute("/c/first.png", 200, png(Qt::red), "image/png");
    m_server.setRoute("/c/second.png", 200, png(Qt::blue), "image/png");
    Results holders;
    // One held download per slot, each for a different cluster. The same address does not merge
    // them, as the request count just below confirms.
    for (int i = 0; i < AvatarManager::maxRunningFetches(); ++i)
        m_avatars.downloadClusterAvatar(
            ClusterID(quint64(300 + i), 2), m_server.url("/c/hold.png"), holders.forCluster());
    // Until every slot is taken, the next download would start at once and not wait.
    ASSERT_TRUE(m_server.waitForRequests("/c/hold.png", AvatarManager::maxRunningFetches()));

    const ClusterID id(16, 2);
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/first.png"), m_results.forCluster());
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/first.png"), m_results.forCluster());
    m_avatars.downloadClusterAvatar(id, m_server.url("/c/second.png"), m_results.forCluster());
    // take() empties the list at each poll, so this succeeds only when AlreadyFetched arrives
    // alone. The duplicate is thus answered while the slots are still held.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return m_results.take() == std::vector<int> { AvatarManager::AlreadyFetched }; }));
    release.set_value();
    ASSERT_TRUE(idle());

    const std::vector<int> results = m_results.take();
    // The replaced first download gives Skipped and the second Downloaded. Their order is not
    // promised, hence the multiset.
    EXPECT_EQ(std::multiset<int>(results.begin(), results.end()),
        (std::multiset<int> { AvatarManager::Skipped, AvatarManager::Downloaded }));
    EXPECT_EQ(m_server.requestCount("/c/first.png"), 0);
    EXPECT_EQ(m_server.requestCount("/c/second.png"), 1);
    EXPECT_EQ(readFile(AvatarManager::clusterAvatarPath(id)), png(Qt::blue));
    EXPECT_EQ(holders.take(), std::vector<int>(AvatarManager::maxRunningFetches(), AvatarManager::Downloaded));
}

} // namespace

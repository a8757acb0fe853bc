/*
 * Runs CourseHeadManager against a local HTTP server and a temporary data folder, and checks the
 * list it offers, the requests it sends and the rows it leaves in its keyed database file. A test
 * sets server routes for a catalogue and its pictures, emits request() and waits for signalOver()
 * while the event loop is pumped. A restart is played by building another Subject on the same
 * folder, often with the catalogue route answering 500 so that the list can only come from the
 * file. The service address and interface language are settings of the whole process, so the
 * fixture sets them before each test body. Tests that need two cycles to overlap hold a picture
 * answer back with a Gate and watch the log for the late arrival.
 */
#include <support/DatabaseFiles.h>
#include <support/LocalHttpServer.h>
#include <support/LogLines.h>
#include <support/TestSupport.h>

#include <CourseHeadManager.h>
#include <CourseHeadSupport_p.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvSettings.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

// Reaches the manager's download bounds, so a test can stand for a slow link without waiting for minutes.
struct CourseHeadTestAccess {
    // The time is in milliseconds. Set it before the first request, as the slow-link test does, so
    // that the downloads of that cycle start under the new bound.
    static void setPictureTimeout(CourseHeadManager& manager, int ms) { manager.m_pictureTimeoutMs = ms; }
};

using namespace std::chrono_literals;
using TestSupport::LocalHttpServer;
using TestSupport::waitUntil;
using Info = CourseHeadManager::CourseHeadInfo;
using Item = CourseHeadManager::CourseHeadImageItem;

namespace {

const QString kCataloguePath = QStringLiteral("/sysshare/custom/clientCourseHeadImg.json");
// Picture sources are appended directly, so the closing slash is needed: "wide.png" becomes
// /files/materiallib/course/wide.png, the form an item's url is expected to have.
const QString kFolder = QStringLiteral("/files/materiallib/course/");

// Encodes in memory. PNG is lossless and records the pixel size, so a test can tell from the size
// of a listed image which served picture it came from.
QByteArray png(int width, int height, QColor color = Qt::red)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels. Filling it makes the bytes repeatable, and a single
    // colour keeps even a 4096-pixel square a small file.
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One entry of a group's imgItem array. The enabled default lets tests give three values and name
// the flag only for a disabled picture.
struct Pic {
    int id;
    QString src;
    int sort;
    bool enabled = true;
};

// One catalogue group. The names are keyed by language code, and nothing here checks ids for
// duplicates, so a test can list two groups with the same id.
struct Group {
    int id;
    int sort;
    QJsonObject names;
    QList<Pic> pics;
    bool enabled = true;
};

// Builds the server's answer, keeping groups and pictures in the order given. Any ordering seen in
// the manager's list therefore comes from the sort values and not from this function.
QByteArray catalogueJson(qint64 updateTime, const QList<Group>& groups)
{
    QJsonArray groupArray;
    for (const Group& group : groups) {
        // Starting from the names puts the language keys beside groupId and the other fields, not
        // in an object of their own. The inserts that follow would replace a name with the same
        // key.
        QJsonObject obj = group.names;
        obj.insert(QStringLiteral("groupId"), group.id);
        obj.insert(QStringLiteral("classifySort"), group.sort);
        obj.insert(QStringLiteral("delivery"), group.enabled);
        QJsonArray items;
        // The text colour is derived from the id, so picture 101 carries "#101" and a test can
        // check that the colour stayed with its picture.
        for (const Pic& pic : group.pics) {
            items.append(QJsonObject { { QStringLiteral("id"), pic.id }, { QStringLiteral("imgSrc"), pic.src },
                { QStringLiteral("imgSort"), pic.sort }, { QStringLiteral("imgDelivery"), pic.enabled },
                { QStringLiteral("imgTextColor"), QStringLiteral("#%1").arg(pic.id) } });
        }
        obj.insert(QStringLiteral("imgItem"), items);
        groupArray.append(obj);
    }
    const QJsonObject root { { QStringLiteral("updateTime"), updateTime }, { QStringLiteral("groups"), groupArray } };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Every message of the process, so a test can wait for a log line that marks an event it cannot see otherwise.
struct LogCapture : TestSupport::LogLines {
    // Tests build this before the Subject whose messages they look for, so that lines logged early
    // in a cycle are included.
    LogCapture()
        : LogLines(AllKinds, false, nullptr)
    {
    }
};

// Holds a server answer back until the test lets it go (or the test ends).
class Gate {
public:
    // The future is shared because several server calls may wait on one gate, and a plain future
    // could hand over its result only once.
    Gate()
        : m_future(m_promise.get_future().share())
    {
    }
    // A test that stops at a failed assertion never reaches its own open(), so leaving the scope
    // releases the waiting handler.
    ~Gate() { open(); }
    void open()
    {
        // A promise throws when its value is set twice. Tests open the gate and the destructor
        // opens it again, so the second call must do nothing.
        std::call_once(m_once, [this] { m_promise.set_value(); });
    }
    // The result is ignored: after ten seconds the handler answers even if nobody opened the gate,
    // so a failing test cannot block the server for good.
    void wait() const { m_future.wait_for(10s); }

private:
    // Must stay declared before m_future, whose initialiser takes the future from it; members are
    // built in order of declaration.
    std::promise<void> m_promise;
    std::shared_future<void> m_future;
    std::once_flag m_once;
};

// A manager on the test thread: its handlers run while waitUntil pumps the events.
struct Subject {
    CourseHeadManager manager;
    // Declared after the manager because it connects to it, which also means that it is destroyed
    // first.
    QSignalSpy over { &manager, &CourseHeadManager::signalOver };

    //! Runs one cycle that is expected to end with signalOver().
    bool cycle()
    {
        // Taken before the request, so a signal sent while request() is still being handled counts
        // too. Comparing with a count rather than with zero lets one Subject run several cycles.
        const int before = over.count();
        Q_EMIT manager.request();
        return waitUntil([&] { return over.count() > before; });
    }
    QList<Info> list() const { return manager.getDataInfoList(); }
};

// Keeps the order of the list, so comparing the result checks the sorting as well as the names. A
// group without a usable name gives an empty string and still takes its place.
QStringList groupNames(const QList<Info>& list)
{
    QStringList names;
    for (const Info& info : list)
        names << info.displayName;
    return names;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder,
// its own server and an empty request log.
class CourseHeadTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on a
    // listening server and an existing history folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_server.isListening());
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/history")));
        // The port belongs to this test's server, so the address has to be set again for each
        // test, and before a manager sends its first request.
        ZuvEngine::CoreEngine::instance()->setWebServiceBase(m_server.baseUrl());
        setLanguage(QStringLiteral("zh"));
    }
    // The engine outlives the fixture while the server does not, so the address is cleared and
    // does not stay behind pointing at a closed port.
    void TearDown() override { ZuvEngine::CoreEngine::instance()->setWebServiceBase(QString()); }

    // The setting lasts beyond the test that changes it. SetUp puts it back to "zh", the language
    // in which most expected names are written.
    static void setLanguage(const QString& lang)
    {
        ZuvSettings::instance()->setSetting(QStringLiteral("UiLang"), lang);
    }

    // Calling this again replaces the earlier answer, which is how tests move from a catalogue
    // dated 1000 to one dated 2000.
    void serveCatalogue(qint64 updateTime, const QList<Group>& groups)
    {
        m_server.setRoute(kCataloguePath, 200, catalogueJson(updateTime, groups), "application/json");
    }
    // The server matches decoded paths, so src is the plain name here. A catalogue source of
    // "my%20pic.png" has to be served as "my pic.png".
    void servePicture(const QString& src, const QByteArray& bytes)
    {
        m_server.setRoute(kFolder + src, 200, bytes, "image/png");
    }
    // Counts requests, not successes, so a missing or refused answer counts too. The catalogue
    // lies outside the folder and is left out. Call clearRequests() first to count a single cycle.
    int pictureRequests() const
    {
        int count = 0;
        for (const auto& request : m_server.requests())
            count += request.path.startsWith(kFolder) ? 1 : 0;
        return count;
    }

    // Two groups listed against their sort order, pictures against theirs; one picture wider than the display.
    void serveStandard(qint64 updateTime)
    {
        servePicture(QStringLiteral("wide.png"), m_wide);
        servePicture(QStringLiteral("small.png"), m_small);
        servePicture(QStringLiteral("tiny.png"), m_tiny);
        // The groups are listed as 10, 20 and the pictures of group 10 as 101, 102. Their sort
        // values reverse both, so the expected order is 20, 10 and 102, 101. Group 20 has a "zh"
        // name only.
        serveCatalogue(updateTime,
            { { 10, 2, { { "zh", "二" }, { "en", "Two" } },
                  { { 101, QStringLiteral("wide.png"), 2 }, { 102, QStringLiteral("small.png"), 1 } } },
                { 20, 1, { { "zh", "一" } }, { { 201, QStringLiteral("tiny.png"), 0 } } } });
    }

    QString dbPath() const { return m_dir.path() + QStringLiteral("/history/CourseHeadS.db"); }

    // Opens a connection of its own, separate from the manager's, and closes it when the returned
    // pointer goes. Another key can be given to make a file that the manager cannot read.
    std::unique_ptr<SQLite::Database> openDb(const QByteArray& key = ZuvUtils::databasePassphrase()) const
    {
        return TestSupport::openKeyedFile(dbPath(), key);
    }
    // A second connection sees committed rows only, so the count is what a restart would find,
    // even while a manager still has the file open. The table name is pasted into the SQL and must
    // be a constant.
    int rows(const char* table) const
    {
        auto db = openDb();
        return db->execAndGet(std::string("SELECT count(*) FROM ") + table).getInt();
    }

    // Declared first, so the folder exists before the other members are built and is removed after
    // they are gone.
    TestSupport::ScopedDataDir m_dir;
    LocalHttpServer m_server;
    // Wider than the 354 pixels of the display, so it is listed at 354 x 177: the height follows
    // the width, 400 * 354 / 800 = 177.
    const QByteArray m_wide = png(800, 400, Qt::blue);
    // Narrower than the display width, so it is expected at its own size; pictures are never
    // enlarged in these tests.
    const QByteArray m_small = png(300, 100, Qt::green);
    const QByteArray m_tiny = png(100, 50, Qt::yellow);
};

// Starts with no database file, so the list can only come from the server, and then compares
// memory, tables and file header with what was served.
TEST_F(CourseHeadTest, firstRunDownloadsEveryPictureStoresTheCatalogueAndOrdersIt)
{
    serveStandard(1000);
    Subject s;
    ASSERT_TRUE(s.cycle());
    EXPECT_EQ(s.over.count(), 1);
    EXPECT_TRUE(s.manager.isOver());
    EXPECT_EQ(pictureRequests(), 3);

    const QList<Info> list = s.list();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].groupId, 20);
    EXPECT_EQ(list[1].groupId, 10);
    EXPECT_EQ(groupNames(list), (QStringList { "一", "二" }));
    // The name is stored as compact JSON holding the languages alone, without groupId or
    // classifySort. QJsonObject sorts its keys, so "en" comes before "zh" although the catalogue
    // lists them the other way round.
    EXPECT_EQ(list[1].groupName, QStringLiteral(R"({"en":"Two","zh":"二"})"));
    ASSERT_EQ(list[1].items.size(), 2);
    const Item& small = list[1].items[0];
    const Item& wide = list[1].items[1];
    EXPECT_EQ(small.itemId, 102);
    EXPECT_EQ(wide.itemId, 101);
    EXPECT_EQ(wide.url, kFolder + QStringLiteral("wide.png"));
    EXPECT_EQ(wide.textColor, QStringLiteral("#101"));
    // The states seen in these tests are 2 for a picture that has arrived, 3 for one that failed
    // and 0 for one loaded from the file.
    for (const Item& item : { small, wide, list[0].items[0] })
        EXPECT_EQ(item.state, 2) << item.itemId;
    // Scaled for display; the raw download is kept as it came.
    EXPECT_EQ(wide.image.size(), QSize(354, 177));
    EXPECT_EQ(wide.rawData, m_wide);
    EXPECT_EQ(small.image.size(), QSize(300, 100));

    EXPECT_EQ(rows("CourseHeadDataInfo"), 2);
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), 3);
    // The manager is still alive and connected here, so this also shows that the rows were
    // committed by the time signalOver() arrived.
    auto db = openDb();
    SQLite::Statement info(*db, "SELECT Id, dateTime, tableVersion FROM TableInfo");
    ASSERT_TRUE(info.executeStep());
    EXPECT_EQ(info.getColumn(0).getInt(), 1);
    EXPECT_EQ(info.getColumn(1).getInt64(), 1000);
    EXPECT_EQ(info.getColumn(2).getInt(), 1);
    // TableInfo holds a single row, and its dateTime is the catalogue's updateTime. A second row
    // would leave it open which date counts.
    EXPECT_FALSE(info.executeStep());
    SQLite::Statement blob(*db, "SELECT displayImage FROM CourseHeadItemDataInfo WHERE itemId = 101");
    ASSERT_TRUE(blob.executeStep());
    // getBlob() points into the statement's own memory. The byte array copies it, so the bytes
    // stay valid whatever the statement does next.
    const QByteArray stored(static_cast<const char*>(blob.getColumn(0).getBlob()), blob.getColumn(0).getBytes());
    // A width of 800 shows that the file keeps the download and not the 354-pixel display image,
    // so scaling has to be done again on load.
    EXPECT_EQ(QImage::fromData(stored).width(), 800);

    QFile file(dbPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An unencrypted SQLite file starts with this text. Its absence shows that the key was applied
    // before anything was written.
    EXPECT_FALSE(file.read(16).startsWith("SQLite format 3"));
}

TEST_F(CourseHeadTest, baseAddressWithAClosingSlashNamesTheSameService)
{
    serveStandard(1000);
    // The catalogue path begins with a slash too, so plain joining would ask for "//sysshare/...",
    // which is not the path the route was set for.
    ZuvEngine::CoreEngine::instance()->setWebServiceBase(m_server.baseUrl() + QStringLiteral("/"));
    Subject s;
    ASSERT_TRUE(s.cycle());
    EXPECT_TRUE(s.manager.isOver());
    EXPECT_EQ(pictureRequests(), 3);
    EXPECT_EQ(s.list().size(), 2);
}

TEST_F(CourseHeadTest, restartShowsTheStoredCatalogueAtOnceAndDownloadsNothingWhenCurrent)
{
    serveStandard(1000);
    {
        // The inner scope destroys the first manager and closes its connection, so the second one
        // starts from the file as a restarted program would.
        Subject first;
        ASSERT_TRUE(first.cycle());
    }
    m_server.clearRequests();

    Subject s;
    // cycle() is not used here because the list has to be looked at between the request and the
    // end of the cycle.
    const int before = s.over.count();
    // The manager lives on this thread, so the file is loaded before the emit returns. The
    // server's answer needs the event loop, which does not run until waitUntil() below.
    Q_EMIT s.manager.request();
    // The stored catalogue is there before the server has answered.
    const QList<Info> loaded = s.list();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(groupNames(loaded), (QStringList { "一", "二" }));
    ASSERT_EQ(loaded[1].items.size(), 2);
    const Item& wide = loaded[1].items[1];
    EXPECT_EQ(wide.itemId, 101);
    // State 0 with empty raw data marks a picture from the file: the image is ready to show, but
    // the downloaded bytes are not kept in memory.
    EXPECT_EQ(wide.state, 0);
    EXPECT_TRUE(wide.rawData.isEmpty());
    EXPECT_EQ(wide.image.size(), QSize(354, 177));
    EXPECT_EQ(loaded[1].items[0].image.size(), QSize(300, 100));

    ASSERT_TRUE(waitUntil([&] { return s.over.count() > before; }));
    EXPECT_TRUE(s.manager.isOver());
    // The catalogue is still asked for once. Its update time of 1000 equals the stored one, so it
    // is not newer and no picture is requested.
    EXPECT_EQ(m_server.requestCount(kCataloguePath), 1);
    EXPECT_EQ(pictureRequests(), 0);
    EXPECT_EQ(groupNames(s.list()), (QStringList { "一", "二" }));
}

TEST_F(CourseHeadTest, failedPictureEndsTheCycleWithoutReplacingTheStoredCatalogue)
{
    serveStandard(1000);
    Subject s;
    ASSERT_TRUE(s.cycle());

    // A newer catalogue whose first picture is missing on the server.
    servePicture(QStringLiteral("new.png"), m_wide);
    // The update time of 2000 is newer than the stored 1000, which starts the downloads. Only
    // new.png has a route, so picture 301 fails while 302 arrives.
    serveCatalogue(2000,
        { { 30, 1, { { "zh", "新" } },
            { { 301, QStringLiteral("missing.png"), 1 }, { 302, QStringLiteral("new.png"), 2 } } } });
    m_server.clearRequests();
    ASSERT_TRUE(s.cycle());
    // One signal for each cycle: a failed picture neither holds back the end nor causes a second
    // signal.
    EXPECT_EQ(s.over.count(), 2);
    EXPECT_TRUE(s.manager.isOver());
    QList<Info> list = s.list();
    ASSERT_EQ(list.size(), 1);
    ASSERT_EQ(list[0].items.size(), 2);
    // The failed picture stays in the list with state 3 and no image, so its group keeps both
    // entries.
    EXPECT_EQ(list[0].items[0].state, 3);
    EXPECT_TRUE(list[0].items[0].image.isNull());
    EXPECT_EQ(list[0].items[1].state, 2);
    EXPECT_EQ(list[0].items[1].image.size(), QSize(354, 177)) << "scaled as it arrived";
    EXPECT_EQ(list[0].items[1].rawData, m_wide);
    EXPECT_EQ(pictureRequests(), 2);

    // Nothing was stored, so the next request downloads every picture again.
    m_server.clearRequests();
    // Both pictures are asked for again, including new.png, which had already arrived, because a
    // partly downloaded catalogue does not count as current.
    ASSERT_TRUE(s.cycle());
    EXPECT_EQ(pictureRequests(), 2);

    // And the file still holds the last complete catalogue.
    m_server.setRoute(kCataloguePath, 500, "down");
    // With the catalogue route answering 500, this manager can only show what the file holds,
    // which is the catalogue dated 1000.
    Subject restarted;
    ASSERT_TRUE(restarted.cycle());
    EXPECT_EQ(groupNames(restarted.list()), (QStringList { "一", "二" }));
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), 3);
}

TEST_F(CourseHeadTest, unusableCatalogueAnswerChangesNothing)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
    };
    // Where a body has an update time it is 5000, newer than the stored 1000, so a case cannot
    // pass merely because its catalogue is out of date. The last body is well formed and is
    // rejected for its status alone.
    const Case cases[] = {
        { "not JSON", 200, "<html>oops</html>" },
        { "truncated JSON", 200, R"({"updateTime": 5000, "groups": [)" },
        { "JSON array", 200, "[1, 2, 3]" },
        { "no update time", 200, R"({"groups": []})" },
        { "groups not an array", 200, R"({"updateTime": 5000, "groups": {}})" },
        { "server error", 500, R"({"updateTime": 5000, "groups": []})" },
    };

    // A first run that meets the bad answer: the cycle ends, but unsettled.
    m_server.setRoute(kCataloguePath, 200, "not json at all");
    {
        // signalOver() says that the cycle has ended, while isOver() says whether it ended with a
        // usable answer. A failed first run therefore signals and still reports false.
        Subject fresh;
        ASSERT_TRUE(fresh.cycle());
        EXPECT_FALSE(fresh.manager.isOver());
        EXPECT_TRUE(fresh.list().isEmpty());
    }

    serveStandard(1000);
    {
        Subject seed;
        ASSERT_TRUE(seed.cycle());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setRoute(kCataloguePath, c.status, c.body, "application/json");
        m_server.clearRequests();
        // Each case gets a new manager, so isOver() has no earlier success to show and the names
        // have to come from the file.
        Subject s;
        ASSERT_TRUE(s.cycle());
        EXPECT_EQ(s.over.count(), 1);
        EXPECT_FALSE(s.manager.isOver());
        EXPECT_EQ(groupNames(s.list()), (QStringList { "一", "二" }));
        EXPECT_EQ(pictureRequests(), 0);
        EXPECT_EQ(rows("CourseHeadItemDataInfo"), 3);
    }
}

TEST_F(CourseHeadTest, groupNamesFollowTheInterfaceLanguage)
{
    servePicture(QStringLiteral("p.png"), m_tiny);
    // The groups differ in what they offer: the first has several languages and a key that is not
    // one, the second has an "en" name that is present but empty, the third has "fr" alone.
    const QList<Group> groups {
        { 1, 1, { { "zh", "中文" }, { "tw", "繁體" }, { "en", "English" }, { "note", "not a language" } },
            { { 11, QStringLiteral("p.png"), 0 } } },
        { 2, 2, { { "zh", "只有中文" }, { "en", "" } }, { { 21, QStringLiteral("p.png"), 0 } } },
        { 3, 3, { { "fr", "Français" } }, { { 31, QStringLiteral("p.png"), 0 } } },
    };
    serveCatalogue(1000, groups);

    struct Case {
        const char* lang;
        QStringList expected;
    };
    // "zh-tw" reads the "tw" key and falls back to "zh", as group 2 shows. "de" has no names at
    // all and falls back in the same way. "en" does not fall back: group 2 gives its empty text
    // although a "zh" name exists. Group 3 has neither "zh" nor "en", so only "fr" finds a name
    // there.
    const Case cases[] = {
        { "zh-tw", { "繁體", "只有中文", "" } },
        { "en", { "English", "", "" } },
        { "de", { "中文", "只有中文", "" } },
        { "fr", { "中文", "只有中文", "Français" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        setLanguage(QLatin1String(c.lang));
        // The catalogue keeps its date of 1000 throughout, so with the file in place the next run
        // would find it current and load it instead of building the list from the server.
        QFile::remove(dbPath());
        Subject s;
        ASSERT_TRUE(s.cycle());
        const QList<Info> list = s.list();
        EXPECT_EQ(groupNames(list), c.expected);
        ASSERT_EQ(list.size(), 3);
        // The stored names are the same whichever language is set: the "note" key is dropped, and
        // the rest are kept in key order.
        EXPECT_EQ(list[0].groupName, QStringLiteral(R"({"en":"English","tw":"繁體","zh":"中文"})"));
        EXPECT_EQ(list[2].groupName, QStringLiteral(R"({"fr":"Français"})"));
    }

    // Names loaded from the file are resolved for the language of the new run.
    setLanguage(QStringLiteral("zh-tw"));
    // The file was last written by the "fr" run. With the server failing, these names can only
    // come from the stored JSON, resolved anew for "zh-tw".
    m_server.setRoute(kCataloguePath, 500, "down");
    Subject restarted;
    ASSERT_TRUE(restarted.cycle());
    EXPECT_EQ(groupNames(restarted.list()), (QStringList { "繁體", "只有中文", "" }));
}

TEST_F(CourseHeadTest, onlyPictureSourcesThatLeaveThePictureFolderAreRefused)
{
    // Keeps the two spellings apart: src is what the catalogue says and what the item's url must
    // repeat, servedPath is the decoded name the server sees.
    struct Accepted {
        QString src;
        QString servedPath; // as the server decodes it
    };
    // Two dots inside a name are not a parent folder, and "100%25.png" is decoded once only, to
    // "100%.png".
    const Accepted accepted[] = {
        { QStringLiteral("sub/good.png"), QStringLiteral("sub/good.png") },
        { QStringLiteral("a..b.png"), QStringLiteral("a..b.png") },
        { QStringLiteral("my%20pic.png"), QStringLiteral("my pic.png") },
        { QStringLiteral("%E5%9B%BE.png"), QStringLiteral("图.png") },
        { QStringLiteral("logo@2x.png"), QStringLiteral("logo@2x.png") },
        { QStringLiteral("100%25.png"), QStringLiteral("100%.png") },
    };
    // Covers absolute paths and full addresses, dot segments written plainly or with escapes,
    // backslashes, and escaped slashes even where the result would stay in the folder. A query or
    // fragment, an escaped question mark and an escaped line break are refused as well.
    const QString refused[] = {
        QStringLiteral("//evil.example/x.png"),
        QStringLiteral("/x.png"),
        QStringLiteral("http://evil.example/x.png"),
        QStringLiteral("../../../secret.png"),
        QStringLiteral("a/../../b.png"),
        QStringLiteral("./x.png"),
        QStringLiteral("%2e%2e/%2e%2e/b.png"),
        QStringLiteral("%2E%2E/b.png"),
        QStringLiteral("a/%2e/b.png"),
        QStringLiteral("..%2fsecret.png"),
        QStringLiteral("a%2Fb.png"),
        QStringLiteral("..%5csecret.png"),
        QStringLiteral("x\\..\\y.png"),
        QStringLiteral("x.png?redirect=http://evil.example"),
        QStringLiteral("x%3fq.png"),
        QStringLiteral("x.png#frag"),
        QStringLiteral("x%0a.png"),
        QString(),
    };
    QList<Pic> pics;
    int id = 1;
    for (const Accepted& a : accepted) {
        // The id also serves as the sort value, so the expected order of the list is simply the
        // order in which the entries were added.
        pics.append({ id, a.src, id });
        servePicture(a.servedPath, m_tiny);
        ++id;
    }
    // Six sources are accepted, so this is 7 and the list must hold exactly the ids 1 to 6.
    const int firstRefused = id;
    for (const QString& src : refused) {
        pics.append({ id, src, id });
        ++id;
    }
    serveCatalogue(1000, { { 1, 1, { { "zh", "组" } }, pics } });
    // Answers any path without a route with a 10 x 10 picture. A source fetched from a wrong place
    // would thus succeed and show up by its size and path, instead of passing for an ordinary
    // failure.
    m_server.setFallback([](const LocalHttpServer::Request&) {
        return LocalHttpServer::Route { 200, png(10, 10), "image/png", {}, 0ms };
    });

    Subject s;
    ASSERT_TRUE(s.cycle());
    // A refused source is left out of the list and does not count as a failed download, so the
    // cycle settles and the rest is stored.
    EXPECT_TRUE(s.manager.isOver());
    const QList<Info> list = s.list();
    ASSERT_EQ(list.size(), 1);
    QList<int> ids;
    for (const Item& item : list[0].items) {
        ids << item.itemId;
        EXPECT_EQ(item.state, 2) << item.itemId;
        EXPECT_EQ(item.image.size(), QSize(100, 50)) << item.url.toStdString();
    }
    QList<int> expected;
    for (int i = 1; i < firstRefused; ++i)
        expected << i;
    ASSERT_EQ(ids, expected);
    EXPECT_EQ(list[0].items[2].url, kFolder + QStringLiteral("my%20pic.png")) << "stored as the catalogue gave it";

    QStringList fetched;
    for (const auto& request : m_server.requests()) {
        if (request.path != kCataloguePath)
            fetched << request.path;
    }
    QStringList expectedPaths;
    for (const Accepted& a : accepted)
        expectedPaths << kFolder + a.servedPath;
    // Downloads overlap and may reach the server in any order, so both lists are sorted before
    // they are compared.
    fetched.sort();
    expectedPaths.sort();
    EXPECT_EQ(fetched, expectedPaths);
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), int(std::size(accepted)));
}

// The address of a path on the service keeps the base as it was given: a '%' of the path that starts no escape
// stands for itself and must not turn the base's own escapes into text.
TEST(CourseHeadServiceUrl, PathStaysBelowTheBaseAsGiven)
{
    // In "50%.png" the two characters after '%' are ".p", not hex digits, so the sign becomes %25;
    // in "my%20pic.png" the escape is complete and stays as it is. The base "a%2Fb" must keep its
    // escape, since decoding it would turn one path segment into two.
    const struct {
        const char* base;
        const char* path;
        const char* expected; // encoded, as it goes on the wire; empty: refused
    } cases[] = {
        { "http://h/svc", "/files/a.png", "http://h/svc/files/a.png" },
        { "http://h/svc/", "/files/a.png", "http://h/svc/files/a.png" },
        { "http://h/svc", "/files/50%.png", "http://h/svc/files/50%25.png" },
        { "http://h/svc", "/files/my%20pic.png", "http://h/svc/files/my%20pic.png" },
        { "http://h/a%2Fb", "/files/50%.png", "http://h/a%2Fb/files/50%25.png" },
        { "http://h/a%2Fb", "/files/x.png", "http://h/a%2Fb/files/x.png" },
        { "http://h/a%2Fb", "/files/%", "http://h/a%2Fb/files/%25" },
        { "http://h/svc", "/files/../x.png", "" },
        { "http://h/svc", "/files/x.png?to=http://evil/", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.path);
        const QUrl url = CourseHead::serviceUrl(QString::fromLatin1(c.base), QString::fromLatin1(c.path));
        // A refused path must give an invalid QUrl, and the text is printed so that a failure
        // shows what was built instead.
        if (*c.expected == 0) {
            EXPECT_FALSE(url.isValid()) << url.toString(QUrl::FullyEncoded).toStdString();
            continue;
        }
        ASSERT_TRUE(url.isValid());
        // The fully encoded form is compared because the default form of toString() decodes some
        // escapes, such as %20, and would hide a difference.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.expected);
    }
}

TEST_F(CourseHeadTest, picturesThatDoNotDecodeAreListedWithoutImage)
{
    // A PPM header announcing a picture wider than any banner, with all its pixels present.
    QByteArray huge = "P6\n9000 10\n255\n";
    // Three bytes for each pixel, 9000 * 10 * 3 = 270000 in all, so the picture is complete and
    // cannot fail for want of data.
    huge.append(QByteArray(9000 * 10 * 3, '\x7f'));
    // Qt can decode these bytes, so a missing image in the list comes from the manager's own limit
    // on the size and not from the format.
    ASSERT_FALSE(QImage::fromData(huge).isNull()) << "the bytes themselves decode";
    servePicture(QStringLiteral("huge.ppm"), huge);
    servePicture(QStringLiteral("garbage.png"), "definitely not a picture");
    servePicture(QStringLiteral("empty.png"), QByteArray());
    servePicture(QStringLiteral("ok.png"), m_tiny);
    serveCatalogue(1000,
        { { 1, 1, { { "zh", "组" } },
            { { 1, QStringLiteral("huge.ppm"), 1 }, { 2, QStringLiteral("garbage.png"), 2 },
                { 3, QStringLiteral("empty.png"), 3 }, { 4, QStringLiteral("ok.png"), 4 } } } });

    Subject s;
    ASSERT_TRUE(s.cycle());
    EXPECT_TRUE(s.manager.isOver());
    const QList<Info> list = s.list();
    ASSERT_EQ(list.size(), 1);
    ASSERT_EQ(list[0].items.size(), 4);
    // State 2 means that the bytes arrived, not that they could be decoded. These three count as
    // downloaded, so the cycle is complete and all four rows are stored.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[0].items[i].state, 2) << i;
        EXPECT_TRUE(list[0].items[i].image.isNull()) << i;
    }
    EXPECT_EQ(list[0].items[3].image.size(), QSize(100, 50));
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), 4) << "a complete cycle is stored";
}

TEST_F(CourseHeadTest, catalogueWithoutPicturesToFetchSettlesLikeAnyOther)
{
    struct Case {
        const char* name;
        QList<Group> groups;
    };
    const Case cases[] = {
        { "groups without pictures", { { 1, 1, { { "zh", "空" } }, {} }, { 2, 2, { { "zh", "也空" } }, {} } } },
        { "every picture refused",
            { { 1, 1, { { "zh", "空" } }, { { 11, QStringLiteral("../x.png"), 1 } } },
                { 2, 2, { { "zh", "也空" } }, { { 21, QStringLiteral("a%2fb.png"), 1 } } } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases carry the same update time, so the file of the first would make the second
        // catalogue look current and nothing would be tested.
        QFile::remove(dbPath());
        serveCatalogue(1000, c.groups);
        m_server.clearRequests();
        Subject s;
        // No picture finishes in these cases, so the end of the cycle cannot depend on the last
        // download and has to be reached without one.
        ASSERT_TRUE(s.cycle());
        EXPECT_EQ(s.over.count(), 1);
        EXPECT_TRUE(s.manager.isOver());
        EXPECT_EQ(groupNames(s.list()), (QStringList { "空", "也空" }));
        EXPECT_EQ(rows("CourseHeadDataInfo"), 2);
        EXPECT_EQ(rows("CourseHeadItemDataInfo"), 0);
        // The date is written even though there are no picture rows; without it the catalogue
        // would count as new at each request.
        EXPECT_EQ(openDb()->execAndGet("SELECT dateTime FROM TableInfo").getInt64(), 1000);
        EXPECT_EQ(pictureRequests(), 0);

        // Stored and dated: the next request finds it current.
        ASSERT_TRUE(s.cycle());
        EXPECT_EQ(s.over.count(), 2);
        EXPECT_EQ(groupNames(s.list()), (QStringList { "空", "也空" }));
    }
}

TEST_F(CourseHeadTest, storingIsAllOrNothing)
{
    // Each trigger makes one statement of the write fail inside the database itself.
    struct Case {
        const char* name;
        const char* trigger;
    };
    // RAISE(ABORT) undoes only the statement it stops and leaves the transaction open. Rows
    // written earlier in the same store disappear only if the manager rolls the whole transaction
    // back. Picture 302 and group 40 are second in their lists, so other rows may already have
    // gone in.
    const Case cases[] = {
        { "a picture insert",
            "CREATE TRIGGER fault BEFORE INSERT ON CourseHeadItemDataInfo WHEN NEW.itemId = 302 "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END" },
        { "a group insert",
            "CREATE TRIGGER fault BEFORE INSERT ON CourseHeadDataInfo WHEN NEW.groupId = 40 "
            "BEGIN SELECT RAISE(ABORT, 'injected'); END" },
        { "the update-time row",
            "CREATE TRIGGER fault BEFORE INSERT ON TableInfo BEGIN SELECT RAISE(ABORT, 'injected'); END" },
        { "emptying the pictures",
            "CREATE TRIGGER fault BEFORE DELETE ON CourseHeadItemDataInfo BEGIN SELECT RAISE(ABORT, 'injected'); END" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dbPath());
        serveStandard(1000);
        {
            Subject seed;
            ASSERT_TRUE(seed.cycle());
        }
        // A trigger is part of the schema, so it stays in the file after this connection closes
        // and fires when the next manager writes.
        openDb()->exec(c.trigger);

        servePicture(QStringLiteral("new.png"), m_small);
        // Dated 2000 against the stored 1000, so the manager downloads three pictures and then
        // tries to replace the stored catalogue, which is where the trigger stops it.
        serveCatalogue(2000,
            { { 30, 1, { { "zh", "新" } },
                  { { 301, QStringLiteral("new.png"), 1 }, { 302, QStringLiteral("new.png"), 2 } } },
                { 40, 2, { { "zh", "另" } }, { { 401, QStringLiteral("new.png"), 1 } } } });
        LogCapture log;
        Subject s;
        ASSERT_TRUE(s.cycle());
        // A failed store does not unsettle the cycle: the pictures are in memory and usable, and
        // the error appears in the log.
        EXPECT_TRUE(s.manager.isOver());
        EXPECT_EQ(groupNames(s.list()), (QStringList { "新", "另" })) << "the catalogue in memory is complete";
        EXPECT_TRUE(log.contains(QStringLiteral("injected"))) << log.joined();

        // The file holds the previous catalogue, whole and with its own date.
        EXPECT_EQ(rows("CourseHeadDataInfo"), 2);
        EXPECT_EQ(rows("CourseHeadItemDataInfo"), 3);
        // The inner query puts the ids in order before they are joined, so the text does not
        // depend on how the rows are stored.
        EXPECT_EQ(openDb()
                      ->execAndGet("SELECT group_concat(itemId) FROM (SELECT itemId FROM "
                                   "CourseHeadItemDataInfo ORDER BY itemId)")
                      .getString(),
            "101,102,201");
        EXPECT_EQ(openDb()->execAndGet("SELECT dateTime FROM TableInfo").getInt64(), 1000);

        // Not dated current, so the next request downloads it again.
        m_server.clearRequests();
        // The same manager is used, with the new catalogue already in memory. All three pictures
        // are fetched again because the stored date is still 1000.
        ASSERT_TRUE(s.cycle());
        EXPECT_EQ(pictureRequests(), 3);
    }
}

TEST_F(CourseHeadTest, invalidPassphraseOpensNoFileAndWorksFromTheNetwork)
{
    const QString key = QLatin1String(ZuvUtils::kDatabasePassphraseKey);
    // Stands in the settings before the manager is built, so its first attempt to open the file
    // already meets the unusable key.
    ZuvSettings::instance()->setSetting(key, QStringLiteral("not a passphrase"));
    serveStandard(1000);
    {
        Subject s;
        ASSERT_TRUE(s.cycle());
        EXPECT_TRUE(s.manager.isOver());
        EXPECT_EQ(groupNames(s.list()), (QStringList { "一", "二" }));
    }
    // The settings are shared by the whole process, so the entry is removed once the manager is
    // gone and later tests open their files with the usual key.
    ZuvSettings::instance()->removeSetting(key);
    // Neither a file under the built-in key nor one without a key.
    const QDir history(m_dir.path() + QStringLiteral("/history"));
    // Hidden files are included, so a file of any name left in the folder makes the test fail.
    EXPECT_TRUE(history.entryList(QDir::Files | QDir::Hidden).isEmpty()) << history.entryList().join(',');
}

TEST_F(CourseHeadTest, databaseFileAndFolderAreReadableByTheOwnerOnly)
{
    // SetUp made this folder with default rights. Removing it forces the manager to create it, so
    // the mode checked below is the manager's choice.
    ASSERT_TRUE(QDir(m_dir.path() + QStringLiteral("/history")).removeRecursively());
    serveStandard(1000);
    {
        Subject s;
        ASSERT_TRUE(s.cycle());
        // The manager keeps its connection, so the write-ahead companions are there.
        EXPECT_EQ(TestSupport::fileMode(m_dir.path() + QStringLiteral("/history")), 0700);
        EXPECT_EQ(TestSupport::fileMode(dbPath()), 0600);
        EXPECT_EQ(TestSupport::fileMode(dbPath() + QStringLiteral("-wal")), 0600);
        EXPECT_EQ(TestSupport::fileMode(dbPath() + QStringLiteral("-shm")), 0600);
    }

    // A file left readable by others is restricted when it is next opened.
    ASSERT_EQ(::chmod(QFile::encodeName(dbPath()).constData(), 0644), 0);
    // The mode was changed after the first manager had closed the file, so the 0600 seen below
    // must come from this manager opening it.
    Subject s;
    ASSERT_TRUE(s.cycle());
    EXPECT_EQ(TestSupport::fileMode(dbPath()), 0600);
    EXPECT_EQ(groupNames(s.list()), (QStringList { "一", "二" }));
}

TEST_F(CourseHeadTest, pictureOverTheByteLimitCountsAsFailed)
{
    QByteArray oversized = m_tiny;
    // Pads a complete PNG with zero bytes to 8388609 bytes, one more than 8 MiB, so that the size
    // is the only thing that sets it apart from ok.png.
    oversized.append(QByteArray(8 * 1024 * 1024 + 1 - oversized.size(), '\0'));
    servePicture(QStringLiteral("big.png"), oversized);
    servePicture(QStringLiteral("ok.png"), m_tiny);
    serveCatalogue(1000,
        { { 1, 1, { { "zh", "组" } }, { { 1, QStringLiteral("big.png"), 1 }, { 2, QStringLiteral("ok.png"), 2 } } } });

    Subject s;
    ASSERT_TRUE(s.cycle());
    EXPECT_TRUE(s.manager.isOver());
    const QList<Info> list = s.list();
    ASSERT_EQ(list.size(), 1);
    ASSERT_EQ(list[0].items.size(), 2);
    EXPECT_EQ(list[0].items[0].state, 3);
    // The bytes of the picture that failed are not kept, so it takes no memory while it stays in
    // the list with state 3.
    EXPECT_TRUE(list[0].items[0].rawData.isEmpty());
    EXPECT_EQ(list[0].items[1].state, 2);
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), 0) << "an incomplete catalogue is not stored";

    m_server.clearRequests();
    ASSERT_TRUE(s.cycle());
    // As nothing was stored, both pictures are requested again, the one that arrived as well as
    // the one that was too large.
    EXPECT_EQ(pictureRequests(), 2);
}

TEST_F(CourseHeadTest, picturesAreScaledOnArrivalAndTheCatalogueIsBoundedAsAWhole)
{
    // Small files of large pixel size: together they would hold far more than their downloads.
    const QByteArray large = png(4096, 4096, Qt::darkCyan);
    // Exactly as wide as the display, so it keeps its full height: 354 * 8192 * 4 = 11599872 bytes
    // once decoded.
    const QByteArray tall = png(354, 8192, Qt::darkRed); // 11.6 MB decoded, not narrowed by scaling
    ASSERT_LT(large.size(), 200 * 1024);
    servePicture(QStringLiteral("large.png"), large);
    servePicture(QStringLiteral("tall.png"), tall);
    servePicture(QStringLiteral("missing.png"), QByteArray());
    m_server.setRoute(kFolder + QStringLiteral("missing.png"), 404, "gone");

    // Adds the decoded pixels and the kept downloads of each picture, since both stay in memory
    // for as long as the list does.
    const auto held = [](const QList<Info>& list) {
        qint64 bytes = 0;
        for (const Info& group : list) {
            for (const Item& item : group.items)
                bytes += item.image.sizeInBytes() + item.rawData.size();
        }
        return bytes;
    };

    // An incomplete cycle keeps what arrived: scaled already.
    QList<Pic> pics;
    for (int i = 0; i < 6; ++i)
        pics.append({ i + 1, QStringLiteral("large.png"), i });
    // This picture answers 404, so the cycle cannot complete. The sizes checked below therefore
    // show what happens when a picture arrives and not a step that follows a complete cycle.
    pics.append({ 7, QStringLiteral("missing.png"), 7 });
    serveCatalogue(1000, { { 1, 1, { { "zh", "大" } }, pics } });
    {
        Subject s;
        ASSERT_TRUE(s.cycle());
        const QList<Info> list = s.list();
        ASSERT_EQ(list[0].items.size(), 7);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(list[0].items[i].state, 2);
            EXPECT_EQ(list[0].items[i].image.size(), QSize(354, 354));
        }
        // Six pictures of 354 x 354 at four bytes a pixel take 3007584 bytes, which leaves about
        // 1.1 MB for the downloads. A single unscaled picture would take 64 MiB.
        EXPECT_LT(held(list), 4 * 1024 * 1024) << "six 4096-pixel squares held at display size";
    }

    // Pictures that stay large after scaling: the sixth would pass the catalogue's bound.
    QFile::remove(dbPath());
    pics.clear();
    for (int i = 0; i < 6; ++i)
        pics.append({ i + 1, QStringLiteral("tall.png"), i });
    serveCatalogue(2000, { { 1, 1, { { "zh", "高" } }, pics } });
    LogCapture log;
    Subject s;
    ASSERT_TRUE(s.cycle());
    EXPECT_TRUE(s.manager.isOver());
    const QList<Info> list = s.list();
    ASSERT_EQ(list[0].items.size(), 6);
    // Downloads overlap, so it is not fixed which picture arrives last and is refused. The test
    // counts the refusals and does not name an item.
    int refused = 0;
    for (const Item& item : list[0].items) {
        if (item.state == 3) {
            ++refused;
            EXPECT_TRUE(item.image.isNull());
            EXPECT_TRUE(item.rawData.isEmpty());
        } else {
            EXPECT_EQ(item.image.size(), QSize(354, 8192));
        }
    }
    // Five pictures take 57999360 bytes and fit below 64 MiB, which is 67108864. A sixth would
    // bring the sum to 69599232, so exactly one has to be refused.
    EXPECT_EQ(refused, 1);
    EXPECT_LE(held(list), 64 * 1024 * 1024);
    EXPECT_TRUE(log.contains(QStringLiteral("bytes held"))) << log.joined();
    // The refused picture counts as failed, so this catalogue is incomplete and is not written to
    // the file.
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), 0);
}

TEST_F(CourseHeadTest, downloadsRunAFewAtATimeEachWithItsOwnTimeOut)
{
    // A slow link: every picture takes a while, so many of them queue.
    constexpr int kPictures = 30;
    // The counters are shared pointers copied into the handlers, which stay with the server after
    // the local variables of this test are gone.
    auto running = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    const QByteArray bytes = m_tiny;
    QList<Pic> pics;
    for (int i = 0; i < kPictures; ++i) {
        const QString src = QStringLiteral("slow%1.png").arg(i);
        pics.append({ i + 1, src, i });
        m_server.setHandler(kFolder + src, [running, most, bytes](const LocalHttpServer::Request&) {
            const int now = ++*running;
            // Raises the recorded peak to now without losing a higher value from another thread.
            // When the exchange fails, seen is reloaded, and the loop ends once the record is at
            // least now. If two handlers reach 2 and 3, the peak ends at 3 in either order.
            for (int seen = *most; now > seen && !most->compare_exchange_weak(seen, now);) { }
            std::this_thread::sleep_for(150ms); // the link's pace, on the server's thread
            --*running;
            return LocalHttpServer::Route { 200, bytes, "image/png", {}, 0ms };
        });
    }
    serveCatalogue(1000, { { 1, 1, { { "zh", "慢" } }, pics } });

    Subject s;
    // Four times one download's time on the link: ample for each, far too little for the queue as a whole.
    CourseHeadTestAccess::setPictureTimeout(s.manager, 600);
    // With at most four at a time, 30 pictures need at least eight rounds of 150 ms, 1.2 s in all
    // and twice the 600 ms allowed. The cycle completes only if the time of a picture starts with
    // its own download and not when it joins the queue.
    ASSERT_TRUE(s.cycle());
    EXPECT_TRUE(s.manager.isOver());
    int downloaded = 0;
    const auto groups = s.list(); // the loop below must not walk a temporary's members
    for (const Item& item : groups[0].items)
        downloaded += item.state == 2 ? 1 : 0;
    EXPECT_EQ(downloaded, kPictures);
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), kPictures);
    // The peak is measured in the server's handlers, so it counts requests really in progress and
    // not downloads the manager has merely queued.
    EXPECT_LE(most->load(), 4);
    EXPECT_GE(most->load(), 2) << "downloads still overlap";
    // Exactly one request for each picture, so none of them timed out and was tried again.
    EXPECT_EQ(pictureRequests(), kPictures);
}

TEST_F(CourseHeadTest, databaseLoadSupersedesTheDownloadsOfARunningCycle)
{
    // A stored catalogue, kept aside while the file is unreadable.
    serveStandard(1000);
    {
        Subject seed;
        ASSERT_TRUE(seed.cycle());
    }
    // Copied after the seeding manager has closed. SQLite moves the write-ahead log into the main
    // file when the last connection closes, so this one file holds the whole catalogue.
    const QString aside = m_dir.path() + QStringLiteral("/aside.db");
    ASSERT_TRUE(QFile::copy(dbPath(), aside));
    // The companion files belong to the old content and must not be read together with the bytes
    // written next.
    QFile::remove(dbPath() + QStringLiteral("-wal"));
    QFile::remove(dbPath() + QStringLiteral("-shm"));
    {
        QFile file(dbPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(8192, '\x5a'));
    }

    // The first request cannot load, builds a newer catalogue from the server and waits for its picture.
    Gate gate;
    m_server.setHandler(kFolder + QStringLiteral("slow.png"), [&gate](const LocalHttpServer::Request&) {
        gate.wait();
        return LocalHttpServer::Route { 200, png(50, 50, Qt::black), "image/png", {}, 0ms };
    });
    // Group 20 and picture 201 also exist in the stored catalogue. The late answer will thus find
    // a matching id after the load, and an id check alone would let it in.
    serveCatalogue(2000, { { 20, 1, { { "zh", "一" } }, { { 201, QStringLiteral("slow.png"), 0 } } } });
    LogCapture log;
    Subject s;
    Q_EMIT s.manager.request();
    // Waits until the server has the picture request, so the download is certainly under way
    // before the next request arrives.
    ASSERT_TRUE(waitUntil([&] { return m_server.requestCount(kFolder + QStringLiteral("slow.png")) > 0; }));

    // The file is readable again: the next request loads it, and the server's catalogue is no newer.
    ASSERT_TRUE(QFile::remove(dbPath()));
    ASSERT_TRUE(QFile::copy(aside, dbPath()));
    // Dated 1000 like the stored catalogue and without groups, so taking it over by mistake would
    // show as an empty list.
    serveCatalogue(1000, {});
    // This cycle has to end while the earlier picture is still held back by the gate, so it cannot
    // be waiting for that download.
    ASSERT_TRUE(s.cycle());
    const QList<Info> loaded = s.list();
    ASSERT_EQ(groupNames(loaded), (QStringList { "一", "二" }));
    ASSERT_EQ(loaded[0].items.size(), 1);
    ASSERT_EQ(loaded[0].items[0].itemId, 201);
    // The stored picture is 100 x 50 and the one held back is 50 x 50, so the size tells which of
    // them the item holds.
    EXPECT_EQ(loaded[0].items[0].image.size(), QSize(100, 50));

    // The earlier cycle's answer arrives for a picture that now belongs to the loaded catalogue.
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("earlier catalogue dropped")); })) << log.joined();
    const QList<Info> after = s.list();
    // The item keeps state 0 and has no raw data: the late answer changed neither the image nor
    // the record of where it came from.
    EXPECT_EQ(after[0].items[0].state, 0);
    EXPECT_EQ(after[0].items[0].image.size(), QSize(100, 50));
    EXPECT_TRUE(after[0].items[0].rawData.isEmpty());
}

TEST_F(CourseHeadTest, disabledEntriesAreStoredButNotLoadedAndDuplicateGroupsShareTheFirst)
{
    servePicture(QStringLiteral("p.png"), m_tiny);
    // Picture 12 and group 2 are disabled, and two groups share the id 5 with one picture each.
    // That makes four groups and five pictures in all.
    serveCatalogue(1000,
        { { 1, 1, { { "zh", "开" } },
              { { 11, QStringLiteral("p.png"), 1 }, { 12, QStringLiteral("p.png"), 2, false } } },
            { 2, 2, { { "zh", "关" } }, { { 21, QStringLiteral("p.png"), 1 } }, false },
            { 5, 3, { { "zh", "甲" } }, { { 51, QStringLiteral("p.png"), 1 } } },
            { 5, 4, { { "zh", "乙" } }, { { 52, QStringLiteral("p.png"), 2 } } } });
    {
        Subject s;
        ASSERT_TRUE(s.cycle());
        EXPECT_EQ(s.list().size(), 4) << "disabled entries are downloaded like the others";
    }
    EXPECT_EQ(rows("CourseHeadDataInfo"), 4);
    EXPECT_EQ(rows("CourseHeadItemDataInfo"), 5);

    m_server.setRoute(kCataloguePath, 500, "down");
    // The server fails now, so this list is what loading the file gives, and the enabled flags
    // take effect there.
    Subject restarted;
    ASSERT_TRUE(restarted.cycle());
    const QList<Info> list = restarted.list();
    ASSERT_EQ(groupNames(list), (QStringList { "开", "甲", "乙" }));
    ASSERT_EQ(list[0].items.size(), 1);
    EXPECT_EQ(list[0].items[0].itemId, 11);
    // Stored pictures find their group by its id, and the first of the two groups with id 5 in
    // sort order takes both. The second is still listed, with no pictures.
    ASSERT_EQ(list[1].items.size(), 2);
    EXPECT_EQ(list[1].items[0].itemId, 51);
    EXPECT_EQ(list[1].items[1].itemId, 52);
    EXPECT_TRUE(list[2].items.isEmpty());
}

TEST_F(CourseHeadTest, unreadableOrForeignDatabaseIsLoggedAndLeftUntouched)
{
    struct Case {
        const char* name;
        // An assertion that fails inside one of these functions leaves only that function, so the
        // loop checks afterwards that a file was really made.
        std::function<void()> make;
        QString logged;
    };
    // The two messages tell the cases apart: a file that cannot be read with the key, and one that
    // opens but holds tables the manager does not know.
    const QString unreadable = QStringLiteral("cannot be read");
    const QString foreign = QStringLiteral("matches no known layout");
    const Case cases[] = {
        { "corrupt file",
            [this] {
                QFile file(dbPath());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(8192, '\x5a'));
            },
            unreadable },
        { "keyed differently",
            [this] {
                auto db = openDb("T3RoZXJLZXlPdGhlcktleU90aGVyS2V5T3RoZXJLZXk=");
                db->exec("CREATE TABLE TableInfo(Id INTEGER PRIMARY KEY, dateTime INTEGER NOT NULL)");
                // The date is newer than the served 1000. If the manager did read this row, it
                // would take its catalogue for current and download nothing, and the names
                // expected below would be missing.
                db->exec("INSERT INTO TableInfo VALUES(1, 99999)");
            },
            unreadable },
        // Opened with the right key, but not a catalogue this build may empty and rewrite.
        { "foreign table",
            [this] {
                auto db = openDb();
                db->exec("CREATE TABLE Notes(x TEXT)");
                db->exec("INSERT INTO Notes VALUES('kept')");
            },
            foreign },
        { "catalogue table of other columns",
            [this] {
                // The table has the expected name but lacks the tableVersion column, so a check of
                // table names alone would accept this file.
                auto db = openDb();
                db->exec("CREATE TABLE TableInfo(Id INTEGER PRIMARY KEY, dateTime INTEGER NOT NULL)");
                db->exec("INSERT INTO TableInfo VALUES(1, 99999)");
            },
            foreign },
    };
    serveStandard(1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::removeDatabaseFiles(dbPath());
        c.make();
        // Taken after the connection that made the file has closed and before a manager exists, so
        // any later difference is the manager's doing.
        const QByteArray before = TestSupport::fileBytes(dbPath());
        ASSERT_FALSE(before.isEmpty());

        LogCapture log;
        {
            Subject s;
            ASSERT_TRUE(s.cycle());
            // Works from the network alone.
            EXPECT_TRUE(s.manager.isOver());
            EXPECT_EQ(groupNames(s.list()), (QStringList { "一", "二" }));
            // A second request keeps the catalogue it built.
            ASSERT_TRUE(s.cycle());
            EXPECT_EQ(groupNames(s.list()), (QStringList { "一", "二" }));
        }
        EXPECT_TRUE(log.contains(c.logged)) << log.joined();
        EXPECT_TRUE(log.contains(QStringLiteral("sql error:")));
        // The log shows the SQL error, but the key must not appear in it, not even as part of a
        // failing statement.
        EXPECT_FALSE(log.contains(QString::fromLatin1(ZuvUtils::databasePassphrase())));
        // Byte for byte the same after two complete cycles, so the manager neither repaired nor
        // replaced a file it could not use.
        EXPECT_EQ(TestSupport::fileBytes(dbPath()), before);
        EXPECT_FALSE(QFile::exists(dbPath() + QStringLiteral("-wal")));
    }
}

TEST_F(CourseHeadTest, laterCatalogueSupersedesTheDownloadsOfARunningOne)
{
    Gate gate;
    m_server.setHandler(kFolder + QStringLiteral("slow.png"), [&gate](const LocalHttpServer::Request&) {
        gate.wait();
        return LocalHttpServer::Route { 200, png(50, 50, Qt::black), "image/png", {}, 0ms };
    });
    serveCatalogue(1000, { { 1, 1, { { "zh", "旧" } }, { { 1, QStringLiteral("slow.png"), 1 } } } });
    LogCapture log;
    Subject s;
    // Emitted without cycle(), because this cycle cannot end while its only picture is held back
    // by the gate.
    Q_EMIT s.manager.request();
    // The manager lives on this thread: its catalogue handler needs the events pumped.
    ASSERT_TRUE(waitUntil([&] { return m_server.requestCount(kFolder + QStringLiteral("slow.png")) > 0; }));

    servePicture(QStringLiteral("fast.png"), png(60, 30, Qt::white));
    serveCatalogue(2000, { { 2, 1, { { "zh", "新" } }, { { 2, QStringLiteral("fast.png"), 1 } } } });
    ASSERT_TRUE(s.cycle());
    // One signal for two requests: the cycle that was overtaken does not report an end of its own.
    EXPECT_EQ(s.over.count(), 1);

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("earlier catalogue dropped")); }));
    const QList<Info> list = s.list();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].displayName, QStringLiteral("新"));
    ASSERT_EQ(list[0].items.size(), 1);
    // The later picture is 60 x 30 and the one held back 50 x 50, so the size shows that the late
    // answer did not replace it.
    EXPECT_EQ(list[0].items[0].image.size(), QSize(60, 30));
    // Checked again after the late answer was dropped, which must not end a second cycle.
    EXPECT_EQ(s.over.count(), 1);
}

TEST_F(CourseHeadTest, singletonRunsItsCyclesOnItsOwnThread)
{
    serveStandard(1000);
    CourseHeadManager* manager = CourseHeadManager::instance();
    ASSERT_EQ(manager, CourseHeadManager::instance());
    ASSERT_NE(manager->thread(), QThread::currentThread());
    EXPECT_EQ(manager->thread()->objectName(), QStringLiteral("QThread-CourseHeadManager"));

    // Lives on the test thread, so Qt queues the signal from the manager's thread and the counting
    // function runs while waitUntil() pumps the events.
    QObject receiver;
    std::atomic<int> overs { 0 };
    std::atomic<bool> onManagerThread { false };
    QObject::connect(manager, &CourseHeadManager::signalOver, &receiver, [&] { ++overs; });
    // A direct connection runs in the thread that emits the signal, so comparing thread pointers
    // there shows where the cycle ended. The result crosses threads and is therefore atomic.
    QObject::connect(
        manager, &CourseHeadManager::signalOver, manager,
        [&, manager] { onManagerThread = QThread::currentThread() == manager->thread(); }, Qt::DirectConnection);
    Q_EMIT manager->request();
    ASSERT_TRUE(waitUntil([&] { return overs > 0; }));
    EXPECT_TRUE(onManagerThread);
    EXPECT_TRUE(manager->isOver());
    EXPECT_EQ(groupNames(manager->getDataInfoList()), (QStringList { "一", "二" }));
    // The singleton outlives this test, while the connected functions refer to its local
    // variables. Null for receiver and method cuts all the connections of this signal.
    QObject::disconnect(manager, &CourseHeadManager::signalOver, nullptr, nullptr);
}

} // namespace

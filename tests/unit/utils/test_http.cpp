/*
 * Exercises ZuvHttp against local servers and checks what each request hands to its callback:
 * error code, status, body and the thread it runs on. Most tests go through HttpTest::get(), which
 * ties a request to m_context and waits on an Answer until the callback has stored its result.
 * Routes are registered before the request goes out, and the server's request log then shows what
 * really arrived. The last two tests do their work in a child process and judge it mainly by its
 * exit code, since they end the HTTP layer or the whole process.
 */
#include <support/LocalHttpServer.h>
#include <support/TestSupport.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvHttp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::LocalHttpServer;
using ZuvUtils::HttpOptions;
using ZuvUtils::HttpResult;
using ZuvUtils::ZuvHttp;

namespace {

// Collects the one answer of a request delivered to the test thread.
class Answer {
public:
    // The returned callback captures this, so the Answer has to stay alive and in place until the
    // callback has run. The counter and the result are plain members because the callback runs on
    // the context's thread, which here is the test thread that also reads them.
    ZuvHttp::Callback callback()
    {
        return [this](const HttpResult& result) {
            ++m_calls;
            m_result = result;
        };
    }
    bool wait()
    {
        return TestSupport::waitUntil([this] { return m_calls > 0; });
    }
    int calls() const { return m_calls; }
    // Valid once wait() has returned true; before that the optional is empty and must not be
    // dereferenced.
    const HttpResult& result() const { return *m_result; }

private:
    int m_calls = 0;
    std::optional<HttpResult> m_result;
};

class HttpTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that has no port.
    void SetUp() override { ASSERT_TRUE(m_server.isListening()); }

    // Turns the asynchronous call into a blocking one. If no answer comes in time the expectation
    // marks the test as failed, and a default HttpResult is returned so that the empty optional is
    // not read.
    HttpResult get(const QUrl& url, const HttpOptions& options = {})
    {
        Answer answer;
        ZuvHttp::get(url, &m_context, answer.callback(), options);
        EXPECT_TRUE(answer.wait()) << url.toString().toStdString();
        return answer.calls() > 0 ? answer.result() : HttpResult {};
    }

    LocalHttpServer m_server;
    // Declared after m_server and therefore destroyed before it: the context that callbacks depend
    // on is gone by the time the server stops.
    QObject m_context;
};

TEST_F(HttpTest, GetReturnsStatusAndBody)
{
    m_server.setRoute("/hello", 200, "hello world", "text/plain");

    // The route is registered without the query, so this also shows that the server matches on the
    // path alone and keeps a=1 as a parameter.
    const QUrl url = m_server.url("/hello?a=1");
    const HttpResult result = get(url);

    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(result.networkError, 0);
    EXPECT_TRUE(result.errorString.isEmpty());
    EXPECT_EQ(result.httpStatus, 200);
    EXPECT_EQ(result.body, QByteArray("hello world"));
    EXPECT_EQ(result.url, url);
    ASSERT_EQ(m_server.requestCount("/hello"), 1);
    EXPECT_EQ(m_server.requests().front().method, QByteArray("GET"));
    EXPECT_EQ(m_server.requests().front().param("a"), QStringLiteral("1"));
}

TEST_F(HttpTest, ErrorStatusesKeepTheirStatusAndBody)
{
    // Pairs an HTTP status with the QNetworkReply error it must surface as, for example 404 with
    // ContentNotFoundError.
    struct Case {
        int status;
        int networkError;
    };
    const Case cases[] = {
        { 404, QNetworkReply::ContentNotFoundError },
        { 403, QNetworkReply::ContentAccessDenied },
        { 500, QNetworkReply::InternalServerError },
        { 503, QNetworkReply::ServiceUnavailableError },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The same path is registered again on each pass, and the status is part of the body: in
        // the 503 pass the answer must read "why: 503", so a leftover from the 500 pass would be
        // noticed.
        m_server.setRoute("/status", c.status, "why: " + QByteArray::number(c.status), "text/plain");
        const HttpResult result = get(m_server.url("/status"));
        EXPECT_FALSE(result.isOk());
        EXPECT_EQ(result.networkError, c.networkError);
        EXPECT_FALSE(result.errorString.isEmpty());
        EXPECT_EQ(result.httpStatus, c.status);
        EXPECT_EQ(result.body, "why: " + QByteArray::number(c.status));
    }
}

TEST_F(HttpTest, PathWithoutRouteIs404)
{
    const HttpResult result = get(m_server.url("/nothing/here"));
    EXPECT_EQ(result.networkError, QNetworkReply::ContentNotFoundError);
    EXPECT_EQ(result.httpStatus, 404);
}

TEST_F(HttpTest, RefusedConnectionIsReportedWithoutStatus)
{
    // Gets an address whose port was just in use and is now closed: the inner server picks the
    // port, and its destructor at the end of the block stops the listening. The connection is then
    // refused, and with no HTTP answer the status stays 0.
    QUrl closed;
    {
        LocalHttpServer gone;
        ASSERT_TRUE(gone.isListening());
        closed = gone.url("/x");
    }
    const HttpResult result = get(closed);
    EXPECT_FALSE(result.isOk());
    EXPECT_EQ(result.networkError, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_TRUE(result.body.isEmpty());
}

TEST_F(HttpTest, SlowAnswerEndsWithTimeout)
{
    LocalHttpServer::Route slow;
    slow.body = "late";
    slow.delay = 60s; // cut short when the server stops
    m_server.setRoute("/slow", slow);
    HttpOptions options;
    // 200 ms against a 60 s delay, so the client's limit is what ends the request.
    options.timeoutMs = 200;

    const HttpResult result = get(m_server.url("/slow"), options);

    EXPECT_EQ(result.networkError, ZuvHttp::TimeoutError);
    // Pins the class's own constant to Qt's value, so callers may compare networkError with either
    // one.
    EXPECT_EQ(result.networkError, int(QNetworkReply::TimeoutError));
    EXPECT_FALSE(result.errorString.isEmpty());
    // The time ran out before any header came, hence no status and no body. The count of 1 below
    // shows that the request did reach the server and was not sent again after the timeout.
    EXPECT_EQ(result.httpStatus, 0);
    EXPECT_TRUE(result.body.isEmpty());
    EXPECT_EQ(m_server.requestCount("/slow"), 1);
}

TEST_F(HttpTest, OversizedAnswerIsCutOff)
{
    m_server.setRoute("/big", 200, QByteArray(4096, 'x'));
    HttpOptions options;
    // The body is 4096 bytes, so a limit of 1000 must end in BodyTooLargeError with an empty body,
    // not with the first 1000 bytes.
    options.maxBodyBytes = 1000;

    const HttpResult result = get(m_server.url("/big"), options);

    EXPECT_EQ(result.networkError, ZuvHttp::BodyTooLargeError);
    EXPECT_TRUE(result.body.isEmpty());
    EXPECT_FALSE(result.isOk());

    // The limit is inclusive: a body of exactly 4096 bytes passes a limit of 4096.
    options.maxBodyBytes = 4096;
    EXPECT_EQ(get(m_server.url("/big"), options).body.size(), 4096);
}

// An answer holds the bytes that came, not the limit it was allowed: a small avatar answer must not keep a
// buffer the size of the default limit for as long as it lives.
TEST_F(HttpTest, AnswerHoldsNoMoreThanItsBody)
{
    for (const int size : { 0, 100, 300000 }) {
        SCOPED_TRACE(size);
        m_server.setRoute("/sized", 200, QByteArray(size, 'b'));
        const HttpResult result = get(m_server.url("/sized"));
        ASSERT_TRUE(result.isOk());
        EXPECT_EQ(result.body.size(), size);
        // 4096 bytes of slack are allowed for rounding in the allocation: the 300000 byte body may
        // hold at most 304096, and the empty one at most 4096.
        EXPECT_LE(result.body.capacity(), size + 4096);
    }
}

TEST_F(HttpTest, AddressesOtherThanAbsoluteHttpAreRefusedUnsent)
{
    const QString port = QString::number(m_server.port());
    // Covers an empty address, relative ones, other schemes and an http address without a host.
    // The ftp entry carries the live server's port, so if it were sent after all, the connection
    // would go to this server.
    const QString addresses[] = {
        QString(),
        QStringLiteral("relative/path"),
        QStringLiteral("/absolute/path/only"),
        QStringLiteral("file:///etc/passwd"),
        QStringLiteral("ftp://127.0.0.1:%1/x").arg(port),
        QStringLiteral("javascript:alert(1)"),
        QStringLiteral("http://"),
        QStringLiteral("data:text/plain,hello"),
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.toStdString());
        const HttpResult result = get(QUrl(address));
        EXPECT_EQ(result.networkError, ZuvHttp::InvalidUrlError);
        // The public predicate must agree with what get() refuses, so callers can test an address
        // beforehand.
        EXPECT_FALSE(ZuvHttp::isFetchableUrl(QUrl(address)));
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(HttpTest, RedirectIsFollowed)
{
    LocalHttpServer::Route moved;
    moved.status = 302;
    // The target is relative and has to be resolved against the address of the first request.
    moved.headers = { { "Location", "/new" } };
    m_server.setRoute("/old", moved);
    m_server.setRoute("/new", 200, "arrived");

    const HttpResult result = get(m_server.url("/old"));

    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(result.body, QByteArray("arrived"));

    HttpOptions manual;
    // With no redirects allowed the 302 itself becomes the answer, and isOk() is false for it.
    manual.maxRedirects = 0;
    const HttpResult unfollowed = get(m_server.url("/old"), manual);
    EXPECT_EQ(unfollowed.httpStatus, 302);
    EXPECT_FALSE(unfollowed.isOk());
}

TEST_F(HttpTest, PostFormSendsEncodedParameters)
{
    // Echoes the posted body, so the answer can be compared byte for byte with what formEncode()
    // yields for the same parameters.
    m_server.setHandler("/form", [](const LocalHttpServer::Request& request) {
        LocalHttpServer::Route route;
        route.body = request.body;
        route.contentType = "text/plain";
        return route;
    });
    const QMap<QString, QVariant> params {
        { QStringLiteral("UID"), QVariant(quint64(42)) },
        { QStringLiteral("name"), QStringLiteral("a b&c=d+e %25 \u00e9") },
    };

    Answer answer;
    ZuvHttp::postForm(m_server.url("/form"), params, &m_context, answer.callback());
    ASSERT_TRUE(answer.wait());

    EXPECT_TRUE(answer.result().isOk());
    EXPECT_EQ(answer.result().body, ZuvHttp::formEncode(params));
    ASSERT_EQ(m_server.requestCount("/form"), 1);
    const LocalHttpServer::Request request = m_server.requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_TRUE(request.header("content-type").startsWith("application/x-www-form-urlencoded"));
    EXPECT_EQ(request.param("UID"), QStringLiteral("42"));
    EXPECT_EQ(request.param("name"), QStringLiteral("a b&c=d+e %25 \u00e9"));
}

TEST_F(HttpTest, PostSendsBodyAndHeaders)
{
    m_server.setRoute("/json", 200, "{}", "application/json");
    HttpOptions options;
    options.headers = { { "X-Trace", "t-1" } };

    Answer answer;
    ZuvHttp::post(m_server.url("/json"), R"({"k":1})", "application/json", &m_context, answer.callback(), options);
    ASSERT_TRUE(answer.wait());

    EXPECT_TRUE(answer.result().isOk());
    ASSERT_EQ(m_server.requestCount("/json"), 1);
    const LocalHttpServer::Request request = m_server.requests().front();
    EXPECT_EQ(request.body, QByteArray(R"({"k":1})"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    // Sent as X-Trace and looked up as x-trace: header names are matched without regard to case.
    EXPECT_EQ(request.header("x-trace"), QByteArray("t-1"));
}

TEST_F(HttpTest, AnswerArrivesOnTheContextThreadWhicheverThreadAsked)
{
    m_server.setRoute("/where", 200, "here");
    QThread contextThread;
    contextThread.start();
    QObject remote;
    remote.moveToThread(&contextThread);

    std::atomic<int> calls { 0 };
    std::atomic<QThread*> ranOn { nullptr };
    // The asking thread ends right after the call and runs no event loop, so the answer has to be
    // brought to remote's thread without its help.
    std::thread asker([&] {
        ZuvHttp::get(m_server.url("/where"), &remote, [&](const HttpResult& result) {
            EXPECT_TRUE(result.isOk());
            // Stored before the counter goes up, so once the test thread sees calls above 0 it
            // also sees the thread recorded here.
            ranOn = QThread::currentThread();
            ++calls;
        });
    });
    asker.join();

    // An expectation and not an assertion: returning here would destroy contextThread while it is
    // still running, which Qt treats as fatal.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return calls.load() > 0; }));
    EXPECT_EQ(ranOn.load(), &contextThread);
    contextThread.quit();
    // Once the thread has finished, remote can be destroyed from this thread, and no further
    // callback can run while calls is compared with 1.
    contextThread.wait();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(HttpTest, NoAnswerAfterTheContextIsDestroyed)
{
    LocalHttpServer::Route slowish;
    slowish.body = "first";
    slowish.delay = 100ms;
    m_server.setRoute("/first", slowish);
    slowish.body = "second";
    slowish.delay = 400ms;
    m_server.setRoute("/second", slowish);

    // Shared with the callback by value, so the flag stays valid however long the HTTP layer holds
    // on to the callback.
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto doomed = std::make_unique<QObject>();
    ZuvHttp::get(m_server.url("/first"), doomed.get(), [called](const HttpResult&) { *called = true; });
    // The request must have reached the server before the context goes; otherwise the test would
    // not cover an answer that is already under way.
    ASSERT_TRUE(m_server.waitForRequests("/first", 1));
    doomed.reset();

    // The later, slower request comes back after the first one has been answered.
    const HttpResult second = get(m_server.url("/second"));
    EXPECT_EQ(second.body, QByteArray("second"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(called->load());
}

TEST(HttpForm, FormEncodingEscapesSeparators)
{
    // QMap iterates in key order, so "a&" is written before "b" although it is inserted second.
    // The & and = inside keys and values become %26 and %3D, and the plus sign becomes %2B, since
    // a bare one would be read back as a space.
    const QMap<QString, QVariant> params {
        { QStringLiteral("b"), QStringLiteral("x+y") },
        { QStringLiteral("a&"), QStringLiteral("1=2") },
    };
    EXPECT_EQ(ZuvHttp::formEncode(params), QByteArray("a%26=1%3D2&b=x%2By"));
}

// Runs in a fresh process: after shutdown() the HTTP layer stays down for the rest of the process.
void shutdownScenario()
{
    // The exit code tells which step failed: 2 if the request never reached the server, 3 if the
    // running request ended with another error, 4 if the later one did.
    LocalHttpServer server;
    LocalHttpServer::Route slow;
    slow.delay = 60s;
    server.setRoute("/slow", slow);

    std::atomic<int> running { -1 };
    ZuvHttp::get(server.url("/slow"), nullptr, [&](const HttpResult& result) { running = result.networkError; });
    if (!server.waitForRequests("/slow", 1))
        std::_Exit(2);
    ZuvHttp::shutdown(); // delivers to callbacks without context before it returns
    if (running.load() != ZuvHttp::ShutDownError)
        std::_Exit(3);

    // Read right after get() returns, with no waiting, so the callback must already have run
    // inside the call; if it had not, the value would still be -1 and the exit code 4.
    int later = -1;
    ZuvHttp::get(server.url("/slow"), nullptr, [&](const HttpResult& result) { later = result.networkError; });
    // _Exit skips destructors and exit handlers, so the code reported depends on the checks above
    // alone.
    std::_Exit(later == ZuvHttp::ShutDownError ? 0 : 4);
}

TEST(HttpShutdownDeathTest, RunningAndLaterRequestsEndWithShutDownError)
{
    // The threadsafe style starts the test binary anew for the child. A plain fork would copy just
    // the calling thread and leave behind the state of threads started by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shutdownScenario(), ::testing::ExitedWithCode(0), "");
}

// A host that quits with exit() never destroys its application object, so the HTTP layer must end its
// work on the way out before Qt's own globals go, and saves still waiting must reach the disk.
TEST(HttpExit, ExitWithWorkInFlightEndsCleanly)
{
    // One way of ending the helper: the name is passed to it as its third argument, and a count of
    // 0 skips the database check at the end.
    struct Case {
        const char* what;
        int savedClusters; // clusters the child saved before exit()
    };
    const Case cases[] = { { "requests", 0 }, { "avatars", 0 }, { "saves", 200 }, { "saves-open", 201 } };
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/exit_with_requests");
    ASSERT_TRUE(QFile::exists(helper)) << helper.toStdString();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalHttpServer held;
        LocalHttpServer quick;
        ASSERT_TRUE(held.isListening() && quick.isListening());
        LocalHttpServer::Route slow;
        slow.delay = 60s; // cut short when the server stops
        // Every path on this server hangs, so whatever the child asks of it is still unanswered
        // when the child exits.
        held.setFallback([slow](const LocalHttpServer::Request&) { return slow; });
        quick.setRoute("/quick", 200, "now");
        TestSupport::ScopedDataDir dataDir;

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child ends without unwinding main, so what main's objects own is never freed: no leak check there;
        // the sanitizers' other checks still run.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Appended to the inherited options so that those stay in force; the separator is a colon,
        // and with the variable unset the value is just ":detect_leaks=0".
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.start(helper,
            { held.url("/held").toString(), quick.url("/quick").toString(), QString::fromLatin1(c.what),
                dataDir.path() });
        ASSERT_TRUE(child.waitForStarted(10000));
        // The limit is half of the 60 s delay, so a child that waited for its held answers before
        // ending would run over it.
        const bool ended = child.waitForFinished(30000);
        // The child is killed before the assertion below can return, so the servers and the data
        // directory are not taken away from under a running process.
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
        }
        ASSERT_TRUE(ended) << "the child did not end within 30 s of starting";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "the child crashed";
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_EQ(quick.requestCount("/quick"), 1);
        // Proves that work really was in flight at exit; the number of held requests may differ
        // between the cases, so just a minimum is checked.
        EXPECT_GE(int(held.requests().size()), 1);

        if (c.savedClusters > 0) {
            // The engine is a singleton that outlives each pass of the loop, so it is closed
            // before it reads what the child saved in this case's data directory.
            ZuvEngine::DataBaseEngine::instance()->close();
            std::vector<ZuvEngine::ClusterInfoPtr> clusters;
            ASSERT_TRUE(ZuvEngine::DataBaseEngine::instance()->loadAllClusters(clusters));
            EXPECT_EQ(int(clusters.size()), c.savedClusters);
        }
    }
}

} // namespace

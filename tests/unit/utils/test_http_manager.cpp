// Web-service requests: addresses resolve against the installed base, parameters arrive as a form (or JSON),
// answers come back once on the context's thread, and the answer pod reads the service's error number and data.
#include <support/LocalHttpServer.h>
#include <support/TestSupport.h>

#include <ZuvUtils/ZuvHttpManager.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkReply>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>

using TestSupport::LocalHttpServer;

namespace {

// The base address provider is static and so shared by the whole process: SetUp() points it at
// this test's server, and TearDown() clears it so that no later test sends to a server that is
// gone.
class HttpManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.isListening());
        // Ends in a slash while the tests pass paths that start with one, so ordinary requests
        // also depend on the slashes being joined properly.
        const QString base = m_server.baseUrl() + "/";
        ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });
    }
    void TearDown() override { ZuvHttpManager::setWebServiceBaseProvider({}); }

    LocalHttpServer m_server;
};

TEST_F(HttpManagerTest, AddressResolution)
{
    struct Case {
        QString base;
        QString path;
        QString expected; // empty: no usable address
    };
    const std::vector<Case> cases = {
        { "http://h:1", "/a/b?x=1", "http://h:1/a/b?x=1" },
        { "http://h:1/", "/a", "http://h:1/a" },
        { "http://h:1//", "a", "http://h:1/a" },
        { "", "/a", "" },
        { "", "https://other.example/a", "https://other.example/a" },
        { "http://h:1", "http://direct:2/p", "http://direct:2/p" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.base + " + " + c.path).toStdString());
        const QString base = c.base;
        // The provider keeps its own copy of the base, since it stays installed until the next
        // pass or TearDown() replaces it.
        ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });
        const QUrl url = ZuvHttpManager::resolve(c.path);
        // An invalid URL is mapped to an empty string so that it can be compared with the empty
        // expectation in the table.
        EXPECT_EQ(url.isValid() ? url.toString() : QString(), c.expected);
    }
}

TEST_F(HttpManagerTest, FormPostAnsweredOnceOnTheContextThread)
{
    m_server.setRoute("/svc", 200, R"({"error_info":{"errno":1,"error":""},"data":{"k":"v"}})", "application/json");
    QObject context;
    // Plain variables are enough because the context belongs to the test thread, so the callbacks
    // run inside waitUntil() below.
    int calls = 0;
    int progressCalls = 0;
    QThread* callbackThread = nullptr;
    QSharedPointer<ResponsePod> pod;
    ZuvHttpManager::noSetHeaderCommonPost(
        { { "SID", "4" }, { "name", "a&b=c" } },
        [&](QSharedPointer<ResponsePod> answer) {
            ++calls;
            callbackThread = QThread::currentThread();
            pod = answer;
        },
        "/svc?action=x", QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(&context), false, false),
        [&](qint64, qint64) { ++progressCalls; });

    ASSERT_TRUE(TestSupport::waitUntil([&] { return calls > 0; }));
    EXPECT_EQ(callbackThread, QThread::currentThread());
    // Even this short answer reports progress, and does so once.
    EXPECT_EQ(progressCalls, 1);
    ASSERT_TRUE(pod);
    EXPECT_TRUE(pod->isOk());
    EXPECT_EQ(pod->networkError(), 0);
    // An errno of 1 is the service's success value, not an error.
    EXPECT_EQ(pod->pareseErrorNo(), 1);
    EXPECT_EQ(pod->getDataJsonObject().value("k").toString(), QStringLiteral("v"));
    EXPECT_FALSE(pod->toString().contains("action=x")) << "the query stays out of the log text";

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    // The action comes from the query and the other two from the form body, so posting parameters
    // must leave the query of the path intact. The name contains & and = to show that it is
    // encoded and decoded whole.
    EXPECT_EQ(requests[0].param("action"), QStringLiteral("x"));
    EXPECT_EQ(requests[0].param("SID"), QStringLiteral("4"));
    EXPECT_EQ(requests[0].param("name"), QStringLiteral("a&b=c"));
}

TEST_F(HttpManagerTest, JsonBodyOption)
{
    m_server.setRoute("/json", 200, "{}", "application/json");
    QObject context;
    bool done = false;
    ZuvHttpManager::noSetHeaderCommonPost(
        { { "UID", 7 } }, [&](QSharedPointer<ResponsePod>) { done = true; }, "/json",
        QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(&context), true, true));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done; }));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    // The value arrives as a JSON number; toInt() would give 0 for the text "7".
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object().value("UID").toInt(), 7);
}

TEST_F(HttpManagerTest, NoBaseAddressFailsThroughTheCallback)
{
    // Replaces the provider set in SetUp() with an empty one, so "/svc" has nothing to resolve
    // against. The caller must still hear of it through the callback, with InvalidUrlError and
    // without any request reaching the server.
    ZuvHttpManager::setWebServiceBaseProvider({});
    QObject context;
    QSharedPointer<ResponsePod> pod;
    ZuvHttpManager::noSetHeaderCommonPost(
        {}, [&](QSharedPointer<ResponsePod> answer) { pod = answer; }, "/svc",
        QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(&context), false, false));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bool(pod); }));
    EXPECT_EQ(pod->networkError(), int(ZuvUtils::ZuvHttp::InvalidUrlError));
    EXPECT_FALSE(pod->isOk());
    EXPECT_EQ(m_server.requestCount("/svc"), 0);
}

TEST_F(HttpManagerTest, GoneContextGetsNoCallback)
{
    m_server.setRoute("/svc", 200, "{}");
    std::atomic<int> calls { 0 };
    {
        auto early = std::make_unique<QObject>();
        // A QPointer turns null when its object is destroyed, so the options built here hold a
        // null context by the time of the call.
        QPointer<QObject> pointer(early.get());
        auto options = QSharedPointer<CommonPostParamPod>::create(0, pointer, false, false);
        early.reset(); // gone before the call: nothing is sent
        ZuvHttpManager::noSetHeaderCommonPost(
            {}, [&](QSharedPointer<ResponsePod>) { ++calls; }, "/svc", options);
    }
    {
        auto late = std::make_unique<QObject>();
        ZuvHttpManager::noSetHeaderCommonPost(
            {}, [&](QSharedPointer<ResponsePod>) { ++calls; }, "/svc",
            QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(late.get()), false, false));
        // Waits until the server has the request, so the context is destroyed between sending and
        // answering and not before sending.
        ASSERT_TRUE(m_server.waitForRequests("/svc", 1));
        late.reset(); // gone while the answer is under way
    }
    // Nothing signals a dropped answer; give it time to arrive and be dropped.
    TestSupport::waitUntil([&] { return calls.load() > 0; }, std::chrono::milliseconds(300));
    EXPECT_EQ(calls.load(), 0);
    // The one request comes from the second block; a count of 2 would mean that the call with the
    // dead context was sent as well.
    EXPECT_EQ(m_server.requestCount("/svc"), 1);
}

TEST(ResponsePodTest, ErrorNumberAndData)
{
    // The two data columns differ on purpose: hasData asks for a non-empty object, hasDataObject
    // for an object of any size. So "data":{} gives false and true, while "data":[1] gives false
    // for both.
    struct Case {
        const char* what;
        QByteArray body;
        int errorNo;
        bool hasData;
        bool hasDataObject;
    };
    // The error number is -1 whenever no numeric errno can be read: it is missing, it is text such
    // as "1", or the body is broken or empty. Data is read independently, so it is found even
    // without error_info.
    const std::vector<Case> cases = {
        { "success", R"({"error_info":{"errno":1},"data":{"a":1}})", 1, true, true },
        { "empty data object", R"({"error_info":{"errno":1},"data":{}})", 1, false, true },
        { "refused", R"({"error_info":{"errno":3,"error":"x"}})", 3, false, false },
        { "errno as text", R"({"error_info":{"errno":"1"}})", -1, false, false },
        { "no error_info", R"({"data":{"a":1}})", -1, true, true },
        { "data is an array", R"({"error_info":{"errno":1},"data":[1]})", 1, false, false },
        { "broken", R"({"error_info":)", -1, false, false },
        { "empty", "", -1, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZuvUtils::HttpResult result;
        // The pod is built straight from a result without a server, and the status is 200
        // throughout, so any difference between the cases comes from the body.
        result.httpStatus = 200;
        result.body = c.body;
        const ResponsePod pod(result);
        EXPECT_EQ(pod.pareseErrorNo(), c.errorNo);
        EXPECT_EQ(!pod.getDataJsonObject().isEmpty(), c.hasData);
        EXPECT_EQ(pod.hasDataObject(), c.hasDataObject);
    }
}

} // namespace

// The assistant cluster: made from the official snapshot, then named, pictured and given its menu by the web
// service, which a local HTTP server plays here.
#include "support/EngineHarness.h"
#include "support/LogLines.h"
#include "support/LocalHttpServer.h"

#include <ContactsChangeNotes.h>
#include <ContactsTrId.h>

#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvHttpManager.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

// Follows the assistant's info from the request to its effects: a snapshot answer or a direct call
// makes the engine post to a local server, and the JSON it returns changes the cluster, menu,
// notes, signals and avatar calls. The fixture points the web-service address at that server and
// resets the shared singletons, whose state outlives a test. Tests set the server's answer, ask,
// and wait for a log line before checking, because the answer arrives asynchronously. The live
// store and a fresh reading of the database are both checked, so a change kept only in memory is
// noticed.
constexpr quint64 kMe = 10001;
// The assistant has the signed-in user's own id with another type; in the notes it prints as
// "10001:4".
const ClusterID kAssistant(kMe, ClusterTypeAssistant);
const QString kPath = QStringLiteral("/useroperating/api/v1/assistant/info");

using TestSupport::LogLines;

// Wraps data in the envelope of a successful answer, where errno 1 means success and 0 is a
// failure. The data is inserted as it is, so it must be valid JSON itself.
QByteArray okBody(const QByteArray& data)
{
    return R"({"error_info":{"errno":1,"error":"ok"},"data":)" + data + "}";
}

// Covers three forms of menu entry: with a list of sub-entries, without "sub", and with a "sub"
// that is text instead of a list.
const QByteArray kFullData = R"({"name":"Helper","avatar":"http://img.test/helper.png","menuLanguage":"en",
    "menuKind":"1","menuList":[
        {"name":"Courses","url":"http://m.test/c","sub":[{"name":"Mine","url":"http://m.test/c/1"},
                                                         {"name":"All","url":"http://m.test/c/2"}]},
        {"name":"Help","url":"http://m.test/h"},
        {"name":"News","url":"http://m.test/n","sub":"none"}]})";

// What kFullData must be read as: entries in the order given, each paired with its sub-entries. A
// missing "sub" and the text "none" both give an empty list.
AssistantMenuInfo fullMenu()
{
    using E = AssistantMenuEntry;
    return {
        { E("Courses", "http://m.test/c"), { E("Mine", "http://m.test/c/1"), E("All", "http://m.test/c/2") } },
        { E("Help", "http://m.test/h"), {} },
        { E("News", "http://m.test/n"), {} },
    };
}

// Writes each pushed note as id, number and hexadecimal flags, for example "10001:4/0/0x80201".
// The notes pile up from the last reset, so a later check in the same test lists the earlier ones
// too.
std::vector<std::string> noteTexts()
{
    std::vector<std::string> out;
    for (const UpdateMisc& note : CommonEngine::instance().pushedNotes()) {
        // A 32-bit value needs at most 11 characters here: "0x", eight digits and the closing
        // null.
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%x", std::get<2>(note));
        out.push_back(std::get<0>(note).toString().toStdString() + '/' + std::to_string(std::get<1>(note)) + '/'
                      + flags);
    }
    return out;
}

ClusterInfoPtr storedIn(ContactsDataStore& store, const ClusterID& id)
{
    return store.getCluster(id);
}

// The database's copy of a cluster, read through a fresh store.
ClusterInfoPtr saved(const ClusterID& id)
{
    // A new store does not share the harness's cached clusters, so what it finds must really have
    // been saved.
    ContactsDataStore fresh;
    fresh.reset();
    return storedIn(fresh, id);
}

class Assistant : public ::testing::Test {
protected:
    Assistant()
    {
        // Members are built before this body runs, so the server already has its address, and
        // anything the harness pushed while starting is dropped along with the notes of earlier
        // tests.
        CommonEngine::instance().reset();
        AvatarManager::instance().clearCalls();
        // Calls are still recorded with downloads off, which is what the tests count.
        AvatarManager::instance().setDownloadsEnabled(false);
        CoreEngine::instance()->setWebServiceBase(server.baseUrl() + QLatin1Char('/'));
    }
    ~Assistant() override
    {
        // Runs before the members are destroyed, so the shared address stops naming the local
        // server while that server still exists.
        CoreEngine::instance()->setWebServiceBase(QString());
        AvatarManager::instance().setDownloadsEnabled(false);
    }

    ContactsEngineImpl* engine() const { return harness.engine(); }

    // Puts an assistant with a known old avatar in place, so that a changed or kept address can be
    // told apart afterwards.
    void storeAssistant(const QString& name)
    {
        auto ci = std::make_shared<ClusterInfo>(kAssistant);
        ci->setName(name);
        ci->setAvatarURL(QStringLiteral("http://img.test/old.png"));
        harness.store()->saveClusters({ ci });
    }

    // Asks once and waits until the engine has handled the answer.
    void askAndSettle()
    {
        // Counted before asking, so an answer logged earlier in the test cannot end the wait too
        // soon.
        const int before = log.countStarting(QStringLiteral("request assistant info, pod"));
        harness.onEngineThread([this] { engine()->requestAssistantInfo(); });
        waitHandled(before + 1);
    }

    void waitHandled(int answers)
    {
        // Compares the total since the fixture was built, not the number of new answers. ASSERT
        // leaves only this helper on a timeout; the calling test goes on to its own checks.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return log.countStarting(QStringLiteral("request assistant info, pod")) >= answers; }));
        harness.settle(); // the handler that logged it has returned
    }

    // Plays the server's answer with the official clusters. Only id and type are set; the braces
    // zero the other fields of each entry.
    void official(std::vector<ClusterID> ids)
    {
        std::vector<MessageProcessor::ClusterSnapDataNew> entries;
        for (const ClusterID& id : ids) {
            MessageProcessor::ClusterSnapDataNew e {};
            e.clusterId = id.id();
            e.clusterType = id.type();
            entries.push_back(e);
        }
        GetGroupSnapshotNewResponse response;
        response.SetClusterSnap(std::move(entries));
        harness.answer(&ServerProxySignals::responseOfficialGroupSnapshotGet, response);
    }

    // Declared first, so it is listening before the harness starts and is destroyed last. The
    // server likewise outlives the engine that sends requests to it.
    LogLines log;
    TestSupport::LocalHttpServer server;
    EngineHarness harness { kMe };
};

// Checks two stages in turn: the cluster made from the snapshot with its default name, and the
// same cluster after the web answer. The server holds its answer back so that the first stage can
// be seen.
TEST_F(Assistant, OfficialSnapshotMakesTheClusterAndTheAnswerNamesIt)
{
    ASSERT_TRUE(server.isListening());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.setHandler(kPath, [released](const TestSupport::LocalHttpServer::Request&) {
        // The limit keeps a failed test from blocking the server forever, since an early ASSERT
        // would leave the promise unfulfilled.
        released.wait_for(10s); // the default name is looked at first
        return TestSupport::LocalHttpServer::Route { 200, okBody(kFullData), "application/json", {}, {} };
    });

    official({ kAssistant });
    const QString defaultName = trId("ID_Assistant_DefaultName");
    ASSERT_NE(saved(kAssistant), nullptr);
    EXPECT_EQ(saved(kAssistant)->name(), defaultName);
    EXPECT_EQ(noteTexts(), (std::vector<std::string> { "10001:4/0/0x80201" }));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("assistant cluster not exist")));

    // Makes sure that the request has arrived before the first one is read.
    ASSERT_TRUE(server.waitForRequests(kPath, 1));
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.param(QStringLiteral("UID")), QStringLiteral("10001"));
    // Everything about the default name has been checked by now; from here the answer may change
    // the cluster.
    release.set_value();
    waitHandled(1);

    const ClusterInfoPtr ci = harness.store()->getCluster(kAssistant);
    EXPECT_EQ(ci->name(), QStringLiteral("Helper"));
    EXPECT_EQ(ci->avatarURL(), QStringLiteral("http://img.test/helper.png"));
    EXPECT_EQ(saved(kAssistant)->name(), QStringLiteral("Helper"));
    EXPECT_EQ(saved(kAssistant)->avatarURL(), QStringLiteral("http://img.test/helper.png"));
    EXPECT_EQ(engine()->getAssistantMenuInfo(), fullMenu());
    EXPECT_EQ(noteTexts(), (std::vector<std::string> { "10001:4/0/0x80201", "10001:4/0/0x80202" }));
    // One signal for the whole test, and its argument is the assistant: making the cluster from
    // the snapshot is not announced this way, only the answer is.
    const auto updates = harness.signalLog().entriesOf("updateClusterInfo");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].args.at(0).value<std::vector<ClusterID>>(), std::vector<ClusterID> { kAssistant });
    const auto avatars = AvatarManager::instance().calls();
    ASSERT_EQ(avatars.size(), 1u);
    EXPECT_EQ(avatars[0].cluster, kAssistant);
    EXPECT_EQ(avatars[0].url, QUrl(QStringLiteral("http://img.test/helper.png")));
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("oldName: %1 currentName: Helper avatarUrl: http://img.test/helper.png").arg(defaultName)));
}

TEST_F(Assistant, EveryCachedOfficialEntryAsksAndEachAnswerIsApplied)
{
    // Entries of other ids still renew the signed-in user's assistant, never themselves.
    const ClusterID officialA(71, ClusterTypeOfficial), officialB(72, ClusterTypeOfficial);
    for (const ClusterID& id : { officialA, officialB }) {
        auto ci = std::make_shared<ClusterInfo>(id);
        ci->setName(QStringLiteral("official"));
        harness.store()->saveClusters({ ci });
    }
    storeAssistant(QStringLiteral("Old"));

    // The first answer is applied before the second is sent back, so the second is the later one.
    std::promise<void> firstApplied;
    std::shared_future<void> applied = firstApplied.get_future().share();
    // A promise may be fulfilled only once and a second set_value would throw, so exchange lets
    // just the first of the two signals through.
    std::atomic<bool> firstSignal { true };
    // The direct connection runs the lambda at once in the emitting thread, with no event loop
    // between the signal and the release of the second answer.
    const QMetaObject::Connection watch = QObject::connect(engine(), &ContactsEngine::updateClusterInfo, engine(),
                     [&](const std::vector<ClusterID>&) {
                         if (firstSignal.exchange(false))
                             firstApplied.set_value();
                     },
                     Qt::DirectConnection);
    std::atomic<int> served { 0 };
    server.setHandler(kPath, [&served, applied](const TestSupport::LocalHttpServer::Request&) {
        // Numbers the requests as they arrive. The first is answered with Name1 straight away; the
        // second gets Name2 only after the first has been announced.
        const int n = ++served;
        if (n == 2)
            applied.wait_for(10s);
        return TestSupport::LocalHttpServer::Route {
            200, okBody(QByteArray(R"({"name":"Name)") + QByteArray::number(n) + R"("})"), "application/json", {}, {}
        };
    });

    // Two official entries cause two requests for the one assistant, although neither entry is the
    // assistant itself.
    official({ officialA, officialB });
    EXPECT_EQ(log.lines().count(QStringLiteral("assistant cluster exist")), 2);
    waitHandled(2);
    // The lambda refers to local variables of this test, so it must be disconnected before they go
    // out of scope.
    QObject::disconnect(watch);

    EXPECT_EQ(server.requestCount(kPath), 2);
    EXPECT_EQ(harness.store()->getCluster(kAssistant)->name(), QStringLiteral("Name2"));
    EXPECT_EQ(harness.store()->getCluster(officialA)->name(), QStringLiteral("official"));
    EXPECT_EQ(harness.store()->getCluster(officialB)->name(), QStringLiteral("official"));
    // The chain of old names, Old to Name1 and Name1 to Name2, proves that both answers were
    // applied one after the other and neither was skipped.
    EXPECT_TRUE(log.lines().contains(QStringLiteral("oldName: Old currentName: Name1 avatarUrl: ")));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("oldName: Name1 currentName: Name2 avatarUrl: ")));
    // Both notes carry the update flags; 0x80201, seen when the cluster is made, is absent because
    // it was already stored.
    EXPECT_EQ(noteTexts(), (std::vector<std::string> { "10001:4/0/0x80202", "10001:4/0/0x80202" }));
    EXPECT_EQ(harness.signalLog().count("updateClusterInfo"), 2u);
    // An answer without a menu empties it.
    EXPECT_TRUE(engine()->getAssistantMenuInfo().empty());
}

// The answer repeats the stored name and avatar exactly, and still one note and one signal are
// expected: the engine does not skip an answer that changes nothing.
TEST_F(Assistant, UnchangedNameIsStillSavedNotedAndAnnounced)
{
    storeAssistant(QStringLiteral("Helper"));
    server.setRoute(kPath, 200, okBody(R"({"name":"Helper","avatar":"http://img.test/old.png"})"),
                    "application/json");
    askAndSettle();
    EXPECT_EQ(noteTexts(), (std::vector<std::string> { "10001:4/0/0x80202" }));
    EXPECT_EQ(harness.signalLog().count("updateClusterInfo"), 1u);
    EXPECT_EQ(saved(kAssistant)->name(), QStringLiteral("Helper"));
}

// The request goes where the HTTP layer's web-service address points, like every other web-service request.
TEST_F(Assistant, AsksThroughTheWebServiceHelper)
{
    storeAssistant(QStringLiteral("Old"));
    server.setRoute(kPath, 200, okBody(R"({"name":"Helper"})"), "application/json");
    // Sends the engine's own address to a port where the test server does not listen. The request
    // can reach the server only through the provider set two lines below.
    CoreEngine::instance()->setWebServiceBase(QStringLiteral("http://127.0.0.1:1"));
    const QString base = server.baseUrl();
    ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });

    askAndSettle();
    // The provider is shared by the whole process, so it goes back to reading CoreEngine's address
    // before other tests use it.
    ZuvHttpManager::setWebServiceBaseProvider([] { return CoreEngine::instance()->webServiceBase(); });

    EXPECT_EQ(server.requestCount(kPath), 1);
    EXPECT_EQ(harness.store()->getCluster(kAssistant)->name(), QStringLiteral("Helper"));
    const QString line = QStringLiteral("request assistant info, pod url=%1").arg(server.url(kPath).toString());
    EXPECT_EQ(log.countStarting(line), 1) << log.lines().join('\n');
}

// Only a snapshot creates the cluster. A direct request without it fills the menu but makes no
// cluster, sends no signal and pushes no note.
TEST_F(Assistant, WithoutTheClusterOnlyTheMenuIsKept)
{
    server.setRoute(kPath, 200, okBody(kFullData), "application/json");
    askAndSettle();
    EXPECT_EQ(engine()->getAssistantMenuInfo(), fullMenu());
    EXPECT_EQ(harness.store()->getCluster(kAssistant), nullptr);
    EXPECT_TRUE(harness.signalLog().entries().empty());
    EXPECT_EQ(CommonEngine::instance().pushCount(), 0u);
}

// One failing answer and the log line it must cause. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits or underscores.
struct FailureCase {
    const char* name;
    int status;
    QByteArray body;
    const char* logStart; // the failure line starts with "url:<address>, errorNo=" and this
};

class AssistantFailure : public Assistant, public ::testing::WithParamInterface<FailureCase> {
};

// The cluster, its saved copy and the menu are set beforehand to values that differ from the
// answers, so applying any part of a failed answer would show.
TEST_P(AssistantFailure, ChangesNothing)
{
    const FailureCase& c = GetParam();
    storeAssistant(QStringLiteral("Kept"));
    AssistantMenuInfo menu = fullMenu();
    // A successful answer without a menu empties it, so a filled menu is needed to notice a
    // failure treated as success.
    harness.onEngineThread([&] { engine()->setAssistantMenuInfo(menu); });
    server.setRoute(kPath, c.status, c.body, "application/json");

    // Relies on the "request assistant info" line being logged for failed answers as well; without
    // it the wait would run into its timeout.
    askAndSettle();

    EXPECT_EQ(harness.store()->getCluster(kAssistant)->name(), QStringLiteral("Kept"));
    EXPECT_EQ(harness.store()->getCluster(kAssistant)->avatarURL(), QStringLiteral("http://img.test/old.png"));
    EXPECT_EQ(saved(kAssistant)->name(), QStringLiteral("Kept"));
    EXPECT_EQ(engine()->getAssistantMenuInfo(), fullMenu());
    EXPECT_TRUE(harness.signalLog().entries().empty());
    EXPECT_EQ(CommonEngine::instance().pushCount(), 0u);
    EXPECT_TRUE(AvatarManager::instance().calls().empty());
    const QString prefix = QStringLiteral("url:%1, errorNo=").arg(server.url(kPath).toString());
    EXPECT_EQ(log.countStarting(prefix + QLatin1String(c.logStart)), 1) << log.lines().join('\n');
}

// An answer fails for its errno, its shape or its HTTP status. A missing errno or unreadable JSON
// reports -1, while a text in place of the data object keeps the body's 1. The last case has a
// valid body with errno 1, and status 500 alone makes it fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssistantFailure,
    ::testing::Values(
        FailureCase { "ErrnoZero", 200, R"({"error_info":{"errno":0},"data":{"name":"Bad"}})", "0, errorString:" },
        FailureCase { "ErrnoMissing", 200, R"({"data":{"name":"Bad"}})", "-1, errorString:unreadable answer" },
        FailureCase { "BrokenJson", 200, R"({"error_info":{"errno":1},"data":{"name":)",
                      "-1, errorString:unreadable answer" },
        FailureCase { "NotAnObject", 200, "[1,2]", "-1, errorString:unreadable answer" },
        FailureCase { "NoDataObject", 200, R"({"error_info":{"errno":1},"data":"x"})",
                      "1, errorString:unreadable answer, no data object" },
        // The failed transfer's own text; the error number is still the body's.
        FailureCase { "ServerError", 500, okBody(R"({"name":"Bad"})"), "1, errorString:Error transferring" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// School settings: the records read from a settings answer, and the manager that fetches, caches and hands them
// out, against a local web service.
#include "support/LocalHttpServer.h"
#include "support/RecordingTransport.h"
#include "support/TestSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngineImpl.h>
#include <SchoolSettingManager.h>
#include <SchoolSettingParser.h>

#include <AsyncFuture/AsyncFuture.h>
#include <WebProxy/WebProxyError.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCourseEngine/CourseEngine.h>
#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvSchoolSettingHttp.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <thread>

using namespace Org;
using namespace std::chrono_literals;

namespace {

// Uid of the signed-in user in these tests. It names the data directory, marks the teacher in the
// class count test and appears as 10001 in the expected domain hosts.
constexpr quint64 kMe = 10001;

// Parses a JSON literal of a test. A syntax error is recorded as a failure but the test goes on
// with an empty object, and a valid document that is not an object also yields an empty one.
QJsonObject json(const char* text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// Fills a new record without the manager, so the tests of conversions need no server and no school
// id.
SchoolSettingInfo parsed(const char* data)
{
    SchoolSettingInfo info;
    SchoolSettingParser::fillSettingInfo(info, json(data));
    return info;
}

// Body of a successful answer. Success is errno 1, not 0, and it must be a JSON number: the
// malformed answer cases show that the text "1" is refused.
QByteArray okBody(const QJsonObject& data)
{
    QJsonObject root;
    root.insert(QStringLiteral("error_info"), QJsonObject { { "errno", 1 }, { "error", "" } });
    root.insert(QStringLiteral("data"), data);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

TestSupport::LocalHttpServer::Route route(int status, const QByteArray& body)
{
    TestSupport::LocalHttpServer::Route r;
    r.status = status;
    r.body = body;
    r.contentType = "application/json";
    return r;
}

// Body of a refusal. It has no "data" member, so a reader that looks for data before errno would
// find nothing.
QByteArray errorBody(int errorNo, const char* text = "refused")
{
    return QJsonDocument(QJsonObject { { "error_info", QJsonObject { { "errno", errorNo }, { "error", text } } } })
        .toJson(QJsonDocument::Compact);
}

// ---------------------------------------------------------------------------------------------------------------
// Records

TEST(SchoolSettingRecords, DefaultRecordsHoldTheirDocumentedDefaults)
{
    // A record that was never filled differs from one parsed from {}. The service version is 0
    // here but 1 after parsing, the student count is hidden here but shown after parsing, and the
    // institution is normal here but not after parsing. Code that gets a default record must not
    // take it for an answer.
    const SchoolSettingInfo info;
    EXPECT_EQ(info.getSchoolServiceVersion(), 0);
    EXPECT_EQ(info.getSchoolServiceState(), 2);
    EXPECT_EQ(info.getClassAssistantNum(), 6);
    EXPECT_TRUE(info.isNormalInstitution());
    EXPECT_TRUE(info.clientHideStudentCount());
    EXPECT_TRUE(info.getRawResponse().isEmpty());

    const SchoolPriceInfo price;
    EXPECT_EQ(price.priceCount, 15);
    // Every price list has 15 places from the start, so an index from 0 to 14 is valid even before
    // any data was read.
    for (const QVector<double>* list : { &price.baseCharge, &price.hdCharge, &price.fhdCharge, &price.dcCharge,
             &price.assistantCharge, &price.hdAssistantCharge, &price.fhdAssistantCharge, &price.dcAssistantCharge })
        EXPECT_EQ(*list, QVector<double>(15, 0.0));

    EXPECT_FALSE(SchoolSettingResultCodeInfo().isEducationBureau());
    EXPECT_TRUE(FreeVersionInfo().freeVersionDatas.isEmpty());
}

TEST(SchoolSettingRecords, SettingsFieldsFollowTheirConversions)
{
    // Each row parses its text into a new record, so rows do not influence each other. A missing
    // key, a null and a value of another type are separate cases: serviceVersion gives 1 when
    // missing, 0 when null and 4 for the text "4".
    const struct {
        const char* data;
        std::function<bool(const SchoolSettingInfo&)> holds;
        const char* what;
    } cases[] = {
        { "{}", [](const auto& i) { return i.getSchoolServiceVersion() == 1 && i.isMianFeiBan(); },
            "no serviceVersion is the free plan" },
        { R"({"serviceVersion":2})", [](const auto& i) { return i.isZhuanYeBan() && !i.isMianFeiBan(); },
            "serviceVersion 2" },
        { R"({"serviceVersion":"4"})", [](const auto& i) { return i.isQiYeShiYongBan(); },
            "a numeric string converts" },
        { R"({"serviceVersion":null})", [](const auto& i) { return i.getSchoolServiceVersion() == 0; },
            "a present null is read, not defaulted" },
        { "{}", [](const auto& i) { return i.getClassAssistantNum() == 6; }, "no classAssistantNum keeps 6" },
        { R"({"classAssistantNum":0})", [](const auto& i) { return i.getClassAssistantNum() == 0; },
            "classAssistantNum 0" },
        { "{}", [](const auto& i) { return !i.clientHideStudentCount(); }, "no clientHideStudentCount is false" },
        { R"({"clientHideStudentCount":1})", [](const auto& i) { return i.clientHideStudentCount(); },
            "clientHideStudentCount 1" },
        { R"({"type":"1"})", [](const auto& i) { return i.isNormalInstitution(); }, "type text 1" },
        { R"({"type":1})", [](const auto& i) { return !i.isNormalInstitution(); }, "type number 1" },
        { R"({"type":"2"})", [](const auto& i) { return !i.isNormalInstitution(); }, "type text 2" },
        { "{}", [](const auto& i) { return !i.isNormalInstitution(); }, "no type" },
        { R"({"webLiveReplay":2})", [](const auto& i) { return i.isAllowWebLiveReplay(); }, "webLiveReplay 2" },
        { R"({"webLiveReplay":true})", [](const auto& i) { return i.isAllowWebLiveReplay(); }, "webLiveReplay true" },
        { R"({"webLiveReplay":0})", [](const auto& i) { return !i.isAllowWebLiveReplay(); }, "webLiveReplay 0" },
        { R"({"maxSeatNum":"30"})", [](const auto& i) { return i.getMaxSeatNumber() == 30; }, "maxSeatNum as text" },
        { R"({"freeVersionSetting":{"wisdomMode":{"onStageCount":"30","classroomTimeLength":45}}})",
            [](const auto& i) {
                // The seat count is sent as the text "30" and must stay 0, while the number 45
                // beside it is read. One bad field does not discard its neighbour.
                return i.getFreeVersionWisdomSeatNum() == 0 && i.getFreeVersionWisdomClassTimeLen() == 45;
            },
            "free-plan fields take JSON numbers only" },
        { R"({"freeVersionSetting":{"onlineMode":{"onStageCount":6,"classroomTimeLength":30}}})",
            [](const auto& i) {
                return i.getFreeVersionOnlineSeatNum() == 6 && i.getFreeVersionOnlineClassTimeLen() == 30;
            },
            "online free-plan limits" },
        { R"({"freeVersionSetting":"broken"})", [](const auto& i) { return i.getFreeVersionWisdomSeatNum() == 0; },
            "a non-object free-plan setting reads as empty" },
        { R"({"clientAddClass":true,"assistant":"1","recordClass":1,"recordTeacherCamera":"true",
              "liveAndPlayback":1,"support1v0":1,"allowQuitCourse":1,"allowAnyoneJoin":1,"allowAddFriend":1,
              "allowTeacherAddClass":1})",
            [](const auto& i) {
                // The values mix true, 1, "1" and "true", so the switches accept booleans, numbers
                // and text alike.
                return i.isAllowClientAddClass() && i.isAllowAddAssistant() && i.isAllowRecordClass()
                    && i.isAllowRecrdTeacherCamera() && i.isAllowLiveAndPlayback() && i.isSupport1v0()
                    && i.isAllowQuitCourse() && i.isAllowAnyoneJoin() && i.isAllowAddFriend()
                    && i.isAllowTeacherAddClass();
            },
            "switches read from their server keys" },
        { R"({"schoolProperty":3,"authStatus":"2","serviceState":0,"isDc":1,"isHd":"1","courseStudentNum":40,
              "courseAuditNum":5,"classTimeTopLimit":90,"classNumTopLimit":12,"freeClassroomTimeLength":40,
              "omoStationBroadcastSchool":7,"omoStationBroadcastDefault":8})",
            [](const auto& i) {
                // serviceState 0 has to replace the default of 2, so a zero that was sent counts
                // as a value and not as a missing one.
                return i.getSchoolProperty() == 3 && i.getSchoolAuthStatus() == 2 && i.getSchoolServiceState() == 0
                    && i.getIsDc() == 1 && i.getIsHd() == 1 && i.getCourseStudentNum() == 40
                    && i.getCourseAuditNum() == 5 && i.getClassTimeTopLimit() == 90 && i.getClassNumTopLimit() == 12
                    && i.getFreeClassroomTimeLength() == 40 && i.getOMOStationBroadcastSchool() == 7
                    && i.getOMOStationBroadcastDefault() == 8;
            },
            "limits and numbers" },
        { R"({"maxSeatNum":3e9,"courseStudentNum":-3e9,"courseAuditNum":"3000000000","isDc":4.6})",
            [](const auto& i) {
                // 3e9 lies above the int maximum of 2147483647 and becomes INT_MAX, -3e9 becomes
                // INT_MIN, and the text "3000000000" is clamped like the number. 4.6 rounds to 5
                // rather than being cut to 4.
                return i.getMaxSeatNumber() == INT_MAX && i.getCourseStudentNum() == INT_MIN
                    && i.getCourseAuditNum() == INT_MAX && i.getIsDc() == 5;
            },
            "integers beyond the range saturate instead of wrapping; fractions round" },
        { R"({"freeVersionSetting":{"wisdomMode":{"onStageCount":3e9,"classroomTimeLength":-3e9}}})",
            [](const auto& i) {
                // The free-plan fields are read on a different path from the ones above, so their
                // clamping is checked separately.
                return i.getFreeVersionWisdomSeatNum() == INT_MAX && i.getFreeVersionWisdomClassTimeLen() == INT_MIN;
            },
            "JSON integers beyond the range saturate" },
        { R"({"subjects":{"id":1},"seatDetailList":"none"})",
            [](const auto& i) { return i.getSubjectInfos().isEmpty() && i.getSeatDetailList().isEmpty(); },
            "non-array lists read as empty" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.holds(parsed(c.data))) << c.what << ": " << c.data;
}

TEST(SchoolSettingRecords, SubjectsAndSeatTypesKeepArrayOrder)
{
    // Array elements that are not objects, here 7 and "junk", still take a place and give default
    // entries. Three elements in give three out, so an index in the list matches the index in the
    // answer.
    const SchoolSettingInfo info = parsed(R"({
        "subjects": [{"name":"Maths"}, {"id":3,"name":5}, 7],
        "seatDetailList": [{"seatNum":"5","isDc":1,"isHd":true,"name":5}, {"name":"B"}, "junk"]})");

    const auto subjects = info.getSubjectInfos();
    ASSERT_EQ(subjects.size(), 3);
    EXPECT_EQ(subjects[0].id, 0);
    EXPECT_EQ(subjects[0].name, QStringLiteral("Maths"));
    EXPECT_EQ(subjects[1].id, 3);
    EXPECT_EQ(subjects[1].name, QString()); // a number is no JSON text
    EXPECT_EQ(subjects[2].id, 0);

    const auto seats = info.getSeatDetailList();
    ASSERT_EQ(seats.size(), 3);
    EXPECT_EQ(seats[0].seatNum, 5);
    EXPECT_EQ(seats[0].isDc, 1);
    EXPECT_EQ(seats[0].isHd, 1);
    EXPECT_EQ(seats[0].name, QStringLiteral("5")); // seat names take the variant text
    EXPECT_EQ(seats[1].name, QStringLiteral("B"));
    EXPECT_EQ(seats[2].seatNum, 0);
}

TEST(SchoolSettingRecords, RawResponseIsTheWholeDataObject)
{
    // The unknown key "extra" must survive: the raw response is the data as received, not the
    // fields the record understands.
    const QJsonObject data = json(R"({"maxSeatNum":3,"extra":{"a":[1,2]}})");
    SchoolSettingInfo info;
    SchoolSettingParser::fillSettingInfo(info, data);
    EXPECT_EQ(info.getRawResponse(), data);
    EXPECT_EQ(info.getSchoolId(), 0u); // the manager's to set
}

TEST(SchoolSettingRecords, PriceOwnerIdSaturates)
{
    // The largest quint64 is 18446744073709551615, and larger numbers or texts stop there.
    // Negative numbers become 0, and so does "12abc": a text counts as a whole or not at all, so
    // the result is not 12.
    const struct {
        const char* data;
        quint64 uid;
    } cases[] = {
        { R"({"uid":1e20})", std::numeric_limits<quint64>::max() },
        { R"({"uid":"99999999999999999999"})", std::numeric_limits<quint64>::max() },
        { R"({"uid":"18446744073709551615"})", std::numeric_limits<quint64>::max() },
        { R"({"uid":-5})", 0 },
        { R"({"uid":"12abc"})", 0 },
    };
    for (const auto& c : cases) {
        SchoolPriceInfo price;
        price.initData(json(c.data));
        EXPECT_EQ(price.uid, c.uid) << c.data;
    }
}

TEST(SchoolSettingRecords, UnusableExpiryIntervalFallsBackToSixHours)
{
    // Six hours are 6 * 60 * 60 * 1000 = 21600000 ms. A setting is usable when it is a positive
    // number, or text of one, that fits an int. A bool is refused although it would convert to 1,
    // which would mean an expiry every millisecond.
    const struct {
        QVariant setting;
        int interval;
        bool usable;
    } cases[] = {
        { QVariant(150), 150, true },
        { QVariant(QStringLiteral("600000")), 600000, true },
        { QVariant(0), 21600000, false },
        { QVariant(-5), 21600000, false },
        { QVariant(QStringLiteral("six hours")), 21600000, false },
        { QVariant(QString()), 21600000, false },
        { QVariant(3e9), 21600000, false }, // toInt() would wrap it to a negative number
        { QVariant(5e9), 21600000, false }, // and this one to a plausible 705032704
        { QVariant(true), 21600000, false },
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails the check.
        bool usable = !c.usable;
        EXPECT_EQ(SchoolSettingParser::expiryIntervalMs(c.setting, &usable), c.interval) << c.setting.toString();
        EXPECT_EQ(usable, c.usable) << c.setting.toString();
    }
}

TEST(SchoolSettingRecords, SeatTypeTextAndMetaTypes)
{
    SeatDetailResponsePod pod(5, 1, 0, QStringLiteral("A"));
    // The isHd value, 0 here, is not part of the text.
    EXPECT_EQ(pod.toString(), QStringLiteral("seatNum:5,isDc:1,name:A"));
    // Looking a type up by name works only after it was registered under exactly that name,
    // namespace included. Otherwise QMetaType::type() returns UnknownType.
    EXPECT_NE(QMetaType::type("Org::SeatDetailResponsePod"), QMetaType::UnknownType);
    EXPECT_NE(QMetaType::type("QSharedPointer<Org::SeatDetailResponsePod>"), QMetaType::UnknownType);
}

TEST(SchoolSettingRecords, PriceListsAndAmounts)
{
    // Prices arrive in hundredths: 1999 is read as 19.99 and the text "250" as 2.5. The key "1vN"
    // fills index N - 1, so "1v3" lands at index 2. The charge lists are comma-separated texts in
    // the same order.
    QJsonObject obj = json(R"({"1v3":1999,"1v16":500,"1v1":"250","hd_charge":"100,,250",
        "dc_charge":[100,200],"fhd_charge":"x,300","auto_price":150,"auto_price_lower":"20","custom_charge":7,
        "uid":"123456789012","price_type":2,"class_record":"250","voice_callback":5,"live_start":null})");
    // Twenty prices from 100 to 2000 for a list of 15 places. The surplus is dropped, so the last
    // entry kept is the fifteenth, 1500, read as 15.0.
    QStringList twenty;
    for (int i = 1; i <= 20; ++i)
        twenty << QString::number(i * 100);
    obj.insert(QStringLiteral("assistant_charge"), twenty.join(QLatin1Char(',')));

    SchoolPriceInfo price;
    price.initData(obj);

    EXPECT_DOUBLE_EQ(price.baseCharge[2], 19.99);
    EXPECT_DOUBLE_EQ(price.baseCharge[0], 2.5);
    EXPECT_EQ(price.baseCharge.size(), 15); // "1v16" is never read

    // "100,,250" keeps its empty place: 1.0, 0.0, 2.5 and then zeros. Skipping the gap would move
    // 2.5 to index 1 and give it to another class size.
    QVector<double> hd(15, 0.0);
    hd[0] = 1.0;
    hd[2] = 2.5;
    EXPECT_EQ(price.hdCharge, hd);
    EXPECT_EQ(price.dcCharge, QVector<double>(15, 0.0)); // an array is no price text
    // The unreadable "x" becomes 0.0 and keeps its place, so 300 is still the second price.
    EXPECT_DOUBLE_EQ(price.fhdCharge[0], 0.0);
    EXPECT_DOUBLE_EQ(price.fhdCharge[1], 3.0);
    ASSERT_EQ(price.assistantCharge.size(), 15);
    EXPECT_DOUBLE_EQ(price.assistantCharge[14], 15.0);

    EXPECT_EQ(price.autoPrice, 150); // not scaled
    EXPECT_EQ(price.autoPriceLower, 20);
    // The number 7 is no JSON text, so this text field stays empty instead of becoming "7".
    EXPECT_EQ(price.customCharge, QString());
    EXPECT_EQ(price.uid, 123456789012u);
    EXPECT_EQ(price.priceType, 2);
    EXPECT_DOUBLE_EQ(price.classRecord, 2.5);
    EXPECT_DOUBLE_EQ(price.voiceCallback, 0.05);
    EXPECT_DOUBLE_EQ(price.liveStart, 0.0);
}

TEST(SchoolSettingRecords, FreePlanEntriesAppendPerPresentMode)
{
    // wisdomMode gives an entry with mode 0 and onlineMode one with mode 1, in that order. An
    // empty object or a value that is not an object adds no entry, so an entry in the list means
    // the answer held settings for that mode.
    const struct {
        const char* data;
        QList<int> modes;
    } cases[] = {
        { R"({"onlineMode":{"onStageCount":"30","classroomTimeLength":40}})", { 1 } },
        { R"({"wisdomMode":{},"onlineMode":{"onStageCount":2}})", { 1 } },
        { R"({"wisdomMode":{"onStageCount":1},"onlineMode":{"onStageCount":2}})", { 0, 1 } },
        { R"({"wisdomMode":"junk"})", {} },
        { "{}", {} },
    };
    for (const auto& c : cases) {
        FreeVersionInfo info;
        info.initData(json(c.data));
        QList<int> modes;
        for (const auto& entry : info.getFreeVersionDatas())
            modes << entry.mode;
        EXPECT_EQ(modes, c.modes) << c.data;
    }

    FreeVersionInfo info;
    info.initData(json(R"({"onlineMode":{"onStageCount":"30","classroomTimeLength":40}})"));
    info.initData(json(R"({"onlineMode":{"onStageCount":1}})"));
    const auto entries = info.getFreeVersionDatas();
    ASSERT_EQ(entries.size(), 2); // not cleared between calls
    EXPECT_EQ(entries[0].onStageCount, 30); // variant reading, unlike the settings record's field
    EXPECT_EQ(entries[0].classroomTimeLength, 40);
}

// ---------------------------------------------------------------------------------------------------------------
// Deferred futures

TEST(DeferredFuture, FinishesOnceFromAnyThread)
{
    AsyncFuture::Deferred<int> deferred;
    QFuture<int> future = deferred.future();
    EXPECT_TRUE(future.isRunning());
    // The worker gets a copy of the deferred, and all copies share one state, so completing the
    // copy finishes the future taken from the original. The first outcome wins: complete() and
    // cancel() after it return false and the result stays 7.
    std::thread worker([deferred]() mutable { deferred.complete(7); });
    worker.join();
    future.waitForFinished();
    EXPECT_EQ(future.result(), 7);
    EXPECT_FALSE(deferred.complete(8));
    EXPECT_FALSE(deferred.cancel());
    EXPECT_EQ(future.result(), 7);
}

TEST(DeferredFuture, AbandonedDeferredCancelsItsFuture)
{
    QFuture<int> future;
    {
        // The only deferred goes out of scope without an outcome. The future must then end as
        // cancelled, or whoever waits on it would wait for ever.
        AsyncFuture::Deferred<int> deferred;
        future = deferred.future();
    }
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(future.isCanceled());
}

// ---------------------------------------------------------------------------------------------------------------
// Manager

struct Finished {
    // One getSchoolSettingFinished signal as received. networkError is 0 when the HTTP exchange
    // worked. errorNo is then the server's number, 1 for success, or 0 when the body could not be
    // read as an answer.
    quint64 schoolId;
    int networkError;
    int errorNo;
    QString errorString;
};

// One signalGetUidDomainNameFinished signal, reduced to the values the tests compare.
struct DomainFinished {
    qlonglong uid;
    QString url;
    int flag;
    int errorNo;
};

// One local web service per test; the manager is the process's singleton, so every test uses school ids of its own.
class SchoolSettings : public ::testing::Test {
protected:
    SchoolSettings()
    {
        // The provider gets its own copy of the address, so it does not refer to the fixture. It
        // is replaced for each test because every server has its own base URL.
        const QString base = server.baseUrl();
        ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });
        // One handler serves all schools and picks the answer by the "SID" parameter. A school
        // without an answer gets 404, so a request a test did not expect shows up as a failed
        // answer.
        server.setHandler(ZuvSchoolSettingHttp::path(), [this](const TestSupport::LocalHttpServer::Request& r) {
            Answer a;
            {
                // The lock covers only the lookup, and the answer is copied out. Held during the
                // call, it would let one slow answer block those of all other schools and any
                // answer() call.
                QMutexLocker locker(&m_mutex);
                const auto it = m_answers.find(r.param(QStringLiteral("SID")).toULongLong());
                if (it != m_answers.end())
                    a = it->second;
            }
            return a ? a(r) : route(404, "no school"); // outside the lock: an answer may take its time
        });
        // The lambdas use the fixture, but the manager outlives it. The connections are kept so
        // that the destructor can cut them; a later signal would otherwise write into destroyed
        // vectors.
        m_connections << QObject::connect(manager, &SchoolSettingManager::getSchoolSettingFinished, manager,
            [this](qulonglong sid, int networkError, int errorNo, QString text) {
                finished.push_back({ sid, networkError, errorNo, text });
            });
        m_connections << QObject::connect(manager, &SchoolSettingManager::signalGetUidDomainNameFinished, manager,
            [this](qlonglong uid, QString url, int flag, int, int errorNo, QString) {
                domainFinished.push_back({ uid, url, flag, errorNo });
            });
    }

    ~SchoolSettings() override
    {
        for (const auto& c : qAsConst(m_connections))
            QObject::disconnect(c);
        // The base provider and the course engine's class infos belong to the process, not to the
        // fixture, so they are reset here to keep them out of the next test.
        ZuvHttpManager::setWebServiceBaseProvider({});
        ZuvEngine::CourseEngine::instance()->clearClassInfos();
    }

    using Answer = std::function<TestSupport::LocalHttpServer::Route(const TestSupport::LocalHttpServer::Request&)>;

    // May be called while the server is running, hence the lock. It replaces the earlier answer
    // for the same id; requests already being answered keep the copy they took.
    void answer(quint64 sid, Answer a)
    {
        QMutexLocker locker(&m_mutex);
        m_answers[sid] = std::move(a);
    }
    void answerBody(quint64 sid, const QByteArray& body, int status = 200)
    {
        answer(sid, [body, status](const auto&) { return route(status, body); });
    }

    //! Requests that reached the service with this "SID".
    int requestsFor(quint64 sentId) const
    {
        // Counts by the id that was sent, which is not always the id that was asked for: ordinary
        // requests go out as 0 and have to be counted with requestsFor(0).
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == ZuvSchoolSettingHttp::path() && r.param(QStringLiteral("SID")).toULongLong() == sentId;
        return n;
    }

    int finishedFor(quint64 sid) const
    {
        return int(
            std::count_if(finished.begin(), finished.end(), [sid](const Finished& f) { return f.schoolId == sid; }));
    }
    // count is the total since the test began, not the number of further answers: after one
    // answer, waiting for the next takes 2. The result is false when the answers do not come in
    // time.
    bool waitFinished(quint64 sid, int count) const
    {
        return TestSupport::waitUntil([&] { return finishedFor(sid) >= count; });
    }
    const Finished& lastFinished(quint64 sid) const
    {
        // Searches from the back to find the latest answer. The reference points into the vector,
        // so the next signal may invalidate it; read it before waiting again. With no answer for
        // the school the result is a record of zeros.
        for (auto it = finished.rbegin(); it != finished.rend(); ++it)
            if (it->schoolId == sid)
                return *it;
        static const Finished none {};
        return none;
    }

    //! Fetches the school and waits for its answer.
    std::shared_ptr<SchoolSettingInfo> fetch(quint64 sid, bool isOrdinary = false)
    {
        // The count is taken before the read, because the read is what sends the request. Use this
        // only for a school without a current record: for a cached one nothing is sent and the
        // wait fails.
        const int before = finishedFor(sid);
        manager->getShoolSettingInfo(sid, isOrdinary);
        EXPECT_TRUE(waitFinished(sid, before + 1)) << "no answer for school " << sid;
        return manager->getShoolSettingInfo(sid, isOrdinary);
    }

    // Declared before the server, whose threads read them until it stops.
    QMutex m_mutex;
    // What each school's request is answered with, keyed by the id sent. Shared between the test
    // and the server threads, so it is read and written under m_mutex.
    std::map<quint64, Answer> m_answers;

    TestSupport::ScopedDataDir dataDir { kMe };
    TestSupport::LocalHttpServer server;
    SchoolSettingManager* manager = SchoolSettingManager::getInstance();
    std::vector<Finished> finished;
    std::vector<DomainFinished> domainFinished;
    QList<QMetaObject::Connection> m_connections;
};

TEST_F(SchoolSettings, ExpiryTimerRunsFromCreationWithTheDefaultInterval)
{
    // The timer is found as a child object of the manager. It has to repeat, since a single shot
    // would expire the cache once and leave later records in place for good.
    auto* timer = manager->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 21600000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
}

TEST_F(SchoolSettings, SuccessfulAnswerFillsAllFourRecords)
{
    const quint64 sid = 1101;
    answerBody(sid, okBody(json(R"({"maxSeatNum":"30","serviceVersion":2,"clientHideStudentCount":true,
        "schoolPrice":{"1v1":1000,"hd_charge":"100,200"},
        "freeVersionSetting":{"onlineMode":{"onStageCount":4,"classroomTimeLength":30}}})")));

    // A read of an absent school returns null at once and sends the request. The record can be
    // read after the finished signal.
    EXPECT_EQ(manager->getShoolSettingInfo(sid, false), nullptr);
    ASSERT_TRUE(waitFinished(sid, 1));
    EXPECT_EQ(lastFinished(sid).networkError, 0);
    EXPECT_EQ(lastFinished(sid).errorNo, 1);
    EXPECT_EQ(lastFinished(sid).errorString, QString());

    const auto info = manager->getShoolSettingInfo(sid, false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getSchoolId(), sid);
    EXPECT_EQ(info->getMaxSeatNumber(), 30);
    EXPECT_TRUE(info->isZhuanYeBan());
    EXPECT_EQ(info->getFreeVersionOnlineSeatNum(), 4);

    // 1000 hundredths are 10.0, and the second entry of "100,200" is 2.0.
    const auto price = manager->getShoolPriceInfo(sid);
    ASSERT_NE(price, nullptr);
    EXPECT_DOUBLE_EQ(price->baseCharge[0], 10.0);
    EXPECT_DOUBLE_EQ(price->hdCharge[1], 2.0);

    const auto free = manager->getFreeVersionInfo(sid, false);
    ASSERT_NE(free, nullptr);
    // The same freeVersionSetting object fills both the limits in the settings record and this
    // separate list.
    ASSERT_EQ(free->getFreeVersionDatas().size(), 1);
    EXPECT_EQ(free->getFreeVersionDatas()[0].mode, 1);

    const auto code = manager->getSchoolSettingResultCodeInfo(sid);
    ASSERT_NE(code, nullptr);
    EXPECT_FALSE(code->isEducationBureau());
    EXPECT_EQ(requestsFor(sid), 1); // everything after the answer came from the cache
}

TEST_F(SchoolSettings, EmptyDataObjectStoresParsingDefaults)
{
    const quint64 sid = 1102;
    answerBody(sid, okBody(QJsonObject()));
    // An empty data object is still a valid answer and is cached. The record holds the parsing
    // defaults, such as version 1, and not the values of a record that was never filled.
    const auto info = fetch(sid);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getSchoolServiceVersion(), 1);
    EXPECT_EQ(info->getClassAssistantNum(), 6);
    EXPECT_FALSE(info->clientHideStudentCount());
    ASSERT_NE(manager->getShoolPriceInfo(sid), nullptr);
    EXPECT_EQ(manager->getShoolPriceInfo(sid)->hdCharge, QVector<double>(15, 0.0));
}

TEST_F(SchoolSettings, OneRequestPerAbsentSchoolAndANewOneAfterAFailure)
{
    const quint64 sid = 1103;
    answerBody(sid, errorBody(7), 503);

    // Two reads of different records before the answer arrives. The second finds the school
    // already awaited and sends nothing, so the count after the answer is 1.
    EXPECT_EQ(manager->getShoolSettingInfo(sid, false), nullptr);
    EXPECT_EQ(manager->getShoolPriceInfo(sid), nullptr);
    ASSERT_TRUE(waitFinished(sid, 1));
    EXPECT_EQ(requestsFor(sid), 1);
    EXPECT_NE(lastFinished(sid).networkError, 0);
    EXPECT_FALSE(lastFinished(sid).errorString.isEmpty());

    // A failed answer ends the waiting state, so this read sends the second request. If the school
    // stayed marked as awaited, it could not be fetched again.
    EXPECT_EQ(manager->getSchoolSettingResultCodeInfo(sid), nullptr); // nothing was cached
    ASSERT_TRUE(waitFinished(sid, 2));
    EXPECT_EQ(requestsFor(sid), 2);
}

TEST_F(SchoolSettings, MalformedAnswersCacheNothing)
{
    // errorNo is 0 when the body cannot be used and the server's own number when it refused, as
    // with 5. Every row expects a text for the user, no network error and no record.
    const struct {
        quint64 sid;
        QByteArray body;
        int errorNo;
        bool cached;
    } cases[] = {
        { 1201, "{ this is not json", 0, false },
        { 1202, "[1,2,3]", 0, false },
        { 1203, "{}", 0, false },
        { 1204, R"({"error_info":{"errno":"1"},"data":{"maxSeatNum":3}})", 0, false },
        { 1205, errorBody(5, "denied"), 5, false },
        // Success without a data object says nothing about the school: unreadable, not a record of defaults.
        { 1206, R"({"error_info":{"errno":1},"data":[1,2]})", 0, false },
        { 1207, R"({"error_info":{"errno":1}})", 0, false },
        { 1208, R"({"error_info":{"errno":1},"data":"{}"})", 0, false },
    };
    for (const auto& c : cases)
        answerBody(c.sid, c.body);
    // All requests go out before any answer is awaited, so answers may come in another order; each
    // is matched to its row by school id.
    for (const auto& c : cases)
        manager->getShoolPriceInfo(c.sid);
    for (const auto& c : cases) {
        ASSERT_TRUE(waitFinished(c.sid, 1)) << c.body.constData();
        const Finished& f = lastFinished(c.sid);
        EXPECT_EQ(f.networkError, 0) << c.body.constData();
        EXPECT_EQ(f.errorNo, c.errorNo) << c.body.constData();
        EXPECT_EQ(f.errorString.isEmpty(), c.cached) << c.body.constData();
        EXPECT_EQ(manager->getShoolSettingInfo(c.sid, false) != nullptr, c.cached) << c.body.constData();
    }
    // The failed schools asked again on the read above; let those answers land before the next test.
    for (const auto& c : cases) {
        if (!c.cached) {
            ASSERT_TRUE(waitFinished(c.sid, 2));
        }
    }
}

TEST_F(SchoolSettings, OrdinaryRequestSendsZeroAndFilesUnderTheAskedId)
{
    const quint64 sid = 1104;
    // The answer is set up for id 0, since an ordinary request sends 0 in place of the school's
    // id. The record must still be filed under the id the caller asked for, or the next read would
    // miss it.
    answerBody(0, okBody(json(R"({"maxSeatNum":12})")));
    const auto info = fetch(sid, true);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getSchoolId(), sid);
    EXPECT_EQ(info->getMaxSeatNumber(), 12);
    EXPECT_EQ(requestsFor(0), 1);
    EXPECT_EQ(requestsFor(sid), 0);
}

TEST_F(SchoolSettings, ExpiryKeepsTheLastKnownSettingsRecordOnly)
{
    const quint64 sid = 1105;
    // Counts the answers served and puts the number into each, so the record shows which answer it
    // came from. It is atomic because the handler runs on server threads.
    auto served = std::make_shared<std::atomic<int>>(0); // shared: outlives the test body if a late request comes
    answer(sid, [served](const auto&) { return route(200, okBody(QJsonObject { { "maxSeatNum", ++*served } })); });
    const auto first = fetch(sid);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(manager->getShoolPriceInfo(sid), nullptr);

    // Triggers the expiry directly instead of waiting six hours. The slot is called by name, and
    // the call has finished when this line returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(manager, "onTimeout"));

    EXPECT_EQ(manager->getShoolSettingInfo(sid, false), first); // at once, from the last-known cache
    EXPECT_EQ(manager->getShoolPriceInfo(sid), nullptr); // no fallback for the other records
    EXPECT_EQ(manager->getFreeVersionInfo(sid, false), nullptr);
    ASSERT_TRUE(waitFinished(sid, 2));
    EXPECT_EQ(requestsFor(sid), 2); // the three reads above sent one request

    // The new answer gives a new record with 2, while the pointer taken earlier still reads 1.
    // Whoever holds a record keeps a consistent one while the cache moves on.
    const auto second = manager->getShoolSettingInfo(sid, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getMaxSeatNumber(), 2);
    EXPECT_EQ(first->getMaxSeatNumber(), 1); // stored records are never changed
}

TEST_F(SchoolSettings, RequestSchoolSettingRefetchesOnlyCachedOrAwaitedSchools)
{
    const quint64 sid = 1106;
    const quint64 stranger = 1107;
    answerBody(sid, okBody(json(R"({"maxSeatNum":9})")));
    answerBody(stranger, okBody(QJsonObject()));

    // Nobody has asked for this school, so the call has nothing to refresh and sends nothing. The
    // count is checked at the end, after two round trips for the other school.
    manager->requestSchoolSetting(stranger);
    const auto first = fetch(sid);
    ASSERT_NE(first, nullptr);

    // Drops the current records and asks again. Until the answer comes, the settings fall back to
    // the last known record while the prices read as null.
    manager->requestSchoolSetting(sid);
    EXPECT_EQ(manager->getShoolSettingInfo(sid, false), first); // last known, until the answer
    EXPECT_EQ(manager->getShoolPriceInfo(sid), nullptr);
    ASSERT_TRUE(waitFinished(sid, 2));
    EXPECT_EQ(requestsFor(sid), 2); // isOrdinary false: the id itself went out
    EXPECT_NE(manager->getShoolSettingInfo(sid, false), first);
    EXPECT_EQ(requestsFor(stranger), 0);
}

TEST_F(SchoolSettings, CourseLibrarySignalRefetchesACurrentSchool)
{
    const quint64 sid = 1108;
    answerBody(sid, okBody(QJsonObject()));
    ASSERT_NE(fetch(sid), nullptr);
    // The signal reaches the manager through the event loop, so no request has gone out yet when
    // this call returns; the wait below lets it run.
    ZuvEngine::CourseEngine::instance()->requestGetSchoolSetting(sid); // queued to the manager
    ASSERT_TRUE(waitFinished(sid, 2));
    EXPECT_EQ(requestsFor(sid), 2);
}

TEST_F(SchoolSettings, AnswerForACurrentSchoolIsDropped)
{
    const quint64 sid = 1109;
    auto served = std::make_shared<std::atomic<int>>(0); // shared: outlives the test body if a late request comes
    answer(sid, [served](const auto&) { return route(200, okBody(QJsonObject { { "maxSeatNum", ++*served } })); });
    // Two requests are now under way for one school. The first answer makes it current, so the
    // second one is reported as a success but must not replace the stored record; the last check
    // compares pointers to show this.
    manager->getShoolSettingInfo(sid, false);
    manager->requestSchoolSetting(sid); // awaited, so a second request goes out
    ASSERT_TRUE(waitFinished(sid, 1));
    const auto stored = manager->getShoolSettingInfo(sid, false);
    ASSERT_NE(stored, nullptr);
    ASSERT_TRUE(waitFinished(sid, 2));
    EXPECT_EQ(requestsFor(sid), 2);
    EXPECT_EQ(lastFinished(sid).networkError, 0);
    EXPECT_EQ(lastFinished(sid).errorNo, 1);
    EXPECT_EQ(lastFinished(sid).errorString, QString());
    EXPECT_EQ(manager->getShoolSettingInfo(sid, false), stored);
}

TEST_F(SchoolSettings, EducationBureauKeepsOnlyTheResultCode)
{
    const quint64 sid = 1110;
    answerBody(sid, errorBody(21509, "bureau"));
    EXPECT_EQ(manager->getSchoolSettingResultCodeInfo(sid), nullptr);
    ASSERT_TRUE(waitFinished(sid, 1));
    EXPECT_EQ(lastFinished(sid).errorNo, 21509);
    // The text reported is made from the error number. The server's own word, "bureau", is not
    // passed on.
    EXPECT_EQ(lastFinished(sid).errorString, WebProxyError::convertGetSchoolSettingError(0, 21509));

    const auto code = manager->getSchoolSettingResultCodeInfo(sid);
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->isEducationBureau());
    // The cached result code counts as an answer for this school. These reads therefore return
    // null without asking again, and the request count at the end is still 1.
    EXPECT_EQ(manager->getShoolSettingInfo(sid, false), nullptr);
    EXPECT_EQ(manager->getShoolPriceInfo(sid), nullptr);
    EXPECT_EQ(manager->getFreeVersionInfo(sid, false), nullptr);
    EXPECT_FALSE(manager->canShowClassCount(sid, 77));

    // Nothing would ever answer such a wait, so the future settles at once with a default record.
    const auto future = manager->getShoolSettingInfoAsync(sid, false);
    ASSERT_TRUE(future.isFinished());
    ASSERT_FALSE(future.result().isNull());
    // The empty raw response marks the record as a default one and not as data of the bureau.
    EXPECT_TRUE(future.result()->getRawResponse().isEmpty());
    EXPECT_EQ(requestsFor(sid), 1);
}

TEST_F(SchoolSettings, AsyncFinishesAtOnceWithACopyOfACurrentRecord)
{
    const quint64 sid = 1111;
    answerBody(sid, okBody(json(R"({"maxSeatNum":21})")));
    const auto cached = fetch(sid);
    ASSERT_NE(cached, nullptr);

    auto future = manager->getShoolSettingInfoAsync(sid, false);
    ASSERT_TRUE(future.isFinished());
    QSharedPointer<SchoolSettingInfo> copy = future.result();
    ASSERT_FALSE(copy.isNull());
    EXPECT_EQ(copy->getMaxSeatNumber(), 21);
    // Writes to the caller's copy. The cached record is shared by all readers, so the change must
    // not reach it, and the next read still gives 21.
    copy->maxSeatNumber = 99;
    EXPECT_EQ(manager->getShoolSettingInfo(sid, false)->getMaxSeatNumber(), 21);
}

TEST_F(SchoolSettings, AsyncForACurrentSchoolWithAnEmptyDataObjectFinishesAtOnce)
{
    const quint64 sid = 1118;
    answerBody(sid, okBody(QJsonObject()));
    ASSERT_NE(fetch(sid), nullptr);
    // A current record may have an empty raw response. "Empty" therefore cannot stand for "not
    // answered yet" when the async call decides whether to wait.
    ASSERT_TRUE(manager->getShoolSettingInfo(sid, false)->getRawResponse().isEmpty());

    // No request is out for a current school, so waiting for an answer would never end.
    const auto future = manager->getShoolSettingInfoAsync(sid, false);
    ASSERT_TRUE(future.isFinished());
    ASSERT_FALSE(future.result().isNull());
    EXPECT_EQ(future.result()->getSchoolId(), sid);
    EXPECT_EQ(future.result()->getSchoolServiceVersion(), 1);
    EXPECT_EQ(future.result()->getClassAssistantNum(), 6);
    EXPECT_NE(future.result().data(), manager->getShoolSettingInfo(sid, false).get()); // a copy
    EXPECT_EQ(requestsFor(sid), 1);
}

TEST_F(SchoolSettings, AsyncForAnAbsentSchoolFinishesAfterItsAnswer)
{
    const quint64 sid = 1112;
    const quint64 other = 1113;
    // The gate holds back one school's answer so that the other's comes first for certain. The
    // future is shared because the handler is copied and may run more than once. The ten-second
    // limit keeps a server thread from hanging if the gate does not open.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    answer(sid, [gate](const auto&) {
        gate.wait_for(10s); // held until the other school has been answered
        return route(200, okBody(QJsonObject { { "maxSeatNum", 4 } }));
    });
    answerBody(other, okBody(QJsonObject()));

    auto future = manager->getShoolSettingInfoAsync(sid, false);
    EXPECT_FALSE(future.isFinished());
    ASSERT_NE(fetch(other), nullptr); // an answer for another school does not settle it
    // If any answer settled the future, it would be finished here, with the wrong school's data or
    // a default record.
    EXPECT_FALSE(future.isFinished());
    open.set_value();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return future.isFinished(); }));
    ASSERT_FALSE(future.result().isNull());
    EXPECT_EQ(future.result()->getMaxSeatNumber(), 4);
    EXPECT_EQ(future.result()->getSchoolId(), sid);
}

TEST_F(SchoolSettings, AsyncAfterANetworkFailureFinishesWithADefaultRecord)
{
    const quint64 sid = 1114;
    answerBody(sid, "gone", 500);
    // A failed request must settle the future too, or the caller would wait for ever. It gets a
    // default record, recognisable by the school id 0.
    auto future = manager->getShoolSettingInfoAsync(sid, false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return future.isFinished(); }));
    ASSERT_FALSE(future.result().isNull());
    EXPECT_EQ(future.result()->getSchoolId(), 0u);
    EXPECT_EQ(future.result()->getClassAssistantNum(), 6);
    // The handler's read asked again; nobody waits for that answer but this test.
    ASSERT_TRUE(waitFinished(sid, 2));
    EXPECT_EQ(requestsFor(sid), 2);
}

TEST_F(SchoolSettings, ClassCountAnswers)
{
    using ZuvEngine::ClusterID;
    RecordingTransportScope transport;
    // Releases the contacts engine on every way out, including the early return of a failed
    // ASSERT. It is declared after transport, so the engine is released before the transport scope
    // ends.
    struct FacadeRelease {
        ~FacadeRelease() { ZuvEngine::ContactsEngine::release(); }
    } facadeRelease;
    auto* engine = static_cast<ZuvEngine::ContactsEngineImpl*>(ZuvEngine::ContactsEngine::instance());
    // Class 503 has the user as a member with lesson identity 3, which is what makes the user its
    // teacher here. Classes 504 and 505 are known only to the course engine and differ in the last
    // argument, the kind: 4 and 2.
    auto teaching = std::make_shared<ZuvEngine::ClusterInfo>(ClusterID(503, ZuvEngine::ClusterTypeClass));
    auto me = std::make_shared<ZuvEngine::ClusterMemberInfo>(kMe);
    me->setLessonIdentity(3);
    teaching->setMembers({ me });
    engine->dataStore()->saveClusters({ teaching });
    ZuvEngine::CourseEngine::instance()->setClassInfo(std::make_shared<ZuvEngine::CourseClassInfo>(504, 1, 4));
    ZuvEngine::CourseEngine::instance()->setClassInfo(std::make_shared<ZuvEngine::CourseClassInfo>(505, 1, 2));

    const quint64 hiding = 1115;
    const quint64 showing = 1116;
    const quint64 uncached = 1117;
    answerBody(hiding, okBody(json(R"({"clientHideStudentCount":true})")));
    answerBody(showing, okBody(json(R"({"clientHideStudentCount":false})")));
    ASSERT_NE(fetch(hiding), nullptr);
    ASSERT_NE(fetch(showing), nullptr);

    // The rows fix the order of the rules. Kind 4 is decided first, before the school is looked
    // at. An uncached school then gives false, even for the teacher. For a cached school the
    // teacher gets true, and for others the school's setting decides.
    const struct {
        quint64 sid;
        quint64 classId;
        bool expected;
        const char* what;
    } cases[] = {
        { uncached, 504, true, "a class of kind 4, whatever the school" },
        { uncached, 505, false, "an uncached school" },
        { uncached, 503, false, "an uncached school, even for its teacher" },
        { hiding, 503, true, "the user teaches the class" },
        { hiding, 505, false, "the school hides the count" },
        { showing, 505, true, "the school shows the count" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->canShowClassCount(c.sid, c.classId), c.expected) << c.what;
    EXPECT_EQ(requestsFor(uncached), 0); // asking never fetches
}

TEST_F(SchoolSettings, DomainHostsAreCachedPerFlagForTheSignedInUser)
{
    const QString path = QStringLiteral("/usercenter/domain/getUidDomainName");
    // The request takes its UID from the signed-in user and not from the argument of the lookup,
    // so this must be set before the first call.
    ZuvEngine::CoreEngine::instance()->setCurrentUid(kMe);
    // The host is built from the parameters received, so a cached value tells which request filled
    // it: flag 1 for user 10001 gives f1.h10001.example.test.
    server.setHandler(path, [](const TestSupport::LocalHttpServer::Request& r) {
        const QString host = QStringLiteral("f%1.h%2.example.test")
                                 .arg(r.param(QStringLiteral("flag")), r.param(QStringLiteral("UID")));
        return route(200, okBody(QJsonObject { { "host", host } }));
    });
    const qlonglong me = qlonglong(kMe);

    // A lookup with flag 3 returns empty text and sends nothing. The one answer that arrives
    // belongs to the flag 1 lookup after it.
    EXPECT_EQ(manager->getUidDomainName(kMe, 3), QString());
    EXPECT_EQ(manager->getUidDomainName(kMe, 1), QString());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == 1; }));
    EXPECT_EQ(domainFinished[0].uid, me);
    EXPECT_EQ(domainFinished[0].flag, 1);
    EXPECT_EQ(manager->getUidDomainName(kMe, 1), QStringLiteral("f1.h10001.example.test"));

    // Another flag's answer lands in no cache that a lookup reads.
    manager->requestGetUidDomainName(3);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == 2; }));
    EXPECT_EQ(manager->getUidDomainName(kMe, 1), QStringLiteral("f1.h10001.example.test"));
    // Each flag has its own place in the cache: with flag 1 known, flag 2 is still a miss and
    // sends its own request.
    EXPECT_EQ(manager->getUidDomainName(kMe, 2), QString());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == 3; }));
    EXPECT_EQ(manager->getUidDomainName(kMe, 2), QStringLiteral("f2.h10001.example.test"));

    // Answers are filed under the signed-in user, so another uid asks every time.
    EXPECT_EQ(manager->getUidDomainName(kMe + 1, 1), QString());
    EXPECT_EQ(manager->getUidDomainName(kMe + 1, 1), QString());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == 5; }));

    // Five requests in all: flag 1, the direct request for flag 3, flag 2, and two for the other
    // uid. All of them carry 10001, also those made for the other uid.
    int sent = 0;
    for (const auto& r : server.requests()) {
        if (r.path != path)
            continue;
        ++sent;
        EXPECT_EQ(r.param(QStringLiteral("UID")), QStringLiteral("10001"));
    }
    EXPECT_EQ(sent, 5);
}

TEST_F(SchoolSettings, FailedDomainHostAnswerKeepsTheKnownHostAndAsksAgain)
{
    const QString path = QStringLiteral("/usercenter/domain/getUidDomainName");
    const quint64 uid = 20002;
    ZuvEngine::CoreEngine::instance()->setCurrentUid(uid);
    struct Case {
        const char* name;
        TestSupport::LocalHttpServer::Route answer;
    };
    // One failure for each stage: the HTTP status, the error number, the JSON itself and a missing
    // route. The 503 body is well formed and holds a host, so the status alone must keep that host
    // out of the cache.
    const Case failures[] = {
        { "HTTP 503", route(503, okBody(QJsonObject { { "host", "bad.example.test" } })) },
        { "error number 7", route(200, errorBody(7)) },
        { "broken body", route(200, "{\"error_info\":") },
        { "no route", route(404, "") },
    };
    // The mutex and the answer are held by shared pointers that the handler copies, so a request
    // that is still running after the test body ends does not use destroyed locals.
    auto current = std::make_shared<QMutex>();
    auto answer = std::make_shared<TestSupport::LocalHttpServer::Route>(
        route(200, okBody(QJsonObject { { "host", "good.example.test" } })));
    server.setHandler(path, [current, answer](const TestSupport::LocalHttpServer::Request&) {
        QMutexLocker locker(current.get());
        return *answer;
    });
    auto serve = [&](const TestSupport::LocalHttpServer::Route& r) {
        QMutexLocker locker(current.get());
        *answer = r;
    };

    // Stores a good host for flag 1 first. Each failure below must leave it in place, so callers
    // keep a working host while the service is down.
    manager->requestGetUidDomainName(1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == 1; }));
    ASSERT_EQ(manager->getUidDomainName(uid, 1), QStringLiteral("good.example.test"));

    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        serve(c.answer);
        // Each round adds three signals: one for the flag 1 request and one for each flag 2
        // lookup. The waits count from this value, so the rounds stay independent.
        const size_t before = domainFinished.size();
        manager->requestGetUidDomainName(1);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == before + 1; }));
        EXPECT_EQ(manager->getUidDomainName(uid, 1), QStringLiteral("good.example.test"));

        // A flag never answered well stays a miss: every lookup asks again.
        const int sent = server.requestCount(path);
        EXPECT_EQ(manager->getUidDomainName(uid, 2), QString());
        // The answer must be in before the next lookup. Otherwise this would not show that a
        // finished failure leaves the flag open for a new request.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == before + 2; }));
        EXPECT_EQ(manager->getUidDomainName(uid, 2), QString());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == before + 3; }));
        EXPECT_EQ(server.requestCount(path), sent + 2);
    }
    // The core engine is shared by the whole process, so the usual user is put back for the tests
    // that follow.
    ZuvEngine::CoreEngine::instance()->setCurrentUid(kMe);
}

TEST_F(SchoolSettings, DomainHostIsFiledUnderTheUserTheRequestCarried)
{
    const QString path = QStringLiteral("/usercenter/domain/getUidDomainName");
    const quint64 asker = 30003;
    const quint64 later = 30004;
    auto open = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = open->get_future().share();
    server.setHandler(path, [gate](const TestSupport::LocalHttpServer::Request& r) {
        gate.wait_for(10s); // held until the user has changed
        return route(
            200, okBody(QJsonObject { { "host", QStringLiteral("h%1").arg(r.param(QStringLiteral("UID"))) } }));
    });

    ZuvEngine::CoreEngine::instance()->setCurrentUid(asker);
    EXPECT_EQ(manager->getUidDomainName(asker, 1), QString());
    // The user may change only after the request has reached the server. Changed earlier, the
    // request might carry the later user's id and the test would prove nothing.
    ASSERT_TRUE(server.waitForRequests(path, 1));
    ZuvEngine::CoreEngine::instance()->setCurrentUid(later);
    open->set_value();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return domainFinished.size() == 1; }));
    // The answer arrives while 30004 is signed in but belongs to 30003, whose id went out with the
    // request. Filing it under the current user would hand one user's host to another.
    EXPECT_EQ(domainFinished[0].uid, qlonglong(asker));
    EXPECT_EQ(domainFinished[0].url, QStringLiteral("h30003"));

    // The lookup for the asker is now served from the cache, so the request count stays at 1.
    EXPECT_EQ(manager->getUidDomainName(asker, 1), QStringLiteral("h30003"));
    EXPECT_EQ(server.requestCount(path), 1);
    ZuvEngine::CoreEngine::instance()->setCurrentUid(kMe);
}

} // namespace

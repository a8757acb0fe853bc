// Privacy queries answer from the cached word and ask the server when it is missing or old.
#include "support/EngineHarness.h"

#include <OutstandingRequests.h>

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

using namespace ZuvEngine;

namespace {

class Privacy : public ::testing::Test {
protected:
    Privacy() { CoreEngine::instance()->setClock([this] { return m_nowMs.load(); }); }
    ~Privacy() override { CoreEngine::instance()->setClock({}); }

    void answer(quint64 uid, quint64 flags, uint code = 0)
    {
        GetUserPrivacyCfgResponse response;
        response.SetResponseCode(code);
        response.SetTargetUID(uid);
        response.SetPrivacyFlags(flags);
        harness.answer(&ServerProxySignals::responseGetUserPrivacyCfg, response);
    }
    size_t requests() const { return harness.transport().count("GetUserPrivacyCfgRequest"); }

    std::atomic<qint64> m_nowMs { 1'700'000'000'000 };
    EngineHarness harness;
    ContactsEngineImpl* engine = harness.engine();
};

TEST_F(Privacy, QueriesReadTheirBits)
{
    using Query = std::function<bool(ContactsEngineImpl*, quint64, bool)>;
    const struct {
        const char* name;
        Query query;
    } queries[] = {
        { "friends", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isOnlyVisibleToFriends(u, d); } },
        { "myself", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isOnlyVisibleToMyself(u, d); } },
        { "search by telephone",
          [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isNotAllowSearchByTelepone(u, d); } },
        { "add by telephone", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isNotAllowAddByTelepone(u, d); } },
        { "add by QR code", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isNotAllowAddByQrCode(u, d); } },
        { "add by cluster", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isNotAllowAddByCluster(u, d); } },
        { "scheduling", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isNotAllowScheduling(u, d); } },
        { "search by e-mail", [](ContactsEngineImpl* e, quint64 u, bool d) { return e->isNotAllowSearchByEmail(u, d); } },
    };
    const struct {
        quint64 word;
        std::array<bool, 8> expected;
    } words[] = {
        { 0x3, { false, true, false, false, false, false, false, false } },
        { 0x1, { true, false, false, false, false, false, false, false } },
        { 0x2, { false, false, false, false, false, false, false, false } },
        { 0x84, { false, false, true, false, false, false, false, true } },
        { 0x78, { false, false, false, true, true, true, true, false } },
    };
    quint64 uid = 500;
    for (const auto& row : words) {
        answer(++uid, row.word);
        for (size_t i = 0; i < std::size(queries); ++i) {
            // A default opposite to the expectation shows the answer came from the word.
            EXPECT_EQ(queries[i].query(engine, uid, !row.expected[i]), row.expected[i])
                << queries[i].name << " of word 0x" << std::hex << row.word;
        }
    }
    EXPECT_EQ(requests(), 0u);
}

TEST_F(Privacy, UnknownUidAnswersTheDefaultAndAsks)
{
    EXPECT_TRUE(engine->isNotAllowScheduling(900));
    EXPECT_FALSE(engine->isNotAllowScheduling(900, false));
    EXPECT_EQ(requests(), 1u); // the second query finds the first request outstanding
    EXPECT_EQ(harness.transport().lastOf<GetUserPrivacyCfgRequest>()->uid(), 900u);
}

TEST_F(Privacy, OldEntriesStillAnswerButAskAgain)
{
    answer(901, 0x40);
    m_nowMs += 300 * 1000;
    EXPECT_TRUE(engine->isNotAllowScheduling(901, false));
    EXPECT_EQ(requests(), 0u);
    m_nowMs += 1000;
    EXPECT_TRUE(engine->isNotAllowScheduling(901, false));
    EXPECT_EQ(requests(), 1u);
}

// However often the host asks, one request per uid is outstanding; the uid is asked again only after its answer
// (a failure included) or after the answer's time-out of 30 seconds.
TEST_F(Privacy, OneRequestPerUidUntilItsAnswerOrTimeOut)
{
    const auto queryOften = [this](quint64 uid) {
        for (int i = 0; i < 50; ++i)
            engine->isNotAllowAddByQrCode(uid);
    };
    const auto requestsFor = [this](quint64 uid) {
        size_t n = 0;
        for (const auto& request : harness.transport().requestsOf<GetUserPrivacyCfgRequest>())
            n += request->uid() == uid;
        return n;
    };

    answer(912, 0x10);
    m_nowMs += 301 * 1000;
    queryOften(910); // unknown
    queryOften(911); // unknown
    queryOften(912); // old entry
    EXPECT_EQ(requestsFor(910), 1u);
    EXPECT_EQ(requestsFor(911), 1u);
    EXPECT_EQ(requestsFor(912), 1u);

    answer(910, 0x10); // answered: fresh, nothing more to ask
    answer(911, 0, 7); // failed: ask again
    queryOften(910);
    queryOften(911);
    EXPECT_EQ(requestsFor(910), 1u);
    EXPECT_EQ(requestsFor(911), 2u);

    m_nowMs += 29 * 1000; // 912's request is 29 s old: still waiting
    queryOften(912);
    EXPECT_EQ(requestsFor(912), 1u);
    m_nowMs += 1000; // timed out
    queryOften(912);
    EXPECT_EQ(requestsFor(912), 2u);
}

TEST_F(Privacy, AnswersAreAnnouncedAndFailuresIgnored)
{
    answer(902, 0x1, 5);
    EXPECT_EQ(harness.signalLog().count("updateUserPrivacyFlags"), 0u);
    EXPECT_TRUE(engine->isOnlyVisibleToFriends(902, true)); // still the default
    answer(902, 0x1);
    const auto announced = harness.signalLog().entriesOf("updateUserPrivacyFlags");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].args.at(0).toULongLong(), 902u);
}

// Requests whose answers never come leave entries behind; they are dropped once the map has grown, while the
// ones still within their time-out stay outstanding.
TEST(OutstandingRequests, EntriesOfLostAnswersDoNotPileUp)
{
    OutstandingRequests outstanding(30000);
    std::vector<quint64> lost(5000);
    std::iota(lost.begin(), lost.end(), 1);
    EXPECT_EQ(outstanding.take(lost, 0).size(), lost.size());
    EXPECT_FALSE(outstanding.take(1, 29999)) << "still within its time-out";
    EXPECT_TRUE(outstanding.take(1, 30000)) << "timed out";

    std::vector<quint64> later(5000);
    std::iota(later.begin(), later.end(), 100001);
    outstanding.note(later, 40000);
    EXPECT_LE(outstanding.sizeForTest(), 5001u);
    EXPECT_FALSE(outstanding.take(1, 40000)) << "asked again at 30000";
    EXPECT_FALSE(outstanding.take(100001, 40000));
}

} // namespace

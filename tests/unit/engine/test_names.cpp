// Display names come from the store at once; what is missing is asked for, and the late names reach the caller's
// callback and updateClusterMemberNicknames once, with no engine lock held. What stayed missing is not asked again.
#include "support/EngineHarness.h"
#include "support/LogLines.h"
#include "support/Records.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvUtils/ZuvAccountUtils.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

using Names = std::map<quint64, QString>;
using UserEntry = GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s;

// Appears as 3001:2 in the expected signal texts: the id, then the numeric value of the type.
const ClusterID kGroup(3001, ClusterTypeGroup);
// Both texts come from the same helper the expectations are compared through, so no wording is
// fixed here. kCancelText stands alone where a cancelled user has no card nickname or alias to
// show; kCancelSuffix is appended to one, as in "Card202" + kCancelSuffix.
const QString kCancelText = ZuvUtils::accountCancellationDesc(false, false);
const QString kCancelSuffix = ZuvUtils::accountCancellationDesc(true, false);

// A user counts as cancelled through the telephone field, which then starts with the cancellation
// mark. The nickname is still set, so a row can tell a shown "User203" from the cancellation text.
UserInfoPtr user(quint64 uid, const QString& name, bool cancelled = false)
{
    auto u = std::make_shared<UserInfo>(uid);
    u->setNickname(name);
    if (cancelled)
        u->setTelephone(QString::fromLatin1(ZuvUtils::AccountCancellationMark) + QStringLiteral("1"));
    return u;
}

using TestSupport::memberInfo;

// A null alias, the default, leaves the cluster without any ClusterUserConfig. The test is
// isNull() and not isEmpty(), so an empty but non-null string would still create a config with an
// empty alias.
ClusterInfoPtr cluster(const ClusterID& id, std::vector<ClusterMemberInfoPtr> members, const QString& alias = {})
{
    auto c = std::make_shared<ClusterInfo>(id);
    c->setName(QStringLiteral("c%1").arg(id.id()));
    c->setMembers(members);
    if (!alias.isNull()) {
        auto config = std::make_shared<ClusterUserConfig>();
        config->setAlias(alias);
        c->setUserConfig(config);
    }
    return c;
}

// Puts a whole result on one line so that a mismatch prints readably. The map sorts by uid, so the
// order of the lookup plays no part. A uid with an empty name prints as 204="" while an absent uid
// prints nothing, and the tests rely on that difference.
std::string describe(const Names& names)
{
    std::ostringstream out;
    // tellp() is still 0 for the first entry, which keeps the line free of a leading space.
    for (const auto& name : names)
        out << (out.tellp() ? " " : "") << name.first << '=' << '"' << name.second.toStdString() << '"';
    return out.str();
}

using TestSupport::LogLines;

// Late names handed to a lookup's callback, with the number of calls.
struct LateNames {
    // The returned function keeps a pointer to this object, so the object must stay where it is
    // until the last lookup holding the callback has ended.
    std::function<void(Names)> callback()
    {
        return [this](Names names) {
            QMutexLocker locker(&mutex);
            // The names and the count change under one lock: a reader that sees callCount() == 1
            // also finds the names of that call in names().
            last = std::move(names);
            ++calls;
        };
    }
    int callCount() const
    {
        QMutexLocker locker(&mutex);
        return calls;
    }
    Names names() const
    {
        QMutexLocker locker(&mutex);
        return last;
    }
    // Lets the callback run on another thread than the one that reads; mutable because the const
    // readers lock it too.
    mutable QMutex mutex;
    Names last;
    int calls = 0;
};

// A test makes a lookup, checks the names returned at once and the requests the transport
// recorded, then plays the server with answerUsers or answerMemberList. The answer ends the
// matching waiters, which shows in LateNames and in the logged updateClusterMemberNicknames
// signals.
class NamesTest : public ::testing::Test {
protected:
    // Each uid stands for one combination. 201 has a card nickname, 202 has one and is cancelled,
    // 203 is cancelled without one, 204 has a bare member record, 205 is a stored user outside the
    // group, 207 is the same but cancelled, and 206 is known nowhere.
    NamesTest()
    {
        // 201-204 carry member records in the group, 205-207 do not; 204 and 206 are users the store lacks.
        harness.store()->saveClusters({ cluster(kGroup,
            { memberInfo(harness.me()), memberInfo(201, 0, QStringLiteral("Card201")),
                memberInfo(202, 0, QStringLiteral("Card202")), memberInfo(203), memberInfo(204) }) });
        harness.store()->saveUsers({ user(201, QStringLiteral("User201")), user(202, QStringLiteral("User202"), true),
            user(203, QStringLiteral("User203"), true), user(205, QStringLiteral("User205")),
            user(207, QStringLiteral("User207"), true) });
    }

    // The flags are set on the engine's own thread. Passing false sets the word to 0, which
    // RepeatedLookupsLogOnceAndAskOncePerUser also uses to begin another sync after a complete
    // one.
    void setSynced(bool synced)
    {
        harness.onEngineThread(
            [this, synced] { engine->setSyncFlagsForTest(synced ? uint(ContactsEngineImpl::SyncAll) : 0u); });
    }

    // Plays the server's answer about users. Entries release the lookups that wait for those uids.
    // An empty list names nobody and releases every waiter, with a failure code as well as without
    // one; several tests use that to find out whether a waiter was left behind.
    void answerUsers(std::vector<UserEntry> entries, uint code = 0)
    {
        GetBatchUserGeneralInfoResponse response;
        response.SetBatchIntegrateInfoList(std::move(entries));
        response.SetResponseCode(code);
        harness.answer(&ServerProxySignals::responseMultiUserIntegratedInfoGet, response);
    }

    // Plays the server's answer to a member list request. The uids in failed are those the server
    // has no entry for; they count as answered, so a lookup waiting for such an entry stops
    // waiting, and the engine remembers the uid as a non-member of that cluster.
    void answerMemberList(const ClusterID& id, std::vector<quint64> failed, uint code = 0)
    {
        GetGroupMemberListResponse response;
        response.SetClusterID(id.id());
        response.SetClusterType(id.type());
        response.SetFailedMemberList(std::move(failed));
        response.SetResponseCode(code);
        harness.answer(&ServerProxySignals::responseGroupMemberListGet, response);
    }

    // "cid [uids]" of every updateClusterMemberNicknames so far.
    std::vector<std::string> nicknameSignals() const
    {
        // The signal log is not cleared by these tests, so each expectation lists everything since
        // the start of its test, in the order of emission.
        std::vector<std::string> all;
        for (const auto& e : harness.signalLog().entriesOf("updateClusterMemberNicknames")) {
            std::ostringstream out;
            out << e.args.at(0).value<ClusterID>().toString().toStdString() << " [";
            // Printed in the order the signal carries them, so an expected "[206 204]" checks the
            // order as well.
            const auto uids = e.args.at(1).value<std::vector<quint64>>();
            for (size_t i = 0; i < uids.size(); ++i)
                out << (i ? " " : "") << uids[i];
            out << ']';
            all.push_back(out.str());
        }
        return all;
    }

    // Both counts run from the start of the test or from the last transport().clear().
    size_t userRequests() const { return harness.transport().count("GetBatchUserGeneralInfoRequest"); }
    size_t memberRequests() const { return harness.transport().count("GetGroupMemberListRequest"); }

    // Must stay declared before engine: members are initialized in declaration order, and engine's
    // initializer calls harness.engine().
    EngineHarness harness;
    ContactsEngineImpl* engine = harness.engine();
};

TEST_F(NamesTest, ImmediateNamesFollowTheStoreAndTheFlags)
{
    // 206 is asked for in each row and expected in none, since nothing is known of it. 204 gives
    // an empty name where its member record is used and is absent where only user information
    // counts.
    const std::vector<quint64> all { 201, 202, 203, 204, 205, 206, 207 };
    const struct {
        const char* name;
        ClusterID id;
        // Skips the member records: 201 becomes "User201" instead of "Card201", and the cancelled
        // 202 loses its card nickname and shows the bare cancellation text. A cluster that is not
        // stored gives the same result without the flag.
        bool onlyUserInfo;
        // Replaces the cancellation texts by nothing. 202 keeps its card nickname without the
        // suffix, while 203 and 207 stay in the result with an empty name instead of dropping out.
        bool emptyACDesc;
        bool displayNameWhenCancel;
        Names expected;
    } rows[] = {
        { "member path", kGroup, false, false, false,
            { { 201, "Card201" }, { 202, "Card202" + kCancelSuffix }, { 203, kCancelText }, { 204, "" },
                { 205, "User205" }, { 207, kCancelText } } },
        // Only a member record without card nickname shows the display name of a cancelled user.
        { "display name when cancelled", kGroup, false, false, true,
            { { 201, "Card201" }, { 202, "Card202" + kCancelSuffix }, { 203, "User203" }, { 204, "" },
                { 205, "User205" }, { 207, kCancelText } } },
        { "empty cancellation texts", kGroup, false, true, false,
            { { 201, "Card201" }, { 202, "Card202" }, { 203, "" }, { 204, "" }, { 205, "User205" }, { 207, "" } } },
        { "user information only", kGroup, true, false, false,
            { { 201, "User201" }, { 202, kCancelText }, { 203, kCancelText }, { 205, "User205" },
                { 207, kCancelText } } },
        { "cluster not stored", ClusterID(3999, ClusterTypeGroup), false, false, false,
            { { 201, "User201" }, { 202, kCancelText }, { 203, kCancelText }, { 205, "User205" },
                { 207, kCancelText } } },
    };
    for (const auto& row : rows) {
        // After the empty callback comes the force flag, and the last argument is the one that
        // lets a lookup ask before the sync; both are off here.
        const Names names = engine->getClusterMembersNickname(
            row.id, all, {}, false, row.onlyUserInfo, row.emptyACDesc, row.displayNameWhenCancel, false);
        EXPECT_EQ(describe(names), describe(row.expected)) << row.name;
    }
}

TEST_F(NamesTest, ZeroUidsAreDroppedWithOneLine)
{
    // With the sync complete a missing user would be asked for, so the request count of 0 at the
    // end shows that the zeros were dropped before that step.
    setSynced(true);
    LogLines lines(LogLines::Info);
    EXPECT_TRUE(engine->getClusterMembersNickname(kGroup, { 0, 0 }, {}).empty());
    // One line per lookup, not per zero: two zeros give a count of 1, and the next lookup, again
    // with two zeros, brings it to 2.
    EXPECT_EQ(lines.count("invalid member"), 1);
    // The valid uid between the zeros is still answered.
    EXPECT_EQ(describe(engine->getClusterMembersNickname(kGroup, { 0, 201, 0 }, {})), R"(201="Card201")");
    EXPECT_EQ(lines.count("invalid member"), 2);
    EXPECT_EQ(userRequests() + memberRequests(), 0u);
}

TEST_F(NamesTest, BeforeTheSyncOnlyAnEarlyLookupAsksAndWaits)
{
    setSynced(false);
    LogLines lines(LogLines::Info);
    LateNames late;
    // Before the sync this lookup neither asks nor registers a waiter. The failed answer that
    // follows would release one if it existed, so the missing signal and the untouched callback
    // prove there was none.
    engine->getClusterMembersNickname(kGroup, { 204, 206 }, late.callback());
    EXPECT_GE(lines.count("not synced all"), 1);
    EXPECT_EQ(userRequests() + memberRequests(), 0u);
    answerUsers({}, 1); // a failed answer releases every waiter there is
    EXPECT_TRUE(nicknameSignals().empty());
    EXPECT_EQ(late.callCount(), 0);

    // Asked early, the member entry goes out at once; the user sender itself still waits for the sync.
    engine->getClusterMembersNickname(kGroup, { 204, 206 }, late.callback(), false, false, false, false, true);
    // 204 already has a member record, so the request carries 206 alone.
    ASSERT_EQ(memberRequests(), 1u);
    EXPECT_EQ(harness.transport().lastOf<GetGroupMemberListRequest>()->uids(), (std::vector<quint64> { 206 }));
    EXPECT_EQ(userRequests(), 0u);
    answerUsers({}, 1);
    // 206 lacks both its member entry and its user information but is listed once, ahead of 204,
    // which lacks only the latter.
    EXPECT_EQ(nicknameSignals(), (std::vector<std::string> { "3001:2 [206 204]" }));
    // The callback runs although the answer failed and brought no names: a waiter ends with the
    // answer, not with success.
    EXPECT_EQ(late.callCount(), 1);
}

// Hosts repeat the same lookups many times a second. Before the sync one "not synced all" line goes out at info
// level (again once a lookup has seen a sync complete and the next one is under way); after the sync a missing
// user is asked for once however many lookups wait for it, and the one answer ends every one of them.
TEST_F(NamesTest, RepeatedLookupsLogOnceAndAskOncePerUser)
{
    LogLines lines(LogLines::Info);
    setSynced(false);
    // Twenty lookups, none of them early: they share one log line and send nothing.
    for (int i = 0; i < 20; ++i)
        engine->getClusterMembersNickname(kGroup, { 204, 206 }, {});
    EXPECT_EQ(lines.count("not synced all"), 1);
    EXPECT_EQ(userRequests() + memberRequests(), 0u);

    setSynced(true);
    // Built at its final size. LateNames holds a mutex and cannot be moved, and the callbacks
    // point at the elements, so the vector must not grow.
    std::vector<LateNames> late(20);
    // Forcing is off and onlyUserInfo is on, so the lookups miss nothing but the user information
    // of 204. The first one sends the request and the other 19 wait for the same answer.
    for (LateNames& waiting : late)
        engine->getClusterMembersNickname(kGroup, { 204 }, waiting.callback(), false, true);
    EXPECT_EQ(userRequests(), 1u);
    EXPECT_EQ(lines.count("request user(3001:2) info"), 1);

    UserEntry entry;
    entry.uid = 204;
    entry.nickname = "User204";
    // One answer must end all 20 waiters, each with a single call that carries the new name.
    answerUsers({ entry });
    for (const LateNames& waiting : late) {
        EXPECT_EQ(waiting.callCount(), 1);
        EXPECT_EQ(describe(waiting.names()), R"(204="User204")");
    }

    // The lookups above ran while the sync was complete, which allows the line to be logged again.
    // The first lookup below brings the count from 1 to 2 and the second adds nothing.
    setSynced(false); // the next sync
    engine->getClusterMembersNickname(kGroup, { 206 }, {});
    engine->getClusterMembersNickname(kGroup, { 206 }, {});
    EXPECT_EQ(lines.count("not synced all"), 2);
}

TEST_F(NamesTest, LateNamesReachTheCallbackAndTheSignalOnceOutsideAnyLock)
{
    setSynced(true);
    LateNames late;
    // Atomic because the direct receiver increments it on the emitting thread while the test's
    // thread polls it.
    std::atomic<int> reentered { 0 };
    // Both the callback and a direct receiver call back into the engine, into the paths that take the nickname
    // lock and the waiter tool's lock.
    QObject receiver;
    // A direct connection runs the slot inside the emit, on the emitting thread. A lock still held
    // around the emit would therefore meet the lookup made here; a queued slot would run later and
    // miss it.
    QObject::connect(
        engine, &ContactsEngine::updateClusterMemberNicknames, &receiver,
        [this, &reentered](const ClusterID&, const std::vector<quint64>&) {
            engine->getClusterMembersNickname(kGroup, { 204 }, {});
            ++reentered;
        },
        Qt::DirectConnection);
    // The lookup's lambda takes this by reference, so it has to live until the late names have
    // come.
    auto callback = late.callback();
    // The lambda makes its own lookup before it records the names. callCount() therefore reaches 1
    // only if that lookup returned.
    const Names now = engine->getClusterMembersNickname(kGroup, { 201, 204 }, [&](Names names) {
        engine->getClusterMembersNickname(kGroup, { 206 }, {}); // asks again and adds a waiter of its own
        callback(std::move(names));
    });
    EXPECT_EQ(describe(now), R"(201="Card201" 204="")");
    ASSERT_EQ(userRequests(), 1u);
    // 201 is complete in the store, so the request names 204 alone.
    EXPECT_EQ(harness.transport().lastOf<GetBatchUserGeneralInfoRequest>()->uids(), (std::vector<quint64> { 204 }));
    EXPECT_EQ(memberRequests(), 0u); // both have member records

    UserEntry entry;
    entry.uid = 204;
    // The first answer carries tag 1 and the later one tag 2, so the second arrives as newer
    // information and not as a repeat of the first.
    entry.timeTag = 1;
    entry.nickname = "Late204";
    GetBatchUserGeneralInfoResponse response;
    response.SetBatchIntegrateInfoList({ entry });
    // Emitted directly here, followed by a wait of at most 10 s, so a lookup that never returns
    // ends in the message below.
    Q_EMIT ServerProxySignals::instance()->responseMultiUserIntegratedInfoGet(response);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return late.callCount() == 1 && reentered == 1; }, 10s))
        << "the late names never came: a lock held around the callback or the signal?";
    // The wait above ends at the first call. Settling before the checks gives a second call or
    // signal the chance to show up.
    harness.settle();
    // The callback gets the whole lookup again, with 201 included, while the signal lists just the
    // uid whose name had been missing.
    EXPECT_EQ(describe(late.names()), R"(201="Card201" 204="Late204")");
    EXPECT_EQ(nicknameSignals(), (std::vector<std::string> { "3001:2 [204]" }));

    // The task is gone: news of 204 again fires nothing (the callback's own waiter awaits 206 alone).
    entry.timeTag = 2;
    answerUsers({ entry });
    EXPECT_EQ(late.callCount(), 1);
    EXPECT_EQ(nicknameSignals().size(), 1u);
}

TEST_F(NamesTest, AMemberListReleasesItsOwnClusterAndAnEmptyKeyEveryCluster)
{
    setSynced(true);
    const ClusterID other(3002, ClusterTypeGroup);
    // 301 has a member record but no stored user, so a lookup of it waits for user information and
    // not for a member entry.
    harness.store()->saveClusters({ cluster(other, { memberInfo(harness.me()), memberInfo(301) }) });
    // Both wait for the member entry of 205 alone, in different clusters.
    engine->getClusterMembersNickname(kGroup, { 205 }, {});
    engine->getClusterMembersNickname(other, { 205 }, {});
    answerMemberList(kGroup, { 205 });
    // The answer belongs to kGroup, so the lookup in 3002 keeps waiting even though it wants the
    // same uid.
    EXPECT_EQ(nicknameSignals(), (std::vector<std::string> { "3001:2 [205]" }));

    // By now three waiters are open: 205 in 3002 from before, 206 in kGroup and 301 in 3002.
    engine->getClusterMembersNickname(kGroup, { 206 }, {});
    engine->getClusterMembersNickname(other, { 301 }, {});
    answerMemberList(ClusterID(3003, ClusterTypeGroup), {}, 1); // a failed list: both key lists empty
    // Cluster 3003 has no waiter of its own, yet its failed answer ends the three that are open,
    // in the order in which they were registered.
    EXPECT_EQ(nicknameSignals(),
        (std::vector<std::string> { "3001:2 [205]", "3002:2 [205]", "3001:2 [206]", "3002:2 [301]" }));
}

TEST_F(NamesTest, WhatStayedMissingIsNotAskedForAgain)
{
    setSynced(true);
    const ClusterID unknown(3999, ClusterTypeGroup);
    LateNames late;
    engine->getClusterMembersNickname(kGroup, { 206 }, late.callback());
    engine->getClusterMembersNickname(unknown, { 205 }, {});
    // 206 needs user information and a member entry; 205 is a stored user and needs only an entry
    // in the unknown cluster. That makes one user request and two member requests.
    EXPECT_EQ(userRequests(), 1u);
    EXPECT_EQ(memberRequests(), 2u);

    // The server delivers no member entry for 206 and no information about it; the unknown cluster's list fails.
    answerMemberList(kGroup, { 206 });
    EXPECT_TRUE(nicknameSignals().empty()); // 206's information is still awaited
    answerUsers({});
    EXPECT_EQ(nicknameSignals(), (std::vector<std::string> { "3001:2 [206]", "3999:2 [205]" }));
    EXPECT_EQ(late.callCount(), 1);
    // The callback was called with an empty map: nothing is known of 206, so it has no entry, not
    // even an empty one.
    EXPECT_TRUE(late.names().empty());

    LogLines lines(LogLines::Info);
    // Sets the request counts back to 0, so the checks below see new requests alone.
    harness.transport().clear();
    EXPECT_TRUE(engine->getClusterMembersNickname(kGroup, { 206 }, {}).empty());
    // The repeated lookup notes the uid in the log instead of asking for it again.
    EXPECT_EQ(lines.count("unfound: 206"), 1);
    EXPECT_EQ(describe(engine->getClusterMembersNickname(unknown, { 205 }, {})), R"(205="User205")");
    EXPECT_EQ(userRequests() + memberRequests(), 0u);
    // A failed answer would release any waiter, so a signal count that stays at 2 shows that
    // neither repeated lookup registered one.
    answerUsers({}, 1);
    EXPECT_EQ(nicknameSignals().size(), 2u); // no new waiter was left

    // Forced, every uid's member entry is asked for except the cluster's known non-members.
    engine->getClusterMembersNickname(kGroup, { 201, 206, 205 }, {}, true);
    ASSERT_EQ(memberRequests(), 1u);
    // 201 is asked for despite its stored record because the lookup is forced. 206 is left out
    // because the member list above reported it as failed.
    EXPECT_EQ(harness.transport().lastOf<GetGroupMemberListRequest>()->uids(), (std::vector<quint64> { 201, 205 }));
}

TEST_F(NamesTest, FakeNames)
{
    // No fake name exists until getFakeUserName has been called for the cluster. The second call
    // checks that a repeat does no harm.
    const ClusterID id(3100, ClusterTypeGroup);
    EXPECT_FALSE(engine->hasFakeName(id));
    engine->getFakeUserName(id);
    engine->getFakeUserName(id);
    EXPECT_TRUE(engine->hasFakeName(id));
    // The same id with another type: the names are kept by the whole ClusterID, not by the id
    // alone.
    EXPECT_FALSE(engine->hasFakeName(ClusterID(3100, ClusterTypeFriend)));
}

TEST_F(NamesTest, ClusterFakeNameJoinsMemberNamesWithinTheWidth)
{
    const ClusterID group(3200, ClusterTypeGroup);
    const ClusterID single(3201, ClusterTypeGroup);
    harness.store()->saveClusters({
        cluster(group, { memberInfo(401), memberInfo(409), memberInfo(402), memberInfo(403) }), // 409 is not stored
        cluster(single, { memberInfo(401) }),
        cluster(ClusterID(3202, ClusterTypeFriend), { memberInfo(401), memberInfo(402) }),
    });
    harness.store()->saveUsers(
        { user(401, QStringLiteral("Ann")), user(402, QStringLiteral("Bob")), user(403, QStringLiteral("Cyd")) });
    // Widths are measured with the font of the machine that runs the test, so no pixel number is
    // fixed in the rows.
    const QFontMetrics fm(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const QString full = QStringLiteral("Ann,Bob,Cyd");
    const int fits = fm.horizontalAdvance(full);
    // A font whose glyphs have no width would make the rows about fitting meaningless, so the test
    // stops here instead.
    ASSERT_GT(fm.horizontalAdvance(full), fm.horizontalAdvance(QStringLiteral("Ann,Bob,"))) << "no usable font";

    // 409 has a member record but no stored user. It is skipped without leaving an empty place or
    // a second comma, hence "Ann,Bob,Cyd". That text fits at exactly its own width and is elided
    // when one pixel is missing.
    const struct {
        const char* name;
        ClusterID id;
        int width;
        QString expected;
    } rows[] = {
        { "not a group", ClusterID(3202, ClusterTypeFriend), fits, QString() },
        { "not stored", ClusterID(3299, ClusterTypeGroup), fits, QString() },
        { "one member", single, fits, QStringLiteral("Group chat") },
        { "fits", group, fits, full },
        { "third name too wide", group, fits - 1, fm.elidedText(full, Qt::ElideRight, fits - 1, 0) },
    };
    // QString compares null and empty as equal, so the first two rows check for an empty result,
    // not for a null one.
    for (const auto& row : rows)
        EXPECT_EQ(engine->makeClusterFakeName(row.id, fm, row.width), row.expected) << row.name;
}

TEST_F(NamesTest, AliasesOfTargetsAndClusters)
{
    const quint64 me = harness.me();
    // Pairs friend cluster 3300 + n with user 500 + n: friendOf(1) is 3301 and holds user 501.
    const auto friendOf = [me](quint64 uid) { return ClusterID(3300 + uid, ClusterTypeFriend); };
    harness.store()->saveClusters({
        cluster(friendOf(1), { memberInfo(me), memberInfo(501) }, QStringLiteral("Ali")),
        cluster(friendOf(2), { memberInfo(me), memberInfo(502) }, QString()),
        cluster(friendOf(3), { memberInfo(me), memberInfo(503) }, QStringLiteral("Al3")),
        cluster(friendOf(4), { memberInfo(me), memberInfo(504) }, QStringLiteral("Al4")),
        cluster(friendOf(5), { memberInfo(me), memberInfo(505) }),
        cluster(ClusterID(3400, ClusterTypeGroup), { memberInfo(me) }, QStringLiteral("Team")),
    });
    harness.store()->saveUsers({ user(501, QStringLiteral("User501")), user(502, QStringLiteral("User502")),
        user(504, QStringLiteral("User504"), true), user(505, QStringLiteral("User505"), true) }); // 503 is not stored
    // An alias wins over the nickname (501) and needs no stored user (503). Without an alias the
    // nickname is shown (502). For a cancelled user the suffix follows the alias (504), or the
    // cancellation text stands alone (505), which emptyACDesc turns into an empty string.
    const struct {
        quint64 uid;
        ClusterID id;
        bool emptyACDesc;
        QString expected;
        bool cancelled;
    } rows[] = {
        { 501, friendOf(1), false, "Ali", false },
        { 502, friendOf(2), false, "User502", false },
        { 503, friendOf(3), false, "Al3", false },
        { 504, friendOf(4), false, "Al4" + kCancelSuffix, true },
        { 505, friendOf(5), false, kCancelText, true },
        { 505, friendOf(5), true, "", true },
    };
    for (const auto& row : rows) {
        // Starts as false in each pass: the call can set the flag but does not reset it, so a
        // value carried over from 504 would falsify later rows.
        bool targetCancelled = false;
        EXPECT_EQ(engine->getTargetAlias(targetCancelled, row.uid, row.emptyACDesc), row.expected) << row.uid;
        EXPECT_EQ(targetCancelled, row.cancelled) << row.uid;
        bool clusterCancelled = false;
        // The friend cluster must give the same alias and the same flag as its target user.
        EXPECT_EQ(engine->getClusterAlias(clusterCancelled, row.id, row.emptyACDesc), row.expected) << row.uid;
        EXPECT_EQ(clusterCancelled, row.cancelled) << row.uid;
        EXPECT_EQ(engine->getTargetAlias(row.uid, row.emptyACDesc), row.expected) << row.uid;
    }
    bool cancelled = true; // only ever set, never cleared
    EXPECT_EQ(engine->getTargetAlias(cancelled, 501), QStringLiteral("Ali"));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(engine->getClusterAlias(ClusterID(3400, ClusterTypeGroup)), QStringLiteral("Team"));
    // A cluster that is not stored gives an empty alias.
    EXPECT_EQ(engine->getClusterAlias(ClusterID(3401, ClusterTypeGroup)), QString());
}

TEST_F(NamesTest, ClassNicknamesAndTheCourseLookup)
{
    setSynced(true);
    const ClusterID classroom(3500, ClusterTypeClass);
    harness.store()->saveClusters(
        { cluster(classroom, { memberInfo(harness.me()), memberInfo(601, 0, QStringLiteral("Li")) }),
            cluster(ClusterID(70, ClusterTypeClass), { memberInfo(harness.me()) }) });
    // Ties the pair 60 and 61 to the classroom cluster. The lookups that take both numbers find
    // cluster 3500 through it, so 60 with 62 finds nothing.
    engine->registerTempClassroom(60, 61, classroom);

    EXPECT_EQ(engine->getClassNickName(true, 60, 62, 601), QString()); // not registered
    EXPECT_EQ(engine->getClassNickName(true, 60, 61, 601), QStringLiteral("Li"));
    // With false as first argument the number itself is the id of a class cluster, here the stored
    // 70, and the second number is not needed.
    EXPECT_EQ(engine->getClassNickName(false, 70, 0, 601, false, true), QString()); // stored, no record: no ask
    EXPECT_EQ(userRequests() + memberRequests(), 0u);
    // This overload takes the registered pair in place of a ClusterID and reads the same member
    // record.
    EXPECT_EQ(describe(engine->getClusterMembersNickname(60, 61, { 601 })), R"(601="Li")");

    // A course the store lacks: the name is asked for and comes later.
    EXPECT_EQ(engine->getClassNickName(false, 80, 0, 602), QString());
    // Course 80 is not stored and 602 is not a stored user, so one request goes out for the member
    // entry and one for the user information.
    ASSERT_EQ(memberRequests(), 1u);
    const auto sent = harness.transport().lastOf<GetGroupMemberListRequest>();
    EXPECT_EQ(sent->clusterId(), 80u);
    EXPECT_EQ(sent->clusterType(), ClusterTypeClass);
    EXPECT_EQ(sent->uids(), (std::vector<quint64> { 602 }));
    EXPECT_EQ(userRequests(), 1u);
}

} // namespace

// Event texts get the stored names before fillEventData returns, the late names when their answers come in, and
// once more when the cluster's member cards change while the fill is registered (30 seconds).
#include "support/EngineHarness.h"
#include "support/Records.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace ZuvEngine;

namespace {

using UserEntry = GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s;

const ClusterID kGroup(4001, ClusterTypeGroup);
constexpr qint64 kStartMs = 1'700'000'000'000;

// The member span of an event text, with an empty name.
QString span(quint64 uid) { return QChar(0x2068) + QStringLiteral("@%1:").arg(uid) + QChar(0x2069); }

using TestSupport::memberInfo;

// The time tag defaults to 1, so a test that answers twice for one user passes a higher tag the
// second time to make that record the newer one.
UserEntry userEntry(quint64 uid, const std::string& nickname, quint64 timeTag = 1)
{
    UserEntry entry;
    entry.uid = uid;
    entry.timeTag = timeTag;
    entry.nickname = nickname;
    return entry;
}

// The message and the session variant behind one face: what the text says, and the signal that carries it.
struct Target {
    const char* name;
    bool isSession;
};
// The order matters: tests that need one kind take kTargets[0] for the message and kTargets[1] for
// the session.
const Target kTargets[] = { { "message", false }, { "session", true } };

class EventFill : public ::testing::Test {
protected:
    EventFill()
    {
        // 701 has a card nickname, 702 and 705 a record without one and no stored user, 703 a record and a stored
        // user; 704 is neither a member on record nor a stored user.
        auto group = std::make_shared<ClusterInfo>(kGroup);
        group->setName(QStringLiteral("group"));
        group->setMembers({ memberInfo(harness.me()), memberInfo(701, 0, QStringLiteral("Card701")), memberInfo(702),
            memberInfo(703), memberInfo(705) });
        harness.store()->saveClusters({ group });
        auto known = std::make_shared<UserInfo>(703);
        known->setNickname(QStringLiteral("User703"));
        harness.store()->saveUsers({ known });
        // The lambda reads m_nowMs at the time of the call, so advanceSeconds takes effect without
        // setting the clock again.
        CoreEngine::instance()->setClock([this] { return m_nowMs.load(); });
    }

    // The flags are set on the engine's own thread. False clears them all, which is the state
    // before any sync has finished.
    void setSynced(bool synced)
    {
        harness.onEngineThread(
            [this, synced] { engine->setSyncFlagsForTest(synced ? uint(ContactsEngineImpl::SyncAll) : 0u); });
    }

    // An event object of the target's kind for cid, speaking of uids.
    struct Event {
        // makeEvent sets exactly one of the two pointers, and the rest of the fixture tells the
        // kinds apart by testing msg. An Event with neither set would crash in text().
        ChatMsgPtr msg;
        SessionPtr session;
        QString text() const { return ChatMsg::eventDisplayText(msg ? msg->content() : session->msgContent()); }
    };
    Event makeEvent(const Target& target, const ClusterID& cid, const std::vector<quint64>& uids)
    {
        QString content;
        // One space joins the spans, so { 701, 703 } becomes two spans that display as "Card701
        // User703" once filled. An empty list leaves the content empty.
        for (quint64 uid : uids)
            content += (content.isEmpty() ? QString() : QStringLiteral(" ")) + span(uid);
        Event event;
        if (target.isSession) {
            event.session = std::make_shared<Session>(cid);
            event.session->setMsgContent(content);
        } else {
            event.msg = std::make_shared<ChatMsg>(cid);
            event.msg->setContent(content);
        }
        return event;
    }
    Event fill(const Target& target, const ClusterID& cid, const std::vector<quint64>& uids)
    {
        Event event = makeEvent(target, cid, uids);
        if (event.msg)
            engine->fillEventData(uids, event.msg);
        else
            engine->fillEventData(uids, event.session);
        return event;
    }

    // How many update signals carried this very object.
    size_t updatesOf(const Event& event) const
    {
        // Objects are compared by pointer, and the signal must carry exactly one of them. A copy
        // with the same content, or a batch that includes the object, therefore counts as 0.
        size_t n = 0;
        for (const auto& e : harness.signalLog().entriesOf(event.msg ? "updateChatMsgs" : "updateSessions")) {
            if (event.msg) {
                const auto msgs = e.args.at(0).value<std::vector<ChatMsgPtr>>();
                n += msgs.size() == 1 && msgs[0] == event.msg;
            } else {
                const auto sessions = e.args.at(0).value<Sessions>();
                n += sessions.size() == 1 && sessions[0] == event.session;
            }
        }
        return n;
    }
    // Unlike updatesOf this counts signals for any object, so it also catches an update sent for
    // the wrong one.
    size_t allUpdates() const
    {
        return harness.signalLog().count("updateChatMsgs") + harness.signalLog().count("updateSessions");
    }

    // The answer is delivered whether or not a request for these users went out; a test that cares
    // checks the transport itself.
    void answerUsers(std::vector<UserEntry> entries)
    {
        GetBatchUserGeneralInfoResponse response;
        response.SetBatchIntegrateInfoList(std::move(entries));
        harness.answer(&ServerProxySignals::responseMultiUserIntegratedInfoGet, response);
    }

    void pushCard(const ClusterID& cid, quint64 uid, const std::string& nickname, quint64 timeTag)
    {
        MessageProcessor::ClusterMemberInfo_s record;
        record.uid = uid;
        record.timeTag = timeTag;
        record.nickname = nickname;
        ModifyMemberGroupCardInformResponse push;
        push.SetClusterID(cid.id());
        push.SetClusterType(cid.type());
        push.SetClusterMemberInfoList({ record });
        harness.answer(&ServerProxySignals::responseModifyMemberGroupCardInform, push);
    }

    void advanceSeconds(qint64 seconds) { m_nowMs += seconds * 1000; }

    std::atomic<qint64> m_nowMs { kStartMs }; // the core clock, read from any thread
    // Members are built in declaration order and destroyed in reverse: the harness must follow
    // m_nowMs, so that the clock value outlives it, and precede engine, whose initializer calls
    // harness.engine().
    EngineHarness harness;
    ContactsEngineImpl* engine = harness.engine();
};

TEST_F(EventFill, KnownNamesAreFilledAtOnceWithoutASignal)
{
    setSynced(true);
    for (const Target& target : kTargets) {
        const Event event = fill(target, kGroup, { 701, 703 });
        EXPECT_EQ(event.text(), QStringLiteral("Card701 User703")) << target.name;
        // Settle first, because a signal still on its way would otherwise arrive after the check
        // and go unnoticed.
        harness.settle();
        EXPECT_EQ(allUpdates(), 0u) << target.name;
    }
    // Both names come from the store, 701 from its card and 703 from its user record, so nothing
    // has to be asked.
    EXPECT_EQ(harness.transport().count(), 0u);
}

TEST_F(EventFill, LateNamesRefillTheTextAndAnnounceItOnce)
{
    setSynced(true);
    // Each row needs its own late member: the answer in the first pass makes the user of 702
    // known, so 702 would be filled at once in the second.
    const struct {
        Target target;
        quint64 late; // a member on record without card nickname whose user the store lacks
    } rows[] = { { kTargets[0], 702 }, { kTargets[1], 705 } };
    for (const auto& row : rows) {
        const char* name = row.target.name;
        const Event event = fill(row.target, kGroup, { 701, row.late, 703 });
        // A name that is still missing shows as "@" and the uid: the span of 702 displays as
        // "@702", without its colon and its isolating marks.
        EXPECT_EQ(event.text(), QStringLiteral("Card701 @%1 User703").arg(row.late)) << name;
        const auto asked = harness.transport().lastOf<GetBatchUserGeneralInfoRequest>();
        ASSERT_NE(asked, nullptr) << name;
        EXPECT_EQ(asked->uids(), (std::vector<quint64> { row.late })) << name;

        answerUsers({ userEntry(row.late, "Late") });
        EXPECT_EQ(event.text(), QStringLiteral("Card701 Late User703")) << name;
        EXPECT_EQ(updatesOf(event), 1u) << name;
        // The second answer has the higher tag 2, so it is a real change of the user. The count
        // must still stay at 1, because the names that were awaited have already come in.
        answerUsers({ userEntry(row.late, "Later", 2) });
        EXPECT_EQ(updatesOf(event), 1u) << name;
    }
}

// The answer comes back while fillEventData is still in the lookup: the late names must not be undone by the
// immediate fill that follows.
TEST_F(EventFill, AnAnswerThatBeatsTheImmediateFillKeepsItsNames)
{
    setSynced(true);
    // The handler runs while the request is being sent, that is, inside fillEventData. Emitting
    // the answer and settling here has it processed before the lookup returns; requests of other
    // kinds pass through unanswered.
    harness.transport().setOnRequest([this](const RecordingTransport::Record& record) {
        if (qstrcmp(record.name(), "GetBatchUserGeneralInfoRequest") != 0)
            return;
        GetBatchUserGeneralInfoResponse response;
        response.SetBatchIntegrateInfoList({ userEntry(702, "Fast702") });
        Q_EMIT ServerProxySignals::instance()->responseMultiUserIntegratedInfoGet(response);
        harness.settle();
    });
    const Event event = fill(kTargets[0], kGroup, { 701, 702 });
    harness.transport().setOnRequest({});
    EXPECT_EQ(event.text(), QStringLiteral("Card701 Fast702"));
    // The update is still announced once, although the text was complete before the caller got
    // control back.
    EXPECT_EQ(updatesOf(event), 1u);
}

TEST_F(EventFill, ACardChangeRefillsOnce)
{
    setSynced(true);
    for (const Target& target : kTargets) {
        harness.signalLog().clear();
        // Both passes share one store. The first pushes tags 1 and 2 for member 701, so the second
        // starts at 10 and pushes 10 and 11, which keeps its cards newer than the stored one.
        const quint64 tag = target.isSession ? 10 : 1;
        const Event event = fill(target, kGroup, { 701, 703 });
        // Ten seconds is well inside the thirty for which a registration lasts.
        advanceSeconds(10);
        pushCard(kGroup, 701, "NewCard", tag);
        EXPECT_EQ(event.text(), QStringLiteral("NewCard User703")) << target.name;
        EXPECT_EQ(updatesOf(event), 1u) << target.name;

        // The first push used up the registration. This one carries a newer tag and another name,
        // yet the text keeps "NewCard" and no second signal follows.
        pushCard(kGroup, 701, "NewerCard", tag + 1);
        EXPECT_EQ(event.text(), QStringLiteral("NewCard User703")) << target.name;
        EXPECT_EQ(updatesOf(event), 1u) << target.name;
    }
}

TEST_F(EventFill, RegistrationsExpireWithTheNextFillAfterThirtySeconds)
{
    setSynced(true);
    // The two rows sit on either side of the limit: a registration aged 29 seconds survives the
    // next fill, one aged exactly 30 does not.
    const struct {
        qint64 ageSeconds;
        size_t kept;
    } rows[] = { { 29, 1 }, { 30, 0 } };
    // Each row takes two fresh ids, 4100 and 4101, then 4102 and 4103, so the count for old never
    // includes a registration from the other row.
    quint64 next = 4100;
    for (const auto& row : rows) {
        const ClusterID old(next++, ClusterTypeGroup);
        // A fill without uids is registered too, which the count of 1 below relies on.
        const Event event = fill(kTargets[0], old, {});
        advanceSeconds(row.ageSeconds);
        EXPECT_EQ(engine->eventFillRegistrationCountForTest(old), 1u) << "time alone removes nothing";
        fill(kTargets[1], ClusterID(next++, ClusterTypeGroup), {}); // any cluster's fill purges
        EXPECT_EQ(engine->eventFillRegistrationCountForTest(old), row.kept) << row.ageSeconds << "s";
        // This cluster is not in the store. A registration that was kept still answers the push
        // with one signal, and a purged one with none.
        pushCard(old, 701, "Card", 1);
        EXPECT_EQ(updatesOf(event), row.kept) << row.ageSeconds << "s";
    }
}

TEST_F(EventFill, BeforeTheSyncOnlyTheSessionVariantAsks)
{
    setSynced(false);
    const struct {
        Target target;
        size_t memberRequests;
    } rows[] = { { kTargets[0], 0 }, { kTargets[1], 1 } };
    for (const auto& row : rows) {
        // Cleared per row, so that the session's count of 1 cannot include anything sent for the
        // message.
        harness.transport().clear();
        const Event event = fill(row.target, kGroup, { 701, 704 });
        EXPECT_EQ(event.text(), QStringLiteral("Card701 @704")) << row.target.name;
        EXPECT_EQ(harness.transport().count("GetGroupMemberListRequest"), row.memberRequests) << row.target.name;
    }
    // The message row sends no member request, so this is the session's. It names 704 alone,
    // because 701 is already a member on record.
    const auto asked = harness.transport().lastOf<GetGroupMemberListRequest>();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->uids(), (std::vector<quint64> { 704 }));
}

TEST_F(EventFill, AnEmptyPointerIsRefused)
{
    ChatMsgPtr noMsg;
    SessionPtr noSession;
    engine->fillEventData({ 701 }, noMsg);
    engine->fillEventData({ 701 }, noSession);
    // A null object has no cluster to register under, so the count is read for a default
    // ClusterID. Getting this far also shows that neither overload dereferenced the pointer.
    EXPECT_EQ(engine->eventFillRegistrationCountForTest(ClusterID()), 0u);
}

} // namespace

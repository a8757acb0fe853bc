// Pinned messages: what the answers and pushes do to the cache and the database, what they report with
// messageOnToped, and which requests the interface functions send.
#include "support/EngineHarness.h"
#include "support/LogLines.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>

using namespace ZuvEngine;

namespace {

using TopInfo = ClusterMessageTopInfo::MessageTopInfo;
using S = ServerProxySignals;

// The harness signs in as this user, and cluster() gives the same id to the member record it adds,
// so the status stored there is the signed-in user's own membership.
constexpr quint64 kMe = 10001;
const ClusterID kClass(7001, ClusterTypeClass);
const ClusterID kGroup(7002, ClusterTypeGroup);

using TestSupport::LogLines;

// One record of a pinned or closed list. Closed entries in these tests pass 0 for time and
// operator, since a closed message is kept as its id alone.
MessageProcessor::OnTopMsgIDs_s pin(quint64 msgId, quint64 time, quint64 operatorUid)
{
    MessageProcessor::OnTopMsgIDs_s record;
    record.clusterId = 99; // not read
    record.msgID = msgId;
    record.time = time;
    record.operatorUID = operatorUid;
    return record;
}

ChatOnTopChangedInformResponse::CancelMsgIDs_s cancel(quint64 msgId)
{
    ChatOnTopChangedInformResponse::CancelMsgIDs_s record;
    // The cluster comes from the push itself: the reports expected for cancelled messages name
    // 7001, not 99.
    record.clusterId = 99;
    record.msgID = msgId;
    return record;
}

// A stored cluster holding a member record for the signed-in user (status 255: the user left).
ClusterInfoPtr cluster(const ClusterID& id, uchar myStatus = 0)
{
    // The status decides whether getToTopMessageID lets the bar show: with 0 an open pin shows,
    // with 255 it does not.
    auto ci = std::make_shared<ClusterInfo>(id);
    auto self = std::make_shared<ClusterMemberInfo>(kMe);
    self->setMemberStatus(myStatus);
    ci->addMember(self);
    return ci;
}

// Code 0 makes an accepted answer. Tests of refusals pass a nonzero code and expect cache,
// database and reports to stay as they were.
template <class Answer> Answer addressed(const ClusterID& id, uint code = 0)
{
    Answer answer;
    answer.SetResponseCode(code);
    answer.SetClusterID(id.id());
    answer.SetClusterType(id.type());
    return answer;
}

// What the database holds for one cluster, read through a fresh store.
struct Stored {
    QVector<TopInfo> pinned;
    QVector<quint64> closed;
    // Both vectors compare element by element, so a wrong order of pins fails just as a missing
    // pin does.
    bool operator==(const Stored& o) const { return pinned == o.pinned && closed == o.closed; }
};

// A newly built store has no part in the engine's cache, so a match proves the change was written
// to the database. nullopt means no entry at all, which differs from an entry whose two lists are
// empty and never equals a Stored.
std::optional<Stored> storedEntry(const ClusterID& id)
{
    ContactsDataStore fresh;
    std::vector<ClusterMessageTopInfoPtr> infos;
    fresh.getMessageTopInfos(infos);
    for (const auto& info : infos) {
        if (info && info->getClusterId() == id)
            return Stored { info->getTopMsgInfoVec(), info->getCannelMsgInfoVec() };
    }
    return std::nullopt;
}

class MessageTop : public ::testing::Test {
protected:
    ContactsEngineImpl* engine() const { return harness.engine(); }

    // "7001:0 55 pin" per messageOnToped, in emission order.
    std::vector<std::string> reports() const
    {
        std::vector<std::string> out;
        for (const auto& e : harness.signalLog().entriesOf("messageOnToped")) {
            out.push_back(e.args.at(0).value<ClusterID>().toString().toStdString() + ' '
                          + std::to_string(e.args.at(1).value<qulonglong>()) + ' '
                          + (e.args.at(2).toBool() ? "pin" : "off"));
        }
        return out;
    }

    // Operation 1 pins and 0 unpins.
    void setOnTop(const ClusterID& id, quint64 msgId, quint8 operation, uint code = 0)
    {
        auto answer = addressed<SetChatOnTopResponse>(id, code);
        answer.SetOperation(operation);
        answer.SetTargetMsgID(msgId);
        // Time and operator are derived from the message id, so an expected row can be written
        // down directly: message 55 gives time 1700000055 and operator 20055.
        answer.SetTimestamp(1700000000u + uint(msgId));
        answer.SetSourceUID(20000 + msgId);
        harness.answer(&S::responseSetChatOnTop, answer);
    }

    void listAnswer(const ClusterID& id, std::vector<MessageProcessor::OnTopMsgIDs_s> pinned,
                    std::vector<MessageProcessor::OnTopMsgIDs_s> closed, uint code = 0)
    {
        auto answer = addressed<GetChatOnTopIDListResponse>(id, code);
        answer.SetMsgIDList(std::move(pinned));
        answer.SetCloseMsgIDList(std::move(closed));
        harness.answer(&S::responseGetChatOnTopIDList, answer);
    }

    struct First {
        bool found;
        quint64 msgId;
        quint64 operatorUid;
        bool needShow;
    };
    First first(const ClusterID& id)
    {
        // The outputs start at values no test pins or expects from a lookup, so a call that finds
        // nothing can be shown to have left them untouched. needShow starts true, so a false
        // result must have been written by the engine.
        First f { false, 1, 2, true };
        f.found = engine()->getToTopMessageID(id, f.msgId, f.operatorUid, f.needShow);
        return f;
    }

    // Clusters in the order the requests were sent. The transport keeps earlier requests, so a
    // second check in the same test sees the first ones again.
    std::vector<ClusterID> listRequests() const
    {
        std::vector<ClusterID> ids;
        for (const auto& r : harness.transport().requestsOf<GetChatOnTopIDListRequest>())
            ids.emplace_back(r->clusterId(), r->clusterType());
        return ids;
    }

    // Declared before the harness on purpose: members are built in order and destroyed in reverse,
    // so log capture spans the harness's whole life.
    LogLines warnings { LogLines::Warning };
    EngineHarness harness { kMe };
};

// --- Answers and pushes --------------------------------------------------------------------------------------

TEST_F(MessageTop, PinAndUnpinAnswersUpdateCacheDatabaseAndReport)
{
    setOnTop(kClass, 55, 1);
    setOnTop(kClass, 56, 1);
    // The newest pin leads; it is what getToTopMessageID shows.
    const First afterPins = first(kClass);
    EXPECT_TRUE(afterPins.found);
    EXPECT_EQ(afterPins.msgId, 56u);
    EXPECT_EQ(afterPins.operatorUid, 20056u);
    // A single pin goes to the front of the list, so 56 precedes 55 although it was pinned later.
    EXPECT_EQ(storedEntry(kClass),
              (Stored { { TopInfo(56, 1700000056, 20056), TopInfo(55, 1700000055, 20055) }, {} }));

    setOnTop(kClass, 56, 0);
    // With 56 gone, 55 moves up and leads again.
    EXPECT_EQ(first(kClass).msgId, 55u);
    EXPECT_EQ(storedEntry(kClass), (Stored { { TopInfo(55, 1700000055, 20055) }, {} }));
    EXPECT_EQ(reports(), (std::vector<std::string> { "7001:0 55 pin", "7001:0 56 pin", "7001:0 56 off" }));
}

enum class CloseKind { Answer, Push };

// The answer to the user's own close and the push about a close must have the same effect, so one
// test body runs for both and the parameter picks the message type.
class CloseBar : public MessageTop, public ::testing::WithParamInterface<CloseKind> {
protected:
    void close(const ClusterID& id, quint64 msgId, uint code = 0)
    {
        if (GetParam() == CloseKind::Answer) {
            auto answer = addressed<CloseChatOnTopResponse>(id, code);
            answer.SetTargetMsgID(msgId);
            harness.answer(&S::responseCloseChatOnTop, answer);
        } else {
            auto push = addressed<CloseChatOnTopInformResponse>(id, code);
            push.SetTargetMsgID(msgId);
            harness.answer(&S::responseCloseChatOnTopInform, push);
        }
    }
};

TEST_P(CloseBar, ClosedPinStaysPinnedButIsNotShown)
{
    // With a valid membership stored, the false needShow below can come from the closed list alone
    // and not from a user who left.
    harness.store()->saveClusters({ cluster(kClass) });
    setOnTop(kClass, 55, 1);
    harness.signalLog().clear();

    close(kClass, 55);
    close(kClass, 55); // closing twice keeps one entry, but is reported again
    const First f = first(kClass);
    EXPECT_TRUE(f.found);
    EXPECT_EQ(f.msgId, 55u);
    EXPECT_FALSE(f.needShow);
    EXPECT_EQ(storedEntry(kClass), (Stored { { TopInfo(55, 1700000055, 20055) }, { 55 } }));
    EXPECT_EQ(reports(), (std::vector<std::string> { "7001:0 55 off", "7001:0 55 off" }));

    // A refused answer leaves everything as it was.
    close(kGroup, 60, 3);
    // kGroup had no entry before, so this also shows that a refused close does not create an empty
    // one, which would stop the engine from asking for the list.
    EXPECT_TRUE(engine()->needRequestMessageTopInfo(kGroup));
    EXPECT_EQ(reports().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(AnswerAndPush, CloseBar, ::testing::Values(CloseKind::Answer, CloseKind::Push),
                         [](const auto& info) { return info.param == CloseKind::Answer ? "Answer" : "Push"; });

// The list answer and the change push both carry full lists: what they leave out is dropped, not
// merged.
TEST_F(MessageTop, ListAnswerAndChangePushReplaceBothLists)
{
    setOnTop(kClass, 10, 1); // replaced below
    harness.signalLog().clear();

    listAnswer(kClass, { pin(55, 100, 300), pin(56, 101, 301) }, { pin(55, 0, 0) });
    // Pinned messages are reported first and closed ones after, so 55, which is in both lists,
    // ends as off. The dropped pin 10 gets no report of its own.
    EXPECT_EQ(reports(), (std::vector<std::string> { "7001:0 55 pin", "7001:0 56 pin", "7001:0 55 off" }));
    EXPECT_EQ(storedEntry(kClass), (Stored { { TopInfo(55, 100, 300), TopInfo(56, 101, 301) }, { 55 } }));
    const First f = first(kClass);
    // Unlike single pins, which go to the front, a list keeps its given order: 55 leads although
    // 56 has the later time.
    EXPECT_EQ(f.msgId, 55u); // the answer's order stands
    EXPECT_FALSE(f.needShow);

    harness.signalLog().clear();
    auto push = addressed<ChatOnTopChangedInformResponse>(kClass);
    push.SetMsgIDList({ pin(57, 102, 302) });
    // The cancelled ids become the new closed list: {55} turns into {56, 58}. 58 was never pinned,
    // yet it is stored and reported as well.
    push.SetCancelMsgIDList({ cancel(56), cancel(58) });
    harness.answer(&S::responseChatOnTopChangedInform, push);
    EXPECT_EQ(reports(), (std::vector<std::string> { "7001:0 57 pin", "7001:0 56 off", "7001:0 58 off" }));
    EXPECT_EQ(storedEntry(kClass), (Stored { { TopInfo(57, 102, 302) }, { 56, 58 } }));

    // Refused answers of every kind change nothing.
    harness.signalLog().clear();
    // The empty lists matter: if the code were ignored, this answer would wipe the entry.
    listAnswer(kClass, {}, {}, 1);
    auto refusedPush = addressed<ChatOnTopChangedInformResponse>(kClass, 1);
    harness.answer(&S::responseChatOnTopChangedInform, refusedPush);
    // Operation 0 with code 1 would unpin 57 if it were accepted.
    setOnTop(kClass, 57, 0, 1);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(first(kClass).msgId, 57u);
    EXPECT_EQ(storedEntry(kClass), (Stored { { TopInfo(57, 102, 302) }, { 56, 58 } }));
}

TEST_F(MessageTop, ReceiverMayReadTheCacheWhileBeingTold)
{
    std::vector<quint64> seen;
    // The direct connection runs the lambda inside the emission and calls back into the engine
    // from there. An engine that emitted while holding a non-recursive lock would hang here, and
    // one that emitted before updating the cache would give a stale id or none.
    QObject::connect(engine(), &ContactsEngine::messageOnToped, engine(),
                     [this, &seen](const ClusterID& id, qulonglong, bool) {
                         quint64 msgId = 0, operatorUid = 0;
                         bool needShow = false;
                         if (engine()->getToTopMessageID(id, msgId, operatorUid, needShow))
                             seen.push_back(msgId);
                     },
                     Qt::DirectConnection);
    listAnswer(kClass, { pin(55, 1, 2) }, {});
    setOnTop(kClass, 56, 1);
    // Each report already sees its own change: 55 leads after the list answer, then 56 after the
    // single pin.
    EXPECT_EQ(seen, (std::vector<quint64> { 55, 56 }));
}

// --- Lookups ----------------------------------------------------------------------------------------------

enum class Membership { Uncached, Valid, Left };

// An uncached cluster does not hide the bar; there the closed list alone decides. A left cluster
// hides it even when nothing is closed.
struct ShowCase {
    const char* name;
    Membership membership;
    bool closed;
    bool needShow;
};

class NeedShow : public MessageTop, public ::testing::WithParamInterface<ShowCase> {
};

TEST_P(NeedShow, FollowsClosedListAndMembership)
{
    const ShowCase& c = GetParam();
    // The uncached cases skip the save, so the engine has pins for a cluster it holds no record
    // of.
    if (c.membership != Membership::Uncached)
        harness.store()->saveClusters({ cluster(kClass, c.membership == Membership::Left ? 255 : 0) });
    std::vector<MessageProcessor::OnTopMsgIDs_s> closed;
    if (c.closed)
        closed.push_back(pin(55, 0, 0));
    listAnswer(kClass, { pin(55, 100, 300), pin(56, 101, 301) }, closed);
    const First f = first(kClass);
    EXPECT_TRUE(f.found);
    // Closing 55 does not promote 56. The leading pin is still returned, and needShow alone tells
    // the caller to hide it.
    EXPECT_EQ(f.msgId, 55u);
    EXPECT_EQ(f.operatorUid, 300u);
    EXPECT_EQ(f.needShow, c.needShow);
}

INSTANTIATE_TEST_SUITE_P(Cases, NeedShow,
                         ::testing::Values(ShowCase { "UncachedOpen", Membership::Uncached, false, true },
                                           ShowCase { "UncachedClosed", Membership::Uncached, true, false },
                                           ShowCase { "ValidOpen", Membership::Valid, false, true },
                                           ShowCase { "ValidClosed", Membership::Valid, true, false },
                                           ShowCase { "LeftOpen", Membership::Left, false, false }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTop, NoPinnedMessageLeavesTheOutputsAlone)
{
    const First never = first(kClass);
    EXPECT_FALSE(never.found);
    EXPECT_EQ(never.msgId, 1u);
    EXPECT_EQ(never.operatorUid, 2u);
    EXPECT_TRUE(never.needShow);

    // An entry with nothing pinned, but a closed message, is just as empty.
    listAnswer(kClass, {}, { pin(55, 0, 0) });
    const First empty = first(kClass);
    EXPECT_FALSE(empty.found);
    EXPECT_EQ(empty.msgId, 1u);
}

// The ways an entry might come into being, plus a refused answer, which must not make one.
enum class Maker { ListAnswer, CloseAnswer, Remove, DatabaseLoad, RefusedAnswer };

struct EntryCase {
    const char* name;
    Maker maker;
    bool makesEntry;
};

class EntryMade : public MessageTop, public ::testing::WithParamInterface<EntryCase> {
};

TEST_P(EntryMade, NeedRequestTurnsFalseOnceAnEntryExists)
{
    const EntryCase& c = GetParam();
    // Without this check, an entry left over from setup would let the cases that make one pass for
    // nothing.
    ASSERT_TRUE(engine()->needRequestMessageTopInfo(kClass));
    switch (c.maker) {
    case Maker::ListAnswer:
        // An empty list is still an answer: the entry records that nothing is pinned, so the
        // engine need not ask again.
        listAnswer(kClass, {}, {});
        break;
    case Maker::CloseAnswer: {
        auto answer = addressed<CloseChatOnTopResponse>(kClass);
        answer.SetTargetMsgID(5);
        harness.answer(&S::responseCloseChatOnTop, answer);
        break;
    }
    case Maker::Remove:
        // Removing a message from a cluster without an entry creates an empty entry as a side
        // effect.
        engine()->removeToTopMessage(kClass, 5);
        break;
    case Maker::DatabaseLoad:
        // Saving straight to the database bypasses the engine's cache, so it is the load on the
        // next line that makes the entry known.
        DataBaseEngine::instance()->saveMessageTopInfo(std::make_shared<ClusterMessageTopInfo>(kClass));
        harness.onEngineThread([this] { engine()->loadMessageTopInfos(); });
        break;
    case Maker::RefusedAnswer:
        listAnswer(kClass, { pin(1, 2, 3) }, {}, 7);
        break;
    }
    EXPECT_EQ(engine()->needRequestMessageTopInfo(kClass), !c.makesEntry);
    // Entries are kept per cluster: one for kClass says nothing about kGroup.
    EXPECT_TRUE(engine()->needRequestMessageTopInfo(kGroup));
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryMade,
                         ::testing::Values(EntryCase { "ListAnswer", Maker::ListAnswer, true },
                                           EntryCase { "CloseAnswer", Maker::CloseAnswer, true },
                                           EntryCase { "Remove", Maker::Remove, true },
                                           EntryCase { "DatabaseLoad", Maker::DatabaseLoad, true },
                                           EntryCase { "RefusedAnswer", Maker::RefusedAnswer, false }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTop, RemoveDropsLocallyWithoutReport)
{
    listAnswer(kClass, { pin(55, 100, 300), pin(56, 101, 301) }, { pin(55, 0, 0) });
    harness.signalLog().clear();
    engine()->removeToTopMessage(kClass, 55);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(first(kClass).msgId, 56u);
    // Removal touches the pinned list alone. 55 stays in the closed list, in the database too.
    EXPECT_EQ(storedEntry(kClass), (Stored { { TopInfo(56, 101, 301) }, { 55 } }));
    EXPECT_EQ(harness.transport().count(), 0u);
}

TEST_F(MessageTop, LoadReplacesEntriesOfTheDatabaseAndKeepsTheOthers)
{
    listAnswer(kClass, { pin(55, 100, 300) }, {});
    listAnswer(kGroup, { pin(65, 100, 300) }, {});
    auto stored = std::make_shared<ClusterMessageTopInfo>(kClass);
    stored->setTopMsgInfoVec({ TopInfo(77, 1, 2) });
    // This overwrites the row written by the list answer, so the database now holds 77 while the
    // cache still holds 55. The load has to settle the difference in favour of the database.
    DataBaseEngine::instance()->saveMessageTopInfo(stored);
    // Cluster 7003 exists in the database alone, so the load must add an entry for it.
    auto groupRow = std::make_shared<ClusterMessageTopInfo>(ClusterID(7003, ClusterTypeClass));
    groupRow->setTopMsgInfoVec({ TopInfo(88, 1, 2) });
    DataBaseEngine::instance()->saveMessageTopInfo(groupRow);

    harness.signalLog().clear();
    harness.onEngineThread([this] { engine()->loadMessageTopInfos(); });
    EXPECT_EQ(first(kClass).msgId, 77u);
    EXPECT_EQ(first(kGroup).msgId, 65u);
    EXPECT_EQ(first(ClusterID(7003, ClusterTypeClass)).msgId, 88u);
    EXPECT_TRUE(reports().empty());
}

// --- Requests ---------------------------------------------------------------------------------------------

TEST_F(MessageTop, PinUnpinAndCloseOnlyAsk)
{
    engine()->setMessageToTop(kGroup, 55, 4242);
    engine()->cannelMessageToTop(kGroup, 56, 4243);
    engine()->closeMessageToTop(kGroup, 57);

    const auto sets = harness.transport().requestsOf<SetChatOnTopRequest>();
    ASSERT_EQ(sets.size(), 2u);
    // The first request is the pin (message 55, operation 1, user 4242), the second the unpin (56,
    // 0, 4243), hence the expected values built from i.
    for (size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ClusterID(sets[i]->clusterId(), sets[i]->clusterType()), kGroup);
        EXPECT_EQ(sets[i]->messageId(), 55u + i);
        EXPECT_EQ(sets[i]->operation(), i == 0 ? 1 : 0);
        EXPECT_EQ(sets[i]->localUid(), 4242u + i);
        EXPECT_TRUE(sets[i]->text().empty());
        EXPECT_EQ(sets[i]->dataLength(), 0u);
    }
    const auto close = harness.transport().lastOf<CloseChatOnTopRequest>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(ClusterID(close->clusterId(), close->clusterType()), kGroup);
    EXPECT_EQ(close->messageId(), 57u);
    // Asking does not touch the cache; an entry appears when the server's answer arrives.
    EXPECT_TRUE(engine()->needRequestMessageTopInfo(kGroup));
}

TEST_F(MessageTop, OnlyStoredClassesAreAskedForTheirLists)
{
    const ClusterID uncachedClass(7004, ClusterTypeClass), friendChat(7005, ClusterTypeFriend);
    // kGroup and friendChat are stored, so it is their type that keeps them from being asked.
    // uncachedClass has the right type but is not in the store.
    harness.store()->saveClusters({ cluster(kClass), cluster(kGroup), cluster(friendChat) });

    harness.onEngineThread([&] {
        engine()->requestToTopMessageIDs({ kGroup, kClass, uncachedClass, friendChat, ClusterID(0, 0) });
    });
    EXPECT_EQ(listRequests(), (std::vector<ClusterID> { kClass }));

    // A cluster joined through an invitation is asked for the same way.
    const ClusterID second(7006, ClusterTypeClass);
    // The class must be stored before the slot runs, or it would be skipped like uncachedClass
    // above.
    harness.store()->saveClusters({ cluster(second) });
    const std::vector<ClusterID> joined { second, kGroup, kClass };
    // The slot is found by name and by the argument type as text, so the type is spelled with its
    // namespace; a mismatch makes invokeMethod return false. A blocking queued call must come from
    // a thread other than the receiver's, and it returns once the slot has finished.
    ASSERT_TRUE(QMetaObject::invokeMethod(engine(), "onAddClusterForMessageTop", Qt::BlockingQueuedConnection,
                                          Q_ARG(std::vector<ZuvEngine::ClusterID>, joined)));
    // The first kClass is left from the earlier call. It is asked again here, so a request already
    // sent does not suppress a new one, while kGroup is again skipped for its type.
    EXPECT_EQ(listRequests(), (std::vector<ClusterID> { kClass, second, kClass }));
}

TEST_F(MessageTop, RefusedParamsAreLoggedAndNotSent)
{
    // Stored first, because a class missing from the store is not asked for its list and the first
    // call might never reach the parameter check.
    harness.store()->saveClusters({ cluster(kClass) });
    IRequest::setFailParams("GetChatOnTopIDListRequest");
    engine()->requestToTopMessageID(kClass);
    IRequest::setFailParams("SetChatOnTopRequest");
    engine()->setMessageToTop(kClass, 55, 1);
    // The setting is static and would outlast this test, and it must be off so that the next
    // refusal comes from the zero id alone.
    IRequest::setFailParams(nullptr);
    engine()->closeMessageToTop(kClass, 0); // a zero message id is refused by the request itself

    EXPECT_EQ(harness.transport().count(), 0u);
    // One warning for each of the three calls: list request, pin and close.
    EXPECT_EQ(warnings.count(QStringLiteral("set params fault")), 3);
}

// --- Clusters joined and left -----------------------------------------------------------------------------

TEST_F(MessageTop, RemovedClusterReportsItsLastPinOncePerReport)
{
    listAnswer(kClass, { pin(55, 100, 300), pin(56, 101, 301) }, {});
    listAnswer(kGroup, {}, { pin(65, 0, 0) }); // an entry without pins says nothing
    harness.signalLog().clear();

    // The second round shows that the first did not consume the entry: the same report comes
    // again.
    for (int i = 0; i < 2; ++i) {
        harness.onEngineThread([this] {
            // 7999 has no entry, so it must pass without a report, as kGroup does with its empty
            // pinned list.
            Q_EMIT engine()->signalDelCluster({ kClass, kGroup, ClusterID(7999, ClusterTypeClass) });
        });
        harness.settle(); // the engine hears its own signal queued
    }
    // Of the two pins, the leading one is reported: 55 appears once per round and 56 not at all.
    EXPECT_EQ(reports(), (std::vector<std::string> { "7001:0 55 off", "7001:0 55 off" }));
    // The entry stays.
    EXPECT_FALSE(engine()->needRequestMessageTopInfo(kClass));
    EXPECT_EQ(first(kClass).msgId, 55u);
}

} // namespace

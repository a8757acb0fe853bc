// A created group or one-to-one cluster is announced only once its member list is cached; the callers of
// createSingleCluster get the new cluster's id afterwards, from the event loop.
#include "support/Describe.h"
#include "support/EngineHarness.h"
#include "support/EngineLines.h"
#include "support/LogLines.h"
#include "support/Records.h"

#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>

#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

using namespace ZuvEngine;

namespace {

using Record = MessageProcessor::ClusterMemberInfo_s;
using Ids = std::vector<ClusterID>;

// The uid the harness is created with, and so the user on whose behalf the engine runs in these
// tests.
constexpr quint64 kMe = 10001;
const ClusterID kGroup(3001, 2);
const ClusterID kSingle(4001, 1);
// Not a cluster of its own: the id is the partner's uid, which goes out as the uid of
// CreateSingleChatGroupRequest, and the type marks it as a target.
const ClusterID kPartner(5, ClusterTypeSingleChatTarget);

using TestSupport::describe;
using TestSupport::listText;
using TestSupport::memberRecord;

// Turns a request into one comparable line, led by its name. The first type that matches decides
// what follows, and a request of no listed type gives its name alone. A flag request for cluster
// 4101:1 reads "SetGroupMsgFlagRequest 4101 1 op=0 mask=4".
std::string describe(const IRequest& r)
{
    std::ostringstream out;
    out << r.name();
    if (const auto* q = r.as<ClusterFlagRequestBase>()) {
        out << ' ' << q->clusterId() << ' ' << q->clusterType() << " op=" << int(q->operation())
            << " mask=" << q->mask();
    } else if (const auto* q = r.as<GetGroupMemberListRequest>()) {
        out << ' ' << q->clusterId() << ' ' << q->clusterType() << " scope=" << int(q->scope()) << ' '
            << listText(q->uids());
    } else if (const auto* q = r.as<ClusterBatchRequestBase>()) {
        Ids ids;
        // The batch entries become ClusterIDs so that listText() prints them in the same id:type
        // form as the signals, for example [3001:2].
        for (const IRequest::BatchGroupInfo_s& c : q->batch())
            ids.emplace_back(c.clusterId, c.clusterType);
        out << ' ' << q->option() << ' ' << listText(ids);
    } else if (const auto* q = r.as<UserRequestBase>()) {
        out << ' ' << q->uid();
    }
    return out.str();
}

using TestSupport::LogLines;

// What a createSingleCluster callback saw: its calls in order, with the thread each ran on.
class CallbackLog {
public:
    // The callback holds a pointer to this log, so the log must outlive every callback that can
    // still run. The tag tells callbacks apart: tag 1 called with cluster 4001:1 is recorded as "1
    // [4001:1]".
    std::function<void(Ids)> make(int tag)
    {
        return [this, tag](Ids ids) {
            QMutexLocker locker(&m_mutex);
            m_calls.push_back(std::to_string(tag) + ' ' + listText(ids));
            m_threads.push_back(QThread::currentThread());
        };
    }
    // Returns a copy made under the lock, so a test can poll it from waitUntil() while a callback
    // may be adding to the original.
    std::vector<std::string> calls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }
    // Entry i belongs to entry i of calls(), since both are appended under one lock.
    std::vector<QThread*> threads() const
    {
        QMutexLocker locker(&m_mutex);
        return m_threads;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable QMutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<QThread*> m_threads;
};

class Creation : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the harness and its store
    // already exist here.
    Creation() { harness.store()->saveUsers({ std::make_shared<UserInfo>(kMe) }); }

    // Plays the server's answer to a group creation. It names kGroup whatever the code is, so a
    // refused creation still carries a cluster id that the engine must not act on.
    void answerGroupCreate(uint code, std::vector<MessageProcessor::FailedMember_s> failed = {})
    {
        GroupCreateResponse response;
        response.SetResponseCode(code);
        response.SetClusterID(kGroup.id());
        response.SetClusterType(kGroup.type());
        response.SetFailedMemberUIDList(std::move(failed));
        harness.answer(&ServerProxySignals::responseGroupCreate, response);
    }
    // By default this answers for kPartner with kSingle. target has to be the id the caller asked
    // for, because that is how the answer finds the callbacks waiting for it.
    void answerSingle(uint code, const ClusterID& cid = kSingle, quint64 target = kPartner.id(), quint8 flag = 3)
    {
        CreateSingleChatGroupResponse response;
        response.SetResponseCode(code);
        response.SetClusterID(cid.id());
        response.SetClusterType(cid.type());
        response.SetTargetUID(target);
        response.SetP2PFlag(flag);
        harness.answer(&ServerProxySignals::responseCreateSingleChatGroup, response);
    }
    //! The cluster's member list arrives, then the notification it posts has run too.
    void answerMembers(const ClusterID& cid, std::vector<Record> records, uint code = 0)
    {
        // This answer is what completes a creation. The callbacks are posted to the event loop,
        // and the settle() at the end lets them run, so a test may check them as soon as this
        // helper returns.
        GetGroupMemberListResponse response;
        response.SetResponseCode(code);
        response.SetClusterID(cid.id());
        response.SetClusterType(cid.type());
        response.SetSuccessMemberList(std::move(records));
        harness.answer(&ServerProxySignals::responseGroupMemberListGet, response);
        harness.settle();
    }

    std::vector<std::string> signalLines() const { return TestSupport::signalLines(harness.signalLog()); }
    //! Requests sent at once (the batched information request leaves later, from the task pool).
    std::vector<std::string> directRequests() const
    {
        // Keeps the order of sending, which the tests compare. The batched request is left out
        // because its arrival from another thread would make that order vary from run to run.
        std::vector<std::string> sent;
        for (const RecordingTransport::Record& record : harness.transport().requests()) {
            if (!record.request->as<GetBatchGroupInfoCfgRequest>())
                sent.push_back(describe(*record.request));
        }
        return sent;
    }
    // With withConfig false the cluster is cached without a configuration and msgFlags is ignored.
    void storeSingle(const ClusterID& cid, bool withConfig, uint msgFlags)
    {
        auto cluster = std::make_shared<ClusterInfo>(cid);
        if (withConfig) {
            auto config = std::make_shared<ClusterUserConfig>();
            config->setMsgFlags(msgFlags);
            cluster->setUserConfig(config);
        }
        harness.store()->saveClusters({ cluster });
    }

    // Must be declared before engine, which is initialised from it; members are initialised in
    // order of declaration.
    EngineHarness harness { kMe };
    ContactsEngineImpl* engine = harness.engine();
};

// The matcher strikes ids from data in place and reports whether none remain, so one wait can be
// completed by several arrivals. The strikes stay even when it returns false: key { b } against {
// b, c } leaves { c }, and a later key { c } would finish it.
TEST(CreationMatcher, StrikesArrivedIdsAndMatchesWhenNoneRemain)
{
    // The last row is the exception to the rule that data must end up empty: an empty key matches
    // at once and leaves data as it was.
    const ClusterID a(1, 2), b(2, 2), c(3, 2);
    const struct {
        const char* label;
        Ids key;
        Ids data;
        bool matches;
        Ids dataAfter;
    } rows[] = {
        { "a key id not waited for is ignored", { a, b }, { b }, true, {} },
        { "no id of the key is waited for", { a }, { b, c }, false, { b, c } },
        { "a struck id stays struck", { b }, { b, c }, false, { c } },
        { "only the first equal id is struck", { b }, { b, b }, false, { b } },
        { "an empty key matches everything", {}, { b, c }, true, { b, c } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Works on a copy because the matcher changes the list it is given, while the rows are
        // const.
        Ids data = row.data;
        EXPECT_EQ(ContactsEngineImpl::createSingleClusterMatcher(row.key, data), row.matches);
        EXPECT_EQ(listText(data), listText(row.dataAfter));
    }
}

// Walks through a group creation: the creation answer leads to two requests, and only the member
// list answer leads to the announcement. A failed member list still announces the group, but adds
// no members.
TEST(GroupCreation, IsAnnouncedOnceWhenItsMemberListArrives)
{
    const struct {
        const char* label;
        uint memberCode;
        std::vector<std::string> signals;
    } rows[] = {
        { "member list delivered", 0,
            { "signalAddCluster [3001:2]", "createClusterFinished 3001:2", "addClusterMember 3001:2 [10001 20]" } },
        { "member list failed", 7, { "signalAddCluster [3001:2]", "createClusterFinished 3001:2" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets its own harness, so neither cached clusters nor recorded signals pass from
        // one row to the next.
        EngineHarness h(kMe);
        const auto signalsOf = [&h] {
            std::vector<std::string> lines;
            for (const EngineSignalLog::Entry& entry : h.signalLog().entries())
                lines.push_back(describe(entry));
            return lines;
        };
        LogLines warnings(LogLines::Warning);
        GroupCreateResponse created;
        created.SetClusterID(kGroup.id());
        created.SetClusterType(kGroup.type());
        // Two members could not be added, while the creation itself succeeded. Each pair is logged
        // with its second number first, so { 40, 20 } appears as "20 40", and the creation goes on
        // regardless.
        created.SetFailedMemberUIDList({ { 40, 20 }, { 41, 21 } });
        h.answer(&ServerProxySignals::responseGroupCreate, created);

        EXPECT_EQ(warnings.startingWith("add members failed:"),
            (QStringList { "add members failed:20 40", "add members failed:21 41" }));
        // This request is sent from the task pool, so the test has to wait for it, up to ten
        // seconds, before reading it.
        ASSERT_TRUE(h.transport().waitForCount("GetBatchGroupInfoCfgRequest", 1, std::chrono::seconds(10)));
        EXPECT_EQ(
            describe(*h.transport().lastOf<GetBatchGroupInfoCfgRequest>()), "GetBatchGroupInfoCfgRequest 2 [3001:2]");
        EXPECT_EQ(describe(*h.transport().lastOf<GetGroupMemberListRequest>()),
            "GetGroupMemberListRequest 3001 2 scope=0 []");
        EXPECT_TRUE(signalsOf().empty()) << "nothing is announced before the member list";

        // The failing row carries the same member records as the good one, which shows that the
        // response code decides and that the records of a failed answer are not used.
        GetGroupMemberListResponse members;
        members.SetResponseCode(row.memberCode);
        members.SetClusterID(kGroup.id());
        members.SetClusterType(kGroup.type());
        members.SetSuccessMemberList({ memberRecord(kMe), memberRecord(20) });
        h.answer(&ServerProxySignals::responseGroupMemberListGet, members);
        EXPECT_EQ(signalsOf(), row.signals);

        // A second, successful list for the same cluster. The first answer has used up the waiting
        // creation, even where it was a failure, so nothing is announced again.
        h.signalLog().clear();
        members.SetResponseCode(0);
        members.SetSuccessMemberList({ memberRecord(kMe, 2) });
        h.answer(&ServerProxySignals::responseGroupMemberListGet, members);
        EXPECT_EQ(h.signalLog().count("createClusterFinished"), 0u) << "the creation completes once";
        EXPECT_EQ(h.signalLog().count("signalAddCluster"), 0u);
    }
}

TEST_F(Creation, RefusedGroupCreationLeavesNothingWaiting)
{
    LogLines warnings(LogLines::Warning);
    answerGroupCreate(9);
    EXPECT_EQ(warnings.startingWith("response fault:").size(), 1);
    // A member list for the refused cluster arrives all the same. If the refusal had left a waiter
    // behind, this would complete it and raise createClusterFinished.
    answerMembers(kGroup, { memberRecord(kMe) });
    EXPECT_EQ(harness.signalLog().count("createClusterFinished"), 0u);
    // A refused creation also asks for nothing: neither the cluster's information nor its member
    // list.
    EXPECT_EQ(harness.transport().count("GetBatchGroupInfoCfgRequest"), 0u);
    EXPECT_EQ(harness.transport().count("GetGroupMemberListRequest"), 0u);
}

// Three response codes count as success and must take the same path to the end; the "already
// existing" one differs only by an extra log line.
TEST(SingleClusterCreation, SuccessCodesCompleteAndCallTheCallerLater)
{
    const struct {
        const char* label;
        uint code;
        bool existsLog;
    } rows[] = {
        { "created", 0, false },
        { "already existing", 0x303000c, true },
        { "accepted", 0x3030004, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EngineHarness h(kMe);
        CallbackLog callbacks;
        // The member-list answer reports its new members after completing the waiters, in the same slot.
        std::atomic<int> callsWhileAnswering { -1 };
        // Declared after the objects its slot refers to, so it is destroyed first, and the
        // connection goes with it before they do.
        QObject receiver;
        // The direct connection runs the slot inside the emit, while the answer is still being
        // handled. It stores how many callbacks had run by then: 0 is right, 1 would mean a call
        // from inside the answer, and -1 that the signal never came.
        QObject::connect(
            h.engine(), &ContactsEngine::addClusterMember, &receiver,
            [&] { callsWhileAnswering = int(callbacks.calls().size()); }, Qt::DirectConnection);
        LogLines warnings(LogLines::Warning);

        h.engine()->createSingleCluster({ kPartner }, callbacks.make(1));
        CreateSingleChatGroupResponse response;
        response.SetResponseCode(row.code);
        response.SetClusterID(kSingle.id());
        response.SetClusterType(kSingle.type());
        response.SetTargetUID(kPartner.id());
        response.SetP2PFlag(3);
        h.answer(&ServerProxySignals::responseCreateSingleChatGroup, response);

        const QStringList exists = warnings.startingWith("already exist:");
        if (row.existsLog) {
            ASSERT_EQ(exists.size(), 1);
            // The line is built from the response alone: target uid 5, cluster 4001:1 and flag 3
            // are the values set above.
            EXPECT_EQ(exists[0], QStringLiteral("already exist: \r target uid: 5 \r cluster id: 4001:1 \r flag: 3"));
        } else {
            EXPECT_TRUE(exists.isEmpty()) << exists.join('\n');
        }
        EXPECT_TRUE(warnings.startingWith("response fault:").isEmpty());
        // A one-to-one cluster asks for its member list with scope 1, where the group creation
        // asks with scope 0.
        EXPECT_EQ(describe(*h.transport().lastOf<GetGroupMemberListRequest>()),
            "GetGroupMemberListRequest 4001 1 scope=1 []");
        EXPECT_TRUE(h.transport().waitForCount("GetBatchGroupInfoCfgRequest", 1, std::chrono::seconds(10)));
        // Knowing the new cluster's id is not enough: the caller keeps waiting until the member
        // list has arrived.
        EXPECT_TRUE(callbacks.calls().empty());

        GetGroupMemberListResponse members;
        members.SetClusterID(kSingle.id());
        members.SetClusterType(kSingle.type());
        members.SetSuccessMemberList({ memberRecord(kMe), memberRecord(kPartner.id()) });
        h.answer(&ServerProxySignals::responseGroupMemberListGet, members);
        EXPECT_EQ(h.signalLog().count("signalAddCluster"), 1u);
        // The count is asserted first because the next line takes entry 0.
        ASSERT_EQ(h.signalLog().count("createSingleClusterFinished"), 1u);
        const EngineSignalLog::Entry finished = h.signalLog().entriesOf("createSingleClusterFinished")[0];
        EXPECT_EQ(describe(finished), "createSingleClusterFinished 4001:1 5");
        EXPECT_EQ(callsWhileAnswering.load(), 0) << "the caller is called from the event loop, not inside the answer";

        // First waits for one call, then settles once more, so that a second, unwanted call would
        // have time to show up in the comparison below.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !callbacks.calls().empty(); }));
        h.settle();
        EXPECT_EQ(callbacks.calls(), (std::vector<std::string> { "1 [4001:1]" }));
        // The callback runs on the thread the engine lives on; the single entry also confirms a
        // single call.
        EXPECT_EQ(callbacks.threads(), (std::vector<QThread*> { h.engine()->thread() }));
    }
}

// Two callers waiting for the same partner are both served by one creation answer and one member
// list, in the order in which they asked.
TEST_F(Creation, CallbacksOfOneTargetRunOldestFirst)
{
    CallbackLog callbacks;
    engine->createSingleCluster({ kPartner }, callbacks.make(1));
    engine->createSingleCluster({ kPartner }, callbacks.make(2));
    // The partner given with another type is asked for, but nothing ever answers its waiter.
    engine->createSingleCluster({ ClusterID(kPartner.id(), ClusterTypeFriend) }, callbacks.make(3));
    // Calls for one partner are not merged: each sends a request of its own, including the one
    // with the other type.
    EXPECT_EQ(harness.transport().count("CreateSingleChatGroupRequest"), 3u);

    answerSingle(0);
    answerMembers(kSingle, { memberRecord(kMe), memberRecord(kPartner.id()) });
    EXPECT_EQ(callbacks.calls(), (std::vector<std::string> { "1 [4001:1]", "2 [4001:1]" }));
    // The same answers again. The first two callbacks were removed when they ran and the third
    // waits under another key, so the count stays at 2.
    answerSingle(0);
    answerMembers(kSingle, { memberRecord(kMe, 2) });
    EXPECT_EQ(callbacks.calls().size(), 2u) << "each callback runs once";
}

TEST_F(Creation, RefusalDropsTheWaitingCallbacks)
{
    CallbackLog callbacks;
    engine->createSingleCluster({ kPartner }, callbacks.make(1));
    // Forgets the creation request itself, so that directRequests() below shows only what the
    // refusal caused.
    harness.transport().clear();
    LogLines warnings(LogLines::Warning);
    answerSingle(0x3030001);
    EXPECT_EQ(warnings.startingWith("response fault:").size(), 1);
    EXPECT_TRUE(directRequests().empty());

    // A later creation for the same partner completes, but the dropped callback is not called.
    answerSingle(0);
    answerMembers(kSingle, { memberRecord(kMe), memberRecord(kPartner.id()) });
    // Shows that the later creation did run to its end, so the empty callback list means the
    // callback was dropped and not merely still waiting.
    EXPECT_EQ(harness.signalLog().count("createSingleClusterFinished"), 1u);
    EXPECT_TRUE(callbacks.calls().empty());
}

// When the answer names a cluster that is cached with the hide flag, a request to clear the flag
// goes out ahead of the member list request. In the other three cases the member list is requested
// alone.
TEST_F(Creation, HiddenCachedOneToOneClusterIsUnhiddenFirst)
{
    const struct {
        const char* label;
        bool stored;
        bool withConfig;
        uint msgFlags;
        bool unhides;
    } rows[] = {
        { "hidden", true, true, ClusterUserConfig::MsgFlagHide | ClusterUserConfig::MsgFlagTop, true },
        { "visible", true, true, ClusterUserConfig::MsgFlagTop, false },
        { "cached without configuration", true, false, 0, false },
        { "not cached", false, false, 0, false },
    };
    // Counts up to a new id for each row, 4101 to 4104, because the rows share one store and a
    // cluster cached by an earlier row must not be found by a later one.
    quint64 id = 4100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const ClusterID cid(++id, ClusterTypeFriend);
        if (row.stored)
            storeSingle(cid, row.withConfig, row.msgFlags);
        // Drops what the previous row sent, since the comparison below covers the whole list of
        // requests.
        harness.transport().clear();
        answerSingle(0x303000c, cid);
        const std::string members = "GetGroupMemberListRequest " + std::to_string(id) + " 1 scope=1 []";
        if (row.unhides) {
            // The order is part of the check. For the first row the list is
            // "SetGroupMsgFlagRequest 4101 1 op=0 mask=4" and then "GetGroupMemberListRequest 4101
            // 1 scope=1 []".
            EXPECT_EQ(directRequests(),
                (std::vector<std::string> {
                    "SetGroupMsgFlagRequest " + std::to_string(id) + " 1 op=0 mask=4", members }));
        } else {
            EXPECT_EQ(directRequests(), std::vector<std::string> { members });
        }
    }
}

// The engine must allow createSingleCluster to be called from inside one of its own callbacks: the
// new wait is registered while the old one is being completed, and must be neither lost nor
// completed along with it.
TEST_F(Creation, CallbackMayOpenAnotherOneToOneCluster)
{
    const ClusterID second(4002, 1);
    const ClusterID otherPartner(6, ClusterTypeSingleChatTarget);
    CallbackLog inner;
    std::atomic<int> outerCalls { 0 };
    // Captures the test's locals by reference, which holds because the callback runs within
    // answerMembers() below and is called only once.
    engine->createSingleCluster({ kPartner }, [&](Ids) {
        ++outerCalls;
        engine->createSingleCluster({ otherPartner }, inner.make(2));
    });
    answerSingle(0);
    answerMembers(kSingle, { memberRecord(kMe), memberRecord(kPartner.id()) });
    ASSERT_EQ(outerCalls.load(), 1);
    // One request comes from the test and one from inside the callback; the second must name
    // partner 6 and not repeat partner 5.
    const auto sent = harness.transport().requestsOf<CreateSingleChatGroupRequest>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->uid(), otherPartner.id());

    // Answers the inner creation with its own cluster and target. Only the inner callback runs
    // now, recorded as "2 [4002:1]", and the outer count stays at 1.
    answerSingle(0, second, otherPartner.id());
    answerMembers(second, { memberRecord(kMe), memberRecord(otherPartner.id()) });
    EXPECT_EQ(inner.calls(), (std::vector<std::string> { "2 [4002:1]" }));
    EXPECT_EQ(outerCalls.load(), 1);
}

} // namespace

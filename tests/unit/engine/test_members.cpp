// Member lists and member pushes keep the cached members current: records go through the time-tag rule, the
// cluster is saved, notes are pushed and the host is told, and member lists release the work that waits for them.
#include "support/Describe.h"
#include "support/EngineHarness.h"
#include "support/EngineLines.h"
#include "support/LogLines.h"
#include "support/Records.h"

#include <ContactsRecordConversion.h>
#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <QMutex>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

using namespace ZuvEngine;

namespace {

using Record = MessageProcessor::ClusterMemberInfo_s;
using NicknameKey = std::tuple<ClusterID, std::vector<quint64>, std::vector<quint64>>;

// The signed-in user of the harnesses here. Whether this uid is a current member of a cluster
// decides if the host hears of single members or of the whole cluster going.
constexpr quint64 kMe = 10001;
const ClusterID kGroup(2001, 2);

using TestSupport::describe;
using TestSupport::describeMembers;
using TestSupport::listText;
using TestSupport::memberRecord;
using TestSupport::noteLines;

using BatchEntry = GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s;

// Result 0 is success. Another value fails this entry alone, while the response code set in
// answerBatch fails the whole answer.
BatchEntry entry(const ClusterID& cid, std::vector<Record> members, uint result = 0)
{
    BatchEntry e;
    e.result = result;
    e.id = cid.id();
    e.type = cid.type();
    e.members = std::move(members);
    return e;
}

// Gives the cluster and then both uid lists, for example "2001:2 [] [10001 90]".
std::string describe(const NicknameKey& key)
{
    return std::get<0>(key).toString().toStdString() + ' ' + listText(std::get<1>(key)) + ' '
        + listText(std::get<2>(key));
}

using TestSupport::LogLines;

// Keeps the keys each waiter tool was triggered with. The recording tasks never match, so they see every trigger.
class WaiterKeys {
public:
    explicit WaiterKeys(ContactsEngineImpl* engine)
    {
        // The matchers capture this, so the object has to stay in place for as long as the engine
        // may trigger the tools. The empty action is there only because a task needs one.
        engine->creationWaitersForTest().addTask(
            {},
            [this](const std::vector<ClusterID>& key, std::vector<ClusterID>&) {
                // Triggers come from the engine thread while the test thread reads the lists
                // through the getters.
                QMutexLocker locker(&m_mutex);
                m_creation.push_back(listText(key));
                return false;
            },
            DelayTaskTool<std::vector<ClusterID>>::Action([] {}));
        engine->nicknameWaitersForTest().addTask(
            {},
            [this](const NicknameKey& key, NicknameKey&) {
                QMutexLocker locker(&m_mutex);
                m_nickname.push_back(describe(key));
                return false;
            },
            DelayTaskTool<NicknameKey>::Action([] {}));
    }
    std::vector<std::string> creation() const
    {
        QMutexLocker locker(&m_mutex);
        return m_creation;
    }
    std::vector<std::string> nickname() const
    {
        QMutexLocker locker(&m_mutex);
        return m_nickname;
    }

private:
    mutable QMutex m_mutex;
    std::vector<std::string> m_creation;
    std::vector<std::string> m_nickname;
};

class Members : public ::testing::Test {
protected:
    // CommonEngine is one instance shared by the tests, so notes pushed earlier would otherwise be
    // counted here. The body runs after the harness member is built, so notes from its start are
    // dropped too.
    Members() { CommonEngine::instance().reset(); }

    // Members go through newClusterMemberInfo, the conversion the tests share for turning a wire
    // record into a cached member.
    void storeCluster(const ClusterID& cid, const std::vector<Record>& members, uint msgFlags = 0)
    {
        auto cluster = std::make_shared<ClusterInfo>(cid);
        for (const Record& r : members)
            cluster->addMember(newClusterMemberInfo(nullptr, r));
        // The config is set even with flags 0, so tests can read the flags back through
        // userConfig() without a null check.
        auto config = std::make_shared<ClusterUserConfig>();
        config->setMsgFlags(msgFlags);
        cluster->setUserConfig(config);
        harness.store()->saveClusters({ cluster });
    }
    void storeUsers(const std::vector<quint64>& uids) { TestSupport::storeUsers(harness.store(), uids); }

    std::vector<std::string> signalLines() const { return TestSupport::signalLines(harness.signalLog()); }
    std::string storedMembers(const ClusterID& cid) const { return describeMembers(harness.store()->getCluster(cid)); }

    // Every answer helper takes a response code that defaults to 0, success. The records are put
    // in whatever the code is, which lets a test show that a failed answer's records are ignored.
    void answerByTimeTag(const ClusterID& cid, std::vector<Record> records, uint code = 0)
    {
        GetGroupMemberInfoByTimeTagResponse response;
        response.SetResponseCode(code);
        response.SetClusterID(cid.id());
        response.SetClusterType(cid.type());
        response.SetMemberList(std::move(records));
        harness.answer(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag, response);
    }
    // The failed uids are those the server could not deliver; they come before the records here
    // and also lead the nickname waiter's key.
    void answerMemberList(const ClusterID& cid, std::vector<quint64> failed, std::vector<Record> records, uint code = 0)
    {
        GetGroupMemberListResponse response;
        response.SetResponseCode(code);
        response.SetClusterID(cid.id());
        response.SetClusterType(cid.type());
        response.SetFailedMemberList(std::move(failed));
        response.SetSuccessMemberList(std::move(records));
        harness.answer(&ServerProxySignals::responseGroupMemberListGet, response);
    }
    // A batch names no cluster of its own. Each entry carries its cluster and result, so a batch
    // that fails as a whole points at no cluster.
    void answerBatch(std::vector<BatchEntry> entries, uint code = 0)
    {
        GetBatchGroupMemberByTimeTagResponse response;
        response.SetResponseCode(code);
        response.SetGroupMemberList(std::move(entries));
        harness.answer(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, response);
    }
    // Works for any push with these four setters: the card, add-to-all and delete-to-all pushes
    // use it. The single delete push carries a cluster record instead and is built by hand.
    template <class Push> static Push cardPush(const ClusterID& cid, std::vector<Record> records, uint code = 0)
    {
        Push push;
        push.SetResponseCode(code);
        push.SetClusterID(cid.id());
        push.SetClusterType(cid.type());
        push.SetClusterMemberInfoList(std::move(records));
        return push;
    }
    // The counterpart of cardPush for answers about exactly one member: card change, silence set
    // and cancelled, and quit.
    template <class Answer> static Answer memberAnswer(const ClusterID& cid, const Record& record, uint code = 0)
    {
        Answer answer;
        answer.SetResponseCode(code);
        answer.SetClusterID(cid.id());
        answer.SetClusterType(cid.type());
        answer.SetClusterMemberInfo(record);
        return answer;
    }

    // The engine pointer below is taken from this harness, so the two must keep their order.
    EngineHarness harness { kMe };
    ContactsEngineImpl* engine = harness.engine();
};

// The three member-list answers share one shape; the single answer by time tag pushes a note, the member-list
// answer does not.
TEST(MemberLists, Shapes)
{
    enum Answer { ByTimeTag, MemberList };
    const struct {
        const char* label;
        Answer answer;
        // When false, the store lacks the cluster and the answer itself has to make it.
        bool stored;
        std::vector<Record> cached;
        // Records are compared by time tag, the second argument of memberRecord. A cached tag of 5
        // against an answered 5 keeps the cached member, even with another status, name and
        // setting.
        std::vector<Record> records;
        std::vector<quint64> users;
        // Seeds the queue of users to be asked for. With 62 and 7 waiting and 60, 61, 61, 62
        // missing, the result is 62, 7, 60, 61: the old order is kept and repeats are dropped.
        std::vector<quint64> queuedBefore;
        // In the row with all four lists, 52 is new and so added, and 53 turns to status 255 and
        // so is deleted. 50 and 51 are both updated, but only 50, whose setting goes from 0 to 8,
        // is also in the setting signal.
        std::vector<std::string> signals;
        // A note is expected even where no signal is: in the first row the signed-in user is not
        // among the members, so the host is told nothing, yet the note goes out.
        std::vector<std::string> notes;
        // One "uid:time tag:status" per member in stored order, so 30:2:255 is member 30 at tag 2
        // who has left. Members who left stay in the record.
        std::string members;
        // The users still queued after the answer. Uids in the users column are already stored and
        // must not turn up here.
        std::vector<quint64> userStage;
    } rows[] = {
        { "cluster not stored, signed-in user not among the members", ByTimeTag, false, {},
            { memberRecord(20, 5), memberRecord(21, 5) }, {}, {}, {}, { "2001:2 0 0x200202" }, "20:5:0 21:5:0",
            { 20, 21 } },
        { "cluster not stored, signed-in user among the members", MemberList, false, {},
            { memberRecord(kMe, 5), memberRecord(20, 5) }, { kMe }, {}, { "addClusterMember 2001:2 [10001 20]" }, {},
            "10001:5:0 20:5:0", { 20 } },
        { "status 255: a new member is kept but not added, a cached one is deleted", ByTimeTag, true,
            { memberRecord(kMe, 1), memberRecord(30, 1) }, { memberRecord(31, 2, 255), memberRecord(30, 2, 255) },
            { kMe, 30, 31 }, {}, { "deleteClusterMember 2001:2 [30]" }, { "2001:2 0 0x200202" },
            "10001:1:0 30:2:255 31:2:255", {} },
        { "equal tags change nothing, the missing user is still queued", MemberList, true,
            { memberRecord(kMe, 5), memberRecord(40, 5, 0, "a") }, { memberRecord(40, 5, 255, "b", 4) }, { kMe }, {},
            {}, {}, "10001:5:0 40:5:0", { 40 } },
        { "all four lists, in signal order", ByTimeTag, true,
            { memberRecord(kMe, 1), memberRecord(50, 1, 0, {}, 0), memberRecord(51, 1, 0, {}, 1), memberRecord(53, 1) },
            { memberRecord(52, 2), memberRecord(53, 2, 255), memberRecord(50, 2, 0, {}, 8),
                memberRecord(51, 2, 0, {}, 1) },
            { kMe, 50, 51, 52, 53 }, {},
            { "addClusterMember 2001:2 [52]", "deleteClusterMember 2001:2 [53]",
                "updateClusterMemberInfo 2001:2 [50 51]", "updateClusterMemberSetting 2001:2 [50]" },
            { "2001:2 0 0x200202" }, "10001:1:0 50:2:0 51:2:0 53:2:255 52:2:0", {} },
        { "a new uid twice: the second, newer record fills what the first made", ByTimeTag, true,
            { memberRecord(kMe, 1) }, { memberRecord(70, 1), memberRecord(70, 2, 0, "b") }, { kMe }, {},
            { "addClusterMember 2001:2 [70]", "updateClusterMemberInfo 2001:2 [70]" }, { "2001:2 0 0x200202" },
            "10001:1:0 70:2:0", { 70 } },
        { "each missing user is queued once, after those already waiting", MemberList, true, { memberRecord(kMe, 1) },
            { memberRecord(60, 1), memberRecord(61, 1), memberRecord(61, 1), memberRecord(62, 1) }, { kMe }, { 62, 7 },
            { "addClusterMember 2001:2 [60 61 62]" }, {}, "10001:1:0 60:1:0 61:1:0 62:1:0", { 62, 7, 60, 61 } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row gets a clean note list and its own engine, so neither the store nor the queue
        // carries over.
        CommonEngine::instance().reset();
        EngineHarness h(kMe);
        if (row.stored) {
            auto cluster = std::make_shared<ClusterInfo>(kGroup);
            for (const Record& r : row.cached)
                cluster->addMember(newClusterMemberInfo(nullptr, r));
            h.store()->saveClusters({ cluster });
        }
        std::vector<UserInfoPtr> users;
        for (quint64 uid : row.users)
            users.push_back(std::make_shared<UserInfo>(uid));
        h.store()->saveUsers(users);
        // Has to come before the answer, because the row checks that uids already waiting keep
        // their place at the front.
        h.engine()->appendUserStageUidsForTest(row.queuedBefore);

        if (row.answer == ByTimeTag) {
            GetGroupMemberInfoByTimeTagResponse response;
            response.SetClusterID(kGroup.id());
            response.SetClusterType(kGroup.type());
            response.SetMemberList(row.records);
            h.answer(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag, response);
        } else {
            GetGroupMemberListResponse response;
            response.SetClusterID(kGroup.id());
            response.SetClusterType(kGroup.type());
            response.SetSuccessMemberList(row.records);
            h.answer(&ServerProxySignals::responseGroupMemberListGet, response);
        }

        std::vector<std::string> signals;
        for (const EngineSignalLog::Entry& e : h.signalLog().entries())
            signals.push_back(describe(e));
        EXPECT_EQ(signals, row.signals);
        std::vector<std::string> notes;
        for (const UpdateMisc& note : CommonEngine::instance().pushedNotes())
            notes.push_back(describe(note));
        EXPECT_EQ(notes, row.notes);
        // Counts the pushes, not the notes in them. Where no note is expected there must be no
        // push at all, not even an empty one.
        EXPECT_EQ(CommonEngine::instance().pushCount(), row.notes.size());
        EXPECT_EQ(describeMembers(h.store()->getCluster(kGroup)), row.members);
        EXPECT_EQ(h.engine()->userStageUidsForTest(), row.userStage);
    }
}

// Past 16 records the repeats are found by a table; a uid made by its first record meets that member again,
// whether its second record is older (kept) or newer (filled in place).
TEST_F(Members, RepeatedUidsInALongListMeetTheMemberTheirFirstRecordMade)
{
    storeCluster(kGroup, { memberRecord(kMe, 1) });
    // Thirty new uids and two repeats make 32 records, well past the 16 where the lookup changes.
    std::vector<Record> records;
    std::string expected = "10001:1:0";
    std::string added = "addClusterMember 2001:2 [";
    for (quint64 uid = 100; uid < 130; ++uid) {
        records.push_back(memberRecord(uid, 5));
        // Member 107 comes again with tag 9 against 5 and is filled with status 255. Member 120
        // comes again with tag 3, older than its 5, and stays as it was.
        expected += " " + std::to_string(uid) + (uid == 107 ? ":9:255" : ":5:0");
        // 107 is listed as added although it leaves within the same answer: its first record sorts
        // it as added and its second one as deleted, so the host hears both.
        added += (uid == 100 ? "" : " ") + std::to_string(uid);
    }
    added += "]";
    records.push_back(memberRecord(107, 9, 255));
    records.push_back(memberRecord(120, 3, 255));
    answerByTimeTag(kGroup, records);

    EXPECT_EQ(storedMembers(kGroup), expected);
    EXPECT_EQ(signalLines(), (std::vector<std::string> { added, "deleteClusterMember 2001:2 [107]" }));
    // One entry per uid despite the repeats. Even 107, which has left by the end, stays queued
    // from its first record.
    EXPECT_EQ(engine->userStageUidsForTest().size(), 30u);
}

// A host may keep one member of a list; the others of that list must go when their cluster lets them go.
TEST_F(Members, AMemberKeptByTheHostKeepsNoOtherOfItsListAlive)
{
    storeCluster(kGroup, { memberRecord(kMe, 1) });
    answerByTimeTag(kGroup, { memberRecord(100, 5), memberRecord(101, 5), memberRecord(102, 5) });
    const ClusterInfoPtr cluster = harness.store()->getCluster(kGroup);
    ASSERT_TRUE(cluster);
    const ClusterMemberInfoPtr kept = cluster->getMember(100);
    // The temporary shared pointer from getMember ends with this statement, so from here on the
    // cluster should be the only owner of 101.
    const std::weak_ptr<ClusterMemberInfo> dropped = cluster->getMember(101);
    ASSERT_TRUE(kept);
    ASSERT_FALSE(dropped.expired());
    // Takes away the cluster's own reference, the last one 101 should have.
    ASSERT_TRUE(cluster->delMember(101));
    // A weak pointer expires when the last owner sharing its control block goes. If the members of
    // one list shared a block, holding 100 would keep 101 from expiring.
    EXPECT_TRUE(dropped.expired()) << "member 101 lives on as long as member 100 is held";
}

TEST_F(Members, EqualTagsKeepTheCachedCard)
{
    // Member 40 is cached and answered with the same tag 5 but another name and setting, so
    // anything taken from the record would show.
    storeCluster(kGroup, { memberRecord(kMe, 5), memberRecord(40, 5, 0, "a", 1) });
    answerByTimeTag(kGroup, { memberRecord(40, 5, 0, "b", 9) });
    const ClusterMemberInfoPtr m = harness.store()->getCluster(kGroup)->getMember(40);
    EXPECT_EQ(m->nickname(), QStringLiteral("a"));
    EXPECT_EQ(m->memberSettings(), 1u);
}

TEST(MemberLists, TriggerBothWaiterTools)
{
    enum Kind { ByTimeTag, MemberList, Batch };
    const struct {
        const char* label;
        Kind kind;
        uint code;
        // What the creation tool is triggered with: the answer's cluster, or an empty list when a
        // batch fails as a whole and names none.
        std::vector<std::string> creation;
        // The first uid list stays empty for these answers and the second holds the answered uids.
        // A failure still triggers the tool, with no uids, so waiting work is not left hanging.
        std::vector<std::string> nickname;
    } rows[] = {
        { "by time tag", ByTimeTag, 0, { "[2001:2]" }, { "2001:2 [] [10001 90]" } },
        { "by time tag, failed", ByTimeTag, 5, { "[2001:2]" }, { "2001:2 [] []" } },
        { "member list: the undelivered uids lead the answered ones", MemberList, 0, { "[2001:2]" },
            { "2001:2 [] [91 92 10001 90]" } },
        { "member list, failed", MemberList, 5, { "[2001:2]" }, { "2001:2 [] []" } },
        { "batch, failed as a whole", Batch, 5, { "[]" }, { "0:0 [] []" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EngineHarness h(kMe);
        // A pending list that this answer does not empty: only a failure sets the member bit directly.
        h.onEngineThread([&] {
            h.engine()->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterMembers, { kGroup, ClusterID(9, 2) });
        });
        // The recording tasks have to be in place before the answer, since a trigger reaches only
        // the tasks already added.
        WaiterKeys keys(h.engine());
        // The failed rows send these same records, so the empty uid lists expected there show that
        // a failed answer's records are not read.
        const std::vector<Record> records { memberRecord(kMe, 1), memberRecord(90, 1) };
        if (row.kind == ByTimeTag) {
            GetGroupMemberInfoByTimeTagResponse response;
            response.SetResponseCode(row.code);
            response.SetClusterID(kGroup.id());
            response.SetClusterType(kGroup.type());
            response.SetMemberList(records);
            h.answer(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag, response);
        } else if (row.kind == MemberList) {
            GetGroupMemberListResponse response;
            response.SetResponseCode(row.code);
            response.SetClusterID(kGroup.id());
            response.SetClusterType(kGroup.type());
            response.SetFailedMemberList({ 91, 92 });
            response.SetSuccessMemberList(records);
            h.answer(&ServerProxySignals::responseGroupMemberListGet, response);
        } else {
            GetBatchGroupMemberByTimeTagResponse response;
            response.SetResponseCode(row.code);
            // The entry itself reports success; it is the response code that makes the batch fail.
            response.SetGroupMemberList({ entry(kGroup, records) });
            h.answer(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, response);
        }
        EXPECT_EQ(keys.creation(), row.creation);
        EXPECT_EQ(keys.nickname(), row.nickname);
        // Every answer naming its cluster strikes it off the pending lists, failed or not; a failed one that names
        // none sets the member bit, but only once the snapshot has been read. Nothing sets it before.
        const auto memberBit = [&h] { return (h.engine()->syncFlags() & ContactsEngineImpl::SyncClusterMembers) != 0; };
        EXPECT_FALSE(memberBit());
        h.engine()->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterSnapshot); // the snapshot has been read
        h.onEngineThread([&] { h.engine()->finishClusterMemberRequests(ClusterID(9, 2)); });
        // The single answers have struck kGroup off, so finishing 9:2 empties the list and the bit
        // is set. The failed batch struck nothing off: kGroup still waits, and the bit stays
        // clear.
        EXPECT_EQ(memberBit(), row.kind != Batch || row.code == 0) << "the pending list is empty now";
    }
}

TEST_F(Members, MemberListCompletesAWaitingCreation)
{
    std::atomic<int> runs { 0 };
    // The task waits for exactly one cluster, and the matcher compares that key with the key of
    // each trigger.
    engine->creationWaitersForTest().addTask({ kGroup }, &ContactsEngineImpl::createSingleClusterMatcher,
        DelayTaskTool<std::vector<ClusterID>>::Action([&runs] { ++runs; }));
    // An answer for another cluster triggers the tool as well, but the key does not match and the
    // task stays.
    answerByTimeTag(ClusterID(2002, 2), { memberRecord(kMe, 1) });
    EXPECT_EQ(runs.load(), 0);
    answerMemberList(kGroup, {}, {}, 7); // a failed list completes the creation just the same
    EXPECT_EQ(runs.load(), 1);
    // The task was used up by the failed list, so a later good one must not run it a second time.
    answerMemberList(kGroup, {}, { memberRecord(kMe, 1) });
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(Members, BatchedAnswerWithAFailingMiddleEntry)
{
    const ClusterID first(2001, 2), middle(2002, 2), last(2003, 2);
    storeUsers({ kMe });
    harness.onEngineThread([&] {
        // The middle cluster is left out of the pending list, and 9:2 is never answered, so the
        // list cannot run empty in this test.
        engine->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterMembers, { first, last, ClusterID(9, 2) });
    });
    WaiterKeys keys(engine);
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    answerBatch({ entry(first, { memberRecord(kMe, 1), memberRecord(70, 1) }),
        entry(middle, { memberRecord(kMe, 1) }, 7), entry(last, { memberRecord(kMe, 1), memberRecord(71, 1) }) });

    EXPECT_EQ(storedMembers(first), "10001:1:0 70:1:0");
    // A dash stands for a cluster the store does not have: the failed entry carries a record, but
    // nothing is made from it.
    EXPECT_EQ(storedMembers(middle), "-");
    EXPECT_EQ(storedMembers(last), "10001:1:0 71:1:0");
    EXPECT_EQ(signalLines(),
        (std::vector<std::string> { "addClusterMember 2001:2 [10001 70]", "addClusterMember 2003:2 [10001 71]" }));
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "2001:2 0 0x200202", "2003:2 0 0x200202" }));
    // Waiters are triggered once per entry in the order of the answer, the failed one included,
    // and not once for the whole batch.
    EXPECT_EQ(keys.creation(), (std::vector<std::string> { "[2001:2]", "[2002:2]", "[2003:2]" }));
    EXPECT_EQ(
        keys.nickname(), (std::vector<std::string> { "2001:2 [] [10001 70]", "2002:2 [] []", "2003:2 [] [10001 71]" }));
    // The failed entry strikes only its own wait: the pending list still holds another cluster.
    EXPECT_EQ(harness.engine()->syncFlags() & ContactsEngineImpl::SyncClusterMembers, 0u);
    const int fault = lines.find(QStringLiteral("W response fault: "));
    // find gives a negative index when no line matches, so this has to stop the test before the
    // index is used.
    ASSERT_GE(fault, 0) << lines.lines().join('\n');
    EXPECT_TRUE(lines.lines()[fault].contains(QStringLiteral(" 7 2002:2"))) << lines.lines()[fault];
    // The signed-in user is stored and therefore not queued. The failed entry adds nothing either.
    EXPECT_EQ(engine->userStageUidsForTest(), (std::vector<quint64> { 70, 71 }));
}

TEST_F(Members, PriorityOneToOneUsersAreAskedAtOnce)
{
    const ClusterID group(2001, 2), friendA(3001, 1), friendB(3002, 1), otherFriend(3003, 1);
    storeUsers({ kMe });
    // Being on the priority list is not enough: the group is on it too, but its type is 2, so its
    // missing user 80 is only queued.
    harness.onEngineThread([&] { engine->setPriorityMemberClustersForTest({ group, friendA, friendB }); });
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    // User 81 is missing from both priority friends and asked for once, together with 82. The last
    // cluster is one-to-one but has no priority, so 83 joins the queue, where 80 already stands
    // and is not added again.
    answerBatch({ entry(group, { memberRecord(kMe, 1), memberRecord(80, 1) }),
        entry(friendA, { memberRecord(kMe, 1), memberRecord(81, 1) }),
        entry(friendB, { memberRecord(kMe, 1), memberRecord(81, 1), memberRecord(82, 1) }),
        entry(otherFriend, { memberRecord(kMe, 1), memberRecord(83, 1), memberRecord(80, 1) }) });

    // Read without waiting: the request for priority users has to be out once the answer has been
    // handled.
    const auto sent = harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->uids(), (std::vector<quint64> { 81, 82 }));
    EXPECT_GE(lines.find(QStringLiteral("I request user(onGetBatchGroupMemberByTimeTag) info")), 0);
    EXPECT_EQ(engine->userStageUidsForTest(), (std::vector<quint64> { 80, 83 }));
}

TEST_F(Members, BatchedAnswerWithNothingMissingAsksForNoUser)
{
    storeUsers({ kMe, 81 });
    harness.onEngineThread([&] { engine->setPriorityMemberClustersForTest({ ClusterID(3001, 1) }); });
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    answerBatch({ entry(ClusterID(3001, 1), { memberRecord(kMe, 1), memberRecord(81, 1) }) });
    EXPECT_EQ(harness.transport().count("GetBatchUserGeneralInfoRequest"), 0u);
    // With no user to ask for, the log line is left out as well, unlike for the add push further
    // down, which writes it either way.
    EXPECT_LT(lines.find(QStringLiteral("I request user(onGetBatchGroupMemberByTimeTag) info")), 0);
}

TEST_F(Members, CardPushNotesANewMemberThenAChangedNickname)
{
    const ClusterID other(999, 0);
    // Each cached member stands for one case: 101 is older than its pushed record, 102 has the
    // same tag, and 100 from the push is not cached at all.
    storeCluster(kGroup, { memberRecord(kMe, 1), memberRecord(101, 1, 0, "old", 2), memberRecord(102, 3, 0, "same") });
    // The classroom shown under course 7 is not the first one registered.
    engine->registerTempClassroom(5, 1, other);
    // The nickname signal is repeated for the classroom registered with this cluster, under course
    // 7 with type 0. That takes a search through the registrations by cluster.
    engine->registerTempClassroom(7, 2, kGroup);
    harness.answer(&ServerProxySignals::responseModifyMemberGroupCardInform,
        cardPush<ModifyMemberGroupCardInformResponse>(
            kGroup, { memberRecord(100, 1), memberRecord(101, 2, 0, "new", 2), memberRecord(102, 3, 0, "skipped") }));

    // A new member and a changed nickname give different note flags. 102 gives no note, as its
    // equal tag stops it before the names are compared.
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "2001:2 100 0x401", "2001:2 101 0x800402" }));
    // The order is part of the check: nicknames first, then info, then settings. Member 100 brings
    // no name and so is missing from the nickname signals, while 101 is in the setting signal
    // although its setting stays 2.
    EXPECT_EQ(signalLines(),
        (std::vector<std::string> { "updateClusterMemberNicknames 2001:2 [101]",
            "updateClusterMemberNicknames 7:0 [101]", "updateClusterMemberInfo 2001:2 [100 101]",
            "updateClusterMemberSetting 2001:2 [100 101]" }));
    const ClusterInfoPtr stored = harness.store()->getCluster(kGroup);
    EXPECT_EQ(stored->getMember(101)->nickname(), QStringLiteral("new"));
    EXPECT_EQ(stored->getMember(102)->nickname(), QStringLiteral("same"));
    EXPECT_TRUE(stored->hasMember(100));
}

TEST_F(Members, CardPushShapes)
{
    const struct {
        const char* label;
        std::vector<Record> cached;
        std::vector<Record> records;
        // Only a new member still present or a changed name gives a note. The new member with
        // status 255 gives none, although the host still gets all three signals for it.
        std::vector<std::string> notes;
        // In the last row the signed-in user's own record has status 255. The nickname signal
        // still goes out first, and then the cluster's removal takes the place of the info and
        // setting signals.
        std::vector<std::string> signals;
    } rows[] = {
        { "nothing newer: an empty note list, no signal", { memberRecord(kMe, 1), memberRecord(101, 4, 0, "x") },
            { memberRecord(101, 4, 0, "y") }, {}, {} },
        { "a changed setting without a new name: no note", { memberRecord(kMe, 1), memberRecord(101, 1, 0, "x", 1) },
            { memberRecord(101, 2, 0, "x", 3) }, {},
            { "updateClusterMemberInfo 2001:2 [101]", "updateClusterMemberSetting 2001:2 [101]" } },
        { "a new member that has left: no note, still changed", { memberRecord(kMe, 1) },
            { memberRecord(103, 1, 255, "gone") }, {},
            { "updateClusterMemberNicknames 2001:2 [103]", "updateClusterMemberInfo 2001:2 [103]",
                "updateClusterMemberSetting 2001:2 [103]" } },
        { "the signed-in user is no member: names, then the cluster is gone", { memberRecord(kMe, 1, 255) },
            { memberRecord(101, 1, 0, "n") }, { "2001:2 101 0x401" },
            { "updateClusterMemberNicknames 2001:2 [101]", "signalDelCluster [2001:2]" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        CommonEngine::instance().reset();
        // The rows share one engine, so signals and notes from the row before must be cleared and
        // the cluster saved again.
        harness.signalLog().clear();
        storeCluster(kGroup, row.cached);
        harness.answer(&ServerProxySignals::responseModifyMemberGroupCardInform,
            cardPush<ModifyMemberGroupCardInformResponse>(kGroup, row.records));
        EXPECT_EQ(noteLines(), row.notes);
        // A card push always makes one push, even with an empty note list; a plain member list
        // makes none.
        EXPECT_EQ(CommonEngine::instance().pushCount(), 1u);
        EXPECT_EQ(signalLines(), row.signals);
    }
}

TEST_F(Members, CardAnswerAlwaysPushesItsNote)
{
    storeCluster(kGroup, { memberRecord(kMe, 1), memberRecord(101, 3, 0, "x") });
    // Tag 3 equals the cached tag, so the new name "y" is not taken in and no signal follows, yet
    // the note is pushed. The same record in a card push would give no note.
    harness.answer(&ServerProxySignals::responseModifyMemberGroupCard,
        memberAnswer<ModifyMemberGroupCardResponse>(kGroup, memberRecord(101, 3, 0, "y")));
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "2001:2 101 0x800402" }));
    EXPECT_TRUE(signalLines().empty());

    // This member is not cached, so the answer creates it and the three signals come in the same
    // order as for a card push.
    harness.answer(&ServerProxySignals::responseModifyMemberGroupCard,
        memberAnswer<ModifyMemberGroupCardResponse>(kGroup, memberRecord(104, 1, 0, "card")));
    EXPECT_EQ(signalLines(),
        (std::vector<std::string> { "updateClusterMemberNicknames 2001:2 [104]", "updateClusterMemberInfo 2001:2 [104]",
            "updateClusterMemberSetting 2001:2 [104]" }));
}

TEST_F(Members, SilenceOutOfDateAsksForTheWholeListFirst)
{
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    // The cluster is not in the store, so the request below cannot depend on a cached copy.
    harness.answer(&ServerProxySignals::responseSetGroupMemberSilence,
        memberAnswer<SetGroupMemberSilenceResponse>(kGroup, memberRecord(101, 2), 0x3060015));

    // An empty uid list asks for all members of the cluster instead of a chosen few.
    const auto sent = harness.transport().requestsOf<GetGroupMemberListRequest>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->clusterId(), kGroup.id());
    EXPECT_EQ(sent[0]->clusterType(), kGroup.type());
    EXPECT_TRUE(sent[0]->uids().empty());
    const int needUpdate = lines.find(QStringLiteral("I local members need update: 2001:2"));
    const int error = lines.find(QStringLiteral("W response error: "));
    ASSERT_GE(needUpdate, 0) << lines.lines().join('\n');
    // Strictly greater: the engine first notes that its members are out of date, and only then
    // logs the error.
    EXPECT_GT(error, needUpdate);
    EXPECT_TRUE(signalLines().empty());

    // The cancel answer knows no such code: it only logs.
    harness.transport().clear();
    // Same code and same record as above, so the different outcome comes from the kind of answer
    // alone.
    harness.answer(&ServerProxySignals::responseApplyCancelGroupMemberSilence,
        memberAnswer<ApplyCancelGroupMemberSilenceResponse>(kGroup, memberRecord(101, 2), 0x3060015));
    EXPECT_EQ(harness.transport().count(), 0u);
    EXPECT_TRUE(signalLines().empty());
}

TEST_F(Members, SilenceAnswersFillOnlyANewerCachedMember)
{
    // A cluster the store lacks: still reported, nothing made.
    harness.answer(&ServerProxySignals::responseSetGroupMemberSilence,
        memberAnswer<SetGroupMemberSilenceResponse>(kGroup, memberRecord(101, 2)));
    // The host is told about the setting even though there was no cluster to change, because the
    // signal follows a successful answer and not a change in the store.
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "updateClusterMemberSetting 2001:2 [101]" }));
    EXPECT_EQ(harness.store()->getCluster(kGroup), nullptr);

    storeCluster(kGroup, { memberRecord(kMe, 1), memberRecord(101, 1) });
    // Tag 2 is newer than the cached 1, so the first answer is taken in; the second one reuses the
    // record at an equal tag and is not.
    Record muted = memberRecord(101, 2);
    muted.allowSpeakTime = 1234;
    harness.answer(&ServerProxySignals::responseApplyCancelGroupMemberSilence,
        memberAnswer<ApplyCancelGroupMemberSilenceResponse>(kGroup, muted));
    EXPECT_EQ(harness.store()->getCluster(kGroup)->getMember(101)->allowSpeakTime(), 1234u);
    muted.allowSpeakTime = 99;
    harness.answer(&ServerProxySignals::responseSetGroupMemberSilence,
        memberAnswer<SetGroupMemberSilenceResponse>(kGroup, muted)); // equal tag
    EXPECT_EQ(harness.store()->getCluster(kGroup)->getMember(101)->allowSpeakTime(), 1234u);
    // One signal for each of the three successful answers, including the one for a cluster not
    // stored and the one whose record was ignored.
    EXPECT_EQ(harness.signalLog().count("updateClusterMemberSetting"), 3u);
}

TEST_F(Members, DeletePushForALeftClusterClearsItsFlagsBeforeTheSave)
{
    // The flags start at a value other than 0, so that clearing them can be seen.
    storeCluster(kGroup, { memberRecord(kMe, 1), memberRecord(20, 1) }, 0x5);
    DeleteGroupMemberInformResponse push;
    MessageProcessor::ClusterInfo_s info;
    info.id = kGroup.id();
    info.type = kGroup.type();
    push.SetClusterInfo(info);
    // The signed-in user's own record, newer than the cached one and with status 255: this is what
    // makes the cluster a left one.
    push.SetClusterMemberInfo(memberRecord(kMe, 2, 255));
    harness.answer(&ServerProxySignals::informDeleteGroupMember, push);

    // The removal of the cluster takes the place of a deleteClusterMember signal for the user's
    // own uid.
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "signalDelCluster [2001:2]" }));
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "2001:2 0 0x200202" }));
    EXPECT_EQ(harness.store()->getCluster(kGroup)->userConfig()->msgFlags(), 0u);
    // What the next start reads agrees with memory.
    ContactsDataStore reloaded;
    // A second store reads the database afresh. It finds the flags at 0 only if they were cleared
    // before the cluster was written; clearing them afterwards would change memory alone and bring
    // them back at the next start.
    reloaded.reset();
    const ClusterInfoPtr fromDatabase = reloaded.getCluster(kGroup);
    ASSERT_NE(fromDatabase, nullptr);
    ASSERT_NE(fromDatabase->userConfig(), nullptr);
    EXPECT_EQ(fromDatabase->userConfig()->msgFlags(), 0u);
    EXPECT_FALSE(fromDatabase->isValid(kMe));
}

TEST_F(Members, DeletePushesSortEveryTouchedMember)
{
    // The equal tag of 20 rules out a fill, which shows that sorting goes by the member's status
    // after the push and not by whether anything changed.
    storeCluster(kGroup, { memberRecord(kMe, 1), memberRecord(20, 5), memberRecord(21, 1) }, 0x5);
    // 20 is not newer but still sorted; 21 is filled and has left; 22 is new.
    harness.answer(&ServerProxySignals::informDeleteGroupMemberToAll,
        cardPush<DeleteGroupMemberInformToAllResponse>(
            kGroup, { memberRecord(20, 5), memberRecord(21, 2, 255), memberRecord(22, 1, 255) }));
    EXPECT_EQ(signalLines(),
        (std::vector<std::string> { "deleteClusterMember 2001:2 [21 22]", "updateClusterMemberInfo 2001:2 [20]" }));
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "2001:2 0 0x200202" }));

    // The signed-in user still belongs: the flags stay.
    harness.signalLog().clear();
    DeleteGroupMemberInformResponse push;
    MessageProcessor::ClusterInfo_s info;
    info.id = kGroup.id();
    info.type = kGroup.type();
    push.SetClusterInfo(info);
    // Tag 6 is newer than the cached 5, so this time the departure of 20 is taken in.
    push.SetClusterMemberInfo(memberRecord(20, 6, 255));
    harness.answer(&ServerProxySignals::informDeleteGroupMember, push);
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "deleteClusterMember 2001:2 [20]" }));
    EXPECT_EQ(harness.store()->getCluster(kGroup)->userConfig()->msgFlags(), 0x5u);
}

TEST_F(Members, AddPushAsksForEveryMissingUserAsListed)
{
    storeUsers({ kMe });
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    // Four cases in one push: a stored user, a missing one listed twice, and a missing one who has
    // already left. The last is neither asked for nor reported as added.
    harness.answer(&ServerProxySignals::informAddGroupMemberToAll,
        cardPush<AddGroupMemberInformToAllResponse>(
            kGroup, { memberRecord(kMe, 1), memberRecord(110, 1), memberRecord(110, 1), memberRecord(111, 1, 255) }));
    const auto sent = harness.transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_EQ(sent.size(), 1u);
    // The request keeps the repeat, while the signal below names 110 once: the uids to ask for are
    // gathered per record, the signal per member.
    EXPECT_EQ(sent[0]->uids(), (std::vector<quint64> { 110, 110 }));
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "addClusterMember 2001:2 [10001 110]" }));
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "2001:2 0 0x200202" }));
    EXPECT_GE(lines.find(QStringLiteral("I request user(onInformAddGroupMemberToAll) info")), 0);

    // Nothing missing: the line still comes, no request leaves; a user who is no member sees the cluster go.
    harness.transport().clear();
    harness.signalLog().clear();
    storeUsers({ 110 });
    const ClusterID foreign(2005, 2);
    // A second collector starts empty, so the line found below cannot be the one from the first
    // push.
    LogLines again(LogLines::Info | LogLines::Warning, true);
    // Only 110 is in this cluster. As the signed-in user is no member, the host hears that the
    // cluster is gone instead of an added member.
    harness.answer(&ServerProxySignals::informAddGroupMemberToAll,
        cardPush<AddGroupMemberInformToAllResponse>(foreign, { memberRecord(110, 1) }));
    EXPECT_EQ(harness.transport().count(), 0u);
    EXPECT_GE(again.find(QStringLiteral("I request user(onInformAddGroupMemberToAll) info")), 0);
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "signalDelCluster [2005:2]" }));
    // The cluster is stored all the same; only what the host is told differs.
    EXPECT_EQ(storedMembers(foreign), "110:1:0");
}

TEST_F(Members, QuitAnswerTouchesOnlyACachedCluster)
{
    harness.answer(
        &ServerProxySignals::responseGroupQuit, memberAnswer<GroupQuitResponse>(kGroup, memberRecord(kMe, 2, 255)));
    // Add and card answers make a cluster the store lacks; a quit answer does not.
    EXPECT_EQ(harness.store()->getCluster(kGroup), nullptr);
    EXPECT_TRUE(signalLines().empty());

    storeCluster(kGroup, { memberRecord(kMe, 1) });
    harness.answer(
        &ServerProxySignals::responseGroupQuit, memberAnswer<GroupQuitResponse>(kGroup, memberRecord(kMe, 2, 255)));
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "signalDelCluster [2001:2]" }));
    EXPECT_EQ(storedMembers(kGroup), "10001:2:255");
    // The user's own departure is pushed as a note when it comes as a delete push, but not when it
    // is the answer to quitting.
    EXPECT_TRUE(noteLines().empty());
}

TEST_F(Members, FailedMembersAreOnlyLogged)
{
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    AddGroupMemberResponse add;
    // Each pair holds the code first and then the uid, while the log line turns them round: { 3,
    // 120 } becomes "120 3".
    add.SetFailedMemberUIDList({ { 3, 120 }, { 4, 121 } });
    harness.answer(&ServerProxySignals::responseAddGroupMember, add);
    DeleteGroupMemberResponse del;
    // With a failing response code only the fault is logged, so uid 122 from the list must not
    // appear below.
    del.SetResponseCode(9);
    del.SetFailedMemberUIDList({ { 3, 122 } });
    harness.answer(&ServerProxySignals::responseDeleteGroupMember, del);

    // Compares every collected line, so an additional one would fail the test too.
    EXPECT_EQ(lines.lines(),
        (QStringList { QStringLiteral("W add members failed:120 3"), QStringLiteral("W add members failed:121 4"),
            QStringLiteral("W response fault:  9") }));
    EXPECT_TRUE(signalLines().empty());
    EXPECT_EQ(harness.transport().count(), 0u);
}

TEST_F(Members, MuteCheckAsksToLiftOnlyExpiredMutes)
{
    const qint64 nowMs = 1'700'000'000'000;
    CoreEngine::instance()->setClock([nowMs] { return nowMs; });
    // The slot is called by name on the engine thread. The direct connection runs it within the
    // call instead of queueing it for later.
    const auto check = [this] {
        harness.onEngineThread(
            [this] { QMetaObject::invokeMethod(engine, "onTimerCheckMuteStatus", Qt::DirectConnection); });
    };
    // With no cluster stored there is nothing to lift, and the check has to cope with an empty
    // store.
    check();
    EXPECT_EQ(harness.transport().count(), 0u);

    Record expired = memberRecord(kMe, 1);
    // Mute ends are kept in whole seconds while the clock runs in milliseconds, hence the
    // division: 1,699,999,990 here, ten seconds in the past.
    expired.allowSpeakTime = uint(nowMs / 1000 - 10);
    Record later = memberRecord(kMe, 1);
    later.allowSpeakTime = uint(nowMs / 1000 + 600);
    storeCluster(ClusterID(2001, 2), { expired });
    storeCluster(ClusterID(2002, 2), { later });
    check();
    const auto sent = harness.transport().requestsOf<ApplyCancelGroupMemberSilenceRequest>();
    ASSERT_EQ(sent.size(), 1u);
    // Only the cluster with the expired mute is named; 2002 has 600 seconds left and is passed
    // over.
    EXPECT_EQ(sent[0]->clusterId(), 2001u);
    CoreEngine::instance()->setClock({});
}

// The member time tag claims every member up to it. Only a whole list (an answer by time tag, single or batched)
// sets it, to its greatest tag; a push, a card change or a list of some members leaves it where it was, also at 0
// for a cluster whose list never came in whole (made by a push), so the next sync asks for all of it.
TEST(MemberTimeTag, OnlyAWholeListSetsIt)
{
    enum Kind { ByTimeTag, Batch, MemberList, AddPush, DeletePush, CardPush, CardAnswer };
    const struct {
        const char* label;
        Kind kind;
        // No value and 0 are different cases: 0 is a stored cluster whose list never came in
        // whole.
        std::optional<quint64> stored; // none: the store lacks the cluster
        // A stored 120 stays above the answer's greatest tag of 90, because the tag only ever
        // rises.
        quint64 expected;
    } rows[] = {
        { "by time tag, records out of order", ByTimeTag, 4, 90 },
        { "by time tag, cluster made by it", ByTimeTag, std::nullopt, 90 },
        { "by time tag, never backwards", ByTimeTag, 120, 120 },
        { "batched by time tag", Batch, 0, 90 },
        { "member list of some uids", MemberList, 4, 4 },
        { "member list makes the cluster", MemberList, std::nullopt, 0 },
        { "add push into a whole list", AddPush, 4, 4 },
        { "add push into an incomplete list", AddPush, 0, 0 },
        { "add push makes the cluster", AddPush, std::nullopt, 0 },
        { "delete push", DeletePush, 4, 4 },
        { "card push", CardPush, 0, 0 },
        { "card answer makes the cluster", CardAnswer, std::nullopt, 0 },
    };
    // The greatest tag sits in the middle, so taking the first record's 30 or the last one's 40
    // would not give the expected 90.
    const std::vector<Record> records { memberRecord(kMe, 30), memberRecord(41, 90), memberRecord(42, 40) };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EngineHarness h(kMe);
        // Tests whether a value is present, not the value itself, so the rows with 0 do store a
        // cluster.
        if (row.stored) {
            auto cluster = std::make_shared<ClusterInfo>(kGroup);
            cluster->addMember(newClusterMemberInfo(nullptr, memberRecord(kMe, 1)));
            cluster->setMemberInfoTimeTag(*row.stored);
            h.store()->saveClusters({ cluster });
        }
        switch (row.kind) {
        case ByTimeTag: {
            GetGroupMemberInfoByTimeTagResponse response;
            response.SetClusterID(kGroup.id());
            response.SetClusterType(kGroup.type());
            response.SetMemberList(records);
            h.answer(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag, response);
            break;
        }
        case Batch: {
            GetBatchGroupMemberByTimeTagResponse response;
            response.SetGroupMemberList({ entry(kGroup, records) });
            h.answer(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, response);
            break;
        }
        // Sends the very records that set the tag to 90 in the first case, so the kind of answer
        // alone decides that it stays.
        case MemberList: {
            GetGroupMemberListResponse response;
            response.SetClusterID(kGroup.id());
            response.SetClusterType(kGroup.type());
            response.SetSuccessMemberList(records);
            h.answer(&ServerProxySignals::responseGroupMemberListGet, response);
            break;
        }
        case AddPush: {
            AddGroupMemberInformToAllResponse push;
            push.SetClusterID(kGroup.id());
            push.SetClusterType(kGroup.type());
            // Tag 90 is far above the stored 4. Raising the cluster's tag to it would claim the
            // changes in between, and the next sync would not ask for them.
            push.SetClusterMemberInfoList({ memberRecord(41, 90) });
            h.answer(&ServerProxySignals::informAddGroupMemberToAll, push);
            break;
        }
        case DeletePush: {
            DeleteGroupMemberInformToAllResponse push;
            push.SetClusterID(kGroup.id());
            push.SetClusterType(kGroup.type());
            // The signed-in user leaves here, but the cluster stays in the store, so the tag can
            // still be read below.
            push.SetClusterMemberInfoList({ memberRecord(kMe, 90, 255) });
            h.answer(&ServerProxySignals::informDeleteGroupMemberToAll, push);
            break;
        }
        case CardPush: {
            ModifyMemberGroupCardInformResponse push;
            push.SetClusterID(kGroup.id());
            push.SetClusterType(kGroup.type());
            push.SetClusterMemberInfoList({ memberRecord(kMe, 90, 0, "card") });
            h.answer(&ServerProxySignals::responseModifyMemberGroupCardInform, push);
            break;
        }
        case CardAnswer: {
            ModifyMemberGroupCardResponse answer;
            answer.SetClusterID(kGroup.id());
            answer.SetClusterType(kGroup.type());
            answer.SetClusterMemberInfo(memberRecord(kMe, 90, 0, "card"));
            h.answer(&ServerProxySignals::responseModifyMemberGroupCard, answer);
            break;
        }
        }
        // Every row must end with a stored cluster, including those where the answer or push had
        // to make it.
        const ClusterInfoPtr cluster = h.store()->getCluster(kGroup);
        ASSERT_TRUE(cluster);
        EXPECT_EQ(cluster->memberInfoTimeTag(), row.expected);
    }
}

// Member answers and pushes whose cluster or member has no key of its own (or a cluster type the engine does not
// know) store nothing of it: the refused record is logged, the rest of the answer is taken in.
TEST(MemberRecordsWithoutAKey, AreNeverStored)
{
    // The first has a known type but id 0, the second a proper id but type 7, so each breaks one
    // half of the key.
    const ClusterID noId(0, ClusterTypeGroup), unknownType(2005, 7);
    const struct {
        const char* label;
        ClusterID cid;
        std::vector<Record> records;
        // Left empty, it means that the store must end up without any cluster at all.
        std::string expectedMembers; // of the answer's cluster when its key is fine
    } rows[] = {
        { "cluster id 0", noId, { memberRecord(kMe, 1) }, "" },
        { "unknown cluster type", unknownType, { memberRecord(kMe, 1) }, "" },
        { "member uid 0 among others", kGroup, { memberRecord(0, 1), memberRecord(kMe, 1) }, "10001:1:0" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The three ways in: the single answer by time tag, the batched one, and the add push.
        // Each gets its own engine, so a cluster stored by one cannot hide a failure of the next.
        for (int answer = 0; answer < 3; ++answer) {
            EngineHarness h(kMe);
            LogLines warnings(LogLines::Warning);
            if (answer == 0) {
                GetGroupMemberInfoByTimeTagResponse response;
                response.SetClusterID(row.cid.id());
                response.SetClusterType(row.cid.type());
                response.SetMemberList(row.records);
                h.answer(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag, response);
            } else if (answer == 1) {
                GetBatchGroupMemberByTimeTagResponse response;
                response.SetGroupMemberList({ entry(row.cid, row.records) });
                h.answer(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, response);
            } else {
                AddGroupMemberInformToAllResponse push;
                push.SetClusterID(row.cid.id());
                push.SetClusterType(row.cid.type());
                push.SetClusterMemberInfoList(row.records);
                h.answer(&ServerProxySignals::informAddGroupMemberToAll, push);
            }
            std::vector<ClusterInfoPtr> all;
            // Reads the whole store instead of looking the key up, so a cluster saved under some
            // other key would be noticed as well.
            h.store()->getClusters(all);
            if (row.expectedMembers.empty()) {
                EXPECT_TRUE(all.empty()) << "answer " << answer;
            } else {
                // Has to stop the test on a wrong size, as the next line takes the first element.
                ASSERT_EQ(all.size(), 1u) << "answer " << answer;
                // Only the record with uid 0 is dropped; the signed-in user's record after it is
                // still stored.
                EXPECT_EQ(describeMembers(all[0]), row.expectedMembers) << "answer " << answer;
            }
            EXPECT_TRUE(warnings.lines().join('\n').contains(QStringLiteral("refused"))) << "answer " << answer;
        }
    }
}

} // namespace

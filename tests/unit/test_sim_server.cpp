/*
 * Drives the simulated account and the simulated server: first the generator on its own, then a
 * SimServer installed as the transport behind the request classes. A request sent here reaches
 * that server, and the answer comes back as a signal of the ServerProxySignals hub, where a
 * HubRecorder keeps it to be found by sequence number. A recorder has to exist before the request
 * or change whose signal it is to catch. Expected values come from the server's own clusters and
 * users, copied beforehand where a test compares old with new. Waiting for an answer ends at the
 * first match, so tests that need later fragments or pushes also wait for the server to go idle or
 * count the fragments.
 */
#include <sim/SimBinary.h>
#include <sim/SimRandom.h>
#include <sim/SimServer.h>

#include <support/TestSupport.h>

#include <ZUVServerProxy/Requests.h>
#include <ZuvCommonEngine/BinaryReader.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using ZuvEngine::ClusterID;

namespace {

using namespace std::chrono_literals;

// Records every emission of one hub signal, with the emitting thread. The connection is direct, so the
// recorder sees the answer on the server's own thread; the state is shared with the slot so an emission still
// under way when the recorder goes away touches nothing freed.
template <class Answer> class HubRecorder {
public:
    // Connecting without a receiver object makes the slot run directly in the emitting thread,
    // which is why the lambda locks and why the thread id it stores is the emitter's. Signals
    // emitted before this point are not recorded.
    explicit HubRecorder(void (ServerProxySignals::*signal)(const Answer&))
        : m_state(std::make_shared<State>())
    {
        m_connection = QObject::connect(ServerProxySignals::instance(), signal, [state = m_state](const Answer& a) {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->answers.push_back(a);
            state->threads.push_back(std::this_thread::get_id());
        });
    }
    ~HubRecorder() { QObject::disconnect(m_connection); }

    // Returns copies in the order of emission, so the caller can go through them without the lock
    // while the server keeps emitting. Pushes belong to no request and are fetched with sequence
    // 0.
    std::vector<Answer> answers(uint sequence) const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        std::vector<Answer> result;
        for (const Answer& a : m_state->answers) {
            if (a.GetSequence() == sequence)
                result.push_back(a);
        }
        return result;
    }
    size_t count(uint sequence) const { return answers(sequence).size(); }
    // One id per emission, whatever its sequence, so a thread that emits three times is listed
    // three times.
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->threads;
    }
    //! The first answer carrying sequence, waiting up to 10 s for it.
    std::optional<Answer> waitFor(uint sequence) const
    {
        // The lock is taken anew for each look and not held between them, so the server can
        // deliver meanwhile. Recorded answers are never removed, so once the count is above 0 the
        // front() below has an element.
        if (!TestSupport::waitUntil([&] { return count(sequence) > 0; }))
            return std::nullopt;
        return answers(sequence).front();
    }

private:
    // Both vectors grow together under the mutex: threads[i] is the thread that emitted
    // answers[i].
    struct State {
        std::mutex mutex;
        std::vector<Answer> answers;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

// The request object is gone when this returns, so the sequence is the only link to its answer.
// Arguments are deduced before they reach SetParams, which is why callers spell out types such as
// quint64(0) or a full std::vector: a bare brace list could not be deduced. A failed check is
// reported but does not stop the test.
template <class Request, class... Args> uint send(Args&&... args)
{
    Request request;
    EXPECT_TRUE(request.SetParams(std::forward<Args>(args)...)) << request.name();
    EXPECT_EQ(request.Send(), 0) << request.name();
    return request.GetSequence();
}

// Small enough to generate anew for each test. With 8 members per cluster, classes and groups get
// between 4 and 12, so tests can count on a group having someone besides the signed-in user.
SimAccountSpec smallSpec(quint64 seed = 42)
{
    SimAccountSpec shape;
    shape.seed = seed;
    shape.clusters = 40;
    shape.users = 150;
    shape.membersPerCluster = 8;
    return shape;
}

// Every field of a world, in order, so two worlds compare as two strings.
std::string fingerprint(const SimWorld& world)
{
    std::ostringstream out;
    out << world.signedInUid() << '|' << world.timeTag() << '\n';
    // The separators matter: without them the neighbouring values 1 and 23 would read the same as
    // 12 and 3, and two different worlds could give one string. The casts to int print a number
    // where a char-sized type would be streamed as a raw character.
    for (const auto& entry : world.users()) {
        const MessageProcessor::GeneralInfo_s& p = entry.second.profile;
        out << entry.first << '|' << p.nickname << '|' << p.telephone << '|' << p.email << '|' << p.avatarURL << '|'
            << int(p.gender) << '|' << p.birthday << '|' << p.location << '|' << p.signature << '|' << p.timeTag << '|'
            << entry.second.privacyFlags << '\n';
    }
    for (const auto& entry : world.clusters()) {
        const SimCluster& c = entry.second;
        const MessageProcessor::ClusterInfo_s& i = c.info;
        out << i.id << ':' << i.type << '|' << i.timeTag << '|' << i.schoolId << '|' << int(i.status) << '|'
            << i.ownerUID << '|' << i.name << '|' << i.clusterAttribute << '|' << int(i.authType) << '|'
            << int(i.memberCardPermission) << '|' << i.globalMemberSettings << '|' << i.notice << '|' << i.brief << '|'
            << i.avatarURL << '\n';
        for (const MessageProcessor::ClusterMemberInfo_s& m : c.members) {
            out << ' ' << m.uid << '|' << m.timeTag << '|' << int(m.memberStatus) << '|' << int(m.identity) << '|'
                << int(m.lessonIdentity) << '|' << m.nickname << '|' << m.comment << '|' << m.memberSettings << '|'
                << m.allowSpeakTime << '\n';
        }
        out << ' ' << c.hasConfig << '|' << c.config.timeTag << '|' << c.config.alias << '|' << int(c.config.msgSetting)
            << '|' << c.config.msgFlags << '|' << c.config.externInfo << '|' << c.config.readCursorMsgID << '\n';
        const SimLastMessage& m = c.lastMessage;
        // The message data is binary and may hold zero bytes, line breaks or the separator itself.
        // As hex it stays on one line and cannot be confused with the fields around it.
        out << ' ' << c.hasMessage << '|' << m.msgID << '|' << m.lastMsgID << '|' << m.talkerUID << '|' << m.command
            << '|' << QByteArray::fromStdString(m.data).toHex().toStdString() << '|' << m.msgTime << '|'
            << m.unreadCount << '|' << m.mentionMe << '\n';
        for (const MessageProcessor::OnTopMsgIDs_s& pin : c.pinned)
            out << " pin " << pin.msgID << '|' << pin.time << '|' << pin.operatorUID << '\n';
        for (quint64 closed : c.closedPins)
            out << " closed " << closed << '\n';
        out << ' ' << c.taskTimeTag << '|' << c.taskVersion << '|' << c.taskSnapshot << '\n';
    }
    return out.str();
}

// --- The generator ----------------------------------------------------------------------------------------

TEST(SimGenerator, SameSeedGivesTheSameAccountAndAnotherSeedAnother)
{
    const std::string first = fingerprint(SimWorld::generate(smallSpec(7)));
    // The world is generated a second time here instead of reusing the first, so anything that
    // leaks in from outside the spec, such as a random source kept between calls, would show as a
    // difference.
    EXPECT_EQ(first, fingerprint(SimWorld::generate(smallSpec(7))));
    EXPECT_NE(first, fingerprint(SimWorld::generate(smallSpec(8))));
}

TEST(SimGenerator, AccountHasTheAskedSizeAndShape)
{
    SimAccountSpec shape = smallSpec();
    // A size that the shares do not divide evenly, so that rounding is tested too: the group share
    // alone would give 103 * 0.3 = 30.9, yet 32 groups come out because they fill what the other
    // kinds leave.
    shape.clusters = 103;
    shape.classShare = 0.2;
    shape.groupShare = 0.3;
    shape.oneToOneShare = 0.4;
    shape.officialShare = 0.1;
    const SimWorld world = SimWorld::generate(shape);
    const quint64 me = shape.signedInUid;

    EXPECT_EQ(world.users().size(), size_t(shape.users));
    ASSERT_TRUE(world.user(me));
    std::map<ZuvEngine::ClusterType, int> byType;
    std::set<quint64> partners;
    for (const auto& entry : world.clusters()) {
        const SimCluster& c = entry.second;
        ++byType[c.info.type];
        EXPECT_TRUE(c.isMember(me)) << entry.first.toString().toStdString();
        EXPECT_TRUE(c.hasConfig);
        EXPECT_GT(c.info.timeTag, shape.firstTimeTag);
        for (const MessageProcessor::ClusterMemberInfo_s& m : c.members)
            EXPECT_TRUE(world.user(m.uid)) << m.uid;
        if (c.info.type == ZuvEngine::ClusterTypeFriend) {
            // Has to stop the test when it fails, since the next line indexes both members.
            ASSERT_EQ(c.members.size(), 2u);
            const quint64 partner = c.members[0].uid == me ? c.members[1].uid : c.members[0].uid;
            // insert reports false for a uid already in the set, so a second chat with the same
            // partner fails here.
            EXPECT_TRUE(partners.insert(partner).second) << "two one-to-one chats with " << partner;
        }
        if (c.info.type == ZuvEngine::ClusterTypeClass || c.info.type == ZuvEngine::ClusterTypeGroup) {
            // With the 8 members asked for, the bounds are 8 / 2 = 4 and 8 * 3 / 2 = 12, both
            // allowed. One-to-one chats are left out because their size is fixed at two.
            EXPECT_GE(c.members.size(), size_t(shape.membersPerCluster / 2));
            EXPECT_LE(c.members.size(), size_t(shape.membersPerCluster * 3 / 2));
        }
    }
    // floor(103 * share): 20 classes, 41 one-to-one, 10 official, the 32 left over are groups; one assistant.
    EXPECT_EQ(byType[ZuvEngine::ClusterTypeClass], 20);
    EXPECT_EQ(byType[ZuvEngine::ClusterTypeFriend], 41);
    EXPECT_EQ(byType[ZuvEngine::ClusterTypeOfficial], 10);
    EXPECT_EQ(byType[ZuvEngine::ClusterTypeGroup], 32);
    EXPECT_EQ(byType[ZuvEngine::ClusterTypeAssistant], 1);
    // The assistant cluster has the user's own uid as its id. It comes on top of the clusters
    // asked for: 20 + 41 + 10 + 32 make 103, and the assistant is the 104th.
    EXPECT_TRUE(world.cluster(ClusterID(me, ZuvEngine::ClusterTypeAssistant)));
}

TEST(SimGenerator, RandomSourceIsTheStandardEngineWithOurOwnDistributions)
{
    // The 10000th output of a default-seeded mt19937_64 is fixed by the C++ standard.
    SimRandom raw(5489u);
    for (int i = 0; i < 9999; ++i)
        raw.next();
    // The loop has thrown away 9999 outputs, so this is the 10000th. An extra draw anywhere inside
    // SimRandom, even in its constructor, would shift the sequence and fail here.
    EXPECT_EQ(raw.next(), 9981545732273789042ull);

    SimRandom rng(3);
    std::vector<quint64> sample = rng.sample(50, 20);
    // A set drops repeats, so 20 distinct values out of 20 show that sample draws without putting
    // back.
    EXPECT_EQ(std::set<quint64>(sample.begin(), sample.end()).size(), 20u);
    EXPECT_TRUE(std::all_of(sample.begin(), sample.end(), [](quint64 v) { return v < 50; }));
    for (int i = 0; i < 1000; ++i) {
        // Both ends belong to the range: -3 and 3 are valid results, so there are seven possible
        // values.
        const qint64 v = rng.between(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
    }
}

// --- The server -------------------------------------------------------------------------------------------

class SimServerTest : public ::testing::Test {
protected:
    // A new server from the same seed for each test, so renames, departures and armed faults of
    // one test do not reach the next. It must be installed before the first request is sent.
    void SetUp() override
    {
        server = std::make_shared<SimServer>(smallSpec());
        ServerTransport::install(server);
        me = server->signedInUid();
    }
    void TearDown() override
    {
        // Uninstalled before the fixture lets go of it, so that no request is routed to this
        // server after the reset.
        ServerTransport::install(nullptr);
        server.reset();
    }

    //! A cluster of the type the user is a valid member of, with more than two members if possible.
    SimCluster someCluster(ZuvEngine::ClusterType type, int skip = 0) const
    {
        for (const SimCluster& c : server->clusters()) {
            // The order of the conditions matters: skip is compared and lowered only for clusters
            // that already match type and membership. With skip = 1 the first match sees 1 == 0
            // and lowers it to 0, and the second match is returned. The result is a copy, so it
            // keeps the state from before any later change on the server.
            if (c.info.type == type && c.isMember(me) && skip-- == 0)
                return c;
        }
        ADD_FAILURE() << "no cluster of type " << type;
        return SimCluster();
    }
    //! A user who is not a member of the cluster.
    quint64 outsider(const SimCluster& c) const
    {
        for (const SimUser& u : server->users()) {
            // Looks for a user without a record in this copy of the cluster, not in the server's
            // present one. The 0 at the end means that the cluster holds all users.
            if (!c.member(u.uid))
                return u.uid;
        }
        return 0;
    }

    std::shared_ptr<SimServer> server;
    quint64 me = 0;
};

TEST_F(SimServerTest, EverySyncRequestGetsItsAnswerWithItsSequence)
{
    // These copies serve as the expected values in all the blocks below. That works because this
    // test sends only queries, so the server's world stays as it was copied.
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const SimCluster chat = someCluster(ZuvEngine::ClusterTypeFriend);
    const SimCluster assistant = *server->cluster(ClusterID(me, ZuvEngine::ClusterTypeAssistant));
    const ClusterID unknown(999, ZuvEngine::ClusterTypeGroup);
    // The order counts, since the answers are checked by position: entry 0 is the group, entry 1
    // the chat and entry 2 the cluster that does not exist. The unknown one must fail alone,
    // without spoiling the entries before it.
    const std::vector<IRequest::BatchGroupInfo_s> batch
        = { { group.info.id, group.info.type }, { chat.info.id, chat.info.type }, { unknown.id(), unknown.type() } };
    // Some member other than the signed-in user. If the user is at the front, the last member is
    // taken, which is someone else as long as the group has at least two members.
    const quint64 other = group.members.front().uid == me ? group.members.back().uid : group.members.front().uid;

    {
        HubRecorder<GetBatchGroupInfoResponse> hub(&ServerProxySignals::responseGetBatchGroupInfo);
        const auto answer = hub.waitFor(send<GetBatchGroupInfoRequest>(2u, batch));
        ASSERT_TRUE(answer);
        const auto& list = answer->GetTargetClusterInfoList();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].result, 0u);
        EXPECT_EQ(list[0].info.name, group.info.name);
        EXPECT_EQ(list[0].info.timeTag, group.info.timeTag);
        EXPECT_EQ(list[1].info.id, chat.info.id);
        EXPECT_EQ(list[2].result, SimCode::NotFound);
        EXPECT_EQ(list[2].info.id, unknown.id());
    }
    {
        HubRecorder<GetBatchGroupUserCfgInfoResponse> hub(&ServerProxySignals::responseGetBatchGroupUserCfgInfo);
        const auto answer = hub.waitFor(send<GetBatchGroupUserCfgInfoRequest>(2u, batch));
        ASSERT_TRUE(answer);
        const auto& list = answer->GetTargetClusterInfoList();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].config.timeTag, group.config.timeTag);
        EXPECT_EQ(list[0].config.msgFlags, group.config.msgFlags);
        EXPECT_EQ(list[1].id, chat.info.id);
        EXPECT_EQ(list[2].result, SimCode::NotFound);
    }
    {
        HubRecorder<GetBatchGroupInfoCfgResponse> hub(&ServerProxySignals::responseGetBatchGroupInfoCfg);
        const auto answer = hub.waitFor(send<GetBatchGroupInfoCfgRequest>(2u, batch));
        ASSERT_TRUE(answer);
        const auto& list = answer->GetTargetClusterInfoList();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].info.ownerUID, group.info.ownerUID);
        EXPECT_EQ(list[0].config.readCursorMsgID, group.config.readCursorMsgID);
        EXPECT_EQ(list[2].result, SimCode::NotFound);
    }
    {
        HubRecorder<GetBatchOfficalGroupUserCfgInfoResponse> hub(
            &ServerProxySignals::responseGetBatchOfficialGroupUserCfgInfo);
        const auto answer = hub.waitFor(send<GetBatchOfficalGroupUserCfgInfoRequest>(
            2u, std::vector<IRequest::BatchGroupInfo_s> { { me, ZuvEngine::ClusterTypeAssistant } }));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->GetTargetClusterInfoList().size(), 1u);
        EXPECT_EQ(answer->GetTargetClusterInfoList()[0].config.timeTag, assistant.config.timeTag);
    }
    {
        HubRecorder<GetBatchGroupMemberByTimeTagResponse> hub(
            &ServerProxySignals::responseGetBatchGroupMemberByTimeTag);
        // The time tag asks for records newer than itself. The group is asked with 0 and returns
        // all its members; the chat is asked with its own newest tag and returns an entry with no
        // members.
        const auto answer = hub.waitFor(send<GetBatchGroupMemberByTimeTagRequest>(
            std::vector<IRequest::GroupMemberByTimeTag_s> {
                { group.info.id, group.info.type, 0 }, { chat.info.id, chat.info.type, chat.memberTimeTag() } },
            10u));
        ASSERT_TRUE(answer);
        const auto& list = answer->GetGroupMemberList();
        ASSERT_EQ(list.size(), 2u);
        ASSERT_EQ(list[0].members.size(), group.members.size());
        // Oldest record first: the last one carries the newest member time tag.
        EXPECT_EQ(list[0].members.back().timeTag, group.memberTimeTag());
        EXPECT_TRUE(list[1].members.empty()) << "nothing changed after the tag asked with";
    }
    {
        HubRecorder<GetBatchUserGeneralInfoTimeResponse> hub(&ServerProxySignals::responseGetBatchUserGeneralInfoTime);
        // The uid 0 belongs to no user. It still gets its own entry, marked as not found, so the
        // answer has as many entries as the question.
        const auto answer
            = hub.waitFor(send<GetBatchUserGeneralInfoTimeRequest>(std::vector<quint64> { me, other, 0 }, 0u));
        ASSERT_TRUE(answer);
        const auto& list = answer->GetBatchIntegrateInfoTimeList();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].timeTag, server->user(me)->profile.timeTag);
        EXPECT_EQ(list[1].uid, other);
        EXPECT_EQ(list[2].result, SimCode::NotFound);
    }
    {
        HubRecorder<GetBatchUserGeneralInfoResponse> hub(&ServerProxySignals::responseMultiUserIntegratedInfoGet);
        const auto answer = hub.waitFor(send<GetBatchUserGeneralInfoRequest>(std::vector<quint64> { other }, 0u));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->GetBatchIntegrateInfoList().size(), 1u);
        const auto& entry = answer->GetBatchIntegrateInfoList()[0];
        const SimUser expected = *server->user(other);
        EXPECT_EQ(entry.nickname, expected.profile.nickname);
        EXPECT_EQ(entry.telephone, expected.profile.telephone);
        EXPECT_EQ(entry.timeTag, expected.profile.timeTag);
    }
    {
        HubRecorder<GetGroupMemberListResponse> hub(&ServerProxySignals::responseGroupMemberListGet);
        // Two requests are under way before either answer is awaited, and one recorder takes both,
        // so only the sequence tells them apart. The first, with 0 and no uids, asks for the whole
        // list. The second, with 1, asks for the named users only.
        const uint all
            = send<GetGroupMemberListRequest>(group.info.id, group.info.type, uchar(0), std::vector<quint64>(), false);
        const uint some = send<GetGroupMemberListRequest>(
            group.info.id, group.info.type, uchar(1), std::vector<quint64> { other, outsider(group) }, false);
        const auto whole = hub.waitFor(all);
        const auto part = hub.waitFor(some);
        ASSERT_TRUE(whole && part);
        EXPECT_EQ(whole->GetSuccessMemberList().size(), group.members.size());
        EXPECT_EQ(whole->GetClusterID(), group.info.id);
        ASSERT_EQ(part->GetSuccessMemberList().size(), 1u);
        EXPECT_EQ(part->GetSuccessMemberList()[0].uid, other);
        // A uid without membership is named in the failed list instead of being left out silently.
        // outsider gives the same user as in the request because it searches the same copy of the
        // group.
        EXPECT_EQ(part->GetFailedMemberList(), std::vector<quint64> { outsider(group) });
    }
    {
        HubRecorder<GetGroupMemberInfoByTimeTagResponse> hub(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag);
        const auto answer
            = hub.waitFor(send<GetGroupMemberInfoByTimeTagRequest>(chat.info.id, chat.info.type, quint64(0)));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetClusterType(), ZuvEngine::ClusterTypeFriend);
        EXPECT_EQ(answer->GetMemberList().size(), 2u);
    }
    {
        HubRecorder<GetGroupInfoResponse> hub(&ServerProxySignals::responseGroupInfoGet);
        // One existing and one unknown cluster. A single query reports the missing cluster in the
        // response code of the whole answer, where the batch queries above put it in the entry.
        const uint known = send<GetGroupInfoRequest>(group.info.id, group.info.type);
        const uint missing = send<GetGroupInfoRequest>(unknown.id(), unknown.type());
        const auto found = hub.waitFor(known);
        const auto notFound = hub.waitFor(missing);
        ASSERT_TRUE(found && notFound);
        EXPECT_EQ(found->GetClusterInfo().name, group.info.name);
        EXPECT_EQ(notFound->GetResponseCode(), SimCode::NotFound);
    }
    {
        HubRecorder<GetChatOnTopIDListResponse> hub(&ServerProxySignals::responseGetChatOnTopIDList);
        const auto answer = hub.waitFor(send<GetChatOnTopIDListRequest>(group.info.id, group.info.type));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetMsgIDList().size(), group.pinned.size());
        EXPECT_EQ(answer->GetCloseMsgIDList().size(), group.closedPins.size());
    }
    {
        HubRecorder<GetUserPrivacyCfgResponse> hub(&ServerProxySignals::responseGetUserPrivacyCfg);
        const auto answer = hub.waitFor(send<GetUserPrivacyCfgRequest>(other));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetTargetUID(), other);
        EXPECT_EQ(answer->GetPrivacyFlags(), server->user(other)->privacyFlags);
    }
}

// Eight threads send 25 requests each, 200 in all, while one recorder listens.
TEST_F(SimServerTest, AnswersComeFromTheServersOwnThreadWhoeverSends)
{
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    HubRecorder<GetGroupInfoResponse> hub(&ServerProxySignals::responseGroupInfoGet);
    std::mutex mutex;
    std::vector<uint> sequences;
    std::set<std::thread::id> senders;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                GetGroupInfoRequest request;
                request.SetParams(group.info.id, group.info.type);
                request.Send();
                // Locked only after Send, so the mutex protects the two containers without making
                // the senders take turns, which would remove the competition the test is after.
                std::lock_guard<std::mutex> guard(mutex);
                sequences.push_back(request.GetSequence());
                senders.insert(std::this_thread::get_id());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The test's own thread counts as a sender too, so an answer emitted from it would also fail
    // the last check. No lock is needed, as the other threads have been joined.
    senders.insert(std::this_thread::get_id());

    // A second answer to the same request can be ruled out only when nothing is left to do, so the
    // counting waits for that.
    ASSERT_TRUE(server->waitIdle(10s));
    for (uint sequence : sequences)
        EXPECT_EQ(hub.count(sequence), 1u) << "sequence " << sequence;
    const std::vector<std::thread::id> emitters = hub.threads();
    // Exactly one distinct thread. The check also rules out an empty list, which the front() below
    // could not take.
    ASSERT_EQ(std::set<std::thread::id>(emitters.begin(), emitters.end()).size(), 1u);
    EXPECT_EQ(senders.count(emitters.front()), 0u);
}

TEST_F(SimServerTest, SnapshotComesInFragmentsWithEveryMembershipAndReadableBinaries)
{
    // A small size forces several fragments, so that splitting, numbering and joining are all
    // exercised.
    server->setFragmentSize(7);
    HubRecorder<GetGroupSnapshotNew2Response> hub(&ServerProxySignals::responseGroupSnapshotNew2Get);
    const uint sequence = send<GetGroupSnapshotNew2Request>(quint64(0));
    ASSERT_TRUE(hub.waitFor(sequence));
    const quint16 fragmentNum = hub.answers(sequence).front().GetFragmentNum();
    // All fragments carry the sequence of the request. waitFor returned at the first one, whose
    // fragment number tells how many to wait for.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return hub.count(sequence) == fragmentNum; }));

    std::set<ClusterID> expected;
    for (const ClusterID& id : server->memberClusters()) {
        // The assistant is reported by the official snapshot, checked at the end of this test, and
        // not by this one.
        if (id.type() != ZuvEngine::ClusterTypeAssistant)
            expected.insert(id);
    }
    // Adding 6 before dividing by 7 rounds up: 40 entries give 46 / 7 = 6 fragments, five full
    // ones and one with the last 5 entries.
    EXPECT_EQ(fragmentNum, (expected.size() + 6) / 7);

    std::set<quint16> indexes;
    // A multiset keeps repeats, so an entry sent in two fragments shows up in the size comparison
    // below; a plain set would hide it.
    std::multiset<ClusterID> seen;
    int decodedTexts = 0;
    for (const GetGroupSnapshotNew2Response& fragment : hub.answers(sequence)) {
        EXPECT_EQ(fragment.GetResponseCode(), 0u);
        EXPECT_EQ(fragment.GetFragmentNum(), fragmentNum);
        EXPECT_EQ(fragment.GetLastSnapTime(), 0u);
        EXPECT_EQ(fragment.GetNextSnapTime(), server->currentTimeTag());
        indexes.insert(fragment.GetFragmentIndex());
        // Checks one entry against the server's own record. The argument top tells which of the
        // two lists the entry came in, and that must agree with the top flag in the user's
        // configuration.
        const auto check = [&](const MessageProcessor::ClusterSnapDataNew2& e, bool top) {
            const ClusterID id(e.clusterId, e.clusterType);
            seen.insert(id);
            const SimCluster c = *server->cluster(id);
            EXPECT_EQ(top, bool(c.config.msgFlags & ZuvEngine::ClusterUserConfig::MsgFlagTop));
            EXPECT_TRUE(e.snapFlags & SnapInformation);
            EXPECT_EQ(e.infoTimeTag, c.info.timeTag);
            // The tag of the signed-in user's own member record, not the newest tag among all the
            // members.
            EXPECT_EQ(e.memberTimeTag, c.member(me)->timeTag);
            EXPECT_EQ(
                bool(e.snapFlags & SnapHidden), bool(c.config.msgFlags & ZuvEngine::ClusterUserConfig::MsgFlagHide));
            EXPECT_EQ(bool(e.snapFlags & SnapMessage), c.hasMessage);
            if (!(e.snapFlags & SnapMessage))
                return;
            EXPECT_EQ(e.msgData.bytes(), c.lastMessage.data);
            // A text message is packed as the message id followed by a JSON string. atEnd makes
            // sure that nothing is left over after these two, and the id inside must repeat the
            // one in the entry.
            if (e.lastMsgCommand == SimBinary::CommandText) {
                ZuvEngine::BinaryReader reader(e.msgData.data(), e.msgData.size());
                quint64 msgId = 0;
                std::string json;
                reader >> msgId >> json;
                EXPECT_TRUE(reader.ok() && reader.atEnd());
                EXPECT_EQ(msgId, e.msgID);
                const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
                EXPECT_FALSE(object.value(QStringLiteral("content")).toString().isEmpty());
                ++decodedTexts;
            }
        };
        for (const auto& e : fragment.GetTopClusterSnap())
            check(e, true);
        for (const auto& e : fragment.GetClusterSnap())
            check(e, false);
    }
    EXPECT_EQ(indexes.size(), size_t(fragmentNum));
    // Together with the number of distinct indexes this proves that none is missing: n different
    // unsigned values whose largest is n - 1 can only be 0 to n - 1.
    EXPECT_EQ(*indexes.rbegin(), fragmentNum - 1);
    EXPECT_EQ(std::set<ClusterID>(seen.begin(), seen.end()), expected);
    EXPECT_EQ(seen.size(), expected.size()) << "an entry came twice";
    // Without this the test would pass even if no cluster had a text message and the decoding
    // above had never run.
    EXPECT_GT(decodedTexts, 0);

    // The official snapshot: the assistant and the official clusters.
    HubRecorder<GetGroupSnapshotNewResponse> official(&ServerProxySignals::responseOfficialGroupSnapshotGet);
    const uint officialSequence = send<GetGroupSnapshotNewRequest>(quint64(0));
    ASSERT_TRUE(official.waitFor(officialSequence));
    ASSERT_TRUE(server->waitIdle(10s));
    std::set<ZuvEngine::ClusterType> types;
    for (const GetGroupSnapshotNewResponse& fragment : official.answers(officialSequence)) {
        for (const auto* list : { &fragment.GetTopClusterSnap(), &fragment.GetClusterSnap() }) {
            for (const auto& e : *list)
                types.insert(e.clusterType);
        }
    }
    EXPECT_EQ(
        types, (std::set<ZuvEngine::ClusterType> { ZuvEngine::ClusterTypeOfficial, ZuvEngine::ClusterTypeAssistant }));
}

TEST_F(SimServerTest, SecondSnapshotCarriesOnlyWhatChanged)
{
    HubRecorder<GetGroupSnapshotNew2Response> hub(&ServerProxySignals::responseGroupSnapshotNew2Get);
    // Collects a whole snapshot into one map, with top and ordinary entries together. It uses
    // EXPECT because ASSERT returns without a value and does not compile in a lambda that returns
    // one. The idle wait is needed since waitFor is content with the first fragment.
    const auto entriesOf = [&](uint sequence) {
        EXPECT_TRUE(hub.waitFor(sequence));
        EXPECT_TRUE(server->waitIdle(10s));
        std::map<ClusterID, MessageProcessor::ClusterSnapDataNew2> entries;
        for (const GetGroupSnapshotNew2Response& fragment : hub.answers(sequence)) {
            for (const auto* list : { &fragment.GetTopClusterSnap(), &fragment.GetClusterSnap() }) {
                for (const auto& e : *list)
                    entries[ClusterID(e.clusterId, e.clusterType)] = e;
            }
        }
        return entries;
    };
    const uint first = send<GetGroupSnapshotNew2Request>(quint64(0));
    ASSERT_FALSE(entriesOf(first).empty());
    // The server's mark for the state just sent. Passed back in a later request, it limits the
    // answer to what changed after it.
    const quint64 tag = hub.answers(first).front().GetNextSnapTime();

    const uint unchanged = send<GetGroupSnapshotNew2Request>(tag);
    EXPECT_TRUE(entriesOf(unchanged).empty());
    EXPECT_EQ(hub.answers(unchanged).size(), 1u) << "an empty snapshot is one fragment";

    // Four different clusters, one for each kind of change; skip = 1 keeps the joined group apart
    // from the renamed one. If two changes hit the same cluster, their flags would merge and could
    // not be checked separately.
    const SimCluster renamed = someCluster(ZuvEngine::ClusterTypeGroup, 0);
    const SimCluster talked = someCluster(ZuvEngine::ClusterTypeFriend, 0);
    const SimCluster joined = someCluster(ZuvEngine::ClusterTypeGroup, 1);
    const SimCluster left = someCluster(ZuvEngine::ClusterTypeClass, 0);
    ASSERT_TRUE(server->renameCluster(renamed.id(), "Renamed by the owner"));
    const quint64 partner = talked.members[0].uid == me ? talked.members[1].uid : talked.members[0].uid;
    // The partner posts the message, not the signed-in user, so that it counts as unread further
    // down.
    ASSERT_TRUE(server->postMessage(talked.id(), partner, QStringLiteral("hello")));
    ASSERT_TRUE(server->addMember(joined.id(), outsider(joined)));
    ASSERT_TRUE(server->removeMember(left.id(), me));

    const uint second = send<GetGroupSnapshotNew2Request>(tag);
    const auto entries = entriesOf(second);
    std::set<ClusterID> ids;
    for (const auto& entry : entries)
        ids.insert(entry.first);
    // Equality works in both directions: an untouched cluster must not appear, and the class the
    // user has left must still be reported, or a client would never learn of the departure.
    EXPECT_EQ(ids, (std::set<ClusterID> { renamed.id(), talked.id(), joined.id(), left.id() }));
    EXPECT_GT(hub.answers(second).front().GetNextSnapTime(), tag);

    // SnapHidden depends on the generated configuration and not on the change, so it is masked out
    // before comparing. at throws if the cluster is missing from the snapshot.
    const auto flags = [&](const ClusterID& id) { return entries.at(id).snapFlags & ~SnapHidden; };
    // Renaming, joining and leaving each bring SnapMessage besides their own flags. Only the
    // posted message has it alone.
    EXPECT_EQ(flags(renamed.id()), SnapInformation | SnapMessage);
    EXPECT_GT(entries.at(renamed.id()).infoTimeTag, renamed.info.timeTag) << "time tags only grow";
    EXPECT_EQ(flags(talked.id()), SnapMessage);
    EXPECT_EQ(entries.at(talked.id()).unreadCount, talked.lastMessage.unreadCount + 1);
    EXPECT_EQ(flags(joined.id()), SnapMemberList | SnapMessage);
    // The user's own departure changes both the user's membership and the member list, so both
    // flags are set; another user joining sets only the second.
    EXPECT_EQ(flags(left.id()), SnapOwnMember | SnapMemberList | SnapMessage);
    EXPECT_EQ(entries.at(left.id()).memberStatus, 255);
}

TEST_F(SimServerTest, ActionsChangeTheWorldAndBringTheirAnswersAndPushes)
{
    // A fixed time in milliseconds, so that the end of the mute below can be checked to the
    // second. It has to be set before the request that uses it.
    ZuvEngine::CoreEngine::instance()->setClock([] { return qint64(1700000000000); });
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const quint64 newcomer = outsider(group);
    const quint64 member = group.members.front().uid == me ? group.members.back().uid : group.members.front().uid;

    {
        HubRecorder<GroupRenameResponse> hub(&ServerProxySignals::responseGroupRename);
        const auto answer = hub.waitFor(send<GroupRenameRequest>(group.info.id, group.info.type, std::string("Näme")));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->GetResponseCode(), 0u);
        EXPECT_EQ(answer->GetClusterInfo().name, "Näme");
        EXPECT_GT(answer->GetClusterInfo().timeTag, group.info.timeTag);
        EXPECT_EQ(server->cluster(group.id())->info.name, "Näme");
    }
    {
        HubRecorder<AddGroupMemberResponse> hub(&ServerProxySignals::responseAddGroupMember);
        HubRecorder<AddGroupMemberInformToAllResponse> pushes(&ServerProxySignals::informAddGroupMemberToAll);
        // One request with three outcomes: the newcomer is added, the member is refused for being
        // there already, and 77 is unknown. The answer lists only the failures, in the order they
        // were asked.
        const auto answer = hub.waitFor(send<AddGroupMemberRequest>(group.info.id, group.info.type,
            std::vector<IRequest::AddMember_s> { { newcomer, 0 }, { member, 0 }, { 77, 0 } }));
        ASSERT_TRUE(answer);
        ASSERT_TRUE(server->waitIdle(10s));
        const auto& failed = answer->GetFailedMemberUIDList();
        ASSERT_EQ(failed.size(), 2u);
        EXPECT_EQ(failed[0].uid, member);
        EXPECT_EQ(failed[0].result, SimCode::AlreadyMember);
        EXPECT_EQ(failed[1].result, SimCode::NotFound);
        // The push is a signal of its own and carries no sequence, hence the 0. It names only the
        // member who was really added, not the two refused ones.
        const auto pushed = pushes.answers(0);
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0].GetClusterID(), group.info.id);
        ASSERT_EQ(pushed[0].GetClusterMemberInfoList().size(), 1u);
        EXPECT_EQ(pushed[0].GetClusterMemberInfoList()[0].uid, newcomer);
        EXPECT_TRUE(server->cluster(group.id())->isMember(newcomer));
    }
    {
        HubRecorder<SetGroupMemberSilenceResponse> hub(&ServerProxySignals::responseSetGroupMemberSilence);
        const uint muted = send<SetGroupMemberSilenceRequest>(group.info.id, group.info.type, member, uchar(1), 600u);
        // Here 77 stands for a member that the client believes in but the cluster lacks. The
        // answer says that the member list is outdated.
        const uint stale
            = send<SetGroupMemberSilenceRequest>(group.info.id, group.info.type, quint64(77), uchar(1), 600u);
        const auto answer = hub.waitFor(muted);
        const auto refused = hub.waitFor(stale);
        ASSERT_TRUE(answer && refused);
        // The mute ends at an absolute time in seconds: 1700000000000 ms are 1700000000 s, plus
        // the 600 asked for.
        EXPECT_EQ(answer->GetClusterMemberInfo().allowSpeakTime, 1700000600u);
        EXPECT_EQ(refused->GetResponseCode(), SimCode::MembersOutdated);
    }
    {
        const SimCluster chat = someCluster(ZuvEngine::ClusterTypeFriend);
        const quint64 partner = chat.members[0].uid == me ? chat.members[1].uid : chat.members[0].uid;
        HubRecorder<CreateSingleChatGroupResponse> hub(&ServerProxySignals::responseCreateSingleChatGroup);
        const auto answer = hub.waitFor(send<CreateSingleChatGroupRequest>(partner));
        ASSERT_TRUE(answer);
        // No second chat is made with the same partner. The answer still carries the id of the
        // existing one, so the caller can go on with it.
        EXPECT_EQ(answer->GetResponseCode(), SimCode::SingleChatExists);
        EXPECT_EQ(answer->GetClusterID(), chat.info.id);
        EXPECT_EQ(answer->GetTargetUID(), partner);
    }
    {
        HubRecorder<GroupCreateResponse> hub(&ServerProxySignals::responseGroupCreate);
        const auto answer = hub.waitFor(send<GroupCreateRequest>(ushort(2), uchar(0), me,
            std::vector<IRequest::AddMember_s> { { member, 0 }, { newcomer, 1 } }, std::string("Fresh")));
        ASSERT_TRUE(answer);
        const auto created = server->cluster(ClusterID(answer->GetClusterID(), answer->GetClusterType()));
        ASSERT_TRUE(created);
        EXPECT_EQ(created->info.name, "Fresh");
        // Two members were listed and the creator was not among them, yet there are three: the
        // server adds the creator itself.
        EXPECT_EQ(created->validMembers().size(), 3u);
        EXPECT_TRUE(created->hasConfig);
    }
    // The clock belongs to the engine's single instance, which outlives this test, and the fixture
    // does not touch it.
    ZuvEngine::CoreEngine::instance()->setClock({});
}

TEST_F(SimServerTest, ChangesByOthersArriveAsPushes)
{
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const quint64 member = group.members.front().uid == me ? group.members.back().uid : group.members.front().uid;
    // All three recorders are connected before the first change, because pushes come unasked and
    // one missed cannot be requested again.
    HubRecorder<GroupInfoChangedInformResponse> infos(&ServerProxySignals::responseGroupInfoChangedInform);
    HubRecorder<ModifyMemberGroupCardInformResponse> cards(&ServerProxySignals::responseModifyMemberGroupCardInform);
    HubRecorder<DeleteGroupMemberInformResponse> removals(&ServerProxySignals::informDeleteGroupMember);

    ASSERT_TRUE(server->renameCluster(group.id(), "By the owner"));
    ASSERT_TRUE(server->muteMember(group.id(), member, 300));
    // The user's own removal comes last, so that the rename and the mute happen while the user is
    // still a member.
    ASSERT_TRUE(server->removeMember(group.id(), me));
    EXPECT_FALSE(server->removeMember(group.id(), me)) << "a member who left cannot leave again";
    ASSERT_TRUE(server->waitIdle(10s));

    ASSERT_EQ(infos.answers(0).size(), 1u);
    EXPECT_EQ(infos.answers(0)[0].GetClusterInfo().name, "By the owner");
    // When the generated group belongs to the signed-in user, the source of the rename is left
    // unchecked.
    if (group.info.ownerUID != me) {
        EXPECT_EQ(infos.answers(0)[0].GetSourceUID(), group.info.ownerUID);
    }
    ASSERT_EQ(cards.answers(0).size(), 1u);
    EXPECT_EQ(cards.answers(0)[0].GetClusterMemberInfoList().at(0).uid, member);
    // The clock is not fixed in this test, so only a non-zero end time can be expected, not an
    // exact one.
    EXPECT_GT(cards.answers(0)[0].GetClusterMemberInfoList().at(0).allowSpeakTime, 0u);
    // Exactly one push for two calls: the second removal was refused and must not be announced.
    ASSERT_EQ(removals.answers(0).size(), 1u);
    EXPECT_EQ(removals.answers(0)[0].GetClusterMemberInfo().uid, me);
    EXPECT_EQ(removals.answers(0)[0].GetClusterMemberInfo().memberStatus, 255);
}

TEST_F(SimServerTest, MisbehaviourSwitchesTakeEffect)
{
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const SimCluster chat = someCluster(ZuvEngine::ClusterTypeFriend);
    const std::vector<IRequest::BatchGroupInfo_s> batch
        = { { group.info.id, group.info.type }, { chat.info.id, chat.info.type } };
    HubRecorder<GetBatchGroupInfoResponse> infos(&ServerProxySignals::responseGetBatchGroupInfo);

    // A response code armed once: the next answer carries it and nothing else, the one after is good again.
    server->setResponseCode("GetBatchGroupInfoRequest", 0x3019999, 1);
    // The first answer is awaited before the second request is sent, so it is certain which of the
    // two meets the armed code.
    const auto refused = infos.waitFor(send<GetBatchGroupInfoRequest>(2u, batch));
    const auto good = infos.waitFor(send<GetBatchGroupInfoRequest>(2u, batch));
    ASSERT_TRUE(refused && good);
    EXPECT_EQ(refused->GetResponseCode(), 0x3019999u);
    EXPECT_TRUE(refused->GetTargetClusterInfoList().empty());
    EXPECT_EQ(good->GetResponseCode(), 0u);
    EXPECT_EQ(good->GetTargetClusterInfoList().size(), 2u);

    // A refused action changes nothing.
    server->setResponseCode("GroupRenameRequest", 0x3019998);
    HubRecorder<GroupRenameResponse> renames(&ServerProxySignals::responseGroupRename);
    const auto rename = renames.waitFor(send<GroupRenameRequest>(group.info.id, group.info.type, std::string("X")));
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->GetResponseCode(), 0x3019998u);
    EXPECT_EQ(server->cluster(group.id())->info.name, group.info.name);

    // A failed entry inside a batch, and duplicated entries.
    server->setEntryFailure("", chat.info.id, 0x3017777);
    server->setDuplicateEntries(true);
    const auto spoilt = infos.waitFor(send<GetBatchGroupInfoRequest>(2u, batch));
    ASSERT_TRUE(spoilt);
    const auto& list = spoilt->GetTargetClusterInfoList();
    // Two clusters were asked for and three entries come back: the group, the failed chat, and the
    // group once more as the duplicate. The failed entry keeps its id, so the receiver can tell
    // which cluster it concerns, but has no data.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].result, 0u);
    EXPECT_EQ(list[1].result, 0x3017777u);
    EXPECT_EQ(list[1].info.id, chat.info.id);
    EXPECT_TRUE(list[1].info.name.empty());
    EXPECT_EQ(list[2].info.id, list[0].info.id);
    server->clearFaults();

    // Spoilt last-message binaries.
    HubRecorder<GetGroupSnapshotNew2Response> snaps(&ServerProxySignals::responseGroupSnapshotNew2Get);
    // The second round replaces the fault of the first, so nothing needs clearing between them.
    // Each round asks with 0 again to get the full snapshot.
    for (SimBinaryFault fault : { SimBinaryFault::Truncated, SimBinaryFault::Garbage }) {
        server->setBinaryFault(fault);
        const uint sequence = send<GetGroupSnapshotNew2Request>(quint64(0));
        ASSERT_TRUE(snaps.waitFor(sequence));
        ASSERT_TRUE(server->waitIdle(10s));
        int spoiltEntries = 0;
        for (const GetGroupSnapshotNew2Response& fragment : snaps.answers(sequence)) {
            for (const auto* entries : { &fragment.GetTopClusterSnap(), &fragment.GetClusterSnap() }) {
                for (const auto& e : *entries) {
                    // The fault spoils what is sent, not what is stored, so the server's own
                    // record still serves as the reference.
                    const std::string original
                        = server->cluster(ClusterID(e.clusterId, e.clusterType))->lastMessage.data;
                    // Entries without a message have nothing to spoil, and data under 2 bytes is
                    // too short to be halved into something useful. Of 9 bytes the truncated form
                    // keeps the first 9 / 2 = 4.
                    if (!(e.snapFlags & SnapMessage) || original.size() < 2)
                        continue;
                    if (fault == SimBinaryFault::Truncated)
                        EXPECT_EQ(e.msgData.bytes(), original.substr(0, original.size() / 2));
                    else
                        EXPECT_NE(e.msgData.bytes(), original);
                    ++spoiltEntries;
                }
            }
        }
        // Makes sure that the loops compared at least one message, since a snapshot in which all
        // entries were skipped would pass otherwise.
        EXPECT_GT(spoiltEntries, 0);
    }
    server->clearFaults();

    // A slow answer is overtaken by a later one. It would come 60 s late; the test does not wait for it.
    server->setSlowAnswer("GetGroupInfoRequest", 60000);
    HubRecorder<GetGroupInfoResponse> slow(&ServerProxySignals::responseGroupInfoGet);
    HubRecorder<GetBatchUserGeneralInfoTimeResponse> fast(&ServerProxySignals::responseGetBatchUserGeneralInfoTime);
    const uint slowSequence = send<GetGroupInfoRequest>(group.info.id, group.info.type);
    // Sent after the slow request but answered before it: a delayed answer must not hold up the
    // ones behind it.
    ASSERT_TRUE(fast.waitFor(send<GetBatchUserGeneralInfoTimeRequest>(std::vector<quint64> { me }, 0u)));
    EXPECT_EQ(slow.count(slowSequence), 0u);
    // The slow request has been handled already; only its answer is held back.
    EXPECT_EQ(server->handledCount("GetGroupInfoRequest"), 1u);
}

} // namespace

/*
 * Drives a simulated server through the engine's own request classes and checks what comes back as
 * signals. A test fills and sends a request, the SimServer installed as transport handles it, and
 * the answer or push is emitted on ServerProxySignals, where a HubRecorder stores it until the
 * test looks it up by sequence. A recorder must be connected before the request goes out, and a
 * test that counts emissions first waits until the server is idle. Expected values come from
 * copies of the server's clusters and users. Other cases check the generated world itself: its
 * repeatability, its shape and the behaviour of its copies. The later tests arm named switches
 * that spoil answers or pushes, then check both the damage and the number of firings.
 */
#include <sim/SimBinary.h>
#include <sim/SimRandom.h>
#include <sim/SimServer.h>

#include <support/TestSupport.h>

#include <ZUVServerProxy/Requests.h>
#include <ZuvCommonEngine/BinaryReader.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <functional>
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
    explicit HubRecorder(void (ServerProxySignals::*signal)(const Answer&))
        : m_state(std::make_shared<State>())
    {
        // This overload of connect takes no receiver object, so Qt calls the slot directly in the
        // emitting thread and the test needs no event loop to receive anything. The answer arrives
        // by reference and is copied into the list, because the tests read it after the emission
        // has ended.
        m_connection = QObject::connect(ServerProxySignals::instance(), signal, [state = m_state](const Answer& a) {
            std::lock_guard<std::mutex> guard(state->mutex);
            state->answers.push_back(a);
            state->threads.push_back(std::this_thread::get_id());
        });
    }
    ~HubRecorder() { QObject::disconnect(m_connection); }

    // Filters the recorded answers by sequence and returns copies in order of arrival. Copying
    // under the lock lets a caller walk the result while the server's thread goes on appending.
    // The list can hold several answers for one sequence: the fragments of a snapshot, or an
    // answer that was sent twice. Pushes are not tied to a request, and the tests find them under
    // sequence 0.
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
    // Unlike answers(), this does not filter by sequence: it lists the thread of each emission so
    // far, repeats included. A test using it has to be sure that no unrelated request uses the
    // same signal.
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->threads;
    }
    //! The first answer carrying sequence, waiting up to 10 s for it.
    std::optional<Answer> waitFor(uint sequence) const
    {
        // Polls count(), which takes the lock anew each time, so the server's thread can record
        // between two polls. Nothing is ever removed from the state, so once the count is above
        // zero the second lookup cannot come back empty and front() is valid. For a fragmented
        // answer this returns as soon as one fragment is there, not when the answer is complete.
        if (!TestSupport::waitUntil([&] { return count(sequence) > 0; }))
            return std::nullopt;
        return answers(sequence).front();
    }

private:
    // answers[i] was emitted by threads[i]: the slot appends to both lists under one lock, and
    // neither list ever shrinks.
    struct State {
        std::mutex mutex;
        std::vector<Answer> answers;
        std::vector<std::thread::id> threads;
    };
    std::shared_ptr<State> m_state;
    QMetaObject::Connection m_connection;
};

// Fills a request, sends it and returns the sequence by which its answers are found. The
// expectations are non-fatal because the function must return a value, so after a failure the
// caller still goes on with a sequence. Arguments are deduced through forwarding references, which
// is why callers spell out types such as quint64(0) or std::vector<quint64>: a bare braced list
// could not be deduced here.
template <class Request, class... Args> uint send(Args&&... args)
{
    Request request;
    EXPECT_TRUE(request.SetParams(std::forward<Args>(args)...)) << request.name();
    EXPECT_EQ(request.Send(), 0) << request.name();
    return request.GetSequence();
}

SimAccountSpec smallSpec(quint64 seed = 42)
{
    // A small account that still has several clusters of the types the tests ask for. With 8
    // members per cluster the generated classes and groups hold between 8 / 2 = 4 and 8 * 3 / 2 =
    // 12 members, so a group has other members besides the signed-in user.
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
    // The separators keep neighbouring fields apart: without them "ab" followed by "c" would give
    // the same text as "a" followed by "bc". Small integer fields are cast to int, as a stream
    // would otherwise print a character type as a character. A field left out here can differ
    // between two worlds without the seed test noticing, so a new world field has to be added to
    // this function.
    std::ostringstream out;
    out << world.signedInUid() << '|' << world.timeTag() << '\n';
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
        // Message data is binary and may contain line breaks, separators or zero bytes, so it goes
        // in as hex and keeps the text unambiguous and printable in a failure message.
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
    // The two worlds with seed 7 come from separate generate() calls, so any dependence on the
    // clock, on addresses or on state left over from the first call would show up as a difference.
    const std::string first = fingerprint(SimWorld::generate(smallSpec(7)));
    EXPECT_EQ(first, fingerprint(SimWorld::generate(smallSpec(7))));
    EXPECT_NE(first, fingerprint(SimWorld::generate(smallSpec(8))));
}

TEST(SimGenerator, AccountHasTheAskedSizeAndShape)
{
    SimAccountSpec shape = smallSpec();
    // 103 does not divide evenly by the shares, so the rounding rule shows. The group share alone
    // would give 103 * 0.3 = 30.9, yet 32 groups are expected, because groups take whatever is
    // left: 103 - 20 - 41 - 10 = 32. The assistant comes on top, which makes 104 clusters in the
    // world.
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
            // Fatal, because the next line indexes both members to find the one who is not the
            // signed-in user.
            ASSERT_EQ(c.members.size(), 2u);
            const quint64 partner = c.members[0].uid == me ? c.members[1].uid : c.members[0].uid;
            // insert() reports false in second when the uid is already in the set, which would
            // mean that two one-to-one chats lead to the same person.
            EXPECT_TRUE(partners.insert(partner).second) << "two one-to-one chats with " << partner;
        }
        if (c.info.type == ZuvEngine::ClusterTypeClass || c.info.type == ZuvEngine::ClusterTypeGroup) {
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
    EXPECT_TRUE(world.cluster(ClusterID(me, ZuvEngine::ClusterTypeAssistant)));
}

TEST(SimWorldUsers, EveryCopyLooksUpItsOwnUsers)
{
    // user() returns a pointer to a record, so each copy of a world must find records of its own.
    // The test goes through copy construction, assignment over an existing world and move
    // construction. The move takes from a separate copy, which leaves the original intact for the
    // comparisons.
    SimWorld original = SimWorld::generate(smallSpec());
    const quint64 me = original.signedInUid();
    SimUser added;
    added.uid = 777;
    added.profile.nickname = "added";
    original.putUser(added);

    SimWorld assigned(me);
    assigned = original;
    SimWorld copied(original);
    SimWorld moving(original);
    SimWorld moved(std::move(moving));
    for (SimWorld* world : { &copied, &assigned, &moved }) {
        ASSERT_EQ(world->users().size(), original.users().size());
        // Compares addresses, not contents. A lookup that still pointed into the source world
        // would return an equal-looking record at a different address and fail here.
        for (const auto& entry : world->users())
            ASSERT_EQ(world->user(entry.first), &entry.second) << entry.first;
        EXPECT_FALSE(world->user(1));
        // A change through one world stays in it.
        world->user(777)->profile.nickname = "changed";
        // Each of the three worlds is changed in turn and the original is looked at after each
        // change, so a record shared with any of them would already read "changed" here.
        EXPECT_EQ(original.user(777)->profile.nickname, "added");
    }
    // Replacing a user keeps one record, found by the lookup.
    added.profile.nickname = "replaced";
    // Uid 777 is already in the world, so this covers replacing a user. Afterwards the lookup and
    // the users() map must still lead to the same record, and that record must hold the new
    // nickname.
    original.putUser(added);
    EXPECT_EQ(original.user(777), &original.users().at(777));
    EXPECT_EQ(original.user(777)->profile.nickname, "replaced");
}

TEST(SimGenerator, RandomSourceIsTheStandardEngineWithOurOwnDistributions)
{
    // The 10000th output of a default-seeded mt19937_64 is fixed by the C++ standard.
    SimRandom raw(5489u);
    // 5489 is the default seed of mt19937_64. The loop discards 9999 outputs, so the next call
    // yields the 10000th, the one the standard fixes. A different engine, a transformed seed or an
    // extra draw at construction would all change it.
    for (int i = 0; i < 9999; ++i)
        raw.next();
    EXPECT_EQ(raw.next(), 9981545732273789042ull);

    SimRandom rng(3);
    std::vector<quint64> sample = rng.sample(50, 20);
    // A set drops repeats, so a size of 20 means that the 20 drawn values are distinct. Together
    // with the bound below it follows that sample(50, 20) draws without replacement from 0 to 49.
    EXPECT_EQ(std::set<quint64>(sample.begin(), sample.end()).size(), 20u);
    EXPECT_TRUE(std::all_of(sample.begin(), sample.end(), [](quint64 v) { return v < 50; }));
    for (int i = 0; i < 1000; ++i) {
        // Both bounds are inclusive, so -3 and 3 are legal results. The loop shows that nothing
        // falls outside the range, not that each value in it turns up.
        const qint64 v = rng.between(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
    }
}

// --- The server -------------------------------------------------------------------------------------------

class SimServerTest : public ::testing::Test {
protected:
    // Each test gets a newly generated server from the same specification, so renames, removals
    // and armed switches of one test do not reach the next. Once install() has run, a request's
    // Send() goes to this server.
    void SetUp() override
    {
        server = std::make_shared<SimServer>(smallSpec());
        ServerTransport::install(server);
        me = server->signedInUid();
    }
    void TearDown() override
    {
        // The transport is uninstalled before the fixture gives up its own reference, so new
        // requests are no longer routed to this server when that reference goes.
        ServerTransport::install(nullptr);
        server.reset();
    }

    //! A cluster of the type the user is a valid member of, with more than two members if possible.
    SimCluster someCluster(ZuvEngine::ClusterType type, int skip = 0) const
    {
        // The skip counter is last in the condition, so it goes down only for clusters that
        // already match on type and membership: skip 0 gives the first match, skip 1 the second.
        // The result is a copy of the state at the time of the call. Tests rely on that when they
        // compare an answer or the changed world with the values from before a change. If nothing
        // matches, the test is marked as failed and an empty cluster is returned.
        for (const SimCluster& c : server->clusters()) {
            if (c.info.type == type && c.isMember(me) && skip-- == 0)
                return c;
        }
        ADD_FAILURE() << "no cluster of type " << type;
        return SimCluster();
    }
    //! A user who is not a member of the cluster.
    quint64 outsider(const SimCluster& c) const
    {
        // Returns the first user without a member record in the given cluster, or 0 if there is
        // none. The search runs on the caller's copy of the cluster, so repeated calls with the
        // same copy give the same uid as long as the server's users stay the same, even after that
        // user has been added on the server.
        for (const SimUser& u : server->users()) {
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
    // Each block below covers one request type with a recorder of its own. The recorder is
    // declared before send() is called, so an answer that comes back at once is still caught.
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const SimCluster chat = someCluster(ZuvEngine::ClusterTypeFriend);
    const SimCluster assistant = *server->cluster(ClusterID(me, ZuvEngine::ClusterTypeAssistant));
    // No cluster has this id, and it stands third in each batch. The batched answers must keep it
    // in third place with a NotFound result of its own while the entries before it succeed.
    const ClusterID unknown(999, ZuvEngine::ClusterTypeGroup);
    const std::vector<IRequest::BatchGroupInfo_s> batch
        = { { group.info.id, group.info.type }, { chat.info.id, chat.info.type }, { unknown.id(), unknown.type() } };
    // Picks a group member other than the signed-in user: the first one, or the last one if the
    // first is the user. This needs at least two members, which the generated group sizes provide.
    const quint64 other = group.members.front().uid == me ? group.members.back().uid : group.members.front().uid;

    {
        HubRecorder<GetBatchGroupInfoResponse> hub(&ServerProxySignals::responseGetBatchGroupInfo);
        // The leading 2 is part of a valid request; the same request with 3 is refused in
        // MalformedRequestsAreRefusedAndCounted. Entries come back in the order asked, so list[i]
        // belongs to batch[i].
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
        // The assistant's cluster id is the signed-in user's own uid, so me serves as the cluster
        // id here.
        const auto answer = hub.waitFor(send<GetBatchOfficalGroupUserCfgInfoRequest>(
            2u, std::vector<IRequest::BatchGroupInfo_s> { { me, ZuvEngine::ClusterTypeAssistant } }));
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->GetTargetClusterInfoList().size(), 1u);
        EXPECT_EQ(answer->GetTargetClusterInfoList()[0].config.timeTag, assistant.config.timeTag);
    }
    {
        HubRecorder<GetBatchGroupMemberByTimeTagResponse> hub(
            &ServerProxySignals::responseGetBatchGroupMemberByTimeTag);
        // The time tag in each entry selects what comes back. Tag 0 brings the whole member list
        // of the group. The chat is asked for with the newest tag its members carry, and as only
        // later changes count, its list must be empty.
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
        // Uid 0 belongs to no user. As with clusters, it gets an entry of its own with NotFound
        // and does not spoil the rest of the batch.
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
        // Both forms of the request are sent before either answer is awaited, and one recorder
        // keeps them apart by sequence. The form with 0 and an empty uid list returns all members.
        // The form with 1 returns just the named ones, and a named uid that is not a member comes
        // back in the failed list. Mixing the forms is refused as a bad parameter.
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
        // With a single cluster there is no entry to carry the result, so an unknown id shows in
        // the response code of the whole answer.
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

TEST_F(SimServerTest, AnswersComeFromTheServersOwnThreadWhoeverSends)
{
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    HubRecorder<GetGroupInfoResponse> hub(&ServerProxySignals::responseGroupInfoGet);
    std::mutex mutex;
    std::vector<uint> sequences;
    std::set<std::thread::id> senders;
    std::vector<std::thread> threads;
    // 8 threads with 25 requests each make 200 requests. The lock is taken after Send(), so the
    // sends themselves can overlap and only the bookkeeping is serialised.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                GetGroupInfoRequest request;
                request.SetParams(group.info.id, group.info.type);
                request.Send();
                std::lock_guard<std::mutex> guard(mutex);
                sequences.push_back(request.GetSequence());
                senders.insert(std::this_thread::get_id());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The test's own thread is added too, so the emitting thread has to differ from it as well as
    // from the eight senders.
    senders.insert(std::this_thread::get_id());

    // Without this wait some of the 200 answers could still be on their way, and the count of
    // exactly one per sequence would fail at random.
    ASSERT_TRUE(server->waitIdle(10s));
    for (uint sequence : sequences)
        EXPECT_EQ(hub.count(sequence), 1u) << "sequence " << sequence;
    const std::vector<std::thread::id> emitters = hub.threads();
    // Fatal because it also guards front() on the next line: with no emissions the set would be
    // empty and its size 0.
    ASSERT_EQ(std::set<std::thread::id>(emitters.begin(), emitters.end()).size(), 1u);
    EXPECT_EQ(senders.count(emitters.front()), 0u);
}

TEST_F(SimServerTest, SnapshotComesInFragmentsWithEveryMembershipAndReadableBinaries)
{
    server->setFragmentSize(7);
    HubRecorder<GetGroupSnapshotNew2Response> hub(&ServerProxySignals::responseGroupSnapshotNew2Get);
    const uint sequence = send<GetGroupSnapshotNew2Request>(quint64(0));
    ASSERT_TRUE(hub.waitFor(sequence));
    // The number of fragments is known only from a fragment itself. The test therefore waits for
    // the first one, reads the total from it and then waits until that many have arrived.
    const quint16 fragmentNum = hub.answers(sequence).front().GetFragmentNum();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return hub.count(sequence) == fragmentNum; }));

    std::set<ClusterID> expected;
    for (const ClusterID& id : server->memberClusters()) {
        if (id.type() != ZuvEngine::ClusterTypeAssistant)
            expected.insert(id);
    }
    // Adding 6 before dividing by 7 rounds up: 40 entries give 46 / 7 = 6 fragments, five full
    // ones and a last one with 5 entries. The assistant is not counted because it belongs to the
    // official snapshot.
    EXPECT_EQ(fragmentNum, (expected.size() + 6) / 7);

    std::set<quint16> indexes;
    // A multiset keeps repeats. Comparing it as a set finds lost or foreign clusters, and
    // comparing its size finds a cluster that was delivered twice.
    std::multiset<ClusterID> seen;
    int decodedTexts = 0;
    for (const GetGroupSnapshotNew2Response& fragment : hub.answers(sequence)) {
        EXPECT_EQ(fragment.GetResponseCode(), 0u);
        EXPECT_EQ(fragment.GetFragmentNum(), fragmentNum);
        EXPECT_EQ(fragment.GetLastSnapTime(), 0u);
        EXPECT_EQ(fragment.GetNextSnapTime(), server->currentTimeTag());
        indexes.insert(fragment.GetFragmentIndex());
        // Compares one snapshot entry with the cluster as the server holds it now, which works
        // because nothing changes the world during this test. The top argument says which of the
        // fragment's two lists the entry came from, and it must agree with the user's own top flag
        // for that cluster.
        const auto check = [&](const MessageProcessor::ClusterSnapDataNew2& e, bool top) {
            const ClusterID id(e.clusterId, e.clusterType);
            seen.insert(id);
            const SimCluster c = *server->cluster(id);
            EXPECT_EQ(top, bool(c.config.msgFlags & ZuvEngine::ClusterUserConfig::MsgFlagTop));
            EXPECT_TRUE(e.snapFlags & SnapInformation);
            EXPECT_EQ(e.infoTimeTag, c.info.timeTag);
            EXPECT_EQ(e.memberTimeTag, c.member(me)->timeTag);
            EXPECT_EQ(
                bool(e.snapFlags & SnapHidden), bool(c.config.msgFlags & ZuvEngine::ClusterUserConfig::MsgFlagHide));
            EXPECT_EQ(bool(e.snapFlags & SnapMessage), c.hasMessage);
            // Without the message flag there is no last message to compare, so the remaining
            // checks are left out for this entry.
            if (!(e.snapFlags & SnapMessage))
                return;
            EXPECT_EQ(e.msgData.bytes(), c.lastMessage.data);
            if (e.lastMsgCommand == SimBinary::CommandText) {
                // Reads the data in the order it was written: the message id, then a JSON string.
                // ok() shows that nothing ran short and atEnd() that no bytes are left over, so
                // both together confirm the exact layout.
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
    // As many distinct indexes as fragments, with the largest one below the count by one, leave no
    // room for a gap: 6 different unsigned values with a maximum of 5 can only be 0 to 5.
    EXPECT_EQ(*indexes.rbegin(), fragmentNum - 1);
    EXPECT_EQ(std::set<ClusterID>(seen.begin(), seen.end()), expected);
    EXPECT_EQ(seen.size(), expected.size()) << "an entry came twice";
    // Messages of other kinds are not decoded, so without this line an account lacking text
    // messages would pass with the decoding checks never run.
    EXPECT_GT(decodedTexts, 0);

    // The official snapshot: the assistant and the official clusters.
    HubRecorder<GetGroupSnapshotNewResponse> official(&ServerProxySignals::responseOfficialGroupSnapshotGet);
    const uint officialSequence = send<GetGroupSnapshotNewRequest>(quint64(0));
    ASSERT_TRUE(official.waitFor(officialSequence));
    ASSERT_TRUE(server->waitIdle(10s));
    std::set<ZuvEngine::ClusterType> types;
    for (const GetGroupSnapshotNewResponse& fragment : official.answers(officialSequence)) {
        // The loop goes over pointers to the two lists, which avoids copying them into the
        // initializer list. They stay valid because the range-for keeps the vector returned by
        // answers() alive until it ends.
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
    // Merges the fragments of one snapshot into a map by cluster. It waits for a first answer and
    // then for an idle server, so that later fragments are included. If a cluster appeared twice,
    // the later entry would replace the earlier one.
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
    // The next snapshot time of one answer is what the following request starts from; the server
    // then returns just the clusters that changed after it.
    const quint64 tag = hub.answers(first).front().GetNextSnapTime();

    const uint unchanged = send<GetGroupSnapshotNew2Request>(tag);
    EXPECT_TRUE(entriesOf(unchanged).empty());
    EXPECT_EQ(hub.answers(unchanged).size(), 1u) << "an empty snapshot is one fragment";

    // The four clusters are copied before any change and serve as the old state further down. The
    // skip of 1 makes the joined group a different one from the renamed group, so each cluster
    // undergoes exactly one kind of change.
    const SimCluster renamed = someCluster(ZuvEngine::ClusterTypeGroup, 0);
    const SimCluster talked = someCluster(ZuvEngine::ClusterTypeFriend, 0);
    const SimCluster joined = someCluster(ZuvEngine::ClusterTypeGroup, 1);
    const SimCluster left = someCluster(ZuvEngine::ClusterTypeClass, 0);
    ASSERT_TRUE(server->renameCluster(renamed.id(), "Renamed by the owner"));
    const quint64 partner = talked.members[0].uid == me ? talked.members[1].uid : talked.members[0].uid;
    ASSERT_TRUE(server->postMessage(talked.id(), partner, QStringLiteral("hello")));
    ASSERT_TRUE(server->addMember(joined.id(), outsider(joined)));
    ASSERT_TRUE(server->removeMember(left.id(), me));

    const uint second = send<GetGroupSnapshotNew2Request>(tag);
    const auto entries = entriesOf(second);
    std::set<ClusterID> ids;
    for (const auto& entry : entries)
        ids.insert(entry.first);
    // Equality in both directions: the four touched clusters are all there and no untouched one
    // is.
    EXPECT_EQ(ids, (std::set<ClusterID> { renamed.id(), talked.id(), joined.id(), left.id() }));
    EXPECT_GT(hub.answers(second).front().GetNextSnapTime(), tag);

    // SnapHidden reflects the user's setting for the cluster, which the generator chose and this
    // test does not control, so it is masked out before the change flags are compared.
    const auto flags = [&](const ClusterID& id) { return entries.at(id).snapFlags & ~SnapHidden; };
    // The expected flags show which change sets what. A rename brings the information flag, a new
    // member the member-list flag, and losing one's own membership adds the own-member flag. All
    // of these carry the message flag too, whereas a plain message sets that flag alone.
    EXPECT_EQ(flags(renamed.id()), SnapInformation | SnapMessage);
    EXPECT_GT(entries.at(renamed.id()).infoTimeTag, renamed.info.timeTag) << "time tags only grow";
    EXPECT_EQ(flags(talked.id()), SnapMessage);
    EXPECT_EQ(entries.at(talked.id()).unreadCount, talked.lastMessage.unreadCount + 1);
    EXPECT_EQ(flags(joined.id()), SnapMemberList | SnapMessage);
    EXPECT_EQ(flags(left.id()), SnapOwnMember | SnapMemberList | SnapMessage);
    // A cluster the user has left still gets an entry, with member status 255. Without it a client
    // that asks only for changes would never learn of the removal.
    EXPECT_EQ(entries.at(left.id()).memberStatus, 255);
}

TEST_F(SimServerTest, ActionsChangeTheWorldAndBringTheirAnswersAndPushes)
{
    // Fixes the engine's clock at 1700000000000 ms so that the end of a mute can be computed
    // exactly below. The clock hangs on the shared engine instance, which is why the last line of
    // the test replaces it with an empty function.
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
        // One request with three outcomes: the newcomer is added, the second uid is a member
        // already, and 77 is no known user. The failed list holds the last two in request order,
        // each with its own reason.
        const auto answer = hub.waitFor(send<AddGroupMemberRequest>(group.info.id, group.info.type,
            std::vector<IRequest::AddMember_s> { { newcomer, 0 }, { member, 0 }, { 77, 0 } }));
        ASSERT_TRUE(answer);
        // The push is a separate emission and may follow the answer, so having the answer does not
        // mean that the push has been recorded.
        ASSERT_TRUE(server->waitIdle(10s));
        const auto& failed = answer->GetFailedMemberUIDList();
        ASSERT_EQ(failed.size(), 2u);
        EXPECT_EQ(failed[0].uid, member);
        EXPECT_EQ(failed[0].result, SimCode::AlreadyMember);
        EXPECT_EQ(failed[1].result, SimCode::NotFound);
        const auto pushed = pushes.answers(0);
        ASSERT_EQ(pushed.size(), 1u);
        EXPECT_EQ(pushed[0].GetClusterID(), group.info.id);
        ASSERT_EQ(pushed[0].GetClusterMemberInfoList().size(), 1u);
        // The push names the one member who was really added, not the two refused ones.
        EXPECT_EQ(pushed[0].GetClusterMemberInfoList()[0].uid, newcomer);
        EXPECT_TRUE(server->cluster(group.id())->isMember(newcomer));
    }
    {
        HubRecorder<SetGroupMemberSilenceResponse> hub(&ServerProxySignals::responseSetGroupMemberSilence);
        const uint muted = send<SetGroupMemberSilenceRequest>(group.info.id, group.info.type, member, uchar(1), 600u);
        const uint stale
            = send<SetGroupMemberSilenceRequest>(group.info.id, group.info.type, quint64(77), uchar(1), 600u);
        const auto answer = hub.waitFor(muted);
        const auto refused = hub.waitFor(stale);
        ASSERT_TRUE(answer && refused);
        // The mute ends at the fixed clock plus the asked duration, in seconds: 1700000000000 /
        // 1000 + 600 = 1700000600.
        EXPECT_EQ(answer->GetClusterMemberInfo().allowSpeakTime, 1700000600u);
        EXPECT_EQ(refused->GetResponseCode(), SimCode::MembersOutdated);
    }
    {
        const SimCluster chat = someCluster(ZuvEngine::ClusterTypeFriend);
        const quint64 partner = chat.members[0].uid == me ? chat.members[1].uid : chat.members[0].uid;
        HubRecorder<CreateSingleChatGroupResponse> hub(&ServerProxySignals::responseCreateSingleChatGroup);
        const auto answer = hub.waitFor(send<CreateSingleChatGroupRequest>(partner));
        ASSERT_TRUE(answer);
        // Asking for a one-to-one chat that exists is answered with a code of its own, but the
        // answer still carries the id of the existing chat, so the caller can open that one.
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
        // The two invited users and the signed-in user as creator make three valid members,
        // although the request's member list names just two.
        EXPECT_EQ(created->validMembers().size(), 3u);
        EXPECT_TRUE(created->hasConfig);
    }
    ZuvEngine::CoreEngine::instance()->setClock({});
}

TEST_F(SimServerTest, ChangesByOthersArriveAsPushes)
{
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const quint64 member = group.members.front().uid == me ? group.members.back().uid : group.members.front().uid;
    HubRecorder<GroupInfoChangedInformResponse> infos(&ServerProxySignals::responseGroupInfoChangedInform);
    HubRecorder<ModifyMemberGroupCardInformResponse> cards(&ServerProxySignals::responseModifyMemberGroupCardInform);
    HubRecorder<DeleteGroupMemberInformResponse> removals(&ServerProxySignals::informDeleteGroupMember);

    // These calls change the world directly without any request, so there is no answer to wait
    // for. What the test looks for are pushes under sequence 0, exactly one for each successful
    // change.
    ASSERT_TRUE(server->renameCluster(group.id(), "By the owner"));
    ASSERT_TRUE(server->muteMember(group.id(), member, 300));
    ASSERT_TRUE(server->removeMember(group.id(), me));
    // The refused second removal must not emit anything either, which the count of one removal
    // push below confirms.
    EXPECT_FALSE(server->removeMember(group.id(), me)) << "a member who left cannot leave again";
    ASSERT_TRUE(server->waitIdle(10s));

    ASSERT_EQ(infos.answers(0).size(), 1u);
    EXPECT_EQ(infos.answers(0)[0].GetClusterInfo().name, "By the owner");
    // The generated owner may be the signed-in user, so the source of the push is compared only
    // when it is somebody else.
    if (group.info.ownerUID != me) {
        EXPECT_EQ(infos.answers(0)[0].GetSourceUID(), group.info.ownerUID);
    }
    ASSERT_EQ(cards.answers(0).size(), 1u);
    EXPECT_EQ(cards.answers(0)[0].GetClusterMemberInfoList().at(0).uid, member);
    EXPECT_GT(cards.answers(0)[0].GetClusterMemberInfoList().at(0).allowSpeakTime, 0u);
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
    // The first answer is awaited before the second request is sent, so there is no doubt which of
    // the two uses up the code that was armed for one answer.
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
    // Two entries were asked for and three come back, the third being a repeat of the first. The
    // failed entry keeps its place and its cluster id, so the caller can tell what failed, but its
    // name is empty.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].result, 0u);
    EXPECT_EQ(list[1].result, 0x3017777u);
    EXPECT_EQ(list[1].info.id, chat.info.id);
    EXPECT_TRUE(list[1].info.name.empty());
    EXPECT_EQ(list[2].info.id, list[0].info.id);
    server->clearFaults();

    // Spoilt last-message binaries.
    HubRecorder<GetGroupSnapshotNew2Response> snaps(&ServerProxySignals::responseGroupSnapshotNew2Get);
    for (SimBinaryFault fault : { SimBinaryFault::Truncated, SimBinaryFault::Garbage }) {
        server->setBinaryFault(fault);
        const uint sequence = send<GetGroupSnapshotNew2Request>(quint64(0));
        ASSERT_TRUE(snaps.waitFor(sequence));
        ASSERT_TRUE(server->waitIdle(10s));
        int spoiltEntries = 0;
        for (const GetGroupSnapshotNew2Response& fragment : snaps.answers(sequence)) {
            for (const auto* entries : { &fragment.GetTopClusterSnap(), &fragment.GetClusterSnap() }) {
                for (const auto& e : *entries) {
                    const std::string original
                        = server->cluster(ClusterID(e.clusterId, e.clusterType))->lastMessage.data;
                    // Entries without a message have nothing to spoil, and data shorter than 2
                    // bytes has no useful half, so neither kind is counted.
                    if (!(e.snapFlags & SnapMessage) || original.size() < 2)
                        continue;
                    // Truncated data is the first half, rounded down: 9 bytes become 4. For
                    // garbage the content is not fixed, so it must merely differ from the
                    // original.
                    if (fault == SimBinaryFault::Truncated)
                        EXPECT_EQ(e.msgData.bytes(), original.substr(0, original.size() / 2));
                    else
                        EXPECT_NE(e.msgData.bytes(), original);
                    ++spoiltEntries;
                }
            }
        }
        // Guards against a loop that skipped each entry and so checked nothing.
        EXPECT_GT(spoiltEntries, 0);
    }
    server->clearFaults();

    // A slow answer is overtaken by a later one. It would come 60 s late; the test does not wait for it.
    server->setSlowAnswer("GetGroupInfoRequest", 60000);
    HubRecorder<GetGroupInfoResponse> slow(&ServerProxySignals::responseGroupInfoGet);
    HubRecorder<GetBatchUserGeneralInfoTimeResponse> fast(&ServerProxySignals::responseGetBatchUserGeneralInfoTime);
    const uint slowSequence = send<GetGroupInfoRequest>(group.info.id, group.info.type);
    ASSERT_TRUE(fast.waitFor(send<GetBatchUserGeneralInfoTimeRequest>(std::vector<quint64> { me }, 0u)));
    // The later request has been answered while the earlier one is still held back. The handled
    // count of 1 shows that the delay concerns the delivery: the server has already processed the
    // slow request.
    EXPECT_EQ(slow.count(slowSequence), 0u);
    EXPECT_EQ(server->handledCount("GetGroupInfoRequest"), 1u);
}

// --- Seeded switches ---------------------------------------------------------------------------------------

// The fragments of one snapshot answer as they arrived: index, count and entries of each.
struct Fragments {
    // The first three lists run in parallel and in order of arrival: position i describes the i-th
    // fragment received, whatever index that fragment carries itself. The entries are pooled over
    // all fragments in a multiset, so repeated ones stay visible.
    std::vector<quint16> indexes;
    std::vector<quint16> counts;
    std::vector<size_t> sizes;
    std::multiset<ClusterID> entries;
};

// A template because the newer, the older and the official snapshot answers are different types
// that share the same accessors.
template <class Answer> Fragments fragmentsOf(const std::vector<Answer>& answers)
{
    Fragments f;
    for (const Answer& a : answers) {
        f.indexes.push_back(a.GetFragmentIndex());
        f.counts.push_back(a.GetFragmentNum());
        f.sizes.push_back(a.GetTopClusterSnap().size() + a.GetClusterSnap().size());
        for (const auto* list : { &a.GetTopClusterSnap(), &a.GetClusterSnap() }) {
            for (const auto& e : *list)
                f.entries.insert(ClusterID(e.clusterId, e.clusterType));
        }
    }
    return f;
}

struct FragmentCase {
    SimSwitch which;
    //! Checks the fragments against the regular ones.
    std::function<void(const Fragments& got, const Fragments& regular)> check;
};

class SimSwitchTest : public SimServerTest {
protected:
    //! The fragments of one first snapshot, after the server is idle.
    Fragments firstSnapshot()
    {
        // Waits for an idle server and not for a number of fragments. Under the switches a
        // fragment may be dropped or repeated, or its count may read zero, so the answer itself
        // cannot tell when it is complete.
        HubRecorder<GetGroupSnapshotNew2Response> hub(&ServerProxySignals::responseGroupSnapshotNew2Get);
        const uint sequence = send<GetGroupSnapshotNew2Request>(quint64(0));
        EXPECT_TRUE(server->waitIdle(10s));
        return fragmentsOf(hub.answers(sequence));
    }
    std::vector<IRequest::BatchGroupInfo_s> someClusters(size_t n) const
    {
        // Returns the first n clusters of the user apart from the assistant, or fewer if there are
        // not that many, so a caller that needs an exact number has to check the size. The order
        // follows memberClusters(), and the tests use it as the expected order of the answer.
        std::vector<IRequest::BatchGroupInfo_s> batch;
        for (const ClusterID& id : server->memberClusters()) {
            if (batch.size() < n && id.type() != ZuvEngine::ClusterTypeAssistant)
                batch.push_back({ id.id(), ushort(id.type()) });
        }
        return batch;
    }
    //! The entries of one batched cluster-information answer.
    std::vector<MessageProcessor::TargetClusterInfo3_s> infoAnswer(const std::vector<IRequest::BatchGroupInfo_s>& batch)
    {
        HubRecorder<GetBatchGroupInfoResponse> hub(&ServerProxySignals::responseGetBatchGroupInfo);
        const uint sequence = send<GetBatchGroupInfoRequest>(2u, batch);
        EXPECT_TRUE(server->waitIdle(10s));
        const auto answers = hub.answers(sequence);
        EXPECT_EQ(answers.size(), 1u);
        // If no answer came, the expectation above has already marked the failure and an empty
        // list is returned, which keeps front() from being called on an empty vector.
        return answers.empty() ? std::vector<MessageProcessor::TargetClusterInfo3_s>()
                               : answers.front().GetTargetClusterInfoList();
    }
};

// Takes its argument by value and sorts that copy, so the order of arrival in the caller's list is
// kept. Two lists with equal sorted forms hold the same indexes, each equally often.
std::vector<quint16> sorted(std::vector<quint16> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(SimSwitchTest, FragmentSwitchesSpoilTheSnapshotAsNamedAndCountEachFiring)
{
    server->setFragmentSize(5);
    // An undisturbed run comes first and fixes what regular means: n fragments that arrive in the
    // order 0 to n - 1. The cases below are judged against it, and at least 4 fragments are
    // required so that a changed order can show.
    const Fragments regular = firstSnapshot();
    const size_t n = regular.indexes.size();
    ASSERT_GE(n, 4u);
    std::vector<quint16> all(n);
    for (size_t i = 0; i < n; ++i)
        all[i] = quint16(i);
    ASSERT_EQ(regular.indexes, all);

    // Each case pins down one kind of damage and, where it matters, what must stay whole. A
    // shuffle has to change the order yet keep all indexes, a dropped fragment takes its entries
    // along, and a repeated one adds an arrival but no new index.
    const std::vector<FragmentCase> cases = {
        { SimSwitch::FragmentsShuffled,
            [&](const Fragments& got, const Fragments&) {
                EXPECT_NE(got.indexes, all);
                EXPECT_EQ(sorted(got.indexes), all);
            } },
        { SimSwitch::FragmentsLastFirst,
            [&](const Fragments& got, const Fragments&) {
                EXPECT_EQ(got.indexes.front(), n - 1);
                EXPECT_EQ(sorted(got.indexes), all);
            } },
        { SimSwitch::FragmentDropped,
            [&](const Fragments& got, const Fragments& reg) {
                EXPECT_EQ(got.indexes.size(), n - 1);
                EXPECT_LT(got.entries.size(), reg.entries.size());
            } },
        { SimSwitch::FragmentRepeated,
            [&](const Fragments& got, const Fragments&) {
                EXPECT_EQ(got.indexes.size(), n + 1);
                EXPECT_EQ(std::set<quint16>(got.indexes.begin(), got.indexes.end()).size(), n);
            } },
        { SimSwitch::FragmentSizesVary,
            [&](const Fragments& got, const Fragments&) {
                // More than one size among the fragments is what counts as varying. The announced
                // count must still equal the number of fragments that arrived, so the answer stays
                // consistent in itself.
                EXPECT_NE(std::set<size_t>(got.sizes.begin(), got.sizes.end()).size(), 1u);
                EXPECT_EQ(got.counts.front(), got.indexes.size());
            } },
        { SimSwitch::FragmentCountZero,
            [&](const Fragments& got, const Fragments&) { EXPECT_EQ(got.counts, std::vector<quint16>(n, 0)); } },
        { SimSwitch::FragmentIndexPastCount,
            [&](const Fragments& got, const Fragments&) {
                // Valid indexes end at n - 1, so exactly one fragment now carries an index that
                // its own count rules out.
                EXPECT_EQ(std::count(got.indexes.begin(), got.indexes.end(), quint16(n)), 1);
            } },
        { SimSwitch::SnapshotsInterleaved,
            [&](const Fragments& got, const Fragments&) { EXPECT_EQ(got.indexes, all); } },
    };
    for (const FragmentCase& c : cases) {
        SCOPED_TRACE(SimServer::switchName(c.which));
        server->arm(c.which, { "GetGroupSnapshotNew2Request" });
        const Fragments got = firstSnapshot();
        EXPECT_EQ(server->fired(c.which), 1u);
        c.check(got, regular);
        // A dropped fragment necessarily loses clusters. Under the other switches the same
        // clusters must arrive, and they are compared as sets because a repeated fragment delivers
        // its entries twice.
        if (c.which != SimSwitch::FragmentDropped) {
            EXPECT_EQ(std::set<ClusterID>(got.entries.begin(), got.entries.end()),
                std::set<ClusterID>(regular.entries.begin(), regular.entries.end()));
        }
        server->disarm(c.which);
        // The official snapshot is another class: not touched.
        HubRecorder<GetGroupSnapshotNewResponse> official(&ServerProxySignals::responseOfficialGroupSnapshotGet);
        server->arm(c.which, { "GetGroupSnapshotNew2Request" });
        const uint sequence = send<GetGroupSnapshotNewRequest>(quint64(0));
        ASSERT_TRUE(server->waitIdle(10s));
        EXPECT_EQ(fragmentsOf(official.answers(sequence)).counts, std::vector<quint16> { 1 });
        // The count is still the 1 from the snapshot above: disarming and arming again did not
        // reset it, and the official request added nothing because the switch names another
        // request class.
        EXPECT_EQ(server->fired(c.which), 1u);
        server->clearFaults();
    }

    // The older form: the sync's snapshot comes as responseGroupSnapshotNewGet, with the same entries.
    HubRecorder<GetGroupSnapshotNewResponse> older(&ServerProxySignals::responseGroupSnapshotNewGet);
    HubRecorder<GetGroupSnapshotNew2Response> newer(&ServerProxySignals::responseGroupSnapshotNew2Get);
    server->arm(SimSwitch::OlderSnapshotForm);
    const uint sequence = send<GetGroupSnapshotNew2Request>(quint64(0));
    ASSERT_TRUE(server->waitIdle(10s));
    EXPECT_TRUE(newer.answers(sequence).empty());
    const Fragments old = fragmentsOf(older.answers(sequence));
    EXPECT_EQ(old.indexes, all);
    // Multisets are compared here, so the older form must deliver the same clusters and also each
    // of them equally often.
    EXPECT_EQ(old.entries, regular.entries);
    EXPECT_EQ(server->fired(SimSwitch::OlderSnapshotForm), 1u);
}

TEST_F(SimSwitchTest, SameSeedGivesTheSameMisbehaviourAndAnotherSeedAnother)
{
    server->setFragmentSize(3);
    // Returns the order of arrival under one seed. Seeding and arming happen anew in each call and
    // the faults are cleared at the end, so the three calls differ in nothing but the seed.
    const auto orderWith = [&](quint64 seed) {
        server->setSeed(seed);
        server->arm(SimSwitch::FragmentsShuffled);
        const std::vector<quint16> order = firstSnapshot().indexes;
        server->clearFaults();
        return order;
    };
    const std::vector<quint16> first = orderWith(11);
    EXPECT_EQ(orderWith(11), first);
    EXPECT_NE(orderWith(12), first);
}

TEST_F(SimSwitchTest, BatchedAnswersLoseMergeReorderAddAndStaleTheirEntries)
{
    const std::vector<IRequest::BatchGroupInfo_s> batch = someClusters(12);
    ASSERT_EQ(batch.size(), 12u);
    const auto ids = [](const std::vector<MessageProcessor::TargetClusterInfo3_s>& list) {
        std::vector<quint64> result;
        for (const auto& e : list)
            result.push_back(e.info.id);
        return result;
    };
    std::vector<quint64> asked;
    for (const auto& b : batch)
        asked.push_back(b.clusterId);
    // The baseline for what follows: without a switch the entries come back complete and in the
    // order asked.
    ASSERT_EQ(ids(infoAnswer(batch)), asked);

    server->arm(SimSwitch::EntryLeftOut, { "", 0.5 });
    const auto leftOut = infoAnswer(batch);
    // The switch counts entries, not answers: if 5 of the 12 entries are left out, 7 arrive and
    // the count is 5. The expectation after it makes sure that at least one entry really was left
    // out.
    EXPECT_EQ(leftOut.size() + server->fired(SimSwitch::EntryLeftOut), batch.size());
    EXPECT_GT(server->fired(SimSwitch::EntryLeftOut), 0u);
    server->clearFaults();

    std::vector<IRequest::BatchGroupInfo_s> repeated = batch;
    // The batch now asks for 13 entries, with the fourth cluster named twice. Merging answers the
    // repeat once, which gives the 12 ids in their first order.
    repeated.push_back(batch[3]);
    server->arm(SimSwitch::EntriesMerged);
    EXPECT_EQ(ids(infoAnswer(repeated)), asked);
    EXPECT_EQ(server->fired(SimSwitch::EntriesMerged), 1u);
    infoAnswer(batch);
    // The second request held no repeat, so the count stays at 1. A switch counts only when it had
    // something to act on.
    EXPECT_EQ(server->fired(SimSwitch::EntriesMerged), 1u) << "nothing to merge";
    server->clearFaults();

    server->arm(SimSwitch::EntriesReordered);
    const std::vector<quint64> reordered = ids(infoAnswer(batch));
    EXPECT_NE(reordered, asked);
    EXPECT_EQ(std::set<quint64>(reordered.begin(), reordered.end()), std::set<quint64>(asked.begin(), asked.end()));
    server->clearFaults();

    server->arm(SimSwitch::EntryAdded);
    const auto added = infoAnswer(batch);
    ASSERT_EQ(added.size(), batch.size() + 1);
    // The added entry comes last and belongs to a cluster that nobody asked for. It is a real one,
    // with result 0 and the name the server knows, so a client cannot recognise it by its content
    // alone.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), added.back().info.id), 0);
    EXPECT_EQ(added.back().result, 0u);
    EXPECT_EQ(
        added.back().info.name, server->cluster(ClusterID(added.back().info.id, added.back().info.type))->info.name);
    server->clearFaults();

    server->arm(SimSwitch::StaleRecord, { "", 0.5 });
    size_t staleEntries = 0;
    for (const auto& e : infoAnswer(batch)) {
        const SimCluster c = *server->cluster(ClusterID(e.info.id, e.info.type));
        // A differing time tag marks the stale records. They must lie exactly one behind and carry
        // the altered notice, and their number must equal the count of firings.
        if (e.info.timeTag != c.info.timeTag) {
            EXPECT_EQ(e.info.timeTag, c.info.timeTag - 1);
            EXPECT_EQ(e.info.notice, c.info.notice + " (stale)");
            ++staleEntries;
        }
    }
    EXPECT_GT(staleEntries, 0u);
    EXPECT_EQ(staleEntries, server->fired(SimSwitch::StaleRecord));
    server->clearFaults();

    // Member lists in any order: the last record no longer carries the newest time tag.
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    server->arm(SimSwitch::MembersShuffled);
    HubRecorder<GetGroupMemberInfoByTimeTagResponse> members(&ServerProxySignals::responseGetGroupMemberInfoByTimeTag);
    const auto list
        = members.waitFor(send<GetGroupMemberInfoByTimeTagRequest>(group.info.id, group.info.type, quint64(0)));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetMemberList().size(), group.members.size());
    // Regularly the newest record stands last, and a client could take its next time tag from
    // there. After the shuffle that shortcut would give a tag that is too old.
    EXPECT_NE(list->GetMemberList().back().timeTag, group.memberTimeTag());
    EXPECT_EQ(server->fired(SimSwitch::MembersShuffled), 1u);
}

TEST_F(SimSwitchTest, AnswersGetLostRepeatedFailedAloneOrCarryDataWithACode)
{
    const std::vector<IRequest::BatchGroupInfo_s> batch = someClusters(3);
    HubRecorder<GetBatchGroupInfoResponse> hub(&ServerProxySignals::responseGetBatchGroupInfo);
    const auto answersTo = [&](uint sequence) {
        EXPECT_TRUE(server->waitIdle(10s));
        return hub.answers(sequence);
    };

    server->arm(SimSwitch::AnswerLost, { "GetBatchGroupInfoRequest", 1.0, 1 });
    EXPECT_TRUE(answersTo(send<GetBatchGroupInfoRequest>(2u, batch)).empty());
    EXPECT_EQ(answersTo(send<GetBatchGroupInfoRequest>(2u, batch)).size(), 1u) << "armed for one answer";
    EXPECT_EQ(server->fired(SimSwitch::AnswerLost), 1u);
    // Both requests were handled although one answer was lost. The loss happens after the server
    // has done the work, so a client that repeats a request meets a world that already knows it.
    EXPECT_EQ(server->handledCount("GetBatchGroupInfoRequest"), 2u);

    server->arm(SimSwitch::AnswerTwice);
    EXPECT_EQ(answersTo(send<GetBatchGroupInfoRequest>(2u, batch)).size(), 2u);
    server->clearFaults();

    SimSwitchOptions kth { "GetBatchGroupInfoRequest" };
    kth.k = 2;
    kth.code = 0x3017001;
    server->arm(SimSwitch::KthAnswerFailed, kth);
    std::vector<uint> codes;
    std::vector<size_t> sizes;
    for (int i = 0; i < 3; ++i) {
        const auto answers = answersTo(send<GetBatchGroupInfoRequest>(2u, batch));
        ASSERT_EQ(answers.size(), 1u);
        codes.push_back(answers[0].GetResponseCode());
        sizes.push_back(answers[0].GetTargetClusterInfoList().size());
    }
    // With k = 2 the second of the three answers fails and its neighbours are good. The sizes show
    // that the failed one also comes without its entries.
    EXPECT_EQ(codes, (std::vector<uint> { 0, 0x3017001, 0 }));
    EXPECT_EQ(sizes, (std::vector<size_t> { 3, 0, 3 }));
    EXPECT_EQ(server->fired(SimSwitch::KthAnswerFailed), 1u);
    server->clearFaults();

    SimSwitchOptions withData { "CreateSingleChatGroupRequest" };
    withData.code = 0x3030004;
    server->arm(SimSwitch::CodeWithData, withData);
    quint64 stranger = 0;
    for (const SimUser& u : server->users()) {
        // Starting from the comparison with me rules out the signed-in user, and the inner loop
        // rules out everyone who is in a one-to-one chat. The user has to be free of one, since an
        // existing chat would be answered with its own code and nothing would be created.
        bool hasChat = u.uid == me;
        for (const SimCluster& c : server->clusters())
            hasChat = hasChat || (c.info.type == ZuvEngine::ClusterTypeFriend && c.member(u.uid));
        if (!hasChat) {
            stranger = u.uid;
            break;
        }
    }
    ASSERT_NE(stranger, 0u);
    HubRecorder<CreateSingleChatGroupResponse> single(&ServerProxySignals::responseCreateSingleChatGroup);
    const auto created = single.waitFor(send<CreateSingleChatGroupRequest>(stranger));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->GetResponseCode(), 0x3030004u);
    EXPECT_NE(created->GetClusterID(), 0u);
    // The code says failure, yet the chat has been created and its id is valid. A client that
    // looks at the code alone would miss a cluster that exists on the server.
    EXPECT_TRUE(server->cluster(ClusterID(created->GetClusterID(), created->GetClusterType())));
    EXPECT_EQ(server->fired(SimSwitch::CodeWithData), 1u);
}

TEST_F(SimSwitchTest, JitterLetsAnswersOfDifferentRequestsOvertakeEachOther)
{
    server->arm(SimSwitch::Jitter, [] {
        SimSwitchOptions o;
        o.ms = 40;
        return o;
    }());
    std::mutex mutex;
    std::vector<uint> arrived;
    // Both signals report through this one function by way of the common base class, which gives a
    // single order of arrival across two types of answer. It runs on the server's thread while the
    // test goes on sending, hence the lock.
    const auto note = [&](const MessageProcessor& a) {
        std::lock_guard<std::mutex> guard(mutex);
        arrived.push_back(a.GetSequence());
    };
    const QMetaObject::Connection a = QObject::connect(ServerProxySignals::instance(),
        &ServerProxySignals::responseGroupInfoGet, [&](const GetGroupInfoResponse& r) { note(r); });
    const QMetaObject::Connection b = QObject::connect(ServerProxySignals::instance(),
        &ServerProxySignals::responseGetUserPrivacyCfg, [&](const GetUserPrivacyCfgResponse& r) { note(r); });
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    std::vector<uint> sent;
    for (int i = 0; i < 10; ++i) {
        sent.push_back(send<GetGroupInfoRequest>(group.info.id, group.info.type));
        sent.push_back(send<GetUserPrivacyCfgRequest>(me));
    }
    ASSERT_TRUE(server->waitIdle(10s));
    QObject::disconnect(a);
    QObject::disconnect(b);
    // 10 rounds with two requests each make 20 answers, and the switch counts each one.
    EXPECT_EQ(server->fired(SimSwitch::Jitter), 20u);
    std::lock_guard<std::mutex> guard(mutex);
    // Equal multisets show that no answer was lost or doubled; the different sequence on the next
    // line shows that at least one overtook another.
    EXPECT_EQ(std::multiset<uint>(arrived.begin(), arrived.end()), std::multiset<uint>(sent.begin(), sent.end()));
    EXPECT_NE(arrived, sent);
}

TEST_F(SimSwitchTest, PushesRaceTheAnswers)
{
    // The push an action brings comes before the action's answer.
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const quint64 newcomer = outsider(group);
    std::mutex mutex;
    std::vector<std::string> arrived;
    const auto note = [&](const char* what) {
        std::lock_guard<std::mutex> guard(mutex);
        arrived.push_back(what);
    };
    const QMetaObject::Connection a = QObject::connect(ServerProxySignals::instance(),
        &ServerProxySignals::responseAddGroupMember, [&](const AddGroupMemberResponse&) { note("answer"); });
    const QMetaObject::Connection b
        = QObject::connect(ServerProxySignals::instance(), &ServerProxySignals::informAddGroupMemberToAll,
            [&](const AddGroupMemberInformToAllResponse&) { note("push"); });
    server->arm(SimSwitch::PushBeforeAnswer);
    send<AddGroupMemberRequest>(group.info.id, group.info.type, std::vector<IRequest::AddMember_s> { { newcomer, 0 } });
    ASSERT_TRUE(server->waitIdle(10s));
    EXPECT_EQ(server->fired(SimSwitch::PushBeforeAnswer), 1u);
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The order is reversed on purpose: the client hears of the new member before its own
        // request has been answered.
        EXPECT_EQ(arrived, (std::vector<std::string> { "push", "answer" }));
    }
    QObject::disconnect(a);
    QObject::disconnect(b);
    server->clearFaults();

    // A push twice.
    HubRecorder<ModifyMemberGroupCardInformResponse> cards(&ServerProxySignals::responseModifyMemberGroupCardInform);
    server->arm(SimSwitch::PushTwice);
    // The newcomer has a card to change only because the request above added this user to the
    // group. The push is emitted twice but counts as one firing.
    ASSERT_TRUE(server->changeMemberCard(group.id(), newcomer, "twice"));
    ASSERT_TRUE(server->waitIdle(10s));
    EXPECT_EQ(cards.answers(0).size(), 2u);
    EXPECT_EQ(server->fired(SimSwitch::PushTwice), 1u);
    server->clearFaults();

    // Someone changes the world while a sync request is answered: the answer no longer knows of it.
    HubRecorder<GetGroupSnapshotNew2Response> snaps(&ServerProxySignals::responseGroupSnapshotNew2Get);
    server->arm(SimSwitch::PushesDuringSync, { "GetGroupSnapshotNew2Request" });
    const quint64 before = server->currentTimeTag();
    const auto snapshot = snaps.waitFor(send<GetGroupSnapshotNew2Request>(quint64(0)));
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(server->waitIdle(10s));
    EXPECT_EQ(server->fired(SimSwitch::PushesDuringSync), 1u);
    // The snapshot still names the time from before the change, although the world has moved on. A
    // client that asks next with this tag therefore gets the change; a newer tag here would make
    // it skip that change for good.
    EXPECT_EQ(snapshot->GetNextSnapTime(), before);
    EXPECT_GT(server->currentTimeTag(), before);
}

TEST_F(SimSwitchTest, MalformedRequestsAreRefusedAndCounted)
{
    const std::vector<IRequest::BatchGroupInfo_s> batch = someClusters(2);
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    HubRecorder<GetBatchGroupInfoResponse> infos(&ServerProxySignals::responseGetBatchGroupInfo);
    HubRecorder<GetBatchGroupMemberByTimeTagResponse> members(
        &ServerProxySignals::responseGetBatchGroupMemberByTimeTag);
    HubRecorder<GetBatchUserGeneralInfoResponse> users(&ServerProxySignals::responseMultiUserIntegratedInfoGet);
    HubRecorder<GetGroupSnapshotNewResponse> official(&ServerProxySignals::responseOfficialGroupSnapshotGet);
    HubRecorder<GetGroupMemberListResponse> lists(&ServerProxySignals::responseGroupMemberListGet);

    // Each request departs from an accepted form in one respect: 3 for 2, 9 for 10, 1 for 0, an
    // official snapshot with a tag other than 0, the all-members form with a uid list, and the
    // named-members form without one. A braced list is evaluated from left to right, so the
    // requests go out one after another.
    const std::vector<uint> codes = {
        infos.waitFor(send<GetBatchGroupInfoRequest>(3u, batch))->GetResponseCode(),
        members
            .waitFor(send<GetBatchGroupMemberByTimeTagRequest>(
                std::vector<IRequest::GroupMemberByTimeTag_s> { { group.info.id, group.info.type, 0 } }, 9u))
            ->GetResponseCode(),
        users.waitFor(send<GetBatchUserGeneralInfoRequest>(std::vector<quint64> { me }, 1u))->GetResponseCode(),
        official.waitFor(send<GetGroupSnapshotNewRequest>(quint64(5)))->GetResponseCode(),
        lists
            .waitFor(send<GetGroupMemberListRequest>(
                group.info.id, group.info.type, uchar(0), std::vector<quint64> { me }, false))
            ->GetResponseCode(),
        lists
            .waitFor(send<GetGroupMemberListRequest>(
                group.info.id, group.info.type, uchar(1), std::vector<quint64>(), false))
            ->GetResponseCode(),
    };
    EXPECT_EQ(codes, std::vector<uint>(6, SimCode::BadParameter));
    EXPECT_EQ(server->refusedRequests(), 6u);

    // The same requests as the engine fills them pass.
    EXPECT_EQ(infos.waitFor(send<GetBatchGroupInfoRequest>(2u, batch))->GetResponseCode(), 0u);
    EXPECT_EQ(official.waitFor(send<GetGroupSnapshotNewRequest>(quint64(0)))->GetResponseCode(), 0u);
    // The accepted requests leave the count at 6, so it covers refusals only.
    EXPECT_EQ(server->refusedRequests(), 6u);
}

TEST_F(SimSwitchTest, EveryUserPushFormAndTheOtherPushesAreEmitted)
{
    const SimCluster group = someCluster(ZuvEngine::ClusterTypeGroup);
    const quint64 other = group.members.front().uid == me ? group.members.back().uid : group.members.front().uid;
    HubRecorder<UserGeneralInfoSyncInformResponse> general(&ServerProxySignals::responseUserGeneralInfoSyncInform);
    HubRecorder<NameChangedInformResponse> names(&ServerProxySignals::responseNameChangedInform);
    HubRecorder<InfoChangedInformResponse> infos(&ServerProxySignals::responseInfoChangedInform);
    HubRecorder<UserAvatarURLSyncInformResponse> avatars(&ServerProxySignals::responseUserAvatarURLSyncInform);
    // Written by the slot on the emitting thread and read by the test, hence atomic. It stays 0 if
    // the signal never comes, which differs from the uid expected below.
    std::atomic<quint64> rerequested { 0 };
    const QMetaObject::Connection rerequest = QObject::connect(ServerProxySignals::instance(),
        &ServerProxySignals::responseRerequestUsersInfo, [&](qulonglong uid) { rerequested = uid; });
    using Kind = SimServer::UserPush;
    // The same user is changed five times, once for each push form. The nickname grows by one "+"
    // each time, while the avatar address changes in one round only.
    for (Kind kind :
        { Kind::GeneralInfo, Kind::NameChanged, Kind::InfoChanged, Kind::AvatarChanged, Kind::Rerequest }) {
        const quint64 before = server->user(other)->profile.timeTag;
        ASSERT_TRUE(server->changeUser(
            other,
            [kind](MessageProcessor::GeneralInfo_s& p) {
                p.nickname += "+";
                if (kind == Kind::AvatarChanged)
                    p.avatarURL += "?2";
            },
            kind));
        EXPECT_GT(server->user(other)->profile.timeTag, before);
    }
    ASSERT_TRUE(server->waitIdle(10s));
    QObject::disconnect(rerequest);
    // Read after all five changes. Telephone and avatar can be compared with it because no later
    // round touched them again. The nickname cannot, as an earlier push carries fewer "+" than the
    // final record.
    const SimUser now = *server->user(other);
    ASSERT_EQ(general.answers(0).size(), 1u);
    ASSERT_EQ(names.answers(0).size(), 1u);
    EXPECT_EQ(names.answers(0)[0].GetUID(), other);
    EXPECT_EQ(names.answers(0)[0].GetMobile(), now.profile.telephone);
    ASSERT_EQ(infos.answers(0).size(), 1u);
    EXPECT_EQ(infos.answers(0)[0].GetUID(), other);
    ASSERT_EQ(avatars.answers(0).size(), 1u);
    EXPECT_EQ(avatars.answers(0)[0].GetTargetUID(), other);
    EXPECT_EQ(avatars.answers(0)[0].GetAvatarURL(), now.profile.avatarURL);
    EXPECT_EQ(rerequested.load(), other);

    SimCluster pinned;
    for (const SimCluster& c : server->clusters()) {
        // There is no break, so the last matching cluster wins. It is a copy, so the pin can still
        // be read from it after the server has closed it.
        if (!c.pinned.empty() && c.isMember(me))
            pinned = c;
    }
    ASSERT_FALSE(pinned.pinned.empty());
    HubRecorder<CloseChatOnTopInformResponse> closes(&ServerProxySignals::responseCloseChatOnTopInform);
    ASSERT_TRUE(server->closePinnedElsewhere(pinned.id(), pinned.pinned.front().msgID));
    HubRecorder<ContactAddConfirmInformResponse> confirms(&ServerProxySignals::responseContactsAddConfirm);
    quint64 stranger = 0;
    // The callback works on the server's world by reference and takes out just a uid, so nothing
    // points into that world once readWorld() has returned. The user picked is neither the
    // signed-in one nor a friend, someone a contact confirmation can still come from.
    server->readWorld([&](const SimWorld& world) {
        for (const auto& entry : world.users()) {
            if (entry.first != me && !world.friends().count(entry.first)) {
                stranger = entry.first;
                break;
            }
        }
    });
    ASSERT_TRUE(server->confirmContact(stranger));
    ASSERT_TRUE(server->waitIdle(10s));
    ASSERT_EQ(closes.answers(0).size(), 1u);
    EXPECT_EQ(closes.answers(0)[0].GetTargetMsgID(), pinned.pinned.front().msgID);
    ASSERT_EQ(confirms.answers(0).size(), 1u);
    EXPECT_EQ(confirms.answers(0)[0].GetSourceUID(), stranger);
}

TEST(SimGenerator, AccountHoldsTheRareCasesTheEngineMustStore)
{
    const SimWorld world = SimWorld::generate(smallSpec());
    size_t dismissed = 0, unnamed = 0, cancelled = 0, cardFields = 0;
    for (const auto& entry : world.clusters()) {
        const SimCluster& c = entry.second;
        // A comparison yields a bool, which adds 0 or 1, so each counter ends up as the number of
        // matches. One-to-one chats are left out of the unnamed count.
        dismissed += c.info.status == ZuvEngine::ClusterInfo::ClusterStatusDismissed;
        unnamed += c.info.type != ZuvEngine::ClusterTypeFriend && c.info.name.empty();
        for (const auto& m : c.members)
            cardFields += m.gender != 0 && !m.telephone.empty() && !m.email.empty();
    }
    for (const auto& entry : world.users())
        cancelled += entry.second.profile.telephone.rfind("#cancelled#", 0) == 0;
    EXPECT_GE(dismissed, 1u);
    EXPECT_GE(unnamed, 1u);
    EXPECT_GE(cancelled, 1u);
    EXPECT_GE(cardFields, 1u);
}

} // namespace

// An invitation brings a whole cluster: it is cached, saved and announced at once. A friend deletion drops the
// one-to-one cluster's members and reports the cluster as removed.
#include "support/Describe.h"
#include "support/EngineHarness.h"
#include "support/EngineLines.h"
#include "support/LogLines.h"
#include "support/Records.h"

#include <ContactsRecordConversion.h>
#include <ZUVServerProxy/Requests.h>
#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>

#include <QMutex>
#include <QStringList>

#include <gtest/gtest.h>

#include <sstream>

using namespace ZuvEngine;

namespace {

using Member = MessageProcessor::ClusterMemberInfo_s;

constexpr quint64 kMe = 10001;
const ClusterID kInvited(5001, 2);

using TestSupport::describe;
using TestSupport::describeMembers;
using TestSupport::listText;
using TestSupport::memberRecord;
using TestSupport::noteLines;

// Turns a request into one comparable line, such as "SetGroupMsgFlagRequest 5001 2 op=0 mask=4" or
// "GetBatchUserGeneralInfoRequest [21]". A request that derives from neither base gives its name
// alone, so its arguments go unchecked.
std::string describe(const IRequest& r)
{
    std::ostringstream out;
    out << r.name();
    if (const auto* q = r.as<ClusterFlagRequestBase>())
        out << ' ' << q->clusterId() << ' ' << q->clusterType() << " op=" << int(q->operation())
            << " mask=" << q->mask();
    else if (const auto* q = r.as<UidBatchRequestBase>())
        out << ' ' << listText(q->uids());
    return out.str();
}

using TestSupport::LogLines;

class FriendPushes : public ::testing::Test {
protected:
    // CommonEngine and AvatarManager are singletons that outlive a test, so notes and avatar calls
    // left by an earlier one must be dropped before anything is counted. With downloads disabled
    // the avatar calls are still recorded.
    FriendPushes()
    {
        CommonEngine::instance().reset();
        AvatarManager::instance().setDownloadsEnabled(false);
        AvatarManager::instance().clearCalls();
    }
    ~FriendPushes() override { AvatarManager::instance().setDownloadsEnabled(false); }

    void storeUsers(const std::vector<quint64>& uids) { TestSupport::storeUsers(harness.store(), uids); }
    std::vector<std::string> signalLines() const { return TestSupport::signalLines(harness.signalLog()); }
    std::vector<std::string> requestLines() const
    {
        std::vector<std::string> lines;
        for (const RecordingTransport::Record& record : harness.transport().requests())
            lines.push_back(describe(*record.request));
        return lines;
    }
    // The blocking connection returns once the slot has run on the engine's thread, so callers can
    // check results straight away. Calling this from the engine's own thread would deadlock. A
    // failed assertion leaves this helper only, not the calling test.
    void invoke(const ContactDeleteResponse& response)
    {
        // The deletion answer has no hub connection: it is reached through the meta-object system only.
        ASSERT_TRUE(QMetaObject::invokeMethod(
            engine, "onContactsDelete", Qt::BlockingQueuedConnection, Q_ARG(ContactDeleteResponse, response)));
    }

    EngineHarness harness { kMe };
    ContactsEngineImpl* engine = harness.engine();
};

// Cluster and user configuration get the same time tag, and the alias derives from the name:
// "maths" gives "alias maths". Code 0 is a successful push, and any other code in these tests
// makes it a failed one.
GroupInvitedInformResponse invitation(
    const std::string& name, quint64 timeTag, uint msgFlags, std::vector<Member> members, uint code = 0)
{
    MessageProcessor::ClusterInfo_s info;
    info.id = kInvited.id();
    info.type = kInvited.type();
    info.timeTag = timeTag;
    info.name = name;
    // A loopback address, so that even an attempted download would not leave the machine.
    info.avatarURL = "http://127.0.0.1:9/avatar.png";
    MessageProcessor::ClusterUserConfig_s config;
    config.timeTag = timeTag;
    config.alias = "alias " + name;
    config.msgFlags = msgFlags;
    GroupInvitedInformResponse response;
    response.SetResponseCode(code);
    response.SetClusterInfo(info);
    response.SetClusterUserConfig(config);
    response.SetClusterMemberInfoList(std::move(members));
    return response;
}

TEST_F(FriendPushes, InvitationIntoAnUncachedCluster)
{
    // Of the four members invited below, 10001 and 20 are stored users. 21 is not and must be
    // asked for; 22 is not either, but its record carries 255 and it is left out of the request.
    storeUsers({ kMe, 20 });
    // Mid-sync: the users are asked for all the same.
    engine->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterSnapshot);
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    std::vector<std::string> timeline;
    QMutex timelineLock;
    // Starts as false, so the check below also fails if the flag request is never sent.
    bool storedWhenFlagSent = false;
    // The handler and the note's slot both append to the timeline and may run on another thread
    // than the test, hence the lock around each append.
    harness.transport().setOnRequest([&](const RecordingTransport::Record& record) {
        if (record.request->as<SetGroupMsgFlagRequest>())
            storedWhenFlagSent = harness.store()->getCluster(kInvited) != nullptr;
        QMutexLocker locker(&timelineLock);
        timeline.push_back("send " + describe(*record.request));
    });
    // Ties the connection to this scope. CommonEngine outlives the test, and without the context
    // object it would later call a lambda whose captured locals are gone.
    QObject context;
    // The direct connection runs the lambda inside the emit, so the number of logged signals is
    // the number at that very moment. A queued one would count signals that came later.
    QObject::connect(
        &CommonEngine::instance(), &CommonEngine::updateMiscPushed, &context,
        [&](const UpdateMiscList&) {
            QMutexLocker locker(&timelineLock);
            timeline.push_back("note, signals so far: " + std::to_string(harness.signalLog().entries().size()));
        },
        Qt::DirectConnection);

    harness.answer(&ServerProxySignals::informGroupInvited,
        invitation("maths", 10, ClusterUserConfig::MsgFlagHide | ClusterUserConfig::MsgFlagTop,
            { memberRecord(kMe, 3), memberRecord(20, 3), memberRecord(21, 3), memberRecord(22, 3, 255) }));
    // The handler captures locals by reference, so it has to be removed before they go out of
    // scope.
    harness.transport().setOnRequest({});

    const ClusterInfoPtr stored = harness.store()->getCluster(kInvited);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name(), QStringLiteral("maths"));
    EXPECT_EQ(describeMembers(stored), "10001:3:0 20:3:0 21:3:0 22:3:255");
    ASSERT_TRUE(stored->userConfig());
    EXPECT_EQ(stored->userConfig()->alias(), QStringLiteral("alias maths"));
    EXPECT_TRUE(storedWhenFlagSent) << "the hidden flag is cleared only once the store holds the cluster";
    {
        QMutexLocker locker(&timelineLock);
        // The order is part of the check: the flag request goes first, then the note while no
        // engine signal is out yet, and the user request last. Of the two pushed flags only the
        // hidden one is cleared, so there is a single flag request.
        EXPECT_EQ(timeline,
            (std::vector<std::string> { "send SetGroupMsgFlagRequest 5001 2 op=0 mask=4", "note, signals so far: 0",
                "send GetBatchUserGeneralInfoRequest [21]" }));
    }
    EXPECT_EQ(noteLines(), (std::vector<std::string> { "5001:2 0 0x201" }));
    // A cluster new to the cache is announced as a whole; its members are not reported one by one.
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "signalAddCluster [5001:2]" }));
    // Exactly one avatar call is expected, for the cluster itself and none for its members.
    const std::vector<AvatarManager::Call> avatars = AvatarManager::instance().calls();
    ASSERT_EQ(avatars.size(), 1u);
    EXPECT_EQ(avatars[0].kind, AvatarManager::Call::ClusterAvatar);
    EXPECT_EQ(avatars[0].cluster, kInvited);
    EXPECT_EQ(lines.startingWith("I GroupInvitedInformResponse processInformGroupInvited").size(), 1);
    EXPECT_EQ(lines.startingWith("I invited: ").size(), 1);
    EXPECT_EQ(lines.startingWith("I request user(onInformGroupInvited) info").size(), 1);
}

// A plain TEST, because each row needs an engine and a store of its own; the fixture would share
// one harness between the rows.
TEST(InvitationIntoACachedCluster, PushedRecordsWin)
{
    // In the first row, 30 is cached but not pushed and so disappears, while 31 is the one active
    // member without a stored user and is asked for. In the second, 40 arrives with tag 1 and then
    // with tag 2 and 255: it is reported as added, then deleted, and stays on record as 40:2:255.
    // 41 comes three times, but its last record repeats the second, so one update is reported.
    const struct {
        const char* label;
        bool withConfig;
        uint pushedFlags;
        std::vector<Member> cachedMembers;
        std::vector<Member> pushedMembers;
        std::vector<quint64> users;
        std::vector<std::string> requests;
        std::vector<std::string> signals;
        std::string members;
        // True for the rows whose cached cluster has a configuration, as the log line is expected
        // only when there is one to find.
        bool configLine;
    } rows[] = {
        { "the pushed list replaces the cached one", true, ClusterUserConfig::MsgFlagTop,
            { memberRecord(kMe, 1), memberRecord(30, 1) },
            { memberRecord(kMe, 2), memberRecord(31, 2), memberRecord(32, 2, 255) }, { kMe, 30, 32 },
            { "GetBatchUserGeneralInfoRequest [31]" },
            { "signalAddCluster [5001:2]", "addClusterMember 5001:2 [10001 31]" }, "10001:2:0 31:2:0 32:2:255", true },
        { "a uid repeated within the push: added, then deleted or changed, in signal order", true, 0,
            { memberRecord(kMe, 1) },
            { memberRecord(kMe, 2), memberRecord(40, 1), memberRecord(40, 2, 255), memberRecord(41, 1),
                memberRecord(41, 2), memberRecord(41, 2) },
            { kMe, 40, 41 }, {},
            { "signalAddCluster [5001:2]", "addClusterMember 5001:2 [10001 40 41]", "deleteClusterMember 5001:2 [40]",
                "updateClusterMemberInfo 5001:2 [41]" },
            "10001:2:0 40:2:255 41:2:0", true },
        { "cached without configuration, hidden by the push", false, ClusterUserConfig::MsgFlagHide,
            { memberRecord(kMe, 1) }, { memberRecord(kMe, 2) }, { kMe },
            { "SetGroupMsgFlagRequest 5001 2 op=0 mask=4" },
            { "signalAddCluster [5001:2]", "addClusterMember 5001:2 [10001]" }, "10001:2:0", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Done per row, since the singletons would otherwise carry notes and avatar calls from one
        // row into the next.
        CommonEngine::instance().reset();
        AvatarManager::instance().setDownloadsEnabled(false);
        AvatarManager::instance().clearCalls();
        EngineHarness h(kMe);
        // The cached cluster is newer than the push: the push still wins.
        auto cached = std::make_shared<ClusterInfo>(kInvited);
        cached->setName(QStringLiteral("old"));
        // Tag 50 is higher than the pushed 10. A plain comparison of tags would keep the cached
        // name, but the test expects "new" and tag 10 afterwards.
        cached->setTimeTag(50);
        for (const Member& m : row.cachedMembers)
            cached->addMember(newClusterMemberInfo(nullptr, m));
        if (row.withConfig) {
            auto config = std::make_shared<ClusterUserConfig>();
            config->setTimeTag(50);
            config->setAlias(QStringLiteral("old alias"));
            cached->setUserConfig(config);
        }
        h.store()->saveClusters({ cached });
        std::vector<UserInfoPtr> users;
        for (quint64 uid : row.users)
            users.push_back(std::make_shared<UserInfo>(uid));
        h.store()->saveUsers(users);
        // Drops whatever the setup sent, so that the list compared below holds the invitation's
        // requests alone.
        h.transport().clear();
        LogLines lines(LogLines::Info | LogLines::Warning, true);

        h.answer(&ServerProxySignals::informGroupInvited, invitation("new", 10, row.pushedFlags, row.pushedMembers));

        const ClusterInfoPtr stored = h.store()->getCluster(kInvited);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->name(), QStringLiteral("new"));
        EXPECT_EQ(stored->timeTag(), 10u);
        ASSERT_TRUE(stored->userConfig());
        EXPECT_EQ(stored->userConfig()->alias(), QStringLiteral("alias new"));
        // The store keeps the flags as pushed. In the third row that includes the hidden flag,
        // even though a request to clear it has been sent: sending it does not change the stored
        // value.
        EXPECT_EQ(stored->userConfig()->msgFlags(), row.pushedFlags);
        EXPECT_EQ(describeMembers(stored), row.members);
        std::vector<std::string> requests;
        for (const RecordingTransport::Record& record : h.transport().requests())
            requests.push_back(describe(*record.request));
        EXPECT_EQ(requests, row.requests);
        std::vector<std::string> signals;
        for (const EngineSignalLog::Entry& entry : h.signalLog().entries())
            signals.push_back(describe(entry));
        EXPECT_EQ(signals, row.signals);
        std::vector<std::string> notes;
        for (const UpdateMisc& note : CommonEngine::instance().pushedNotes())
            notes.push_back(describe(note));
        EXPECT_EQ(notes, (std::vector<std::string> { "5001:2 0 0x201" })) << "announced as new all the same";
        // The push carries an avatar URL here as well, but for a cluster that was already cached
        // no avatar call is made.
        EXPECT_TRUE(AvatarManager::instance().calls().empty());
        EXPECT_EQ(lines.startingWith("I onInformGroupInvited, config info, cluster id: 5001 type: 2").size(), 1);
        EXPECT_EQ(lines.startingWith("I updateSvrUserConfigInfo via onInformGroupInvited find, cluster:").size(),
            row.configLine ? 1 : 0);
    }
    AvatarManager::instance().setDownloadsEnabled(false);
}

// Covers four kinds of push. The two contact answers are first sent with code 0, then all four get
// a distinct code from 3 to 6, so that each warning can be matched to its push.
TEST_F(FriendPushes, FailedPushesChangeNothing)
{
    LogLines lines(LogLines::Info | LogLines::Warning, true);
    ContactAddConfirmInformResponse confirm;
    harness.answer(&ServerProxySignals::responseContactsAddConfirm, confirm);
    ContactAddReplyInformResponse reply;
    harness.answer(&ServerProxySignals::responseContactsAddReply, reply);
    EXPECT_TRUE(lines.startingWith("W ").isEmpty()) << "code 0 does nothing, not even a warning";

    confirm.SetResponseCode(3);
    harness.answer(&ServerProxySignals::responseContactsAddConfirm, confirm);
    reply.SetResponseCode(4);
    harness.answer(&ServerProxySignals::responseContactsAddReply, reply);
    // Apart from code 5 this is a complete invitation with members. The code alone must keep it
    // from being stored, announced or followed by requests.
    harness.answer(&ServerProxySignals::informGroupInvited,
        invitation("x", 1, 0, { memberRecord(kMe, 1), memberRecord(20, 1) }, 5));
    ContactDeleteResponse deleted;
    deleted.SetResponseCode(6);
    deleted.SetClusterID(kInvited.id());
    deleted.SetClusterType(kInvited.type());
    invoke(deleted);

    EXPECT_EQ(lines.startingWith("W response fault: "),
        (QStringList {
            "W response fault:  3", "W response fault:  4", "W response fault:  5", "W response fault:  6" }));
    EXPECT_FALSE(harness.store()->getCluster(kInvited));
    EXPECT_TRUE(signalLines().empty());
    EXPECT_TRUE(requestLines().empty());
    // The notes are counted separately because they go through CommonEngine and would not show up
    // in the engine's signal log.
    EXPECT_EQ(CommonEngine::instance().pushCount(), 0u);
}

TEST_F(FriendPushes, FriendDeletionReportsTheClusterRemoved)
{
    const ClusterID chat(6001, ClusterTypeFriend);
    const ClusterID unknown(6002, ClusterTypeFriend);
    auto cached = std::make_shared<ClusterInfo>(chat);
    // The casts are needed: a braced list in a range-for must have a single element type, and a
    // plain 20 would be an int next to the quint64 kMe.
    for (quint64 uid : { kMe, quint64(20), quint64(21) })
        cached->addMember(newClusterMemberInfo(nullptr, memberRecord(uid, 1)));
    harness.store()->saveClusters({ cached });

    // The first cluster is in the store and the second is not, and both get the same deletion of
    // user 20.
    for (const ClusterID& cid : { chat, unknown }) {
        ContactDeleteResponse response;
        response.SetClusterID(cid.id());
        response.SetClusterType(cid.type());
        response.SetTargetUID(20);
        invoke(response);
    }
    // Both sides of the chat are dropped, 10001 as well as the target 20, and the unrelated 21
    // stays. The cluster itself remains in the store, although it is reported as removed.
    EXPECT_EQ(describeMembers(harness.store()->getCluster(chat)), "21:1:0");
    EXPECT_FALSE(harness.store()->getCluster(unknown)) << "nothing is made for a cluster the store lacks";
    // The removal is announced for the uncached cluster too, so a receiver may hear of a cluster
    // that the store cannot look up.
    EXPECT_EQ(signalLines(), (std::vector<std::string> { "signalDelCluster [6001:1]", "signalDelCluster [6002:1]" }));
}

} // namespace

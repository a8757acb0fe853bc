/*
 * Checks that answers from the server survive the trip through the ServerProxySignals hub. Each
 * round-trip case fills an answer, has a worker thread emit it, receives it through a queued
 * connection on the test thread and compares the fields. Further tests walk the hub's meta-object
 * to confirm that signal argument types are registered, which queued delivery depends on, and pin
 * down what default-constructed answers and an empty Binary contain. The hub is a shared
 * singleton, so the helper ties its connection to a local receiver that disconnects when it is
 * destroyed.
 */
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Emits `sent` on a worker thread and waits, on this thread, for what a queued receiver gets. The worker and
// its copy of the answer are gone before delivery, so whatever arrives must own all of its data.
template <typename Answer>
std::optional<Answer> deliverAcrossThreads(void (ServerProxySignals::*signal)(const Answer&), const Answer& sent)
{
    ServerProxySignals* hub = ServerProxySignals::instance();
    // Lives on the calling thread, so a queued signal is posted to this thread's event loop. Its
    // destruction at the end of the function also removes the connection from the shared hub.
    QObject receiver;
    std::optional<Answer> received;
    QThread* deliveredOn = nullptr;
    // Queued is requested explicitly: Qt then copies the argument into an event instead of passing
    // the emitter's reference on, and that copy is what the test is about.
    QObject::connect(
        hub, signal, &receiver,
        [&](const Answer& answer) {
            received = answer;
            deliveredOn = QThread::currentThread();
        },
        Qt::QueuedConnection);

    // The lambda owns its own copy of the answer, made before the thread starts. Q_EMIT expands to
    // nothing, so what remains is a call through the member pointer.
    std::unique_ptr<QThread> emitter(QThread::create([hub, signal, copy = sent] { Q_EMIT(hub->*signal)(copy); }));
    emitter->start();
    // wait() must come before reset(), because destroying a QThread that is still running aborts
    // the program. After the reset the emitter's copy is gone and just the queued event holds the
    // data.
    emitter->wait();
    emitter.reset();

    // Events are handled in short slices until the answer arrives or 5000 ms pass, so a lost
    // answer ends as an empty optional and not as a hang.
    QDeadlineTimer deadline(5000);
    while (!received && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Covers both outcomes: with an answer the slot must have run on this thread, without one it
    // must not have run at all.
    EXPECT_EQ(deliveredOn, received ? QThread::currentThread() : nullptr);
    return received;
}

// Derives several fields from the uid so that members can be told apart after delivery: uid 3 gets
// time tag 30 and telephone "1383". The remaining values are constant, and some are compared again
// in the cases below.
MessageProcessor::ClusterMemberInfo_s member(quint64 uid, const char* nickname, quint8 status = 0)
{
    MessageProcessor::ClusterMemberInfo_s m;
    m.uid = uid;
    m.timeTag = uid * 10;
    m.memberStatus = status;
    m.lessonIdentity = 3;
    m.nickname = nickname;
    m.telephone = "138" + std::to_string(uid);
    m.memberSettings = 0x5;
    m.allowSpeakTime = 1700000000;
    return m;
}

struct RoundTripCase {
    const char* name;
    // Returns void, as ASSERT macros require. A failed ASSERT leaves just that case, and the loop
    // goes on with the next one.
    std::function<void()> run;
};

const RoundTripCase kRoundTripCases[] = {
    {"snapshot fragment with binaries and task snapshots",
     [] {
         MessageProcessor::ClusterSnapDataNew2 top;
         top.clusterId = 11;
         top.clusterType = 2;
         // The flags add up to 0x8014, the value expected after delivery. The top bit of 16 is
         // set, so a signed 16-bit field would come back negative and not compare equal.
         top.snapFlags = 0x0004 | 0x0010 | 0x8000;
         top.lastMsgCommand = 0x3060028;
         // Holds nul bytes in the middle. Code that measured the data as a C string would keep 1
         // byte out of 5.
         const char bytes[] = {'\x01', '\0', '\x7f', '\0', 'x'};
         top.msgData = common::util::Binary(bytes, sizeof bytes);
         top.taskTimeTag = 99;
         top.taskVersion = 3;
         // The length is given because a plain literal would end at the embedded nul after "task":
         // 4 + 1 + 8 = 13 characters.
         top.taskSnapshot = std::string("task\0with nul", 13);
         MessageProcessor::ClusterSnapDataNew2 other;
         other.clusterId = 12;
         // Largest value of an unsigned byte; read as signed it would turn into -1.
         other.memberStatus = 255;

         GetGroupSnapshotNew2Response sent;
         sent.SetResponseCode(0);
         sent.SetSequence(41);
         sent.SetLastSnapTime(1000);
         sent.SetNextSnapTime(2000);
         sent.SetFragmentIndex(1);
         sent.SetFragmentNum(3);
         // One top entry against two ordinary ones, so lists that were swapped in the copy would
         // fail the size checks.
         sent.SetTopClusterSnap({top});
         sent.SetClusterSnap({other, other});

         auto got = deliverAcrossThreads(&ServerProxySignals::responseGroupSnapshotNew2Get, sent);
         ASSERT_TRUE(got);
         EXPECT_EQ(got->GetSequence(), 41u);
         EXPECT_EQ(got->GetLastSnapTime(), 1000u);
         EXPECT_EQ(got->GetNextSnapTime(), 2000u);
         EXPECT_EQ(got->GetFragmentIndex(), 1);
         EXPECT_EQ(got->GetFragmentNum(), 3);
         ASSERT_EQ(got->GetTopClusterSnap().size(), 1u);
         ASSERT_EQ(got->GetClusterSnap().size(), 2u);
         const auto& entry = got->GetTopClusterSnap()[0];
         EXPECT_EQ(entry.clusterId, 11u);
         EXPECT_EQ(entry.snapFlags, 0x8014);
         EXPECT_EQ(entry.lastMsgCommand, 0x3060028u);
         ASSERT_EQ(entry.msgData.size(), sizeof bytes);
         // Both sides are built with an explicit length, so the comparison runs past the nul
         // bytes. The ASSERT on the size before it keeps the two lengths equal.
         EXPECT_EQ(std::string(entry.msgData.data(), entry.msgData.size()), std::string(bytes, sizeof bytes));
         EXPECT_EQ(entry.taskSnapshot, top.taskSnapshot);
         EXPECT_EQ(got->GetClusterSnap()[1].memberStatus, 255);
     }},
    {"invitation carrying a whole cluster",
     [] {
         MessageProcessor::ClusterInfo_s info;
         info.id = 7001;
         info.type = 0;
         info.timeTag = 5;
         info.name = "\xe4\xb8\x89\xe5\xb9\xb4\xe7\xba\xa7"; // UTF-8, non-ASCII
         info.avatarURL = R"({"url":"a.png"})";
         // Sets the highest and the lowest of 32 bits, so lost upper bits or a change of sign
         // would be noticed.
         info.globalMemberSettings = 0x80000001u;
         MessageProcessor::ClusterUserConfig_s config;
         config.timeTag = 6;
         config.alias = "my class";
         config.msgFlags = 4;
         // Uses 48 bits, 281474976710655, which would shrink to 0xFFFFFFFF if the id passed
         // through a 32-bit field.
         config.readCursorMsgID = 0xFFFFFFFFFFFFull;

         GroupInvitedInformResponse sent;
         sent.SetClusterInfo(info);
         sent.SetClusterUserConfig(config);
         // The second member combines an empty nickname with status 255, so an empty string and a
         // byte at its limit are delivered next to ordinary values.
         sent.SetClusterMemberInfoList({member(1, "teacher"), member(2, "", 255)});

         auto got = deliverAcrossThreads(&ServerProxySignals::informGroupInvited, sent);
         ASSERT_TRUE(got);
         EXPECT_EQ(got->GetClusterInfo().id, 7001u);
         EXPECT_EQ(got->GetClusterInfo().name, info.name);
         EXPECT_EQ(got->GetClusterInfo().avatarURL, info.avatarURL);
         EXPECT_EQ(got->GetClusterInfo().globalMemberSettings, 0x80000001u);
         EXPECT_EQ(got->GetClusterUserConfig().alias, "my class");
         EXPECT_EQ(got->GetClusterUserConfig().msgFlags, 4u);
         EXPECT_EQ(got->GetClusterUserConfig().readCursorMsgID, 0xFFFFFFFFFFFFull);
         ASSERT_EQ(got->GetClusterMemberInfoList().size(), 2u);
         EXPECT_EQ(got->GetClusterMemberInfoList()[0].nickname, "teacher");
         EXPECT_EQ(got->GetClusterMemberInfoList()[0].telephone, "1381");
         EXPECT_EQ(got->GetClusterMemberInfoList()[1].memberStatus, 255);
     }},
    {"batched members: a list of clusters each with a list of members",
     [] {
         GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s first;
         first.id = 21;
         first.type = 1;
         first.members = {member(3, "c"), member(4, "d")};
         // An entry with an error code and no members sits beside a successful one. Results are
         // held per cluster, so one failure must neither drop the other cluster's members nor lose
         // its own code.
         GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s failed;
         failed.result = 0x3060015;
         failed.id = 22;

         GetBatchGroupMemberByTimeTagResponse sent;
         sent.SetGroupMemberList({first, failed});

         auto got = deliverAcrossThreads(&ServerProxySignals::responseGetBatchGroupMemberByTimeTag, sent);
         ASSERT_TRUE(got);
         ASSERT_EQ(got->GetGroupMemberList().size(), 2u);
         ASSERT_EQ(got->GetGroupMemberList()[0].members.size(), 2u);
         EXPECT_EQ(got->GetGroupMemberList()[0].members[1].nickname, "d");
         EXPECT_EQ(got->GetGroupMemberList()[0].members[1].allowSpeakTime, 1700000000u);
         EXPECT_EQ(got->GetGroupMemberList()[1].result, 0x3060015u);
         EXPECT_TRUE(got->GetGroupMemberList()[1].members.empty());
     }},
    {"pinned-message push with both lists",
     [] {
         ChatOnTopChangedInformResponse sent;
         sent.SetClusterID(31);
         sent.SetClusterType(0);
         sent.SetSourceUID(500);
         // Four values per entry here, while the cancel list below gives the first two and leaves
         // the rest at their defaults. In both, the second value is the message id that is
         // compared later.
         sent.SetMsgIDList({{0, 101, 1600000000, 500}, {0, 102, 1600000001, 501}});
         sent.SetCancelMsgIDList({{0, 90}});

         auto got = deliverAcrossThreads(&ServerProxySignals::responseChatOnTopChangedInform, sent);
         ASSERT_TRUE(got);
         EXPECT_EQ(got->GetClusterID(), 31u);
         EXPECT_EQ(got->GetSourceUID(), 500u);
         ASSERT_EQ(got->GetMsgIDList().size(), 2u);
         EXPECT_EQ(got->GetMsgIDList()[1].msgID, 102u);
         EXPECT_EQ(got->GetMsgIDList()[1].operatorUID, 501u);
         ASSERT_EQ(got->GetCancelMsgIDList().size(), 1u);
         EXPECT_EQ(got->GetCancelMsgIDList()[0].msgID, 90u);
     }},
    {"failed user-information answer keeps its envelope",
     [] {
         GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s user;
         user.uid = 8;
         user.timeTag = 3;
         user.nickname = "eight";
         user.avatarURL = R"({"a":1})";
         GetBatchUserGeneralInfoResponse sent;
         // A non-zero code together with a filled list: delivery must pass both on and not discard
         // the content because the answer reports a failure.
         sent.SetResponseCode(7);
         // The largest 32-bit value, which a signed type on the way would turn into -1.
         sent.SetSequence(0xFFFFFFFFu);
         sent.SetTargetUID(1);
         sent.SetBatchIntegrateInfoList({user});

         auto got = deliverAcrossThreads(&ServerProxySignals::responseMultiUserIntegratedInfoGet, sent);
         ASSERT_TRUE(got);
         EXPECT_EQ(got->GetResponseCode(), 7u);
         EXPECT_EQ(got->GetSequence(), 0xFFFFFFFFu);
         EXPECT_EQ(got->GetTargetUID(), 1u);
         ASSERT_EQ(got->GetBatchIntegrateInfoList().size(), 1u);
         EXPECT_EQ(got->GetBatchIntegrateInfoList()[0].nickname, "eight");
         EXPECT_EQ(got->GetBatchIntegrateInfoList()[0].avatarURL, user.avatarURL);
     }},
    {"organisation push with a JSON appendix",
     [] {
         CustomMessageInformResponse sent;
         sent.SetTag(6);
         // The appendix travels as plain text and is compared character for character, so
         // reformatting the JSON would count as a change.
         sent.SetAppendixData(R"({"sid":12345})");

         auto got = deliverAcrossThreads(&ServerProxySignals::responseOrgChangedInform, sent);
         ASSERT_TRUE(got);
         EXPECT_EQ(got->GetTag(), 6u);
         EXPECT_EQ(got->GetAppendixData(), R"({"sid":12345})");
     }},
};

} // namespace

TEST(Responses, AnswersSurviveQueuedCrossThreadDelivery)
{
    // Cases run one after another on the same hub. Each one's receiver is gone before the next
    // starts, so answers do not reach an earlier case.
    for (const auto& c : kRoundTripCases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// String-based and queued connections need every argument type registered by name; a missing one would make
// the hub drop that answer at run time with only a warning.
TEST(Responses, EveryHubSignalArgumentIsRegistered)
{
    const QMetaObject* meta = ServerProxySignals::instance()->metaObject();
    int signalCount = 0;
    // Starting at methodOffset() skips the methods inherited from QObject, whose signals are not
    // answers and would spoil the count.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        ++signalCount;
        // Has to be fatal: the next check reads the first parameter type, which does not exist for
        // a signal without arguments.
        ASSERT_EQ(method.parameterCount(), 1) << method.methodSignature().constData();
        // By name, as a string-based queued connection looks it up (parameterType() would register it itself).
        EXPECT_NE(QMetaType::type(method.parameterTypes().at(0)), int(QMetaType::UnknownType))
            << method.methodSignature().constData();
    }
    // The engine's 61 connections plus the friend-deletion answer and the organisation push.
    EXPECT_EQ(signalCount, 63);
}

// The engine can read a default answer without special handling: code 0, empty lists and zero ids.
TEST(Responses, DefaultAnswersAreEmptySuccesses)
{
    const GetGroupSnapshotNewResponse snapshot;
    EXPECT_EQ(snapshot.GetResponseCode(), 0u);
    EXPECT_EQ(snapshot.GetSequence(), 0u);
    EXPECT_TRUE(snapshot.GetTopClusterSnap().empty());
    EXPECT_TRUE(snapshot.GetClusterSnap().empty());
    // A default answer is one whole fragment, so a forgotten count cannot leave a sync waiting.
    EXPECT_EQ(snapshot.GetFragmentIndex() + 1, snapshot.GetFragmentNum());

    const GetGroupMemberListResponse members;
    EXPECT_EQ(members.GetResponseCode(), 0u);
    EXPECT_TRUE(members.GetFailedMemberList().empty());
    EXPECT_TRUE(members.GetSuccessMemberList().empty());

    const GetChatOnTopIDListResponse onTop;
    EXPECT_EQ(onTop.GetResponseCode(), 0u);
    EXPECT_TRUE(onTop.GetMsgIDList().empty());
    EXPECT_TRUE(onTop.GetCloseMsgIDList().empty());

    const GroupCreateResponse created;
    // No cluster has been created yet, and 0 is an id that the cluster requests refuse.
    EXPECT_EQ(created.GetClusterID(), 0u);
    EXPECT_TRUE(created.GetFailedMemberUIDList().empty());

    const GetBatchGroupInfoCfgResponse infoCfg;
    EXPECT_TRUE(infoCfg.GetTargetClusterInfoList().empty());

    const GroupRenameResponse rename;
    EXPECT_EQ(rename.GetClusterInfo().id, 0u);
    EXPECT_EQ(rename.GetClusterInfo().timeTag, 0u);
    EXPECT_TRUE(rename.GetClusterInfo().name.empty());

    const MessageProcessor::ClusterSnapDataNew entry{};
    EXPECT_EQ(entry.msgData.size(), 0u);
    // Empty data still has a valid pointer, so it can be passed on together with its size of 0
    // without a null check.
    EXPECT_NE(entry.msgData.data(), nullptr);
}

TEST(Responses, BinaryFromNullBytesIsEmpty)
{
    // The stated length of 16 must be ignored when there are no bytes behind it; trusting it would
    // mean reading through a null pointer.
    const common::util::Binary binary(nullptr, 16);
    EXPECT_EQ(binary.size(), 0u);
    EXPECT_TRUE(binary.empty());
}

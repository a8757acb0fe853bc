// User information answers and pushes: what is stored, which notes are pushed, what is announced.
#include "support/EngineHarness.h"
#include "support/LogLines.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvUtils/ZuvAccountUtils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

using namespace ZuvEngine;
using namespace std::chrono_literals;

namespace {

using Entry = GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s;

// A telephone that begins with the cancellation mark is how an account shows as cancelled here;
// the tests pass this value where an ordinary number such as "100" would stand.
const std::string kCancelled = std::string(ZuvUtils::AccountCancellationMark) + "138";

using TestSupport::LogLines;

// The telephone and email defaults match those of storedUser() and data(), so a test changes only
// the field it is about. The avatar text differs on purpose: "avatar-1" comes from the server and
// "avatar-0" is what was stored, which shows whether an answer overwrote the record.
Entry entry(quint64 uid, quint64 timeTag, std::string nickname, std::string telephone = "100",
            std::string email = "a@b", std::string avatar = "avatar-1")
{
    // The result code keeps its default, which the tests rely on as success; a test that needs a
    // failed entry sets it on the returned object.
    Entry e;
    e.uid = uid;
    e.timeTag = timeTag;
    e.nickname = std::move(nickname);
    e.telephone = std::move(telephone);
    e.email = std::move(email);
    e.avatarURL = std::move(avatar);
    e.birthday = "2000-01-01";
    e.location = "here";
    e.signature = "hi";
    e.gender = 1;
    return e;
}

// Builds the record as it stands before an answer arrives. Nothing is saved until the caller hands
// it to saveUsers(). The time tag matters most, since it decides whether a later entry counts as
// newer.
UserInfoPtr storedUser(quint64 uid, quint64 timeTag, const QString& nickname, const QString& telephone = "100",
                       const QString& email = "a@b")
{
    auto user = std::make_shared<UserInfo>(uid);
    user->setNickname(nickname);
    user->setTelephone(telephone);
    user->setEmail(email);
    user->setAvatarJson(QStringLiteral("avatar-0"));
    user->setTimeTag(timeTag);
    return user;
}

// A two-member cluster joining the signed-in user and one partner. Its id is always ClusterID(id,
// 1), the value the tests expect in updateClusterInfo when the partner's profile changes.
ClusterInfoPtr friendCluster(quint64 id, quint64 me, quint64 partner)
{
    auto cluster = std::make_shared<ClusterInfo>(ClusterID(id, 1));
    cluster->setName(QStringLiteral("chat"));
    cluster->setMembers({ std::make_shared<ClusterMemberInfo>(me), std::make_shared<ClusterMemberInfo>(partner) });
    return cluster;
}

class Users : public ::testing::Test {
protected:
    // AvatarManager and CommonEngine are singletons that outlive a test, so calls and pushes
    // recorded by an earlier test would be counted in the next one without this reset. The harness
    // member is constructed before this body runs, so anything it triggers in them while starting
    // up is dropped as well.
    Users()
    {
        AvatarManager::instance().setDownloadsEnabled(false);
        AvatarManager::instance().clearCalls();
        CommonEngine::instance().reset();
    }

    ContactsEngineImpl* engine() const { return m_harness.engine(); }
    ContactsDataStore* store() const { return m_harness.store(); }
    RecordingTransport& transport() const { return m_harness.transport(); }
    EngineSignalLog& signalLog() const { return m_harness.signalLog(); }
    quint64 me() const { return m_harness.me(); }

    // Delivers one batch answer through the harness. Sequence 0 stands for an answer tied to no
    // particular request; pass the sequence of a sent request when the engine has to match the
    // two. A non-zero code makes the whole answer a failure, unlike the result field, which fails
    // a single entry.
    void answerUsers(std::vector<Entry> entries, uint sequence = 0, uint code = 0)
    {
        GetBatchUserGeneralInfoResponse response;
        response.SetBatchIntegrateInfoList(std::move(entries));
        response.SetSequence(sequence);
        response.SetResponseCode(code);
        m_harness.answer(&ServerProxySignals::responseMultiUserIntegratedInfoGet, response);
    }

    // Gives one element per emission, taken from the first argument, so comparing the result also
    // checks how often the signal fired. One updateUserInfo carrying 20, 21 and 23 gives { { 20,
    // 21, 23 } }, while three separate emissions would give { { 20 }, { 21 }, { 23 } }. T must be
    // the exact type the signal carries, because QVariant::value() returns a default value when it
    // cannot convert.
    template <class T> std::vector<T> argsOf(const char* signal) const
    {
        std::vector<T> all;
        for (const auto& e : signalLog().entriesOf(signal))
            all.push_back(e.args.at(0).value<T>());
        return all;
    }

    // (kind, uid, text) of every avatar manager call about users.
    std::vector<std::tuple<int, quint64, QString>> userAvatarCalls() const
    {
        std::vector<std::tuple<int, quint64, QString>> calls;
        // Calls of other kinds are left out and the recorded order is kept, so the expected lists
        // fix the sequence of calls as well as their content.
        for (const auto& call : AvatarManager::instance().calls()) {
            if (call.kind == AvatarManager::Call::UserAvatar || call.kind == AvatarManager::Call::UserAvatarJson)
                calls.emplace_back(int(call.kind), call.uid, call.text);
        }
        return calls;
    }

    // gtest creates a new fixture object for every test, so each one runs with its own harness.
    EngineHarness m_harness;
};

// Held as int because that is the type of the first tuple element in userAvatarCalls().
constexpr int kDownload = AvatarManager::Call::UserAvatar;
constexpr int kJson = AvatarManager::Call::UserAvatarJson;

// One row of the table run by UserNotes. The test body is written for uid 7, an entry nickname of
// "seven" and the defaults of entry(). A row with updated set to false must also have a stored
// user nicknamed "old", because that branch reads stored->timeTag and compares the nickname.
struct NoteCase {
    const char* name;
    // Empty means the user is unknown before the answer. Plain data is kept rather than a shared
    // UserInfo, so each run builds its own object and cannot alter the table.
    std::optional<UserInfo::Data> stored;
    Entry answer;
    std::optional<uint> note; // none: no note is pushed
    bool updated;             // saved from the entry and reported in updateUserInfo
};

// The counterpart of storedUser() for the case table, with the same defaults and the same
// "avatar-0" text.
UserInfo::Data data(quint64 uid, quint64 timeTag, const char* nickname, const char* telephone = "100",
                    const char* email = "a@b")
{
    UserInfo::Data d;
    d.id = uid;
    d.timeTag = timeTag;
    d.nickname = QString::fromUtf8(nickname);
    d.telephone = QString::fromUtf8(telephone);
    d.email = QString::fromUtf8(email);
    d.avatarJson = QStringLiteral("avatar-0");
    return d;
}

// An entry is applied only when its time tag is greater than the stored one: 2 over 1 is saved, 2
// against 2 or 3 is not. The note values combine as bits: a nickname change gives 0x8102 and a
// telephone change 0x10102, which share 0x102, so both together give 0x8000 + 0x10000 + 0x102 =
// 0x18102. An email change is saved and announced but yields no note.
std::vector<NoteCase> noteCases()
{
    return {
        { "new user", std::nullopt, entry(7, 5, "seven"), 0x101u, true },
        { "nickname changed", data(7, 1, "old"), entry(7, 2, "seven"), 0x8102u, true },
        { "telephone changed", data(7, 1, "seven", "99"), entry(7, 2, "seven"), 0x10102u, true },
        { "nickname and telephone changed", data(7, 1, "old", "99"), entry(7, 2, "seven"), 0x18102u, true },
        { "e-mail only", data(7, 1, "seven", "100", "old@b"), entry(7, 2, "seven"), std::nullopt, true },
        { "equal time tag", data(7, 2, "old"), entry(7, 2, "seven"), std::nullopt, false },
        { "older entry", data(7, 3, "old"), entry(7, 2, "seven"), std::nullopt, false },
    };
}

class UserNotes : public Users, public ::testing::WithParamInterface<NoteCase> {
};

TEST_P(UserNotes, EntryUpdatesTheStoreAndPushesItsNote)
{
    const NoteCase& c = GetParam();
    // The old record has to be in the store before the answer is delivered, since the engine
    // compares the two to choose the note.
    if (c.stored) {
        auto user = std::make_shared<UserInfo>(c.stored->id);
        user->setData(*c.stored);
        store()->saveUsers({ user });
    }
    answerUsers({ c.answer });

    const UserInfoPtr user = store()->getUser(7);
    // A fatal check, because the pointer is dereferenced in both branches below.
    ASSERT_TRUE(user);
    // The answer is always pushed on, empty or not.
    ASSERT_EQ(CommonEngine::instance().pushCount(), 1u);
    const UpdateMiscList notes = CommonEngine::instance().pushedNotes();
    if (c.note) {
        ASSERT_EQ(notes.size(), 1u);
        // The note is addressed to a cluster id built from the user's own uid and 100, with the
        // uid repeated as the second field.
        EXPECT_EQ(notes[0], UpdateMisc(ClusterID(7, 100), 7, *c.note));
    } else {
        EXPECT_TRUE(notes.empty());
    }
    if (c.updated) {
        EXPECT_EQ(user->nickname(), QStringLiteral("seven"));
        EXPECT_EQ(user->email(), QStringLiteral("a@b"));
        EXPECT_EQ(user->signature(), QStringLiteral("hi"));
        EXPECT_EQ(user->avatarJson(), QStringLiteral("avatar-1"));
        EXPECT_EQ(user->timeTag(), c.answer.timeTag);
        // The outer list has one element, so the user is announced exactly once.
        EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { 7 } }));
        EXPECT_EQ(userAvatarCalls(), (std::vector<std::tuple<int, quint64, QString>> {
                                         { kDownload, 7, QStringLiteral("avatar-1") } }));
    } else {
        // Left as stored; only the avatar is looked after.
        EXPECT_EQ(user->nickname(), QStringLiteral("old"));
        EXPECT_EQ(user->timeTag(), c.stored->timeTag);
        EXPECT_EQ(user->avatarJson(), QStringLiteral("avatar-0"));
        EXPECT_TRUE(signalLog().entries().empty());
        // The new avatar text goes to the avatar manager first and the download follows, although
        // the stored record keeps "avatar-0". An updated user, by contrast, gets the download call
        // alone.
        EXPECT_EQ(userAvatarCalls(), (std::vector<std::tuple<int, quint64, QString>> {
                                         { kJson, 7, QStringLiteral("avatar-1") },
                                         { kDownload, 7, QStringLiteral("avatar-1") } }));
    }
    // No row uses a telephone with the cancellation mark, so neither a new user nor a changed
    // number may be reported as a cancellation.
    EXPECT_EQ(signalLog().count("accountCancellation"), 0u);
}

// gtest accepts only letters, digits and underscores in a parameter name, so every other character
// is replaced: "e-mail only" becomes "e_mail_only". Names must still differ from each other after
// the replacement.
INSTANTIATE_TEST_SUITE_P(Cases, UserNotes, ::testing::ValuesIn(noteCases()),
                         [](const ::testing::TestParamInfo<NoteCase>& info) {
                             std::string name = info.param.name;
                             // The cast inside the loop is needed because isalnum() is undefined
                             // for negative values, which a plain char can hold.
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(Users, CancelledAccountsAreReportedAfterTheUpdate)
{
    // Both users start at time tag 3, but only 22 already carries the mark. The entry for 22
    // repeats tag 3 and is ignored; the one for 23 has tag 4, so it is applied and turns an
    // ordinary telephone into a marked one.
    store()->saveUsers({ storedUser(22, 3, QStringLiteral("gone"), QString::fromStdString(kCancelled)),
                         storedUser(23, 3, QStringLiteral("leaving")) });
    answerUsers({
        entry(20, 1, "new and cancelled", kCancelled),
        entry(21, 1, "new"),
        entry(22, 3, "gone", kCancelled), // already known as cancelled, same time tag: nothing to do
        entry(23, 4, "leaving", kCancelled), // the telephone now marks the cancellation
    });
    // The order is part of the check: receivers hear of the changed users first and of the
    // cancellations second.
    EXPECT_EQ(signalLog().names(), (std::vector<QByteArray> { "updateUserInfo", "accountCancellation" }));
    EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { 20, 21, 23 } }));
    // A subset of the updated uids: 21 is new but not cancelled, and 22 was not updated, so
    // neither appears.
    EXPECT_EQ(argsOf<std::vector<quint64>>("accountCancellation"), (std::vector<std::vector<quint64>> { { 20, 23 } }));
    EXPECT_TRUE(engine()->isAccountCancellation(qulonglong(23)));
    EXPECT_FALSE(engine()->isAccountCancellation(qulonglong(21)));
    EXPECT_EQ(store()->getUser(22)->nickname(), QStringLiteral("gone"));
}

TEST_F(Users, OwnEntryIsStoredAndReportedButItsAvatarIsNotDownloaded)
{
    // The cluster must be stored before the answer, as it is looked up when the friend's entry is
    // applied.
    store()->saveClusters({ friendCluster(500, me(), 30) });
    answerUsers({ entry(me(), 1, "me"), entry(30, 1, "friend") });

    ASSERT_TRUE(store()->getUser(me()));
    EXPECT_EQ(store()->getUser(me())->nickname(), QStringLiteral("me"));
    EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { me(), 30 } }));
    // Both entries carry the same avatar text, so the single call for 30 shows that the signed-in
    // user's uid is what holds back the other download.
    EXPECT_EQ(userAvatarCalls(),
              (std::vector<std::tuple<int, quint64, QString>> { { kDownload, 30, QStringLiteral("avatar-1") } }));
    // The friend's one-to-one cluster is announced too; there is none for the signed-in user.
    EXPECT_EQ(signalLog().names(), (std::vector<QByteArray> { "updateUserInfo", "updateClusterInfo" }));
    EXPECT_EQ(argsOf<std::vector<ClusterID>>("updateClusterInfo"),
              (std::vector<std::vector<ClusterID>> { { ClusterID(500, 1) } }));
}

TEST_F(Users, FailedEntryIsSkippedAndTheRestApplied)
{
    // Set up before the answer so that the warning logged while it is handled is captured.
    LogLines warnings(LogLines::Warning);
    Entry failed = entry(40, 1, "failed");
    // The failure belongs to this entry alone; the response code stays 0, so the rest of the list
    // is still processed. The 3 reappears at the end of the expected log line.
    failed.result = 3;
    answerUsers({ failed, entry(41, 1, "fine") });
    EXPECT_TRUE(warnings.has(QStringLiteral("request user general info failed:3")));
    EXPECT_FALSE(store()->getUser(40));
    EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { 41 } }));
}

// A profile whose uid is 0 has no key of its own: it is refused with a log line and never stored.
TEST_F(Users, ProfilesWithUidZeroAreRefused)
{
    LogLines warnings(LogLines::Warning);
    answerUsers({ entry(0, 1, "nobody"), entry(41, 1, "fine") });
    EXPECT_TRUE(warnings.hasStart(QStringLiteral("GetBatchUserGeneralInfoResponse: user record with uid 0 refused")));
    EXPECT_FALSE(store()->getUser(0));
    // A lookup of uid 0 could come back empty even if a record had been added, so the total is
    // counted too: only 41 may be there.
    std::vector<UserInfoPtr> all;
    store()->getUsers(all);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { 41 } }));
}

TEST_F(Users, FailedAnswerStillCountsForTheUserStage)
{
    LogLines warnings(LogLines::Warning);
    // Queues two users for the user stage, which must be answered before the sync can complete.
    engine()->appendUserStageUidsForTest({ 5, 6 });
    // The check runs on the engine's own thread and sends the request for the queued users, which
    // is read back from the transport just below.
    m_harness.onEngineThread([&] { engine()->checkSyncStatus(ContactsEngineImpl::SyncClusterStage); });
    const auto request = transport().lastOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_TRUE(request);
    // Baseline: the sync is still waiting for this request, so the later count of 1 can come only
    // from the answer.
    EXPECT_EQ(signalLog().count("syncAllComplete"), 0u);

    // The request's own sequence is needed here so that the engine can tie the answer to the user
    // stage. Code 7 fails the whole answer, yet the stage counts it as received; otherwise one
    // failure would leave the sync waiting forever.
    answerUsers({ entry(5, 1, "five") }, request->GetSequence(), 7);

    EXPECT_TRUE(warnings.has(QStringLiteral("response fault: 7")));
    EXPECT_FALSE(store()->getUser(5)); // a failed answer's entries are not read
    EXPECT_EQ(signalLog().count("syncAllComplete"), 1u);
    EXPECT_TRUE(engine()->isSyncAllComplete(ClusterID()));
}

TEST_F(Users, TimeTagAnswerAsksForWhatIsNewer)
{
    LogLines warnings(LogLines::Warning);
    store()->saveUsers({ storedUser(40, 5, "a"), storedUser(41, 5, "b") });
    GetBatchUserGeneralInfoTimeResponse response;
    // Each triple is result, uid and time tag. User 40 is stored with tag 5 and so is current; 41
    // has 6 against a stored 5 and 42 is not stored, so both are requested; 43 failed with 9 and
    // is only logged.
    response.SetBatchIntegrateInfoTimeList({ { 0, 40, 5 }, { 0, 41, 6 }, { 0, 42, 1 }, { 9, 43, 1 } });
    m_harness.answer(&ServerProxySignals::responseGetBatchUserGeneralInfoTime, response);

    // Sent although the sync has not finished: these lookups are forced.
    const auto requests = transport().requestsOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->uids(), (std::vector<quint64> { 41, 42 }));
    EXPECT_TRUE(warnings.has(QStringLiteral("requset user 43 info time tag faild: 9")));

    // Everything current, or a failed answer: nothing is asked for.
    GetBatchUserGeneralInfoTimeResponse current;
    current.SetBatchIntegrateInfoTimeList({ { 0, 40, 5 } });
    m_harness.answer(&ServerProxySignals::responseGetBatchUserGeneralInfoTime, current);
    GetBatchUserGeneralInfoTimeResponse failed;
    failed.SetResponseCode(2);
    // User 44 is not stored and would be requested if the answer were read, so the unchanged count
    // below shows that the response code stops it.
    failed.SetBatchIntegrateInfoTimeList({ { 0, 44, 1 } });
    m_harness.answer(&ServerProxySignals::responseGetBatchUserGeneralInfoTime, failed);
    // Still the one request from the first answer, as the transport was not cleared in between.
    EXPECT_EQ(transport().count("GetBatchUserGeneralInfoRequest"), 1u);
    EXPECT_TRUE(warnings.has(QStringLiteral("response fault: 2")));
}

// The same push is sent for a stored user and an unknown one. The unknown uid neither creates a
// record nor starts a download, and even the stored user's change is not announced by a signal.
TEST_F(Users, AvatarPushUpdatesTheTextAndDownloads)
{
    store()->saveUsers({ storedUser(50, 1, "a") });
    for (quint64 uid : { quint64(50), quint64(51) }) {
        UserAvatarURLSyncInformResponse push;
        push.SetTargetUID(uid);
        push.SetAvatarURL("avatar-new");
        m_harness.answer(&ServerProxySignals::responseUserAvatarURLSyncInform, push);
    }
    EXPECT_EQ(store()->getUser(50)->avatarJson(), QStringLiteral("avatar-new"));
    EXPECT_FALSE(store()->getUser(51));
    EXPECT_EQ(userAvatarCalls(),
              (std::vector<std::tuple<int, quint64, QString>> { { kDownload, 50, QStringLiteral("avatar-new") } }));
    EXPECT_TRUE(signalLog().entries().empty());
}

TEST_F(Users, ProfilePushUpdatesAllButEmailAndTimeTag)
{
    store()->saveUsers({ storedUser(60, 9, "old", "100", "keep@b") });
    store()->saveClusters({ friendCluster(600, me(), 60) });
    UserGeneralInfoSyncInformResponse push;
    push.SetTargetUID(60);
    MessageProcessor::GeneralInfo_s info;
    info.nickname = "new";
    info.telephone = "200";
    info.email = "ignored@b";
    info.avatarURL = "avatar-2";
    info.gender = 2;
    info.birthday = "1999";
    info.location = "there";
    info.signature = "sig";
    // Far above the stored 9, so a copied tag would show. Keeping 9 means a later batch entry with
    // tag 10 would still count as newer and be applied.
    info.timeTag = 99;
    push.SetGeneralInfo(info);
    m_harness.answer(&ServerProxySignals::responseUserGeneralInfoSyncInform, push);

    const UserInfoPtr user = store()->getUser(60);
    EXPECT_EQ(user->nickname(), QStringLiteral("new"));
    EXPECT_EQ(user->telephone(), QStringLiteral("200"));
    EXPECT_EQ(user->avatarJson(), QStringLiteral("avatar-2"));
    EXPECT_EQ(user->gender(), 2);
    EXPECT_EQ(user->location(), QStringLiteral("there"));
    EXPECT_EQ(user->email(), QStringLiteral("keep@b"));
    EXPECT_EQ(user->timeTag(), 9u);
    EXPECT_EQ(signalLog().names(), (std::vector<QByteArray> { "updateUserInfo", "updateClusterInfo" }));
    EXPECT_EQ(argsOf<std::vector<ClusterID>>("updateClusterInfo"),
              (std::vector<std::vector<ClusterID>> { { ClusterID(600, 1) } }));
    // Unlike a batch answer, a profile push is not handed on to the common engine.
    EXPECT_EQ(CommonEngine::instance().pushCount(), 0u);
}

TEST_F(Users, NameChangePushRenamesAStoredUser)
{
    store()->saveUsers({ storedUser(70, 1, "old") });
    // 70 is stored and 71 is not; a rename for an unknown user is dropped without creating a
    // record.
    for (quint64 uid : { quint64(70), quint64(71) }) {
        NameChangedInformResponse push;
        push.SetUID(uid);
        push.SetNickName("renamed");
        push.SetMobile("300");
        m_harness.answer(&ServerProxySignals::responseNameChangedInform, push);
    }
    EXPECT_EQ(store()->getUser(70)->nickname(), QStringLiteral("renamed"));
    EXPECT_EQ(store()->getUser(70)->telephone(), QStringLiteral("300"));
    EXPECT_FALSE(store()->getUser(71));
    // No one-to-one cluster with 70: only the user is announced.
    EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { 70 } }));
    // Counts every signal, so it also shows that the push for 71 announced nothing.
    EXPECT_EQ(signalLog().entries().size(), 1u);
}

TEST_F(Users, InfoChangedPushAsksAgainOrAnnouncesOwnProfileLater)
{
    // Types 0 and 2 lead to a new request for the user, type 3 to none.
    const struct {
        quint8 type;
        quint64 uid;
        bool asked;
    } cases[] = { { 0, 80, true }, { 2, 81, true }, { 3, 82, false } };
    for (const auto& c : cases) {
        InfoChangedInformResponse push;
        push.SetInfoType(c.type);
        push.SetUID(c.uid);
        m_harness.answer(&ServerProxySignals::responseInfoChangedInform, push);
        const auto last = transport().lastOf<GetBatchUserGeneralInfoRequest>();
        // Requests are not cleared between the rows, so for type 3 the last one is still that for
        // 81. Its uid list differs from { 82 }, which makes the comparison false as expected. The
        // type is cast to int for the message because a quint8 would be printed as a character.
        EXPECT_EQ(last && last->uids() == std::vector<quint64> { c.uid }, c.asked) << int(c.type);
    }
    // Drops the requests of the loop so that the final count of 0 speaks for the own-profile push
    // alone.
    transport().clear();

    InfoChangedInformResponse own;
    own.SetInfoType(1);
    own.SetUID(me());
    m_harness.answer(&ServerProxySignals::responseInfoChangedInform, own);
    EXPECT_EQ(signalLog().count("updateUserInfo"), 0u); // not at once
    // The announcement comes after a delay, so the test waits for it, for at most ten seconds,
    // instead of reading the log straight away.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return signalLog().count("updateUserInfo") == 1; }, 10s));
    EXPECT_EQ(argsOf<std::vector<quint64>>("updateUserInfo"), (std::vector<std::vector<quint64>> { { me() } }));
    EXPECT_EQ(transport().count(), 0u);
}

TEST_F(Users, SearchAnswerStoresTheUserAndReportsTheResult)
{
    // Real JSON is needed here, unlike the plain "avatar-1" texts, because avatarURL() is expected
    // to return the url value from inside it while avatarJson() returns the whole text.
    const QString avatar = QStringLiteral(R"({"url":"http://a/p.png"})");
    AccurateSearchUserResponse found;
    found.SetUID(90);
    found.SetPrivacyFlags(0x11);
    MessageProcessor::GeneralInfo_s info;
    info.nickname = "found";
    info.telephone = "500";
    info.email = "f@b";
    info.avatarURL = avatar.toStdString();
    info.timeTag = 12;
    found.SetGeneralInfo(info);
    m_harness.answer(&ServerProxySignals::responseSearchUser, found);

    AccurateSearchUserResponse failed;
    failed.SetResponseCode(4);
    failed.SetUID(91);
    failed.SetPrivacyFlags(0x2);
    // The failed answer carries the same full profile as the good one, so the absence of user 91
    // from the store is due to the response code and not to missing data.
    failed.SetGeneralInfo(info);
    m_harness.answer(&ServerProxySignals::responseSearchUser, failed);

    const UserInfoPtr user = store()->getUser(90);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname(), QStringLiteral("found"));
    EXPECT_EQ(user->timeTag(), 12u);
    EXPECT_EQ(user->avatarJson(), avatar);
    EXPECT_EQ(user->avatarURL(), QStringLiteral("http://a/p.png"));
    EXPECT_FALSE(store()->getUser(91));
    EXPECT_EQ(userAvatarCalls(), (std::vector<std::tuple<int, quint64, QString>> { { kDownload, 90, avatar } }));

    // Success and failure are both reported, in order of arrival, with the response code, the uid
    // and the privacy flags as arguments. A failed search passes on its uid and flags too.
    const auto results = signalLog().entriesOf("responseSearchUser");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].args, (QVariantList { QVariant::fromValue(0u), QVariant::fromValue(qulonglong(90)),
                                               QVariant::fromValue(qulonglong(0x11)) }));
    EXPECT_EQ(results[1].args, (QVariantList { QVariant::fromValue(4u), QVariant::fromValue(qulonglong(91)),
                                               QVariant::fromValue(qulonglong(0x2)) }));
    // A search result is stored without the general update signal; responseSearchUser is the only
    // announcement.
    EXPECT_EQ(signalLog().count("updateUserInfo"), 0u);
    // The privacy word came with the answer, so asking about it needs no request.
    EXPECT_TRUE(engine()->isOnlyVisibleToFriends(90, false));
    EXPECT_EQ(transport().count(), 0u);
}

TEST_F(Users, ServerAsksToFetchAUserAgain)
{
    // The signal carries a bare uid rather than a response object, so it is emitted directly, and
    // settle() lets the engine finish handling it before the transport is read.
    Q_EMIT ServerProxySignals::instance()->responseRerequestUsersInfo(95);
    m_harness.settle();
    const auto request = transport().lastOf<GetBatchUserGeneralInfoRequest>();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->uids(), (std::vector<quint64> { 95 }));
}

} // namespace

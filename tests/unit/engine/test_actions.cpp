// The user's actions fill one request per item on the caller's thread; refused fills are logged and dropped.
#include "support/Describe.h"
#include "support/EngineHarness.h"
#include "support/LogLines.h"

#include <ZUVServerProxy/Requests.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace ZuvEngine;

namespace ZuvEngine {
// Runs the engine's contact and cluster actions against a recording transport and compares what
// was sent with expected lines of text. The fixture gives each test its own harness with one
// cluster in the store, so rows can set a cached id against an uncached one. sentBy() clears the
// record, runs one action and turns its requests into lines through describe(), while LogLines
// collects the warnings logged meanwhile. Refusals are forced by a predicate kept statically in
// IRequest, which the fixture clears at the end. The last tests trigger the waiters left by
// createSingleCluster by hand, in place of a creation answer.
void PrintTo(const ClusterID& id, std::ostream* os) { *os << id.toString().toStdString(); }
} // namespace ZuvEngine

namespace {

using TestSupport::LogLines;

// The quotes make an empty text visible as "" instead of a trailing blank. Quotes inside the text
// are not escaped, so the result is for comparing and reading, not for parsing.
std::string quoted(const std::string& text) { return '"' + text + '"'; }

// Keeps the order of the vector, so the order in which an action fills its members is part of what
// a row compares. Uid 3 with identity 2, then uid 7 with identity 1, gives "[(3,2) (7,1)]"; no
// records give "[]".
std::string members(const std::vector<IRequest::AddMember_s>& records)
{
    std::ostringstream out;
    out << '[';
    for (size_t i = 0; i < records.size(); ++i)
        out << (i ? " " : "") << '(' << records[i].uid << ',' << int(records[i].identity) << ')';
    out << ']';
    return out.str();
}

using TestSupport::listText;

// One line per sent request: its class and its parameters in SetParams order; texts as their raw bytes.
std::string describe(const IRequest& r)
{
    // The first matching branch wins, so a class has to be tested before its base. The branches
    // that call cluster() take classes usable as ClusterRequestBase; moving the plain
    // ClusterRequestBase test above them would cut their lines down to id and type.
    std::ostringstream out;
    out << r.name();
    // Writes the part shared by the cluster requests, id first and type second: cluster 2001 of
    // type 2 becomes " 2001 2".
    const auto cluster = [&out](const ClusterRequestBase& c) { out << ' ' << c.clusterId() << ' ' << c.clusterType(); };
    if (const auto* q = r.as<ContactAddRequest>()) {
        out << ' ' << q->uid() << ' ' << quoted(q->message()) << ' ' << quoted(q->extra());
    } else if (const auto* q = r.as<GroupCreateRequest>()) {
        out << ' ' << q->clusterType() << ' ' << int(q->authType()) << ' ' << q->ownerUid() << ' '
            << members(q->members()) << ' ' << quoted(q->clusterName());
    } else if (const auto* q = r.as<AccurateSearchUserRequest>()) {
        out << ' ' << int(q->searchType()) << ' ' << quoted(q->input());
    } else if (const auto* q = r.as<UserRequestBase>()) {
        // Serves the requests whose one printed parameter is a uid, such as ContactDeleteRequest
        // and CreateSingleChatGroupRequest. A class that carries more needs its own branch above
        // this one, or its other values go uncompared.
        out << ' ' << q->uid();
    } else if (const auto* q = r.as<AddGroupMemberRequest>()) {
        cluster(*q);
        out << ' ' << members(q->members());
    } else if (const auto* q = r.as<DeleteGroupMemberRequest>()) {
        cluster(*q);
        out << ' ' << listText(q->uids());
    } else if (const auto* q = r.as<ModifyGroupStatusRequest>()) {
        cluster(*q);
        out << ' ' << int(q->status());
    } else if (const auto* q = r.as<ClusterTextRequestBase>()) {
        // The rename, brief, notice and alias requests all end up here; the class name at the
        // start of the line tells them apart.
        cluster(*q);
        out << ' ' << quoted(q->text());
    } else if (const auto* q = r.as<ModifyMemberGroupCardRequest>()) {
        cluster(*q);
        out << ' ' << q->uid() << ' ' << quoted(q->nickname()) << ' ' << int(q->gender()) << ' '
            << quoted(q->telephone()) << ' ' << quoted(q->email()) << ' ' << quoted(q->comment());
    } else if (const auto* q = r.as<ClusterFlagRequestBase>()) {
        cluster(*q);
        out << " op=" << int(q->operation()) << " mask=" << q->mask();
    } else if (const auto* q = r.as<SetGroupMemberSilenceRequest>()) {
        cluster(*q);
        // The duration is printed as the request holds it, unsigned: a caller's -1 shows as
        // 4294967295.
        out << ' ' << q->uid() << " op=" << int(q->operation()) << ' ' << q->duration();
    } else if (const auto* q = r.as<ClusterRequestBase>()) {
        cluster(*q);
    } else {
        // A request class without a branch gets a visible mark, so its row fails instead of
        // passing on the name alone.
        out << " (not described)";
    }
    return out.str();
}

// Saved to the store by the fixture; the other id below has the same type but is never saved, so a
// row that differs only in the id shows whether an action looks the cluster up first.
const ClusterID cached(2001, 2);
const ClusterID uncached(3001, 2);

// Google Test builds a new object of this class for each test, so the store entry, the transport
// record and the waiters of one test are not carried by the fixture into the next.
class Actions : public ::testing::Test {
protected:
    Actions()
    {
        harness.store()->saveClusters({ std::make_shared<ClusterInfo>(cached) });
        // Drops whatever was sent while the harness started and the cluster was saved. Tests that
        // read the transport directly, without sentBy(), count from here.
        harness.transport().clear();
    }
    // The predicate belongs to the IRequest class and not to the harness, so without this reset a
    // refusal set in one test would still apply in the next.
    ~Actions() override { IRequest::setFailParamsIf({}); }

    // What the action sent, described; every request must have left from the calling thread.
    std::vector<std::string> sentBy(const std::function<void(ContactsEngineImpl*)>& action)
    {
        harness.transport().clear();
        // The action runs on the test's thread and the record is read as soon as it returns, with
        // no waiting. A request sent later from another thread would therefore be missing from the
        // result.
        action(engine);
        std::vector<std::string> sent;
        for (const RecordingTransport::Record& record : harness.transport().requests()) {
            // EXPECT lets the loop go on, so the remaining requests are still described; ASSERT
            // would not compile in a function that returns a value.
            EXPECT_EQ(record.threadId, std::this_thread::get_id()) << record.name();
            sent.push_back(describe(*record.request));
        }
        return sent;
    }

    // Has to stay above the engine pointer: members are initialised in the order they are
    // declared, and the pointer is taken from the harness.
    EngineHarness harness;
    ContactsEngineImpl* engine = harness.engine();
};

using Action = std::function<void(ContactsEngineImpl*)>;

// Gives each field a different value, so two fields swapped on their way into the request show up
// in the row. The non-ASCII texts also check that nickname, e-mail and comment arrive as UTF-8.
ClusterMemberInfoPtr card()
{
    auto m = std::make_shared<ClusterMemberInfo>(4242);
    m->setNickname(QString::fromUtf8("王小明"));
    m->setGender(2);
    m->setTelephone(QStringLiteral("+86 10 1234"));
    m->setEmail(QString::fromUtf8("ming@例子.cn"));
    m->setComment(QString::fromUtf8("班长 ✓"));
    return m;
}

// For rows that look only at the requests sent; the waiter tests below pass callbacks that record
// their calls.
const auto noCallback = [](std::vector<ClusterID>) {};

// Each row is one call with the full list of requests and warnings it must cause. An empty list is
// a check too: nothing sent, or nothing logged.
TEST_F(Actions, EachFunctionSendsItsRequests)
{
    const struct {
        const char* label;
        Action action;
        std::vector<std::string> sent;
        // Compared in full, so a warning the row does not name fails it even when the requests are
        // right.
        QStringList warnings;
    } rows[] = {
        { "addFriend", [](auto e) { e->addFriend(10002, QString::fromUtf8("你好 hi")); },
            { "ContactAddRequest 10002 \"你好 hi\" \"\"" }, {} },
        { "addFriend to oneself", [](auto e) { e->addFriend(10001, QStringLiteral("me")); }, {},
            { "You are adding yourself" } },
        { "delFriend", [](auto e) { e->delFriend(ClusterID(10002, 1), 10002); }, { "ContactDeleteRequest 10002" }, {} },
        { "createCluser, ascending uids, type 2 first",
            [](auto e) {
                // Uid 7 is written before 3, yet the line expects (3,2) before (7,1): members go
                // out by ascending uid, not as written. The leading 2 is the cluster type and the
                // 1 after it is AuthTypeVerify; AuthTypeFree in the next row prints 0.
                e->createCluser(ClusterInfo::AuthTypeVerify, 10001, "数学 group",
                    { { 7, ClusterMemberInfo::IdentityAdmin }, { 3, ClusterMemberInfo::IdentityOwner } });
            },
            { "GroupCreateRequest 2 1 10001 [(3,2) (7,1)] \"数学 group\"" }, {} },
        { "createCluser without members", [](auto e) { e->createCluser(ClusterInfo::AuthTypeFree, 10001, "g", {}); },
            { "GroupCreateRequest 2 0 10001 [] \"g\"" }, {} },
        { "addCluserMembers",
            [](auto e) {
                // Sorting must keep each uid with its own identity: 9 as member and 4 as admin
                // become (4,1) and (9,0).
                e->addCluserMembers(
                    cached, { { 9, ClusterMemberInfo::IdentityMember }, { 4, ClusterMemberInfo::IdentityAdmin } });
            },
            { "AddGroupMemberRequest 2001 2 [(4,1) (9,0)]" }, {} },
        { "delCluserMembers keeps the caller's order",
            [](auto e) {
                // Unlike the member maps above, this list is not sorted: 9, 4, 6 leaves as [9 4
                // 6].
                e->delCluserMembers(cached, { 9, 4, 6 });
            },
            { "DeleteGroupMemberRequest 2001 2 [9 4 6]" }, {} },
        { "quitCluster", [](auto e) { e->quitCluster(cached); }, { "GroupQuitRequest 2001 2" }, {} },
        { "modifyClusterStatus", [](auto e) { e->modifyClusterStatus(cached, ClusterInfo::ClusterStatusDismissed); },
            { "ModifyGroupStatusRequest 2001 2 255" }, {} },
        { "setClusterName", [](auto e) { e->setClusterName(cached, QString::fromUtf8("三年级二班")); },
            { "GroupRenameRequest 2001 2 \"三年级二班\"" }, {} },
        { "setClusterBrief", [](auto e) { e->setClusterBrief(cached, QString::fromUtf8("简介 é")); },
            { "SetGroupBriefRequest 2001 2 \"简介 é\"" }, {} },
        { "setClusterNotice", [](auto e) { e->setClusterNotice(uncached, QString::fromUtf8("公告")); },
            { "SetGroupNoticeRequest 3001 2 \"公告\"" }, {} },
        { "setClusterAlias", [](auto e) { e->setClusterAlias(cached, QString()); },
            { "ModifyGroupAliasRequest 2001 2 \"\"" }, {} },
        { "modifyMemberGroupCard", [](auto e) { e->modifyMemberGroupCard(cached, card()); },
            { "ModifyMemberGroupCardRequest 2001 2 4242 \"王小明\" 2 \"+86 10 1234\" \"ming@例子.cn\" \"班长 ✓\"" },
            {} },
        { "modifyMemberGroupCard without a member", [](auto e) { e->modifyMemberGroupCard(cached, nullptr); }, {},
            { "modifyMemberGroupCard(2001:2): no member given" } },
        { "createSingleCluster(uid)", [](auto e) { e->createSingleCluster(10005); },
            { "CreateSingleChatGroupRequest 10005" }, {} },
        { "createSingleCluster(targets) in list order",
            [](auto e) {
                // Each target becomes a request of its own that carries only the uid. The type 98
                // does not appear in the line, and 6 stays ahead of 5 because the list is not
                // sorted.
                e->createSingleCluster({ ClusterID(6, 98), ClusterID(5, 98) }, noCallback);
            },
            { "CreateSingleChatGroupRequest 6", "CreateSingleChatGroupRequest 5" }, {} },
        { "createSingleCluster(no targets)", [](auto e) { e->createSingleCluster({}, noCallback); }, {}, {} },
        { "setClusterMuteStatus set", [](auto e) { e->setClusterMuteStatus(cached, false); },
            { "SetGroupGlobalSettingRequest 2001 2 op=1 mask=1" }, {} },
        { "setClusterMuteStatus clear", [](auto e) { e->setClusterMuteStatus(cached, true); },
            { "SetGroupGlobalSettingRequest 2001 2 op=0 mask=1" }, {} },
        { "setClusterMuteStatus uncached", [](auto e) { e->setClusterMuteStatus(uncached, false); }, {}, {} },
        { "setClusterMemberMuteStatus, ascending uids",
            [](auto e) {
                // Two uids make two requests, 4 before 9 although 9 is written first. The last
                // argument works inverted: false sends op=1 and true sends op=0, as in the mute
                // and message flag rows.
                e->setClusterMemberMuteStatus(cached, { 9, 4 }, 600, false);
            },
            { "SetGroupMemberSilenceRequest 2001 2 4 op=1 600", "SetGroupMemberSilenceRequest 2001 2 9 op=1 600" },
            {} },
        { "setClusterMemberMuteStatus keeps the duration's bits",
            [](auto e) { e->setClusterMemberMuteStatus(uncached, { 4 }, -1, true); },
            { "SetGroupMemberSilenceRequest 3001 2 4 op=0 4294967295" }, {} },
        { "setClusterMemberMuteStatus, no members", [](auto e) { e->setClusterMemberMuteStatus(cached, {}, 5, false); },
            {}, {} },
        { "tryClearClusterMemberMuteStatus, no store test",
            [](auto e) { e->tryClearClusterMemberMuteStatus(uncached); },
            { "ApplyCancelGroupMemberSilenceRequest 3001 2" }, {} },
        { "setClusterMessageFreeStatus", [](auto e) { e->setClusterMessageFreeStatus(cached, false); },
            { "SetGroupMsgFlagRequest 2001 2 op=1 mask=1" }, {} },
        { "setClusterMessageTopStatus", [](auto e) { e->setClusterMessageTopStatus(cached, true); },
            { "SetGroupMsgFlagRequest 2001 2 op=0 mask=2" }, {} },
        { "setClusterMessageHideStatus", [](auto e) { e->setClusterMessageHideStatus(cached, true); },
            { "SetGroupMsgFlagRequest 2001 2 op=0 mask=4" }, {} },
        { "setClusterTaskFreeStatus", [](auto e) { e->setClusterTaskFreeStatus(cached, false); },
            { "SetGroupMsgFlagRequest 2001 2 op=1 mask=8" }, {} },
        { "setClusterMessageFreeStatus uncached", [](auto e) { e->setClusterMessageFreeStatus(uncached, false); }, {},
            {} },
        { "setClusterMessageTopStatus uncached", [](auto e) { e->setClusterMessageTopStatus(uncached, true); }, {},
            {} },
        { "setClusterMessageHideStatus uncached", [](auto e) { e->setClusterMessageHideStatus(uncached, true); }, {},
            {} },
        { "setClusterTaskFreeStatus uncached", [](auto e) { e->setClusterTaskFreeStatus(uncached, false); }, {}, {} },
        { "searchUser", [](auto e) { e->searchUser(3, QString::fromUtf8("李@学校.cn")); },
            { "AccurateSearchUserRequest 3 \"李@学校.cn\"" }, {} },
        { "requestUserPrivacyFlag", [](auto e) { e->requestUserPrivacyFlag(10009); },
            { "GetUserPrivacyCfgRequest 10009" }, {} },
    };
    for (const auto& row : rows) {
        // Adds the row's label to each failure message below, which otherwise would give only the
        // line of the shared loop.
        SCOPED_TRACE(row.label);
        // Created anew in each pass and before the action runs, so a row sees its own warnings and
        // none from the rows before it.
        LogLines warnings(LogLines::Warning);
        EXPECT_EQ(sentBy(row.action), row.sent);
        EXPECT_EQ(warnings.lines(), row.warnings);
    }
}

// Shows what happens to the rest of an action when one fill is refused: a single request is
// dropped, a member mute carries on with the other uids, and createSingleCluster stops.
TEST_F(Actions, RefusedFillsAreLoggedAndDropped)
{
    // Fails every fill the row names: by class, or by the uid it carries.
    const auto failClass
        = [](const char* name) { return [name](const IRequest& r) { return qstrcmp(r.name(), name) == 0; }; };
    // Asks for two classes because the silence request is described by its own branch and not as a
    // UserRequestBase. as() gives null for a class that does not fit, so each uid is read only
    // after its pointer is tested.
    const auto failUid = [](quint64 uid) {
        return [uid](const IRequest& r) {
            const auto* user = r.as<UserRequestBase>();
            const auto* silence = r.as<SetGroupMemberSilenceRequest>();
            return (user && user->uid() == uid) || (silence && silence->uid() == uid);
        };
    };
    const struct {
        const char* label;
        // Returning true refuses the fill. An empty function forces nothing, so in the search row
        // the refusal comes from the null input itself.
        std::function<bool(const IRequest&)> fail;
        Action action;
        std::vector<std::string> sent;
        QStringList warnings;
    } rows[] = {
        { "setClusterName", failClass("GroupRenameRequest"),
            [](auto e) { e->setClusterName(cached, QStringLiteral("n")); }, {}, { "set params fault" } },
        { "createCluser", failClass("GroupCreateRequest"),
            [](auto e) { e->createCluser(ClusterInfo::AuthTypeFree, 10001, "g", {}); }, {}, { "set params fault" } },
        { "setClusterMessageHideStatus", failClass("SetGroupMsgFlagRequest"),
            [](auto e) { e->setClusterMessageHideStatus(cached, true); }, {}, { "set params fault" } },
        { "a refused search input", {}, [](auto e) { e->searchUser(1, QString()); }, {}, { "set params fault" } },
        { "one member of a member mute; the others still go", failUid(4),
            [](auto e) {
                // With uid 4 refused, 2 and 9 are still sent in ascending order, and the one
                // warning names the uid that was left out.
                e->setClusterMemberMuteStatus(cached, { 9, 4, 2 }, 60, false);
            },
            { "SetGroupMemberSilenceRequest 2001 2 2 op=1 60", "SetGroupMemberSilenceRequest 2001 2 9 op=1 60" },
            { "SetGroupMemberSilenceRequest params(4) fault" } },
        { "tryClearClusterMemberMuteStatus", failClass("ApplyCancelGroupMemberSilenceRequest"),
            [](auto e) { e->tryClearClusterMemberMuteStatus(cached); }, {},
            { "tryClearClusterMemberMuteStatus params(2001:2) fault" } },
        { "createSingleCluster stops at the first refused target", failUid(6),
            [](auto e) {
                // Target 5 is sent, 6 is refused and 7 is never tried, though the predicate would
                // have let it through. That is the opposite of the member mute above.
                e->createSingleCluster({ ClusterID(5, 98), ClusterID(6, 98), ClusterID(7, 98) }, noCallback);
            },
            { "CreateSingleChatGroupRequest 5" }, { "set params fault" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Replaces the predicate of the row before; a row with an empty one thereby switches
        // forced refusals off.
        IRequest::setFailParamsIf(row.fail);
        LogLines warnings(LogLines::Warning);
        EXPECT_EQ(sentBy(row.action), row.sent);
        EXPECT_EQ(warnings.lines(), row.warnings);
    }
}

// Pins down the order inside delFriend: the signal comes first and the request second, so
// listeners hear of the removal even if no request can be sent.
TEST_F(Actions, DelFriendAnnouncesBeforeSendingEvenWhenRefused)
{
    EngineSignalLog& log = harness.signalLog();
    size_t announcedAtSend = 0;
    // Runs at the moment a request is sent and copies the number of signals seen so far. The value
    // becomes 1 only if the signal came before the request; with the order reversed it would stay
    // 0.
    harness.transport().setOnRequest(
        [&](const RecordingTransport::Record&) { announcedAtSend = log.count("signalDelFriend"); });
    const ClusterID friendCluster(10002, 1);
    engine->delFriend(friendCluster, 10002);
    ASSERT_EQ(harness.transport().count("ContactDeleteRequest"), 1u);
    EXPECT_EQ(announcedAtSend, 1u);

    // From here the delete request cannot be filled. The second call must leave the request count
    // at 1 while the number of signals rises to 2.
    IRequest::setFailParamsIf([](const IRequest& r) { return r.as<ContactDeleteRequest>() != nullptr; });
    engine->delFriend(friendCluster, 10002);
    EXPECT_EQ(harness.transport().count("ContactDeleteRequest"), 1u);
    const auto announced = log.entriesOf("signalDelFriend");
    ASSERT_EQ(announced.size(), 2u);
    for (const auto& entry : announced)
        EXPECT_EQ(entry.args.value(0).value<ClusterID>(), friendCluster);
    // The hook refers to local variables of this test, while the transport belongs to the fixture
    // and lives longer, so the hook is taken out before they go.
    harness.transport().setOnRequest({});
}

// The matcher decides whether a trigger key completes a waiter and changes the waiter's data on
// the way. By these rows each key id takes out at most one equal id, and the result is true once
// nothing is left or if the key is empty.
TEST_F(Actions, CreationWaiterMatcher)
{
    const ClusterID a(1, 2), b(2, 2), c(3, 2);
    // Key {b} against {b, c} leaves {c} and does not match yet; against {b, b} it removes one b
    // only. Key {a, b} against {b} empties the data and matches although a was never in it.
    const struct {
        std::vector<ClusterID> key, data;
        bool matches;
        std::vector<ClusterID> dataAfter;
    } rows[] = {
        { { a, b }, { b }, true, {} },
        { { a }, { b, c }, false, { b, c } },
        { { b }, { b, c }, false, { c } },
        { {}, { b, c }, true, { b, c } },
        { { b }, { b, b }, false, { b } },
    };
    for (const auto& row : rows) {
        // The matcher edits its second argument, so it works on a copy and the constant row keeps
        // its input.
        std::vector<ClusterID> data = row.data;
        EXPECT_EQ(ContactsEngineImpl::createSingleClusterMatcher(row.key, data), row.matches);
        EXPECT_EQ(data, row.dataAfter);
    }
}

// Follows waiters through their whole life: left by a sent request, called by a matching trigger,
// and gone after that.
TEST_F(Actions, SingleClusterWaitersCallTheCallerOnceForTheirTarget)
{
    auto& waiters = engine->creationWaitersForTest();
    std::vector<std::vector<ClusterID>> calls;
    const auto record = [&calls](std::vector<ClusterID> created) { calls.push_back(std::move(created)); };

    // The refused second target leaves only the first with a waiter.
    IRequest::setFailParamsIf([](const IRequest& r) {
        const auto* create = r.as<CreateSingleChatGroupRequest>();
        return create && create->uid() == 6;
    });
    engine->createSingleCluster({ ClusterID(5, 98), ClusterID(6, 98), ClusterID(7, 98) }, record);
    IRequest::setFailParamsIf({});
    const std::vector<ClusterID> created { ClusterID(900, 1) };
    // Neither the refused target 6 nor the untried 7 may have left a waiter, so triggering them
    // has to reach nobody.
    for (const ClusterID& target : { ClusterID(6, 98), ClusterID(7, 98) })
        waiters.trigger({ target }, created);
    EXPECT_TRUE(calls.empty());

    // Triggered twice on purpose: the first call hands over the created ids and removes the
    // waiter, so the second finds none and the count stays at 1.
    waiters.trigger({ ClusterID(5, 98) }, created);
    waiters.trigger({ ClusterID(5, 98) }, created);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], created);

    // A one-argument trigger removes a waiter without calling it.
    engine->createSingleCluster({ ClusterID(11, 98) }, record);
    waiters.trigger({ ClusterID(11, 98) });
    // Would reach the callback if the waiter for 11 were still there; the unchanged count proves
    // that it is gone.
    waiters.trigger({ ClusterID(11, 98) }, created);
    EXPECT_EQ(calls.size(), 1u);

    // A target given with another type is sent as it is but never matched by a target key; the empty key of a
    // failed member answer removes it uncalled.
    engine->createSingleCluster({ ClusterID(8, 1) }, record);
    EXPECT_EQ(describe(*harness.transport().requests().back().request), "CreateSingleChatGroupRequest 8");
    // Ids are compared with their type, so (8,98) does not match the waiter kept for (8,1).
    waiters.trigger({ ClusterID(8, 98) }, created);
    waiters.trigger({});
    // This key equals the target exactly, so only the removal by the empty key just before
    // explains why nothing is called.
    waiters.trigger({ ClusterID(8, 1) }, created);
    EXPECT_EQ(calls.size(), 1u);
}

// Checks that the waiter list can be used again from inside one of its own callbacks, and that an
// exception thrown there harms neither the nested request nor its waiter.
TEST_F(Actions, SingleClusterCallbackMayOpenAnotherCluster)
{
    auto& waiters = engine->creationWaitersForTest();
    std::vector<ClusterID> reached;
    std::function<void(std::vector<ClusterID>)> second
        = [&reached](std::vector<ClusterID> created) { reached.insert(reached.end(), created.begin(), created.end()); };
    engine->createSingleCluster({ ClusterID(5, 98) }, [&](std::vector<ClusterID> created) {
        reached.insert(reached.end(), created.begin(), created.end());
        // Adds a waiter while the trigger for target 5 is still running. A list walked during the
        // call, or guarded by a non-recursive lock held across it, could break at this point.
        engine->createSingleCluster({ ClusterID(6, 98) }, second);
        throw std::runtime_error("host failure"); // stays in the callback
    });
    // Triggered from the engine thread, as the creation answer does it.
    harness.onEngineThread([&] { waiters.trigger({ ClusterID(5, 98) }, { ClusterID(905, 1) }); });
    // One request from the outer call and one from inside the callback: the second went out before
    // the exception was thrown.
    EXPECT_EQ(harness.transport().count("CreateSingleChatGroupRequest"), 2u);
    // Works only if the waiter added during the first trigger survived it; the expected order, 905
    // and then 906, shows that each callback ran once.
    harness.onEngineThread([&] { waiters.trigger({ ClusterID(6, 98) }, { ClusterID(906, 1) }); });
    EXPECT_EQ(reached, (std::vector<ClusterID> { ClusterID(905, 1), ClusterID(906, 1) }));
}

} // namespace

// Cluster information answers: what each answer saves, which change notes it pushes, which signals it emits in
// which order, and which avatar downloads it starts.
#include "support/EngineHarness.h"
#include "support/LogLines.h"

#include <ContactsChangeNotes.h>

#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <sstream>

using namespace ZuvEngine;
using ClusterInfoRecord = MessageProcessor::ClusterInfo_s;

namespace {

using TestSupport::LogLines;

// Joins the ids with spaces inside one pair of brackets, so two clusters read "[2001:2 2005:2]".
// An empty list still gives "[]", which keeps a signal sent with no clusters apart from a signal
// that carries no list.
std::string ids(const std::vector<ClusterID>& clusters)
{
    std::string out = "[";
    for (size_t i = 0; i < clusters.size(); ++i)
        out += (i ? " " : "") + clusters[i].toString().toStdString();
    return out + "]";
}

// "updateClusterInfo[2001:2]" per signal, in emission order.
std::vector<std::string> signalsOf(const EngineSignalLog& log)
{
    std::vector<std::string> out;
    for (const EngineSignalLog::Entry& entry : log.entries()) {
        std::string line = entry.name.toStdString();
        // Looks at the first argument only, and appends ids just when it holds a cluster list. A
        // signal with other arguments, or with none, appears under its bare name.
        if (!entry.args.isEmpty() && entry.args.front().canConvert<std::vector<ClusterID>>())
            line += ids(entry.args.front().value<std::vector<ClusterID>>());
        out.push_back(line);
    }
    return out;
}

// Writes cluster, number and flags as "2001:2/0/0x80202". The middle value has to go out before
// std::hex, because that manipulator stays in force on the stream and would turn it into hex too.
std::string noteText(const UpdateMisc& note)
{
    std::ostringstream out;
    out << std::get<0>(note).toString().toStdString() << '/' << std::get<1>(note) << "/0x" << std::hex
        << std::get<2>(note);
    return out.str();
}

// Keeps the order of the pushed list, so comparing the result with a literal vector also checks
// the order of the notes.
std::vector<std::string> notesText(const UpdateMiscList& notes)
{
    std::vector<std::string> out;
    for (const UpdateMisc& note : notes)
        out.push_back(noteText(note));
    return out;
}

// "cluster 2001:2 http://..." or "head 2001:2 http://... caption" per avatar call, in call order.
std::vector<std::string> avatarCalls()
{
    std::vector<std::string> out;
    for (const AvatarManager::Call& call : AvatarManager::instance().calls()) {
        const std::string where = call.cluster.toString().toStdString() + ' ' + call.url.toString().toStdString();
        // The text of a head image is appended after a space even when it is empty, so such a line
        // ends in a blank; the JsonBadUrlGoodHead case expects exactly that. A call of any other
        // kind becomes a "user" line, so an unexpected one makes the comparison fail instead of
        // vanishing.
        if (call.kind == AvatarManager::Call::ClusterAvatar)
            out.push_back("cluster " + where);
        else if (call.kind == AvatarManager::Call::HeadImage)
            out.push_back("head " + where + ' ' + call.text.toStdString());
        else
            out.push_back("user " + std::to_string(call.uid));
    }
    return out;
}

ClusterInfoRecord record(const ClusterID& id, quint64 timeTag, const std::string& name, uint settings = 1,
    const std::string& avatar = "http://img.test/new.png")
{
    // The default avatar address ends in new.png while cluster() stores old.png, so the address in
    // a recorded download tells whether the record's fields or the stored ones were used.
    ClusterInfoRecord r;
    r.id = id.id();
    r.type = id.type();
    r.timeTag = timeTag;
    r.name = name;
    r.globalMemberSettings = settings;
    r.avatarURL = avatar;
    return r;
}

// A stored cluster; with a member record for `member` when memberStatus is given (255: the user left).
ClusterInfoPtr cluster(
    const ClusterID& id, quint64 timeTag, const QString& name, uint settings, quint64 member, int memberStatus)
{
    auto ci = std::make_shared<ClusterInfo>(id);
    ci->setTimeTag(timeTag);
    ci->setName(name);
    ci->setGlobalMemberSettings(settings);
    ci->setAvatarURL(QStringLiteral("http://img.test/old.png"));
    // A negative status leaves the cluster without any member record. The parameter is an int for
    // that reason; it is narrowed to uchar only once it is known to be a real status.
    if (memberStatus >= 0) {
        auto m = std::make_shared<ClusterMemberInfo>(member);
        m->setMemberStatus(uchar(memberStatus));
        ci->addMember(m);
    }
    return ci;
}

class ClusterInfoTest : public ::testing::Test {
protected:
    ClusterInfoTest()
    {
        // Both singletons outlive a single test, so pushes and avatar calls of an earlier one
        // would otherwise be counted here. This body runs after the members are built, so whatever
        // building the harness left in them is cleared as well.
        CommonEngine::instance().reset();
        AvatarManager::instance().clearCalls();
        // Starts with the snapshot bit alone, so that a SyncClusterInfo bit seen later must have
        // been added by the answer under test.
        harness.engine()->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterSnapshot);
    }

    std::vector<std::string> notes() const { return notesText(CommonEngine::instance().pushedNotes()); }
    // Counts pushes, not notes: a push with an empty list raises this number while notes() stays
    // empty. Tests compare both to tell "pushed nothing" from "did not push".
    std::size_t pushes() const { return CommonEngine::instance().pushCount(); }
    void setPendingInfo(std::vector<ClusterID> clusters)
    {
        // The list is captured by reference and moved from, so onEngineThread has to finish the
        // lambda before it returns; otherwise the parameter would be gone.
        harness.onEngineThread([&] {
            harness.engine()->setPendingRequestsForTest(ContactsEngineImpl::SyncClusterInfo, std::move(clusters));
        });
    }
    void batch(uint code, std::vector<MessageProcessor::TargetClusterInfo3_s> entries)
    {
        // The code given here belongs to the whole answer. Each entry carries its own result
        // besides, and the two are handled differently: a non-zero code drops all entries, a
        // non-zero result only its own.
        GetBatchGroupInfoResponse answer;
        answer.SetResponseCode(code);
        answer.SetTargetClusterInfoList(std::move(entries));
        harness.answer(&ServerProxySignals::responseGetBatchGroupInfo, answer);
    }

    // Declared before the harness, so it is built first and destroyed last and exists for the
    // harness's whole life. Swapping the two members would change that.
    LogLines log;
    EngineHarness harness;
};

// --- Single-record answers --------------------------------------------------------------------------------

enum class Slot { Rename, InfoChanged, ModifyStatus, Brief, Notice, StatusChanged, OwnerTransfer };

// What differs between the single-record answers.
struct SlotCase {
    Slot slot;
    const char* name;
    const char* faultText;
    bool notes; // pushes its notes, an empty list included
    bool settings; // reports a changed settings word with updateClusterSetting
    bool avatarAlways; // downloads the avatar of the cluster it took in
    bool avatarIfMade; // downloads the avatar only of a cluster it made
    bool owner; // ends with updateClusterOwner
};

// The five flags are positional and follow the field order of SlotCase: notes, settings,
// avatarAlways, avatarIfMade, owner. As all are bool, a swapped pair still compiles and only
// changes what the tests expect.
const SlotCase kSlots[] = {
    { Slot::Rename, "Rename", "response error: ", true, true, false, false, false },
    { Slot::InfoChanged, "InfoChanged", "response error: ", true, true, true, false, false },
    { Slot::ModifyStatus, "ModifyStatus", "response error: ", false, true, false, false, false },
    { Slot::Brief, "Brief", "response error: ", false, true, false, false, false },
    { Slot::Notice, "Notice", "response error: ", false, true, false, false, false },
    { Slot::StatusChanged, "StatusChanged", "response fault: ", false, false, false, true, false },
    { Slot::OwnerTransfer, "OwnerTransfer", "response fault: ", false, false, false, true, true },
};

// Answer is deduced from the signal's parameter, so naming the signal also picks the response type
// to fill. It works for any response with SetResponseCode and SetClusterInfo.
template <class Answer>
void sendRecord(
    EngineHarness& harness, void (ServerProxySignals::*signal)(const Answer&), uint code, const ClusterInfoRecord& rec)
{
    Answer answer;
    answer.SetResponseCode(code);
    answer.SetClusterInfo(rec);
    harness.answer(signal, answer);
}

void send(EngineHarness& harness, Slot slot, uint code, const ClusterInfoRecord& rec)
{
    using S = ServerProxySignals;
    // There is no default branch: a Slot value added without a case here would send nothing, and
    // its tests would run against an unchanged engine.
    switch (slot) {
    case Slot::Rename:
        return sendRecord(harness, &S::responseGroupRename, code, rec);
    case Slot::InfoChanged:
        return sendRecord(harness, &S::responseGroupInfoChangedInform, code, rec);
    case Slot::ModifyStatus:
        return sendRecord(harness, &S::responseModifyGroupStatus, code, rec);
    case Slot::Brief:
        return sendRecord(harness, &S::responseSetGroupBrief, code, rec);
    case Slot::Notice:
        return sendRecord(harness, &S::responseSetGroupNotice, code, rec);
    case Slot::StatusChanged:
        return sendRecord(harness, &S::responseGroupStatusChangedInform, code, rec);
    case Slot::OwnerTransfer:
        return sendRecord(harness, &S::responseGroupOwnerTransferInform, code, rec);
    }
}

// The cache before the record (tag 9) arrives.
enum class Cached {
    OlderRenamed, // tag 5, the record renames it, settings word unchanged
    OlderSameName, // tag 5, same name, settings word changed
    Equal, // tag 9, the record would rename it and change the settings word
    None, // not stored
};

// The text becomes part of a generated test name, where gtest accepts only letters, digits and
// underscores and needs each name to be unique.
const char* cachedName(Cached c)
{
    switch (c) {
    case Cached::OlderRenamed:
        return "OlderRenamed";
    case Cached::OlderSameName:
        return "OlderSameName";
    case Cached::Equal:
        return "Equal";
    case Cached::None:
        return "NotCached";
    }
    return "";
}

struct RecordCase {
    SlotCase slot;
    Cached cached;
    bool valid; // the user has a valid member record in the cached cluster
};

std::vector<RecordCase> recordCases()
{
    // Gives seven cases per slot: each of the four cache states with a user who is not valid, and
    // the three cached states again with a valid one. With seven slots that makes 49.
    std::vector<RecordCase> cases;
    for (const SlotCase& slot : kSlots) {
        for (Cached c : { Cached::OlderRenamed, Cached::OlderSameName, Cached::Equal, Cached::None }) {
            cases.push_back({ slot, c, false });
            // A cluster made from a record has no members, so the user can be valid only in a cached one.
            if (c != Cached::None)
                cases.push_back({ slot, c, true });
        }
    }
    return cases;
}

class SingleRecord : public ClusterInfoTest, public ::testing::WithParamInterface<RecordCase> { };

TEST_P(SingleRecord, SavesNotesSignalsAndAvatarsInOrder)
{
    const RecordCase& c = GetParam();
    const ClusterID cid(2001, 2);
    const quint64 me = harness.me();

    if (c.cached != Cached::None) {
        // Tag 9 equals the record's tag and tag 5 is older. The stored settings word is 1 in each
        // case, and the user's member record is always there; only its status, 0 or 255, decides
        // whether it is valid.
        harness.store()->saveClusters(
            { cluster(cid, c.cached == Cached::Equal ? 9 : 5, QStringLiteral("Old name"), 1, me, c.valid ? 0 : 255) });
    }
    // For Equal the record brings both a new name and settings 3, so if it were wrongly taken in,
    // the name and the settings checks would both notice.
    const bool renames = c.cached != Cached::OlderSameName;
    const uint settings = c.cached == Cached::OlderRenamed ? 1 : 3;
    send(harness, c.slot.slot, 0, record(cid, 9, renames ? "New name" : "Old name", settings));

    // Saved in every case; only an older cached cluster or a new one takes the record's fields.
    const ClusterInfoPtr stored = harness.store()->getCluster(cid);
    // Has to be an ASSERT, since the pointer is dereferenced right below.
    ASSERT_TRUE(stored);
    const bool takesRecord = c.cached != Cached::Equal;
    EXPECT_EQ(stored->name(), takesRecord && renames ? QStringLiteral("New name") : QStringLiteral("Old name"));
    // Holds for each cache state but proves nothing for Equal, whose tag was 9 from the start;
    // there the name and the settings word show that the record was not applied.
    EXPECT_EQ(stored->timeTag(), 9u);
    EXPECT_EQ(stored->globalMemberSettings(), takesRecord ? settings : 1u);

    // Only a rename or a newly made cluster yields a note. OlderSameName changes nothing but the
    // settings word and Equal changes nothing at all, so both leave the list empty.
    std::vector<std::string> expectedNotes;
    if (c.slot.notes && c.cached == Cached::OlderRenamed)
        expectedNotes.push_back("2001:2/0/0x80202");
    if (c.slot.notes && c.cached == Cached::None)
        expectedNotes.push_back("2001:2/0/0x201");
    EXPECT_EQ(notes(), expectedNotes);
    // Slots that push do so once even when there is nothing to report, so OlderSameName and Equal
    // still count one push.
    EXPECT_EQ(pushes(), c.slot.notes ? 1u : 0u);

    std::vector<std::string> expectedSignals;
    // A valid user gets updateClusterInfo even when the record was not newer. For a user who is
    // not valid, signalDelCluster replaces it and a changed settings word goes unreported, unlike
    // in the batched answer, where the settings list is not filtered.
    if (c.valid) {
        expectedSignals.push_back("updateClusterInfo[2001:2]");
        if (c.slot.settings && c.cached == Cached::OlderSameName)
            expectedSignals.push_back("updateClusterSetting[2001:2]");
    } else {
        expectedSignals.push_back("signalDelCluster[2001:2]");
    }
    // Comes last and depends on neither the cache state nor the user's membership.
    if (c.slot.owner)
        expectedSignals.push_back("updateClusterOwner[2001:2]");
    EXPECT_EQ(signalsOf(harness.signalLog()), expectedSignals);

    std::vector<std::string> expectedAvatars;
    // InfoChanged downloads even for an equal tag, but then from the stored cluster, hence
    // old.png. The avatarIfMade slots download only in the NotCached case, where the address can
    // only be the record's.
    if (c.slot.avatarAlways || (c.slot.avatarIfMade && c.cached == Cached::None))
        expectedAvatars.push_back(
            std::string("cluster 2001:2 http://img.test/") + (c.cached == Cached::Equal ? "old.png" : "new.png"));
    EXPECT_EQ(avatarCalls(), expectedAvatars);
}

INSTANTIATE_TEST_SUITE_P(
    AllSlots, SingleRecord, ::testing::ValuesIn(recordCases()), [](const ::testing::TestParamInfo<RecordCase>& info) {
        // Builds names such as "Rename_OlderSameName_Valid". The parts together are unique because
        // recordCases() yields each combination once.
        return std::string(info.param.slot.name) + "_" + cachedName(info.param.cached) + "_"
            + (info.param.valid ? "Valid" : "NotValid");
    });

class SingleRecordFault : public ClusterInfoTest, public ::testing::WithParamInterface<SlotCase> { };

TEST_P(SingleRecordFault, NonZeroCodeChangesNothing)
{
    const SlotCase& slot = GetParam();
    const ClusterID cid(2001, 2);
    // Older tag, valid user, other name and other settings: with code 0 this record would be
    // applied, so an unchanged cluster shows that the code alone stopped it.
    harness.store()->saveClusters({ cluster(cid, 5, QStringLiteral("Old name"), 1, harness.me(), 0) });

    send(harness, slot.slot, 0x3001, record(cid, 9, "New name", 3));

    EXPECT_EQ(harness.store()->getCluster(cid)->name(), QStringLiteral("Old name"));
    EXPECT_EQ(harness.store()->getCluster(ClusterID(2001, 2))->timeTag(), 5u);
    EXPECT_EQ(pushes(), 0u);
    EXPECT_TRUE(signalsOf(harness.signalLog()).empty());
    EXPECT_TRUE(avatarCalls().empty());
    // The code is logged in decimal, so 0x3001 is looked for as 12289, for example "response
    // error: 12289" for Rename.
    EXPECT_TRUE(log.has(QString::fromLatin1(slot.faultText) + QString::number(0x3001))) << log.lines().join('\n');
}

INSTANTIATE_TEST_SUITE_P(AllSlots, SingleRecordFault, ::testing::ValuesIn(kSlots),
    [](const ::testing::TestParamInfo<SlotCase>& info) { return std::string(info.param.name); });

// --- The batched answer -----------------------------------------------------------------------------------

MessageProcessor::TargetClusterInfo3_s entry(uint result, const ClusterInfoRecord& info)
{
    MessageProcessor::TargetClusterInfo3_s e;
    // 0 means the entry is to be taken in; any other value marks this cluster as failed while the
    // rest of the answer still counts.
    e.result = result;
    e.info = info;
    return e;
}

TEST_F(ClusterInfoTest, BatchMixesFailedNewOlderAndNewerEntries)
{
    const quint64 me = harness.me();
    // Each name tells the role of its cluster against the record's tag 9: older has 5, newer has
    // 20, same has 9, left has 5 but its user is gone, and made and failed are not stored at all.
    const ClusterID failed(2001, 2), made(2002, 2), older(2003, 2), newer(2004, 2), left(2005, 2), same(2006, 2);
    const ClusterID waiting(2999, 2);
    harness.store()->saveClusters(
        { cluster(older, 5, QStringLiteral("Older"), 1, me, 0), cluster(newer, 20, QStringLiteral("Newer"), 1, me, 0),
            cluster(left, 5, QStringLiteral("Left"), 1, me, 255), cluster(same, 9, QStringLiteral("Same"), 1, me, 0) });
    // Two of the three pending ids are in the first answer, one of them as a failed entry. The
    // third is held back so that the wait can be seen to outlast that answer.
    setPendingInfo({ failed, older, waiting });

    batch(0,
        { entry(7, record(failed, 9, "Failed")), entry(0, record(made, 9, "Made")),
            entry(0, record(older, 9, "Older renamed", 3)), entry(0, record(newer, 9, "Newer ignored", 3)),
            entry(0, record(left, 9, "Left", 3)), entry(0, record(same, 9, "Same ignored", 3)) });

    // The failed entry is neither stored nor downloaded; every other entry is saved.
    EXPECT_FALSE(harness.store()->getCluster(failed));
    ASSERT_TRUE(harness.store()->getCluster(made));
    EXPECT_EQ(harness.store()->getCluster(made)->name(), QStringLiteral("Made"));
    EXPECT_EQ(harness.store()->getCluster(older)->name(), QStringLiteral("Older renamed"));
    EXPECT_EQ(harness.store()->getCluster(newer)->name(), QStringLiteral("Newer"));
    EXPECT_EQ(harness.store()->getCluster(newer)->timeTag(), 20u);
    // The record is saved although the user has left this cluster; membership affects the signals,
    // not the store.
    EXPECT_EQ(harness.store()->getCluster(left)->globalMemberSettings(), 3u);
    EXPECT_EQ(harness.store()->getCluster(same)->name(), QStringLiteral("Same"));
    EXPECT_EQ(harness.store()->getCluster(same)->globalMemberSettings(), 1u);

    // Only the new cluster and the renamed one give notes. 2005:2 changed just its settings word,
    // and 2004:2 and 2006:2 kept their stored data.
    EXPECT_EQ(notes(), (std::vector<std::string> { "2002:2/0/0x201", "2003:2/0/0x80202" }));
    EXPECT_EQ(pushes(), 1u);

    // A cluster the user is not (or no longer) a member of is reported removed and not updated; the settings
    // list is not filtered.
    EXPECT_EQ(signalsOf(harness.signalLog()),
        (std::vector<std::string> {
            "signalDelCluster[2002:2 2005:2]", "updateClusterInfo[2003:2]", "updateClusterSetting[2003:2 2005:2]" }));

    // One download per entry that did not fail, in the order of the answer, including the two
    // whose record was ignored; those use the address already stored, hence old.png.
    EXPECT_EQ(avatarCalls(),
        (std::vector<std::string> { "cluster 2002:2 http://img.test/new.png", "cluster 2003:2 http://img.test/new.png",
            "cluster 2004:2 http://img.test/old.png", "cluster 2005:2 http://img.test/new.png",
            "cluster 2006:2 http://img.test/old.png" }));

    EXPECT_TRUE(log.has(QStringLiteral("request cluster(2001:2) info failed 7."))) << log.lines().join('\n');
    EXPECT_TRUE(log.has(QStringLiteral("cluster(2004:2) info local time tag newer than svr time tag, don`t update.")));
    // An equal tag is treated like a newer local one and logs the same text, so a record has to be
    // strictly newer to be applied.
    EXPECT_TRUE(log.has(QStringLiteral("cluster(2006:2) info local time tag newer than svr time tag, don`t update.")));

    // The failed entry counted as answered; one pending id is left, so bit 2 waits for it.
    EXPECT_EQ(harness.engine()->syncFlags(), uint(ContactsEngineImpl::SyncClusterSnapshot));
    // Answers the last pending id with a failed entry. That is enough to end the wait, and only
    // now is SyncClusterInfo added to the flags.
    batch(0, { entry(5, record(waiting, 1, "")) });
    EXPECT_EQ(harness.engine()->syncFlags(),
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo));
}

TEST_F(ClusterInfoTest, BatchWhoseEntriesAllFailedOnlyAnswersThem)
{
    const ClusterID a(2001, 2), b(2002, 2);
    setPendingInfo({ a, b });

    batch(0, { entry(1, record(a, 9, "A")), entry(2, record(b, 9, "B")) });

    EXPECT_FALSE(harness.store()->getCluster(a));
    EXPECT_FALSE(harness.store()->getCluster(b));
    // An answer with code 0 pushes its note list even if no entry survived, in contrast to a
    // non-zero code, where nothing is pushed.
    EXPECT_EQ(pushes(), 1u);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(signalsOf(harness.signalLog()).empty());
    EXPECT_TRUE(avatarCalls().empty());
    EXPECT_EQ(harness.engine()->syncFlags(),
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo));
}

TEST_F(ClusterInfoTest, BatchWithNonZeroCodeOnlyEndsTheWaitOfBit2)
{
    const ClusterID pending(2001, 2), other(2002, 2);
    setPendingInfo({ pending });

    batch(0x3005, { entry(0, record(pending, 9, "Ignored")) });

    EXPECT_TRUE(log.has(QStringLiteral("response fault: ") + QString::number(0x3005)));
    // The bit is set at once although the pending id was not answered: a failed request must not
    // leave the sync waiting.
    EXPECT_EQ(harness.engine()->syncFlags(),
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo));
    EXPECT_FALSE(harness.store()->getCluster(pending));
    EXPECT_EQ(pushes(), 0u);
    EXPECT_TRUE(signalsOf(harness.signalLog()).empty());
    EXPECT_TRUE(avatarCalls().empty());

    // The pending id is still pending: answering another cluster does not end the wait, answering it does.
    harness.engine()->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterSnapshot);
    // Resetting the flags by hand makes the wait visible again. An id that is not pending removes
    // nothing from the list, so the bit stays off until the pending one is answered, even by a
    // failed entry.
    batch(0, { entry(1, record(other, 9, "")) });
    EXPECT_EQ(harness.engine()->syncFlags(), uint(ContactsEngineImpl::SyncClusterSnapshot));
    batch(0, { entry(1, record(pending, 9, "")) });
    EXPECT_EQ(harness.engine()->syncFlags(),
        uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfo));
}

TEST_F(ClusterInfoTest, IgnoredAnswersDoNothing)
{
    GetGroupInfoResponse info;
    info.SetClusterInfo(record(ClusterID(2001, 2), 9, "Ignored"));
    harness.answer(&ServerProxySignals::responseGroupInfoGet, info);
    harness.answer(&ServerProxySignals::responseGetBatchGroupName, GetBatchGroupNameResponse());

    EXPECT_FALSE(harness.store()->getCluster(ClusterID(2001, 2)));
    EXPECT_EQ(pushes(), 0u);
    EXPECT_TRUE(signalsOf(harness.signalLog()).empty());
    EXPECT_TRUE(avatarCalls().empty());
    // Checks that neither answer left a log line opening with the signature of an engine method,
    // so they are ignored silently too.
    EXPECT_FALSE(log.hasStart(QStringLiteral("void ZuvEngine::ContactsEngineImpl::"))) << log.lines().join('\n');
}

// --- Avatar texts ------------------------------------------------------------------------------------------

struct AvatarCase {
    const char* name;
    const char* avatar;
    // Expected downloads in the form and order avatarCalls() gives them.
    std::vector<std::string> calls;
    bool warned; // a skipped address is logged as a warning
};

class AvatarText : public ClusterInfoTest, public ::testing::WithParamInterface<AvatarCase> { };

TEST_P(AvatarText, StartsTheDownloadsItDescribes)
{
    const AvatarCase& c = GetParam();
    // The cluster is handed straight to the engine and not put in the store, so the case depends
    // on the avatar text alone.
    auto ci = std::make_shared<ClusterInfo>(ClusterID(2001, 2));
    ci->setAvatarURL(QString::fromUtf8(c.avatar));

    harness.onEngineThread([&] { harness.engine()->downloadClusterAvatar(ci); });

    EXPECT_EQ(avatarCalls(), c.calls);
    // Checks both ways: a warning must appear for a skipped address, and must not appear when the
    // text is good or merely has no address.
    EXPECT_EQ(log.hasStart(QStringLiteral("cluster(2001:2) ")), c.warned) << log.lines().join('\n');
}

// The text is either a plain address or a JSON object with an address and an optional head. Only
// http and https addresses with a host start a download. The two JSON addresses are judged
// separately, so a refused one does not stop the other. An empty text or an object without "url"
// is skipped without a warning, while the unclosed object in BrokenJson is warned about.
const AvatarCase kAvatarCases[] = {
    { "PlainHttp", "http://img.test/a.png", { "cluster 2001:2 http://img.test/a.png" }, false },
    { "PlainHttps", "https://img.test/a.png?v=2", { "cluster 2001:2 https://img.test/a.png?v=2" }, false },
    { "Empty", "", {}, false },
    { "JsonWithoutHead", R"({"url":"https://img.test/c.png"})", { "cluster 2001:2 https://img.test/c.png" }, false },
    { "JsonWithHead", R"({"url":"https://img.test/c.png","head":{"url":"https://img.test/h.png","text":"Class 3"}})",
        { "cluster 2001:2 https://img.test/c.png", "head 2001:2 https://img.test/h.png Class 3" }, false },
    { "JsonWithoutUrl", R"({"sizes":{}})", {}, false },
    { "JsonBadHeadUrl", R"({"url":"https://img.test/c.png","head":{"url":"file:///etc/passwd","text":"x"}})",
        { "cluster 2001:2 https://img.test/c.png" }, true },
    { "JsonBadUrlGoodHead", R"({"url":"ftp://img.test/c.png","head":{"url":"https://img.test/h.png"}})",
        { "head 2001:2 https://img.test/h.png " }, true },
    { "FileUrl", "file:///etc/passwd", {}, true },
    { "FtpUrl", "ftp://img.test/a.png", {}, true },
    { "RelativePath", "img/a.png", {}, true },
    { "NoHost", "http:///a.png", {}, true },
    { "Script", "javascript:alert(1)", {}, true },
    { "BrokenJson", R"({"url":"https://img.test/c.png")", {}, true },
};

INSTANTIATE_TEST_SUITE_P(Texts, AvatarText, ::testing::ValuesIn(kAvatarCases),
    [](const ::testing::TestParamInfo<AvatarCase>& info) { return std::string(info.param.name); });

TEST_F(ClusterInfoTest, NullClusterStartsNoDownload)
{
    harness.onEngineThread([&] { harness.engine()->downloadClusterAvatar(nullptr); });
    EXPECT_TRUE(avatarCalls().empty());
}

// Cluster records whose id is 0, or whose cluster type the engine does not know, are refused in every answer that
// would store them; the other entries of a batched answer are taken in. Fields that may be 0 (the owner here) are
// not checked.
TEST(ClusterRecordsWithoutAKey, AreNeverStored)
{
    const auto record = [](quint64 id, quint16 type) {
        ClusterInfoRecord r;
        r.id = id;
        r.type = type;
        r.timeTag = 5;
        r.ownerUID = 0;
        r.name = "n";
        return r;
    };
    // Each row breaks one part of the key: the first has a known type with id 0, the others a
    // usable id with a type that is refused.
    const struct {
        const char* label;
        quint64 id;
        quint16 type;
    } keys[] = { { "id 0", 0, ClusterTypeGroup }, { "unknown type", 2005, 9 }, { "change-note type", 2005, 100 } };
    const ClusterID fine(2001, ClusterTypeGroup);
    for (const auto& key : keys) {
        for (int answer = 0; answer < 4; ++answer) {
            SCOPED_TRACE(std::string(key.label) + " answer " + std::to_string(answer));
            // A new harness for each of the twelve combinations, so that the store starts empty
            // and the number of clusters found at the end is exact.
            EngineHarness h;
            LogLines warnings(LogLines::Warning);
            // Tells whether the answer also carries the good record. The rename and snapshot
            // answers hold a single record, so they clear it and expect an empty store.
            bool withFine = true;
            if (answer == 0) {
                GetBatchGroupInfoResponse response;
                // The refused record goes first, so finding the good one in the store shows that
                // the engine went on after the refusal.
                response.SetTargetClusterInfoList(
                    { { 0, record(key.id, key.type) }, { 0, record(fine.id(), fine.type()) } });
                h.answer(&ServerProxySignals::responseGetBatchGroupInfo, response);
            } else if (answer == 1) {
                GetBatchGroupInfoCfgResponse response;
                response.SetTargetClusterInfoList(
                    { { 0, record(key.id, key.type), {} }, { 0, record(fine.id(), fine.type()), {} } });
                h.answer(&ServerProxySignals::responseGetBatchGroupInfoCfg, response);
            } else if (answer == 2) {
                GroupRenameResponse response;
                // A rename for a cluster that is not cached normally stores a new one, as the
                // NotCached cases show, so the empty store here is due to the refused key.
                response.SetClusterInfo(record(key.id, key.type));
                h.answer(&ServerProxySignals::responseGroupRename, response);
                withFine = false;
            } else {
                GetGroupSnapshotNew2Response response;
                MessageProcessor::ClusterSnapDataNew2 e;
                e.clusterId = key.id;
                e.clusterType = key.type;
                e.snapFlags = 0x4; // a message: it would make a session
                response.SetFragmentNum(1);
                response.SetClusterSnap({ e });
                h.answer(&ServerProxySignals::responseGroupSnapshotNew2Get, response);
                withFine = false;
                // The refusal has to come before anything is derived from the entry: no session,
                // no added cluster and no request for the cluster's details.
                EXPECT_EQ(h.signalLog().count("receiveSessions"), 0u);
                EXPECT_EQ(h.signalLog().count("signalAddCluster"), 0u);
                EXPECT_EQ(h.transport().count("GetBatchGroupInfoCfgRequest"), 0u);
            }
            std::vector<ClusterInfoPtr> all;
            h.store()->getClusters(all);
            // An ASSERT because all[0] is read next. It leaves the whole test on failure, so the
            // remaining combinations do not run, and the trace names the one that stopped it, such
            // as "id 0 answer 2".
            ASSERT_EQ(all.size(), withFine ? 1u : 0u);
            if (withFine) {
                EXPECT_EQ(all[0]->id(), fine);
            }
            EXPECT_TRUE(warnings.lines().join('\n').contains(QStringLiteral("cluster record refused")));
        }
    }
}

} // namespace

// Server records become model objects field by field, under the strict time-tag rule; change notes carry the
// fixed flag words.
#include "ContactsChangeNotes.h"
#include "ContactsRecordConversion.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace ZuvEngine;

namespace {

// Every field distinct from every other and from the defaults, so a swapped or dropped field shows.
MessageProcessor::ClusterInfo_s clusterRecord()
{
    MessageProcessor::ClusterInfo_s r;
    // The 64-bit values have bits set in both their upper and lower halves, so a conversion that
    // cut one to 32 bits would show: this id would come out as 0x11.
    r.id = 0x1111000000000011ull;
    r.type = 2;
    r.timeTag = 0x2222000000000022ull;
    r.schoolId = 0x3333000000000033ull;
    r.status = 7;
    r.ownerUID = 0x4444000000000044ull;
    r.name = "name";
    r.clusterAttribute = 0x5555000000000055ull;
    r.authType = 9;
    r.memberCardPermission = 11;
    r.globalMemberSettings = 0x66000066u;
    r.notice = "notice";
    r.brief = "brief";
    r.avatarURL = "https://avatar.example/1.png";
    return r;
}

// clusterId is set although expectConfigFields does not compare it; the other six fields are
// compared one by one.
MessageProcessor::ClusterUserConfig_s configRecord()
{
    MessageProcessor::ClusterUserConfig_s r;
    r.clusterId = 0x7777000000000077ull;
    r.timeTag = 0x1212000000000012ull;
    r.alias = "alias";
    r.msgSetting = 13;
    r.msgFlags = 0x0f00000fu;
    r.externInfo = "{\"k\":1}";
    r.readCursorMsgID = 0x3434000000000034ull;
    return r;
}

// The integers that share a width differ from one another, as do the four texts, so two
// neighbouring fields swapped in the conversion cannot still compare equal.
MessageProcessor::ClusterMemberInfo_s memberRecord()
{
    MessageProcessor::ClusterMemberInfo_s r;
    r.uid = 0x5656000000000056ull;
    r.clusterId = 0x7878000000000078ull;
    r.timeTag = 0x9090000000000090ull;
    r.memberStatus = 17;
    r.identity = 19;
    r.lessonIdentity = 23;
    r.nickname = "nickname";
    r.gender = 29;
    r.telephone = "+1 555 0100";
    r.email = "m@example.org";
    r.comment = "comment";
    r.memberSettings = 0x31000031u;
    r.allowSpeakTime = 0x37000037u;
    return r;
}

// Compares everything except the id and type. Filling leaves the target's own id in place, so the
// two may rightly differ, and a test that cares about the id checks it on its own.
void expectClusterFields(const ClusterInfo& c, const MessageProcessor::ClusterInfo_s& r)
{
    EXPECT_EQ(c.timeTag(), r.timeTag);
    EXPECT_EQ(c.schoolId(), r.schoolId);
    // status, like authType below, is narrowed to uchar before the comparison, so only the low
    // eight bits of the model's value are checked.
    EXPECT_EQ(uchar(c.status()), r.status);
    EXPECT_EQ(c.ownerUID(), r.ownerUID);
    EXPECT_EQ(c.name().toStdString(), r.name);
    EXPECT_EQ(c.clusterAttribute(), r.clusterAttribute);
    EXPECT_EQ(uchar(c.authType()), r.authType);
    EXPECT_EQ(c.memberCardPermission(), r.memberCardPermission);
    EXPECT_EQ(c.globalMemberSettings(), r.globalMemberSettings);
    EXPECT_EQ(c.notice().toStdString(), r.notice);
    EXPECT_EQ(c.brief().toStdString(), r.brief);
    EXPECT_EQ(c.avatarURL().toStdString(), r.avatarURL);
}

// The record's clusterId is left out of the comparison. Texts are compared as UTF-8 bytes through
// toStdString(), so a wrong decoding on the way in shows up here.
void expectConfigFields(const ClusterUserConfig& c, const MessageProcessor::ClusterUserConfig_s& r)
{
    EXPECT_EQ(c.timeTag(), r.timeTag);
    EXPECT_EQ(c.alias().toStdString(), r.alias);
    EXPECT_EQ(c.msgSetting(), r.msgSetting);
    EXPECT_EQ(c.msgFlags(), r.msgFlags);
    EXPECT_EQ(c.externInfo().toStdString(), r.externInfo);
    EXPECT_EQ(c.readCursorMsgID(), r.readCursorMsgID);
}

// uid and clusterId are left out: a filled member keeps the uid it was made with, so the callers
// compare id() themselves, against the record for a new member and against the old value for a
// filled one.
void expectMemberFields(const ClusterMemberInfo& m, const MessageProcessor::ClusterMemberInfo_s& r)
{
    EXPECT_EQ(m.timeTag(), r.timeTag);
    EXPECT_EQ(uchar(m.memberStatus()), r.memberStatus);
    EXPECT_EQ(uchar(m.identity()), r.identity);
    EXPECT_EQ(uchar(m.lessonIdentity()), r.lessonIdentity);
    EXPECT_EQ(m.nickname().toStdString(), r.nickname);
    EXPECT_EQ(m.gender(), r.gender);
    EXPECT_EQ(m.telephone().toStdString(), r.telephone);
    EXPECT_EQ(m.email().toStdString(), r.email);
    EXPECT_EQ(m.comment().toStdString(), r.comment);
    EXPECT_EQ(m.memberSettings(), r.memberSettings);
    EXPECT_EQ(m.allowSpeakTime(), r.allowSpeakTime);
}

// A cached cluster whose every field differs from clusterRecord(), with a member and a configuration.
ClusterInfoPtr cachedCluster()
{
    // The key 42:1 differs from the record's in both id and type, which lets a test see whether a
    // fill changed either half.
    auto c = std::make_shared<ClusterInfo>(ClusterID(42, 1));
    c->setName(QStringLiteral("old"));
    c->setNotice(QStringLiteral("old notice"));
    c->setBrief(QStringLiteral("old brief"));
    c->setAvatarURL(QStringLiteral("old avatar"));
    c->setStatus(uchar(1));
    c->setTimeTag(1);
    // A tag that is neither 0 nor one used in the records, so a conversion that reset it, or moved
    // it to a record's tag, would be noticed.
    c->setMemberInfoTimeTag(77);
    c->addMember(std::make_shared<ClusterMemberInfo>(5));
    c->setUserConfig(std::make_shared<ClusterUserConfig>());
    return c;
}

} // namespace

// Runs one record through both paths: making a new object, which takes its key from the record,
// and filling an existing one, which must not.
TEST(Conversion, ClusterInfoNewAndFillCarryEveryField)
{
    const auto rec = clusterRecord();

    // A new cluster starts with no members, no configuration and member tag 0, because a cluster
    // record describes only the cluster itself; those parts come from other records.
    const ClusterInfoPtr made = newClusterInfo(rec);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id(), ClusterID(rec.id, rec.type));
    expectClusterFields(*made, rec);
    EXPECT_EQ(made->memberCount(), 0u);
    EXPECT_EQ(made->userConfig(), nullptr);
    EXPECT_EQ(made->memberInfoTimeTag(), 0u);

    // A record naming another cluster still fills; the target keeps its own id, members and configuration.
    const ClusterInfoPtr cached = cachedCluster();
    // The pointer is kept so that the check below compares identity: replacing the configuration
    // by an equal copy would fail as well.
    const ClusterUserConfigPtr config = cached->userConfig();
    fillClusterInfo(cached, rec);
    EXPECT_EQ(cached->id(), ClusterID(42, 1));
    expectClusterFields(*cached, rec);
    EXPECT_EQ(cached->memberCount(), 1u);
    EXPECT_EQ(cached->userConfig(), config);
    EXPECT_EQ(cached->memberInfoTimeTag(), 77u);

    fillClusterInfo(nullptr, rec); // left alone, no crash
}

// The same two paths for a configuration. A ClusterUserConfig is made here without any key, so
// only its fields can be checked.
TEST(Conversion, ClusterUserConfigNewAndFillCarryEveryField)
{
    const auto rec = configRecord();

    const ClusterUserConfigPtr made = newClusterUserConfig(rec);
    ASSERT_TRUE(made);
    expectConfigFields(*made, rec);

    auto cached = std::make_shared<ClusterUserConfig>();
    cached->setAlias(QStringLiteral("old"));
    cached->setExternInfo(QStringLiteral("old"));
    // Starts with all 32 bits set, so the fill has to overwrite and not combine: or-ing in the
    // record's 0x0f00000f would leave 0xffffffff.
    cached->setMsgFlags(0xffffffffu);
    fillClusterUserConfig(cached, rec);
    expectConfigFields(*cached, rec);

    fillClusterUserConfig(nullptr, rec);
}

// Making and filling a member both take the cluster as an argument, yet neither may add the member
// to it or move its member time tag.
TEST(Conversion, ClusterMemberInfoNewAndFillCarryEveryField)
{
    const auto rec = memberRecord();
    const ClusterInfoPtr cluster = cachedCluster();

    const ClusterMemberInfoPtr made = newClusterMemberInfo(cluster, rec);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id(), rec.uid);
    expectMemberFields(*made, rec);
    EXPECT_EQ(cluster->memberInfoTimeTag(), 77u); // one record claims no whole member list
    EXPECT_FALSE(cluster->hasMember(rec.uid)); // the callers add it

    // The uid stays, whatever the record says.
    auto cached = std::make_shared<ClusterMemberInfo>(900);
    cached->setNickname(QStringLiteral("old"));
    cached->setMemberStatus(uchar(255));
    // A second, untouched cluster, so the tag check after the fill does not depend on what making
    // the member did to the first one.
    const ClusterInfoPtr other = cachedCluster();
    fillClusterMemberInfo(other, cached, rec);
    EXPECT_EQ(cached->id(), 900u);
    expectMemberFields(*cached, rec);
    EXPECT_EQ(other->memberInfoTimeTag(), 77u);
}

// Either pointer may be null on its own. Without a target there is nothing to fill; without a
// cluster the member's fields are still converted, for filling and for making alike.
TEST(Conversion, NullPointersInMemberConversions)
{
    auto rec = memberRecord();
    const ClusterInfoPtr cluster = cachedCluster();

    // No target: the cluster's tag is not touched.
    fillClusterMemberInfo(cluster, nullptr, rec);
    EXPECT_EQ(cluster->memberInfoTimeTag(), 77u);

    // No cluster: the member is converted all the same.
    auto cached = std::make_shared<ClusterMemberInfo>(900);
    fillClusterMemberInfo(nullptr, cached, rec);
    expectMemberFields(*cached, rec);
    const ClusterMemberInfoPtr made = newClusterMemberInfo(nullptr, rec);
    ASSERT_TRUE(made);
    expectMemberFields(*made, rec);
}

// The member time tag claims every member up to it; conversions of single records never move it, and a complete
// list moves it to its greatest tag, in whatever order the records come.
TEST(Conversion, MemberTimeTagMovesOnlyWithACompleteList)
{
    auto rec = memberRecord();
    const ClusterInfoPtr cluster = cachedCluster(); // member time tag 77
    // The record's tag 900 lies well above the cluster's 77, so a conversion that raised the
    // cluster's tag to the record's would be caught by the check below.
    rec.uid = 1;
    rec.timeTag = 900;
    const ClusterMemberInfoPtr first = newClusterMemberInfo(cluster, rec);
    fillClusterMemberInfo(cluster, first, rec);
    EXPECT_EQ(cluster->memberInfoTimeTag(), 77u);

    // Builds a member list from tags alone. Uids count up from 1 in list order, so { 9, 5 } gives
    // uid 1 with tag 9 and uid 2 with tag 5.
    const auto records = [](std::vector<quint64> tags) {
        std::vector<MessageProcessor::ClusterMemberInfo_s> list;
        for (quint64 tag : tags) {
            MessageProcessor::ClusterMemberInfo_s r;
            r.uid = list.size() + 1;
            r.timeTag = tag;
            list.push_back(r);
        }
        return list;
    };
    // Each row gives the tag the cluster already has, the tags of the arriving list in order, and
    // the tag to expect. Stored 20 with { 9, 5 } stays 20, and an empty list leaves the stored
    // value as it is.
    const struct {
        quint64 stored;
        std::vector<quint64> tags;
        quint64 expected;
    } rows[] = {
        { 0, { 9, 5 }, 9 }, // the greatest, not the last
        { 0, { 5, 9, 3 }, 9 },
        { 20, { 9, 5 }, 20 }, // never backwards
        { 20, {}, 20 },
        { 0, {}, 0 },
    };
    // The rows check the value completeMemberTimeTag returns; they do not read the cluster's own
    // tag again afterwards.
    for (const auto& row : rows) {
        auto c = std::make_shared<ClusterInfo>(ClusterID(1, 2));
        c->setMemberInfoTimeTag(row.stored);
        EXPECT_EQ(completeMemberTimeTag(c, records(row.tags)), row.expected) << row.stored;
    }
    // With no cluster there is no stored tag to hold the result up, so the greatest tag of the
    // list, 4, is the answer.
    EXPECT_EQ(completeMemberTimeTag(nullptr, records({ 4, 2 })), 4u);
}

// Records whose own key is 0, or whose cluster type is unknown, are refused; keys that may be 0 elsewhere are not
// checked here.
TEST(Conversion, RecordsWithoutAKeyAreRefused)
{
    // Id and type are judged together: id 0 is refused even with a known type, and id 5 is refused
    // with a type that is not one of the five accepted ones. ClusterTypeSingleChatTarget and
    // ClusterTypeUser have names but are still refused as keys of a cluster record.
    const struct {
        quint64 id;
        quint16 type;
        bool accepted;
    } clusters[] = {
        { 5, ClusterTypeClass, true },
        { 5, ClusterTypeFriend, true },
        { 5, ClusterTypeGroup, true },
        { 5, ClusterTypeOfficial, true },
        { 5, ClusterTypeAssistant, true },
        { 0, ClusterTypeGroup, false },
        { 5, 5, false },
        { 5, ClusterTypeSingleChatTarget, false },
        { 5, ClusterTypeUser, false },
        { 5, 0xffff, false },
    };
    for (const auto& c : clusters)
        EXPECT_EQ(acceptClusterKey(c.id, c.type, "test"), c.accepted) << c.id << " " << c.type;
    // Only the uid is set and changed here, so it alone turns the same record from refused to
    // accepted.
    MessageProcessor::ClusterMemberInfo_s member;
    member.uid = 0;
    EXPECT_FALSE(acceptMemberRecord(member, "test"));
    member.uid = 3;
    EXPECT_TRUE(acceptMemberRecord(member, "test"));
    EXPECT_FALSE(acceptUserUid(0, "test"));
    EXPECT_TRUE(acceptUserUid(1, "test"));
}

// A record replaces the cached object only when its tag is greater. An equal tag means no
// replacement, so the same record arriving twice changes nothing the second time.
TEST(Conversion, TimeTagRuleIsStrict)
{
    constexpr quint64 max = std::numeric_limits<quint64>::max();
    // replaces is the expected result of cachedIsOlder(), with the cached object as its first
    // argument and the record as its second.
    struct Case {
        quint64 cached;
        quint64 record;
        bool replaces;
    };
    // The row with cached max and record 0 guards against signed arithmetic: read as signed, max
    // is -1 and would count as older than 0. The rows at max - 1 and max differ by a single unit,
    // which a detour through double would lose.
    const Case cases[] = {
        { 4, 5, true },      { 5, 5, false }, { 6, 5, false },   { 0, 1, true },
        { 0, 0, false },     { max - 1, max, true }, { max, max, false }, { max, 0, false },
        { 1ull << 63, (1ull << 63) + 1, true }, // beyond the signed range
    };
    // Every pair of tags goes through all three overloads, cluster, configuration and member, so
    // none of them can drift to a rule of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cached " << c.cached << ", record " << c.record);

        auto cluster = std::make_shared<ClusterInfo>(ClusterID(1, 2));
        cluster->setTimeTag(c.cached);
        auto clusterRec = clusterRecord();
        clusterRec.timeTag = c.record;
        EXPECT_EQ(cachedIsOlder(cluster, clusterRec), c.replaces);

        auto config = std::make_shared<ClusterUserConfig>();
        config->setTimeTag(c.cached);
        auto configRec = configRecord();
        configRec.timeTag = c.record;
        EXPECT_EQ(cachedIsOlder(config, configRec), c.replaces);

        auto member = std::make_shared<ClusterMemberInfo>(3);
        member->setTimeTag(c.cached);
        auto memberRec = memberRecord();
        memberRec.timeTag = c.record;
        EXPECT_EQ(cachedIsOlder(member, memberRec), c.replaces);
    }

    // Nothing cached: nothing to compare; the caller makes a new object.
    EXPECT_FALSE(cachedIsOlder(ClusterInfoPtr(), clusterRecord()));
    // The null pointers need their exact types, since the overload is chosen by the type of the
    // first argument together with the record. False means "do not fill", not "the cached data is
    // current".
    EXPECT_FALSE(cachedIsOlder(ClusterUserConfigPtr(), configRecord()));
    EXPECT_FALSE(cachedIsOlder(ClusterMemberInfoPtr(), memberRecord()));
}

// Each text passes through every text field of the three record types and must come back as the
// same bytes.
TEST(Conversion, Utf8TextsRoundTrip)
{
    // The text with the NUL is given its length, 3 + 1 + 6 = 10 bytes, because a std::string made
    // from the bare literal would end at the NUL. The combining accent must not be merged with its
    // letter, as that would change the bytes.
    const std::string texts[] = {
        "班级群",                             // CJK
        "Grüße, Ĳsselmeer",                   // Latin with diacritics
        "emoji \xF0\x9F\x98\x80 and \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8F\xAB", // outside the BMP, ZWJ
        "e\xCC\x81",                           // combining accent, kept as two code points
        std::string("nul\0inside", 10),       // an embedded NUL is kept
        "",                                    // empty replaces a cached text
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);

        // The target already holds old texts, so the empty text proves that a fill also clears a
        // field and does not treat empty as "not given".
        auto cluster = cachedCluster();
        auto clusterRec = clusterRecord();
        clusterRec.name = clusterRec.notice = clusterRec.brief = clusterRec.avatarURL = text;
        fillClusterInfo(cluster, clusterRec);
        expectClusterFields(*cluster, clusterRec);
        EXPECT_EQ(cluster->notice().isEmpty(), text.empty());

        auto config = std::make_shared<ClusterUserConfig>();
        // The old alias plays the same part here: for the empty text it must be gone after the
        // fill.
        config->setAlias(QStringLiteral("old"));
        auto configRec = configRecord();
        configRec.alias = configRec.externInfo = text;
        fillClusterUserConfig(config, configRec);
        expectConfigFields(*config, configRec);
        EXPECT_EQ(config->alias().isEmpty(), text.empty());

        auto memberRec = memberRecord();
        memberRec.nickname = memberRec.telephone = memberRec.email = memberRec.comment = text;
        // Members are covered through the making path only, with no cluster, since the cluster
        // plays no part in the texts.
        expectMemberFields(*newClusterMemberInfo(nullptr, memberRec), memberRec);
    }

    // The conversion decodes (it does not reinterpret bytes as Latin-1).
    auto rec = clusterRecord();
    // Worked through as UTF-8: 0xE7 gives 0x7, 0x8F gives 0x0F and 0xAD gives 0x2D, and 0x7 << 12
    // | 0x0F << 6 | 0x2D is 0x73ED. Read as Latin-1, the name would have three characters.
    rec.name = "\xE7\x8F\xAD"; // one CJK code point in three bytes
    const ClusterInfoPtr made = newClusterInfo(rec);
    EXPECT_EQ(made->name(), QString(QChar(0x73ED)));
}

// The words are compared with literal numbers and not with expressions over the bits, so
// renumbering a bit fails here even if all the constants move together.
TEST(Conversion, ChangeNoteWords)
{
    const ClusterID cid(1001, 2);
    struct Case {
        uint word;
        uint expected; // the number the receivers know
        uint kind;
    };
    // In these numbers 0x100, 0x200 and 0x400 mark user, cluster and member, and 1, 2 and 4 mark
    // new, changed and hidden. Higher bits say what changed and can be combined: 0x8102 | 0x10102
    // is 0x18102, nickname and telephone in one word.
    const Case cases[] = {
        { NoteUserNew, 0x101, NoteBitKindUser },
        { NoteUserNicknameChanged, 0x8102, NoteBitKindUser },
        { NoteUserTelephoneChanged, 0x10102, NoteBitKindUser },
        { NoteUserNicknameTelephoneChanged, 0x18102, NoteBitKindUser },
        { NoteClusterNew, 0x201, NoteBitKindCluster },
        { NoteClusterNewWithName, 0x80201, NoteBitKindCluster },
        { NoteClusterNameChanged, 0x80202, NoteBitKindCluster },
        { NoteClusterAliasChanged, 0x100202, NoteBitKindCluster },
        { NoteClusterHidden, 0x204, NoteBitKindCluster },
        { NoteClusterMemberSetChanged, 0x200202, NoteBitKindCluster },
        { NoteMemberNew, 0x401, NoteBitKindMember },
        { NoteMemberNicknameChanged, 0x800402, NoteBitKindMember },
    };
    const uint kinds = NoteBitKindUser | NoteBitKindCluster | NoteBitKindMember;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "0x" << c.expected);
        EXPECT_EQ(c.word, c.expected);
        // Masking with all three kind bits and comparing with one of them also fails when a second
        // kind bit is set, which testing the expected bit alone would miss.
        EXPECT_EQ(c.word & kinds, c.kind); // exactly one kind bit
        // New, changed and hidden exclude each other.
        const uint state = c.word & (NoteBitNew | NoteBitChanged | NoteBitHidden);
        EXPECT_TRUE(state == NoteBitNew || state == NoteBitChanged || state == NoteBitHidden);
    }

    // The three shapes of a note.
    EXPECT_EQ(userNote(77, NoteUserNew), UpdateMisc(ClusterID(77, 100), 77, 0x101));
    // A cluster note has uid 0, while a member note names both the cluster and the member. The
    // user note above has no cluster, so it repeats the uid as the id of a key with type 100.
    EXPECT_EQ(clusterNote(cid, NoteClusterMemberSetChanged), UpdateMisc(cid, 0, 0x200202));
    EXPECT_EQ(memberNote(cid, 88, NoteMemberNicknameChanged), UpdateMisc(cid, 88, 0x800402));
}

// One call must produce one batch with the notes in their given order, even when the list is
// empty.
TEST(Conversion, PushChangeNotesHandsOnEveryListEmptyIncluded)
{
    // instance() is shared by the whole process, so the record is reset before the test, against
    // leftovers of earlier ones, and again at the end for those that follow.
    CommonEngine& common = CommonEngine::instance();
    common.reset();
    const UpdateMiscList notes { clusterNote(ClusterID(1, 2), NoteClusterNew), memberNote(ClusterID(1, 2), 3, NoteMemberNew) };
    pushChangeNotes(notes);
    pushChangeNotes({});
    EXPECT_EQ(common.pushCount(), 2u);
    // An assertion that stops the test, because the lines below index both batches.
    ASSERT_EQ(common.pushedBatches().size(), 2u);
    EXPECT_EQ(common.pushedBatches()[0], notes);
    EXPECT_TRUE(common.pushedBatches()[1].empty());
    common.reset();
}

// Both conditions must hold: status 255 and the hide flag in the user's configuration. Each of the
// last three rows breaks one of them.
TEST(Conversion, HiddenClusterNeedsInvalidClusterAndInvisibleConfiguration)
{
    struct Case {
        uchar status;
        bool withConfig;
        uint msgFlags;
        bool hidden;
    };
    // msgFlags is used only when withConfig is true; in the last row no configuration is attached
    // at all and the 0 has no effect.
    const Case cases[] = {
        { 255, true, ClusterUserConfig::MsgFlagHide, true },
        { 255, true, ClusterUserConfig::MsgFlagTop, false }, // visible
        { 0, true, ClusterUserConfig::MsgFlagHide, false },  // valid
        { 255, false, 0, false },                            // no configuration
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.status) << " " << c.withConfig << " " << c.msgFlags);
        auto cluster = std::make_shared<ClusterInfo>(ClusterID(5, 2));
        cluster->setStatus(c.status);
        if (c.withConfig) {
            auto config = std::make_shared<ClusterUserConfig>();
            config->setMsgFlags(c.msgFlags);
            cluster->setUserConfig(config);
        }
        EXPECT_EQ(isHiddenCluster(cluster), c.hidden);
    }
    // A null cluster counts as not hidden, so callers may pass the result of a failed lookup
    // straight in.
    EXPECT_FALSE(isHiddenCluster(nullptr));
}

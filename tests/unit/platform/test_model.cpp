// The contacts data model of the common layer: ids, member validity, thread safety of shared objects, the
// binary reader's bounds, pinned-message lists, event texts and the change-note sink.
#include <ZuvCommonEngine/Model.h>

#include <gmock/gmock.h>

#include <QHash>
#include <QMetaType>
#include <QSet>

#include <atomic>
#include <cstring>
#include <thread>
#include <unordered_set>

using namespace ZuvEngine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Gives each test its own shared record, with a normal status unless a test asks for another. The
// pointer is returned so that a test can keep it and later check that the cluster holds this very
// object and not just one with the same uid.
ClusterMemberInfoPtr member(quint64 uid, uchar status = ClusterMemberInfo::MemberStatusNormal)
{
    auto m = std::make_shared<ClusterMemberInfo>(uid);
    m->setMemberStatus(status);
    return m;
}

// Turns a member list into its uids in list order, so ElementsAre checks order as well as content.
// Each pointer is dereferenced without a null check, so the list must hold no null entry.
std::vector<quint64> uidsOf(const std::vector<ClusterMemberInfoPtr>& members)
{
    std::vector<quint64> uids;
    for (const auto& m : members)
        uids.push_back(m->id());
    return uids;
}

} // namespace

// --- ClusterID ---------------------------------------------------------------------------------------------

TEST(ClusterIdTest, OrdersByIdThenTypeAndComparesBothParts)
{
    struct Row {
        ClusterID a, b;
        bool less, equal;
    };
    // The fifth row pairs the largest id with the largest 16-bit type on the other side. Ids must
    // compare as unsigned numbers there: read as signed, ~0ULL would be -1 and would sort before
    // 0. The last row fixes that a default id equals (0, 0).
    const Row rows[] = {
        { ClusterID(1, 0), ClusterID(2, 0), true, false },
        { ClusterID(1, 500), ClusterID(2, 0), true, false }, // the id decides before the type
        { ClusterID(3, 1), ClusterID(3, 2), true, false },
        { ClusterID(3, 2), ClusterID(3, 2), false, true },
        { ClusterID(~0ULL, 0), ClusterID(0, 0xFFFF), false, false },
        { ClusterID(), ClusterID(0, 0), false, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.a.toString() + " vs " + row.b.toString()).toStdString());
        EXPECT_EQ(row.a < row.b, row.less);
        EXPECT_EQ(row.a == row.b, row.equal);
        EXPECT_EQ(row.a != row.b, !row.equal);
        EXPECT_EQ(row.b < row.a, !row.less && !row.equal); // strict weak order: exactly one relation holds
        // Equal keys must hash alike in both hash functions, since QSet uses qHash and
        // std::unordered_set uses std::hash. Nothing is asked of the hashes of unequal ids,
        // because collisions are allowed.
        if (row.equal) {
            EXPECT_EQ(qHash(row.a), qHash(row.b));
            EXPECT_EQ(std::hash<ClusterID>()(row.a), std::hash<ClusterID>()(row.b));
        }
    }
    EXPECT_EQ(ClusterID(1001, 2).toString(), QStringLiteral("1001:2"));
}

TEST(ClusterIdTest, HashedContainersKeepIdsThatDifferOnlyInTypeOrSwapParts)
{
    // Three ways to be mixed up: (5, 1) and (5, 2) differ only in type, (5, 1) and (1, 5) are each
    // other's parts swapped, and (0, 0) is the default id. A set drops duplicates, so a set as
    // large as this list proves that all the ids stayed distinct.
    const std::vector<ClusterID> ids
        = { ClusterID(5, 1), ClusterID(5, 2), ClusterID(1, 5), ClusterID(2, 5), ClusterID(0, 0), ClusterID(0, 1) };
    std::unordered_set<ClusterID> stdSet(ids.begin(), ids.end());
    QSet<ClusterID> qtSet;
    for (const ClusterID& id : ids)
        qtSet.insert(id);
    EXPECT_EQ(stdSet.size(), ids.size());
    EXPECT_EQ(std::size_t(qtSet.size()), ids.size());
    for (const ClusterID& id : ids) {
        EXPECT_EQ(stdSet.count(id), 1u);
        EXPECT_TRUE(qtSet.contains(id));
    }
    // The id 5 is held with types 1 and 2, so a lookup that matched on the id alone would wrongly
    // find type 3.
    EXPECT_FALSE(qtSet.contains(ClusterID(5, 3)));
}

// --- ClusterInfo members -----------------------------------------------------------------------------------

TEST(ClusterInfoTest, ValidMembersAreThoseWhoseStatusIsNot255)
{
    struct Row {
        quint64 uid;
        uchar status;
        bool valid;
    };
    // Status 254 stands right beside 255 to show that validity is a test for exactly 255 and not
    // for a range of high values.
    const Row rows[] = { { 1, 0, true }, { 2, 255, false }, { 3, 1, true }, { 4, 254, true } };

    ClusterInfo cluster(ClusterID(9, ClusterTypeGroup));
    for (const Row& row : rows)
        cluster.addMember(member(row.uid, row.status));

    for (const Row& row : rows) {
        SCOPED_TRACE(row.uid);
        EXPECT_EQ(cluster.isValid(row.uid), row.valid);
        EXPECT_TRUE(cluster.hasMember(row.uid)); // a record counts as a member whatever its status
    }
    // An unknown uid is neither valid nor a member, and getMember() answers it with null. Callers
    // must therefore check the pointer before using it.
    EXPECT_FALSE(cluster.isValid(77));
    EXPECT_FALSE(cluster.hasMember(77));
    EXPECT_EQ(cluster.getMember(77), nullptr);
    // Both lists keep the order in which members were added. The filtered one leaves out uid 2,
    // whose status is 255, without moving the others.
    EXPECT_THAT(uidsOf(cluster.members()), ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(uidsOf(cluster.vaildMmembers()), ElementsAre(1, 3, 4));

    // Member objects are shared: a status changed through any holder shows in the cluster at once.
    cluster.getMember(3)->setMemberStatus(255);
    // Validity is worked out from the member's present status at each call. A list of valid
    // members kept from the time of adding would still hold uid 3 here.
    EXPECT_FALSE(cluster.isValid(3));
    EXPECT_THAT(uidsOf(cluster.vaildMmembers()), ElementsAre(1, 4));
}

TEST(ClusterInfoTest, AddReplacesInPlaceAndDeleteKeepsTheOrderOfTheRest)
{
    // Adding a member whose uid is already held swaps the object at its old position, so 20 stays
    // between 10 and 30. Adding null changes nothing, which is why the list below still has three
    // entries.
    ClusterInfo cluster(ClusterID(9, ClusterTypeGroup));
    cluster.addMembers({ member(10), member(20), member(30) });
    const auto replacement = member(20);
    replacement->setNickname(QStringLiteral("new card"));
    cluster.addMember(replacement);
    cluster.addMember(nullptr);

    EXPECT_THAT(uidsOf(cluster.members()), ElementsAre(10, 20, 30));
    EXPECT_EQ(cluster.getMember(20), replacement);
    // delMember() tells whether something was removed, so the second call for the same uid returns
    // false. Uid 10 is the first entry, so its removal moves every other member one place forward,
    // and lookups must still find them.
    EXPECT_TRUE(cluster.delMember(10));
    EXPECT_FALSE(cluster.delMember(10));
    EXPECT_THAT(uidsOf(cluster.members()), ElementsAre(20, 30));
    EXPECT_EQ(cluster.getMember(10), nullptr);

    // setMembers() drops the old list, then follows the rule of addMember() for repeated uids: the
    // later record wins but takes the earlier one's place. The result is 7, 8, with 7 holding the
    // second record and its status 255.
    cluster.setMembers({ member(7), member(8), member(7, 255) });
    EXPECT_THAT(uidsOf(cluster.members()), ElementsAre(7, 8));
    EXPECT_FALSE(cluster.isValid(7));
    cluster.clearMembers();
    EXPECT_EQ(cluster.memberCount(), 0u);
    EXPECT_EQ(cluster.getMember(8), nullptr);
}

// The batch forms: a first batch into an empty cluster (room made at once, a repeat replacing in place), a later
// one appending and replacing, and a lookup of many uids answering null for those not held.
TEST(ClusterInfoTest, BatchesOfUidsAndMembersAddAndFindAsOneAtATimeWould)
{
    // The two lists run in parallel: uids[i] belongs to members[i]. Uid 20 comes twice here, so
    // the second object must replace the first one inside the same batch.
    ClusterInfo cluster(ClusterID(9, ClusterTypeGroup));
    const auto second = member(20);
    cluster.addMembers({ 10, 20, 20 }, { member(10), member(20), second });
    EXPECT_THAT(uidsOf(cluster.members()), ElementsAre(10, 20));
    EXPECT_EQ(cluster.getMember(20), second);

    std::vector<quint64> uids;
    std::vector<ClusterMemberInfoPtr> members;
    // The uids 30 to 59 are 30 entries, and the one for 40 carries a null member that must be
    // skipped without shifting the pairs after it.
    for (quint64 uid = 30; uid < 60; ++uid) {
        uids.push_back(uid);
        members.push_back(uid == 40 ? nullptr : member(uid));
    }
    uids.push_back(10);
    const auto replacement = member(10);
    members.push_back(replacement);
    cluster.addMembers(uids, members);
    // Two members were held, 29 of the 30 new ones are real, and uid 10 replaces its old record,
    // which makes 2 + 29 = 31. The replacement stays at the front, where the old record was.
    EXPECT_EQ(cluster.memberCount(), 31u);
    EXPECT_EQ(cluster.members().front(), replacement);
    EXPECT_FALSE(cluster.hasMember(40));

    // The answer has one slot for each uid asked, in the order asked, so a caller can match
    // results by position. The uids 40 and 77 leave null in their slots instead of shortening the
    // list.
    const std::vector<ClusterMemberInfoPtr> found = cluster.getMembers({ 59, 40, 10, 77, 20 });
    ASSERT_EQ(found.size(), 5u);
    // Without this check the next one would also pass if both lookups had failed, since two null
    // pointers compare equal.
    EXPECT_NE(found[0], nullptr);
    EXPECT_EQ(found[0], cluster.getMember(59));
    EXPECT_EQ(found[1], nullptr);
    EXPECT_EQ(found[2], replacement);
    EXPECT_EQ(found[3], nullptr);
    EXPECT_EQ(found[4], second);
}

TEST(ClusterInfoTest, LargeClusterFindsEveryMemberByUid)
{
    // The uids are multiples of 7, so a uid is never the same as its position in the list, and 3
    // is a uid that lies between none of them and must not be found. Every tenth member has status
    // 255, which leaves 10000 - 1000 = 9000 valid ones.
    ClusterInfo cluster(ClusterID(1, ClusterTypeClass));
    std::vector<ClusterMemberInfoPtr> members;
    for (quint64 uid = 1; uid <= 10000; ++uid)
        members.push_back(member(uid * 7, uid % 10 == 0 ? 255 : 0));
    cluster.setMembers(members);
    // The checks up to the end of the loop are ASSERTs, so a broken index stops the test at its
    // first wrong uid instead of printing thousands of failures.
    ASSERT_EQ(cluster.memberCount(), 10000u);
    for (quint64 uid = 1; uid <= 10000; ++uid)
        ASSERT_EQ(cluster.getMember(uid * 7), members[uid - 1]);
    EXPECT_EQ(cluster.vaildMmembers().size(), 9000u);
    EXPECT_EQ(cluster.getMember(3), nullptr);
}

// Members added one by one, replaced and removed at every size around the point where the uid index turns from
// a scan into a table, checked against a plain list after every step.
TEST(ClusterInfoTest, MemberIndexAgreesWithAPlainListThroughAddsReplacesAndRemovals)
{
    for (const std::size_t size : { 1u, 15u, 16u, 17u, 18u, 47u, 48u, 49u, 100u, 1000u }) {
        SCOPED_TRACE(size);
        ClusterInfo cluster(ClusterID(1, ClusterTypeGroup));
        std::vector<ClusterMemberInfoPtr> expected;
        // Compares the cluster with the plain list in both directions: same objects in the same
        // order, and each found by its uid. An ASSERT inside a lambda leaves only the lambda, so
        // after a failure the surrounding steps still go on.
        const auto check = [&] {
            ASSERT_EQ(cluster.members(), expected);
            for (const ClusterMemberInfoPtr& m : expected)
                ASSERT_EQ(cluster.getMember(m->id()), m) << m->id();
            // Neighbours of every uid and uids that collide in the table's low bits are not members.
            for (quint64 uid : { quint64(0), quint64(1), quint64(size * 64 + 3), quint64(1) << 40 })
                EXPECT_FALSE(cluster.hasMember(uid)) << uid;
        };
        for (std::size_t i = 0; i < size; ++i) {
            // The uid carries i + 1 in its upper 32 bits and an even number in its lower ones: i =
            // 0 gives 1 << 32 | 2, i = 1 gives 2 << 32 | 4. For i = 255 it is 1 << 40 | 512, which
            // is why plain 1 << 40 in the check above stays a non-member even at size 1000.
            expected.push_back(member(quint64(i + 1) << 32 | (i * 2 + 2)));
            cluster.addMember(expected.back());
        }
        check();
        // Replaces every third member by a new object with the same uid. The plain list changes in
        // place at the same index, so the check fails if the cluster moves a replaced member to
        // the end or keeps the old object.
        for (std::size_t i = 0; i < size; i += 3) {
            expected[i] = member(expected[i]->id(), 255);
            cluster.addMember(expected[i]);
        }
        check();
        // Takes members from the middle, so that each removal shifts the ones behind it and their
        // positions in the index must follow. With five left, the one at position 2 goes and those
        // at 3 and 4 move up.
        while (!expected.empty()) {
            const std::size_t pos = expected.size() / 2;
            EXPECT_TRUE(cluster.delMember(expected[pos]->id()));
            expected.erase(expected.begin() + std::ptrdiff_t(pos));
            // A check walks over the whole list, so long lists are checked only when their size is
            // a multiple of 7. From 17 members down every single step is checked.
            if (expected.size() % 7 == 0 || expected.size() <= 17)
                check();
        }
        // A cluster that has been emptied one by one must work like a new one, with repeated uids
        // in a fresh list still resolved to the last record.
        EXPECT_EQ(cluster.memberCount(), 0u);
        cluster.setMembers({ member(5), member(6), member(5, 255) });
        EXPECT_FALSE(cluster.isValid(5));
        EXPECT_TRUE(cluster.isValid(6));
    }
}

// The texts of a user share one block; every kind of text comes back as it was given, whichever field it is in
// and whatever its neighbours hold.
TEST(UserInfoTest, TextsComeBackExactlyFromEveryFieldBesideAnyOthers)
{
    // The literal with the accented name is split in two because a hex escape takes all hex digits
    // that follow, so an "e" directly after \xa9 would become part of it. The length 11 covers the
    // ten characters and the literal's closing NUL, so that text has one NUL in the middle and one
    // at its end.
    const QString kTexts[] = {
        QString(),
        QStringLiteral("Ann Lee"),
        QString::fromUtf8("Ren\xc3\xa9" "e M\xc3\xbcller"), // Latin-1 beyond ASCII
        QString::fromUtf8("\xe6\x9d\x8e\xe9\x9b\xb7 Li"), // needs UTF-16
        QString::fromUtf8("\xf0\x9f\x98\x80 smile"), // a surrogate pair
        QString::fromLatin1("nul\0inside", 11),
        QString(70000, QLatin1Char('x')), // beyond 16-bit offsets
    };
    using Getter = QString (UserInfo::*)() const;
    using Setter = void (UserInfo::*)(const QString&);
    // Display names are read through storedDisplayName(), since displayName() falls back to other
    // values when none is set. The order matters further down: expected[0] is the nickname and
    // expected[1] the display name.
    const std::vector<std::pair<Getter, Setter>> fields = {
        { &UserInfo::nickname, &UserInfo::setNickname },
        { &UserInfo::storedDisplayName, &UserInfo::setDisplayName },
        { &UserInfo::telephone, &UserInfo::setTelephone },
        { &UserInfo::email, &UserInfo::setEmail },
        { &UserInfo::birthday, &UserInfo::setBirthday },
        { &UserInfo::location, &UserInfo::setLocation },
        { &UserInfo::signature, &UserInfo::setSignature },
        { &UserInfo::avatarJson, &UserInfo::setAvatarJson },
        { &UserInfo::avatarURL, &UserInfo::setAvatarURL },
    };
    const std::size_t kinds = sizeof kTexts / sizeof kTexts[0];
    // Field f gets text (f + shift) % 7, so over the seven shifts each of the nine fields holds
    // each text once, with different neighbours each time.
    for (std::size_t shift = 0; shift < kinds; ++shift) {
        UserInfo user(42);
        std::vector<QString> expected(fields.size());
        for (std::size_t f = 0; f < fields.size(); ++f) {
            expected[f] = kTexts[(f + shift) % kinds];
            (user.*fields[f].second)(expected[f]);
            // All fields are read back after every single set, not just the one changed. A setter
            // that damages a neighbour while it rebuilds the shared block is caught at once, and
            // the trace names the shift, the field set and the field read.
            for (std::size_t g = 0; g < fields.size(); ++g)
                ASSERT_EQ((user.*fields[g].first)(), expected[g]) << shift << " " << f << " " << g;
        }
        // Two ways of copying are checked against the same expectations: out through data() and in
        // through setData(), and the copy constructor.
        const UserInfo::Data d = user.data();
        UserInfo copy;
        copy.setData(d);
        const UserInfo copied(user);
        for (std::size_t g = 0; g < fields.size(); ++g) {
            EXPECT_EQ((copy.*fields[g].first)(), expected[g]) << shift << " " << g;
            EXPECT_EQ((copied.*fields[g].first)(), expected[g]) << shift << " " << g;
        }
        EXPECT_EQ(copy.id(), 42u);
        // The name shown is the stored display name, else the nickname, else the id as text. With
        // shift 6, for example, the display name is empty and the nickname, 70000 characters long,
        // is shown.
        EXPECT_EQ(user.displayName(), !expected[1].isEmpty() ? expected[1]
                                          : !expected[0].isEmpty() ? expected[0]
                                                                   : QStringLiteral("42"));
    }
}

TEST(ClusterMemberInfoTest, TextsComeBackExactlyAndEverySetterGivesANewStamp)
{
    using Getter = QString (ClusterMemberInfo::*)() const;
    using Setter = void (ClusterMemberInfo::*)(const QString&);
    const std::vector<std::pair<Getter, Setter>> fields = {
        { &ClusterMemberInfo::nickname, &ClusterMemberInfo::setNickname },
        { &ClusterMemberInfo::telephone, &ClusterMemberInfo::setTelephone },
        { &ClusterMemberInfo::email, &ClusterMemberInfo::setEmail },
        { &ClusterMemberInfo::comment, &ClusterMemberInfo::setComment },
    };
    const QString kTexts[]
        = { QStringLiteral("card"), QString(), QString::fromUtf8("\xe6\x9d\x8e"), QString::fromUtf8("Jos\xc3\xa9") };
    // This local object hides the helper function member() for the rest of the test.
    ClusterMemberInfo member(7);
    std::vector<QString> expected(fields.size());
    // Four fields and four texts, so after four rounds each field has held each text. The object
    // is kept between the rounds, so the texts are also replaced by longer, shorter and empty
    // ones.
    for (std::size_t round = 0; round < 4; ++round) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // The stamp must change on each call of a setter, even when the text stays the same.
            // In round 0 the telephone is set to an empty text while it is still empty, and a new
            // stamp is expected all the same.
            const quint64 before = member.changeStamp();
            expected[f] = kTexts[(f + round) % 4];
            (member.*fields[f].second)(expected[f]);
            EXPECT_NE(member.changeStamp(), before);
            for (std::size_t g = 0; g < fields.size(); ++g)
                ASSERT_EQ((member.*fields[g].first)(), expected[g]) << round << " " << f << " " << g;
        }
        // data() with an argument hands out the fields and, through the reference, the stamp that
        // belongs to them. It must be the stamp the object itself reports.
        const ClusterMemberInfo copied(member);
        quint64 stamp = 0;
        const ClusterMemberInfo::Data d = copied.data(stamp);
        EXPECT_EQ(stamp, copied.changeStamp());
        EXPECT_EQ(d.id, 7u);
        EXPECT_EQ(d.nickname, expected[0]);
        EXPECT_EQ(d.telephone, expected[1]);
        EXPECT_EQ(d.email, expected[2]);
        EXPECT_EQ(d.comment, expected[3]);
    }
}

// The database layer hands its texts over as UTF-8 where they lie; what a model then returns is what it returns
// after setData() of the same bytes decoded, for every kind of text (invalid UTF-8 included) in every field.
TEST(ModelUtf8DataTest, TextsGivenAsUtf8ReadAsTheDecodedTexts)
{
    // The last three texts put the two-byte character at chosen places: after the seven bytes of
    // "seven b" it starts at the eighth byte, after the twelve of "a long text " it lies inside
    // the second eight, and after "sixteen bytes in" it follows two full eights.
    const QByteArray kBytes[] = {
        QByteArray(), QByteArray("Ann Lee"),
        QByteArray("Ren\xc3\xa9"
                   "e M\xc3\xbcller"), // Latin-1 beyond ASCII
        QByteArray("\xe6\x9d\x8e\xe9\x9b\xb7 Li"), // needs UTF-16
        QByteArray("\xf0\x9f\x98\x80 smile"), // a surrogate pair
        QByteArray("nul\0inside", 10),
        QByteArray("cut \xe6\x9d"), // invalid: a sequence cut short
        QByteArray("\xff\xfe stray"), // invalid: bytes that start nothing
        QByteArray(70000, 'x'), // beyond 16-bit offsets
        // One byte beyond ASCII among many, at the end of the first eight, inside a later eight, after the last.
        QByteArray("seven b\xc3\xa9 and the rest of it"),
        QByteArray("a long text \xc3\xa9 inside"),
        QByteArray("sixteen bytes in\xc3\xa9"),
    };
    const std::size_t kinds = sizeof kBytes / sizeof kBytes[0];
    // Gives pointer and length of bytes that stay in kBytes, so no text is copied here and kBytes
    // must outlive every use. The index wraps around, so callers can pass field plus shift without
    // a bound check.
    auto utf8 = [&](std::size_t i) { return Utf8Text { kBytes[i % kinds].constData(), kBytes[i % kinds].size() }; };
    // The expected value is what QString::fromUtf8() makes of the same bytes, so invalid sequences
    // have to be replaced exactly as Qt replaces them.
    auto text
        = [&](std::size_t i) { return QString::fromUtf8(kBytes[i % kinds].constData(), kBytes[i % kinds].size()); };
    for (std::size_t shift = 0; shift < kinds; ++shift) {
        SCOPED_TRACE(shift);
        UserInfo::Utf8Data u;
        u.id = 9;
        u.gender = 2;
        u.timeTag = 77;
        // The fields are listed in the same order as in userGot below. Both lists must be changed
        // together, or a text would be compared with that of another field.
        Utf8Text* userTexts[] = { &u.nickname, &u.displayName, &u.telephone, &u.email, &u.birthday, &u.location,
            &u.signature, &u.avatarJson, &u.avatarURL };
        for (std::size_t f = 0; f < 9; ++f)
            *userTexts[f] = utf8(f + shift);
        UserInfo user;
        user.setData(u);
        const UserInfo::Data d = user.data();
        const QString userGot[] = { d.nickname, d.displayName, d.telephone, d.email, d.birthday, d.location,
            d.signature, d.avatarJson, d.avatarURL };
        for (std::size_t f = 0; f < 9; ++f)
            EXPECT_EQ(userGot[f], text(f + shift)) << f;
        // Reads one text through its own getter as well, so that the getter and data() are both
        // shown to decode the block in the same way.
        EXPECT_EQ(user.nickname(), text(shift));
        EXPECT_EQ(d.id, 9u);
        EXPECT_EQ(d.gender, 2);
        EXPECT_EQ(d.timeTag, 77u);

        // The numeric fields get values other than zero, and the settings have all 32 bits set, so
        // a field that is dropped or cut to a smaller width shows in the comparison below.
        ClusterMemberInfo::Utf8Data m;
        m.id = 5;
        m.timeTag = 6;
        m.memberStatus = ClusterMemberInfo::MemberStatusLeft;
        m.identity = ClusterMemberInfo::IdentityOwner;
        m.lessonIdentity = ClusterMemberInfo::LessonIdentityTeacher;
        m.gender = 1;
        m.memberSettings = 0xFFFFFFFFu;
        m.allowSpeakTime = 12;
        // Each field takes the next text in the list, so the four neighbours differ in every turn,
        // and over all the shifts each field sees each kind of text.
        m.nickname = utf8(shift);
        m.telephone = utf8(shift + 1);
        m.email = utf8(shift + 2);
        m.comment = utf8(shift + 3);
        ClusterMemberInfo member;
        // Filling the object in one go through setData() must give a new stamp too, just as the
        // single setters do.
        const quint64 before = member.changeStamp();
        member.setData(m);
        EXPECT_NE(member.changeStamp(), before);
        const ClusterMemberInfo::Data md = member.data();
        EXPECT_EQ(md.nickname, text(shift));
        EXPECT_EQ(md.telephone, text(shift + 1));
        EXPECT_EQ(md.email, text(shift + 2));
        EXPECT_EQ(md.comment, text(shift + 3));
        EXPECT_EQ(member.comment(), text(shift + 3));
        EXPECT_EQ(md.id, 5u);
        EXPECT_EQ(md.timeTag, 6u);
        EXPECT_EQ(md.memberStatus, ClusterMemberInfo::MemberStatusLeft);
        EXPECT_EQ(md.identity, ClusterMemberInfo::IdentityOwner);
        EXPECT_EQ(md.lessonIdentity, ClusterMemberInfo::LessonIdentityTeacher);
        EXPECT_EQ(md.gender, 1);
        EXPECT_EQ(md.memberSettings, 0xFFFFFFFFu);
        EXPECT_EQ(md.allowSpeakTime, 12u);
    }
}

TEST(ClusterInfoTest, ClusterValidityAndFriendliness)
{
    struct Row {
        const char* name;
        ClusterID id;
        uchar status;
        quint64 attribute;
        bool valid, friendly;
    };
    // The two answers are independent. Validity needs an id other than 0 and a status other than
    // 255. Friendliness needs the friend type, a status other than 255 and no stranger attribute,
    // but does not look at the id, so the last row is friendly and yet not valid.
    const Row rows[] = {
        { "group", ClusterID(5, ClusterTypeGroup), 0, 0, true, false },
        { "friend", ClusterID(5, ClusterTypeFriend), 0, 0, true, true },
        { "dismissed friend", ClusterID(5, ClusterTypeFriend), 255, 0, false, false },
        { "stranger chat", ClusterID(5, ClusterTypeFriend), 0, ClusterInfo::ClusterAttributeStranger, true, false },
        { "id 0", ClusterID(0, ClusterTypeFriend), 0, 0, false, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClusterInfo cluster(row.id);
        cluster.setStatus(row.status);
        cluster.setClusterAttribute(row.attribute);
        EXPECT_EQ(cluster.isValid(), row.valid);
        EXPECT_EQ(cluster.isFriendly(), row.friendly);
    }
}

TEST(ClusterInfoTest, CopySharesNoMemberOrConfiguration)
{
    auto original = std::make_shared<ClusterInfo>(ClusterID(3, ClusterTypeGroup));
    original->setName(QStringLiteral("before"));
    original->addMember(member(1));
    original->setUserConfig(std::make_shared<ClusterUserConfig>());
    original->userConfig()->setAlias(QStringLiteral("alias"));

    // The copy constructor must clone the members and the user configuration behind their shared
    // pointers. If it copied just the pointers, the three changes made through the copy would show
    // up in the original.
    ClusterInfo copy(*original);
    copy.getMember(1)->setNickname(QStringLiteral("copy only"));
    copy.userConfig()->setAlias(QStringLiteral("changed"));
    copy.setName(QStringLiteral("after"));

    EXPECT_EQ(original->name(), QStringLiteral("before"));
    EXPECT_TRUE(original->getMember(1)->nickname().isEmpty());
    EXPECT_EQ(original->userConfig()->alias(), QStringLiteral("alias"));
    EXPECT_EQ(copy.id(), original->id());

    // Assignment has to make the same deep copy. Comparing the member pointers proves it directly:
    // the same uid, but two objects.
    ClusterInfo assigned;
    assigned = copy;
    EXPECT_EQ(assigned.name(), QStringLiteral("after"));
    EXPECT_NE(assigned.getMember(1), copy.getMember(1));
}

TEST(ModelDefaultsTest, FreshSessionsHoldNoMessageTypeAndAreVisible)
{
    // The default session and the one built from an id must start with the same message type
    // value, and the second must also keep its id and be visible.
    EXPECT_EQ(Session().msgType(), 0xFFFFFFFFu);
    const Session session(ClusterID(4, ClusterTypeGroup));
    EXPECT_EQ(session.msgType(), 0xFFFFFFFFu);
    EXPECT_TRUE(session.isVisible());
    EXPECT_EQ(session.clusterID(), ClusterID(4, ClusterTypeGroup));

    ClusterUserConfig config;
    EXPECT_TRUE(config.isVisible());
    // Two flags are set together to show that the hide flag alone decides visibility, whatever
    // other flag stands beside it.
    config.setMsgFlags(ClusterUserConfig::MsgFlagTop | ClusterUserConfig::MsgFlagHide);
    EXPECT_FALSE(config.isVisible());

    // A new member is not muted. Storing a speak time other than zero is what makes isMute()
    // answer true.
    ClusterMemberInfo muted(1);
    EXPECT_FALSE(muted.isMute());
    muted.setAllowSpeakTime(1700000000);
    EXPECT_TRUE(muted.isMute());
}

// --- Thread safety -----------------------------------------------------------------------------------------

// One writer changes fields that belong together while readers copy them; a reader must never see half of a
// change. Run under ThreadSanitizer to see the locking, too.
TEST(ModelThreadSafetyTest, ReadersNeverSeeTornValues)
{
    auto cluster = std::make_shared<ClusterInfo>();
    auto user = std::make_shared<UserInfo>(1);
    // The two names differ in both letter and length, so a name made of parts of both, or one with
    // the wrong length, equals neither of them.
    const QString longA(300, QLatin1Char('a'));
    const QString longB(500, QLatin1Char('b'));
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };

    std::thread writer([&] {
        for (quint64 i = 1; i <= 20000; ++i) {
            cluster->setName(i % 2 ? longA : longB);
            // Keeps the rule that the type is the id modulo 1000, which the readers check: i =
            // 1234 gives type 234. The default id (0, 0) obeys it as well, so a reader that starts
            // first sees nothing wrong.
            cluster->setId(ClusterID(i, ClusterType(i % 1000))); // id and type change together
            UserInfo::Data data;
            data.id = 1;
            data.nickname = QString::number(i);
            data.telephone = QString(data.nickname);
            user->setData(data); // nickname and telephone change together
            // Adds one uid and removes the one added 32 turns earlier. Once running, the list
            // holds 32 members and changes at both ends while the readers copy it.
            cluster->addMember(member(i % 64));
            cluster->delMember((i + 32) % 64);
        }
        // Set only after the last change, as this is what ends the readers' loops. Without it they
        // would run forever and the joins below would never return.
        done = true;
    });
    auto reader = [&] {
        while (!done) {
            // An empty name is allowed because a reader may run before the writer has set the
            // first one.
            const QString name = cluster->name();
            if (!name.isEmpty() && name != longA && name != longB)
                ++torn;
            const ClusterID id = cluster->id();
            if (id.type() != id.id() % 1000)
                ++torn;
            const UserInfo::Data data = user->data();
            if (data.nickname != data.telephone)
                ++torn;
            // The loop walks over the list that members() returned for this turn while the writer
            // goes on adding and removing. The pointers in it are checked for null.
            for (const auto& m : cluster->members()) {
                if (!m)
                    ++torn;
            }
            // The answer does not matter, since uid 5 comes and goes. The call is there to run the
            // lookup against the writer's changes.
            cluster->isValid(5);
        }
    };
    std::thread reader1(reader);
    std::thread reader2(reader);
    // The writer is joined first because it ends the readers. All three threads use locals of this
    // test by reference, so they must be joined before the counter is judged and the function
    // returns.
    writer.join();
    reader1.join();
    reader2.join();
    EXPECT_EQ(torn.load(), 0);
}

// --- BinaryReader ------------------------------------------------------------------------------------------

TEST(BinaryReaderTest, ReadsBigEndianIntegersAndLengthPrefixedStrings)
{
    // Split into fields this is 01 02, then 03 04 05 06, then the length 00 00 00 02 with its two
    // characters, then 7F. The first field makes 0x0102 and would be 0x0201 in little-endian
    // order.
    const unsigned char bytes[] = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0x00, 0x02, 'h', 'i', 0x7F };
    BinaryReader reader(bytes, sizeof bytes);
    quint16 a = 0;
    quint32 b = 0;
    std::string s;
    quint8 c = 0;
    reader >> a >> b >> s >> c;
    EXPECT_EQ(a, 0x0102);
    EXPECT_EQ(b, 0x03040506u);
    EXPECT_EQ(s, "hi");
    EXPECT_EQ(c, 0x7F);
    EXPECT_TRUE(reader.ok());
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(reader.remaining(), 0u);
}

// Every prefix of a valid buffer: what fits is read, the first field that does not fit and every later one
// come back zero or empty, and the reader fails. The bytes live in an exactly sized heap block so that a sanitizer
// build catches any read past the end.
TEST(BinaryReaderTest, TruncatedBuffersNeverReadPastTheirEnd)
{
    BinaryWriter writer;
    writer << quint8(0xAB) << quint16(0xBEEF) << quint32(0xDEADBEEF) << quint64(0x0102030405060708ULL)
           << std::string("hello") << quint16(0x1234);
    const std::string full = writer.data();
    // Where each field ends: u8, u16, u32, u64, string (4 + 5), u16.
    const uint ends[] = { 1, 3, 7, 15, 24, 26 };
    // 1 + 2 + 4 + 8 + (4 + 5) + 2 = 26. The table of ends above is valid only while the writer
    // produces exactly this layout.
    ASSERT_EQ(full.size(), 26u);

    for (uint len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        std::unique_ptr<unsigned char[]> block(new unsigned char[len ? len : 1]);
        std::memcpy(block.get(), full.data(), len);
        BinaryReader reader(block.get(), len);
        // All targets start with something other than zero or empty, so a failed read that simply
        // left its target alone would be noticed.
        quint8 v8 = 1;
        quint16 v16 = 1, tail = 1;
        quint32 v32 = 1;
        quint64 v64 = 1;
        std::string str = "x";
        reader >> v8 >> v16 >> v32 >> v64 >> str >> tail;

        // With len = 5 the first two fields are read, and the 32-bit one needs bytes 3 to 6 and
        // comes back 0. Two bytes are still there, enough for the tail, but it must be 0 as well
        // because the reader has already failed.
        EXPECT_EQ(v8, len >= ends[0] ? 0xAB : 0);
        EXPECT_EQ(v16, len >= ends[1] ? 0xBEEF : 0);
        EXPECT_EQ(v32, len >= ends[2] ? 0xDEADBEEFu : 0u);
        EXPECT_EQ(v64, len >= ends[3] ? 0x0102030405060708ULL : 0u);
        EXPECT_EQ(str, len >= ends[4] ? "hello" : "");
        EXPECT_EQ(tail, len >= ends[5] ? 0x1234 : 0);
        // Only the full 26 bytes leave the reader without a failure. At 25 bytes a single byte is
        // left for the 16-bit tail, which is not read in part.
        EXPECT_EQ(reader.ok(), len == full.size());
        EXPECT_LE(reader.position(), len);
    }
}

TEST(BinaryReaderTest, OversizedLengthsAndRawReadsFailWithoutCopying)
{
    // A string that claims 4 GiB in a 7-byte buffer.
    const unsigned char huge[] = { 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c' };
    // The old content of the string must be cleared on failure, so that a caller does not take it
    // for something that was read.
    BinaryReader strings(huge, sizeof huge);
    std::string s = "old";
    strings >> s;
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(strings.ok());
    quint8 after = 9;
    strings >> after; // failure is sticky, although a byte would still fit
    EXPECT_EQ(after, 0);

    const unsigned char four[] = { 1, 2, 3, 4 };
    BinaryReader raw(four, sizeof four);
    unsigned char buffer[8];
    // The buffer starts with 0xAA in each byte so that the zeros checked below can only come from
    // the failed read.
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_TRUE(raw.ReadBinary(buffer, 2, "head"));
    EXPECT_EQ(buffer[1], 2);
    EXPECT_FALSE(raw.ReadBinary(buffer, 8, "body")); // 8 asked, 2 left
    // A raw read that does not fit clears all eight bytes asked for, including the two that the
    // first read had filled, and leaves nothing to read. The two bytes still in the source are not
    // handed over.
    EXPECT_THAT(buffer, ::testing::Each(0));
    EXPECT_EQ(raw.remaining(), 0u);

    // A null pointer with a length of 100 must be treated as a buffer without data: the read fails
    // and gives 0 instead of following the pointer.
    BinaryReader none(nullptr, 100);
    quint32 v = 5;
    none >> v;
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(none.ok());
}

// --- Event texts -------------------------------------------------------------------------------------------

TEST(ChatMsgEventTest, DecodesMembersAndFillsTheirNamesAgainWhenTheyChange)
{
    // The payload carries the two invited uids only. The uid 7 is passed separately to
    // deserializeEventData(), which puts it first in the list and at the start of the text.
    const std::string payload = ChatMsg::serializeEventData({ 5, 6 });
    std::vector<quint64> uids;
    QString content
        = ChatMsg::deserializeEventData(ChatMsg::EventMembersJoined, 7, uint(payload.size()), payload.data(), uids);
    EXPECT_THAT(uids, ElementsAre(7, 5, 6));
    EXPECT_EQ(ChatMsg::eventDisplayText(content), QStringLiteral("@7 invited @5, @6 to the cluster"));

    // fillEventContent() returns the new content, so each result is fed into the next call. The
    // marks with the uids stay in it, and this is what lets a later call find and replace the same
    // name again. eventDisplayText() takes the marks out for display.
    content = ChatMsg::fillEventContent(7, QStringLiteral("Olga"), content);
    content = ChatMsg::fillEventContent(5, QStringLiteral("Al"), content);
    content = ChatMsg::fillEventContent(6, QStringLiteral("Bo"), content);
    EXPECT_EQ(ChatMsg::eventDisplayText(content), QStringLiteral("Olga invited Al, Bo to the cluster"));
    // A later card change rewrites the same span; a uid the text does not name changes nothing.
    content = ChatMsg::fillEventContent(5, QStringLiteral("Alice"), content);
    EXPECT_EQ(ChatMsg::fillEventContent(99, QStringLiteral("X"), content), content);
    EXPECT_EQ(ChatMsg::eventDisplayText(content), QStringLiteral("Olga invited Alice, Bo to the cluster"));
}

TEST(ChatMsgEventTest, TruncatedPayloadsYieldWhatCouldBeRead)
{
    struct Row {
        const char* name;
        std::string payload;
        std::vector<quint64> uids;
    };
    BinaryWriter lying; // claims 1000 members, carries 2
    lying << quint32(1000) << quint64(11) << quint64(12);
    const std::string whole = ChatMsg::serializeEventData({ 21, 22 });
    // In the last row the whole payload is 4 + 8 + 8 = 20 bytes and 15 are kept: the count, uid 21
    // and three bytes of uid 22. The count still says 2, but just the uid that is complete may be
    // reported.
    const Row rows[] = {
        { "empty", std::string(), {} },
        { "count larger than the bytes", lying.data(), { 11, 12 } },
        { "cut inside the second uid", whole.substr(0, 4 + 8 + 3), { 21 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<quint64> uids;
        const QString text = ChatMsg::deserializeEventData(
            ChatMsg::EventMembersQuit, 0, uint(row.payload.size()), row.payload.data(), uids);
        // The uid 0 passed as the one who acts does not appear in the list. Even when no uid could
        // be read, the text still ends with its usual words.
        EXPECT_EQ(uids, row.uids);
        EXPECT_TRUE(text.endsWith(QStringLiteral("left the cluster")));
    }
}

// The uid list comes back with every mentioned uid once, in order of first mention, also when the payload repeats
// uids or the caller's list already holds some.
TEST(ChatMsgEventTest, MentionedUidsAreAppendedOnceEach)
{
    // The list starts with 9. Then 7, the inviter, is appended, followed by 5 and 6. The remaining
    // 5, 9, 7 and 6 are already held and add nothing. The text, on the other hand, keeps each
    // repeat as the payload gives it.
    const std::string payload = ChatMsg::serializeEventData({ 5, 6, 5, 9, 7, 6 });
    std::vector<quint64> uids { 9 };
    const QString content
        = ChatMsg::deserializeEventData(ChatMsg::EventMembersJoined, 7, uint(payload.size()), payload.data(), uids);
    EXPECT_THAT(uids, ElementsAre(9, 7, 5, 6));
    EXPECT_EQ(ChatMsg::eventDisplayText(content), QStringLiteral("@7 invited @5, @6, @5, @9, @7, @6 to the cluster"));
}

// Texts come from the server, so their marks may be broken in any way; what is not a whole span stays text.
TEST(ChatMsgEventTest, BrokenMarksStayTextAndAllNamesAtOnceEqualOneByOne)
{
    const QString open(QChar(0x2068));
    const QString close(QChar(0x2069));
    // A whole span is the open mark, "@", the uid in digits, a colon, the name, which may be
    // empty, and the close mark.
    auto span = [&](const char* uidAndName) { return open + QLatin1Char('@') + QLatin1String(uidAndName) + close; };
    // The second name contains marks itself. They have to be dropped when it is filled in, because
    // its close mark would otherwise end the span too early, so "Bo" is what shows. The third name
    // is empty, and uid 4 is left out on purpose.
    const std::map<quint64, QString> names {
        { 1, QStringLiteral("Ann") }, { 2, open + QStringLiteral("B") + close + QStringLiteral("o") }, { 3, QString() },
    };
    struct Row {
        const char* name;
        QString content;
        QString filledDisplay; // eventDisplayText after filling names
    };
    // In the row with the open mark inside a name, the first span runs up to the first close mark,
    // so its name is "x", an open mark and "@1:". Uid 1 is therefore not filled there, and just
    // the span of uid 2 after it becomes "Bo". The twenty nines in the next row exceed the largest
    // 64-bit number, so that span stays as text with its marks.
    const Row rows[] = {
        { "plain spans", span("1:") + QStringLiteral(" and ") + span("2:old"), QStringLiteral("Ann and Bo") },
        { "the same uid twice", span("1:x") + span("1:"), QStringLiteral("AnnAnn") },
        { "an empty name shows the uid", span("3:gone"), QStringLiteral("@3") },
        { "an unknown uid keeps its name", span("4:Dan"), QStringLiteral("Dan") },
        { "no close mark after the open one", QStringLiteral("a") + open + QStringLiteral("@1:rest"),
          QStringLiteral("a") + open + QStringLiteral("@1:rest") },
        { "an open mark inside a name belongs to that name", open + QStringLiteral("@9:x") + span("1:") + span("2:"),
          QStringLiteral("x") + open + QStringLiteral("@1:Bo") },
        { "a uid beyond 64 bits is no span", span("99999999999999999999:z") + span("1:"),
          span("99999999999999999999:z") + QStringLiteral("Ann") },
        { "no digits, no colon", open + QStringLiteral("@:a") + close + open + QStringLiteral("@12") + close,
          open + QStringLiteral("@:a") + close + open + QStringLiteral("@12") + close },
        { "marks only", open + open + close + close, open + open + close + close },
        { "empty", QString(), QString() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Fills the names one after the other, each call working on the result of the last.
        // Equality with the call that takes the whole map shows that a name filled earlier does
        // not change which spans are found later.
        QString oneByOne = row.content;
        for (const auto& name : names)
            oneByOne = ChatMsg::fillEventContent(name.first, name.second, oneByOne);
        const QString atOnce = ChatMsg::fillEventContent(names, row.content);
        EXPECT_EQ(atOnce, oneByOne);
        EXPECT_EQ(ChatMsg::eventDisplayText(atOnce), row.filledDisplay);
    }
}

// --- ClusterMessageTopInfo ---------------------------------------------------------------------------------

TEST(ClusterMessageTopInfoTest, PinsNewestFirstAndKeepsTheClosedListApart)
{
    using Info = ClusterMessageTopInfo::MessageTopInfo;
    ClusterMessageTopInfo top(ClusterID(8, ClusterTypeClass));
    EXPECT_EQ(top.getClusterId(), ClusterID(8, ClusterTypeClass));

    // With no pinned message the call returns false and leaves the argument as it was, so callers
    // must look at the result before using the value.
    quint64 last = 42;
    EXPECT_FALSE(top.getLastTopMsg(last));
    EXPECT_EQ(last, 42u);

    top.insertTopMsgInfo(1, 100, 9);
    top.insertTopMsgInfo(2, 200, 9);
    EXPECT_THAT(top.getTopMsgInfoVec(), ElementsAre(Info(2, 200, 9), Info(1, 100, 9)));
    top.insertTopMsgInfo(1, 300, 8); // pinned again: moves to the front with its new time and operator
    EXPECT_THAT(top.getTopMsgInfoVec(), ElementsAre(Info(1, 300, 8), Info(2, 200, 9)));
    ASSERT_TRUE(top.getLastTopMsg(last));
    EXPECT_EQ(last, 1u);

    // Noting a message as cancelled twice stores it once and does not unpin it, so the first
    // removal below still finds it. The removal in turn leaves the cancelled list alone.
    top.insertCannelTopMsgInfo(2);
    top.insertCannelTopMsgInfo(2);
    EXPECT_TRUE(top.removeTopMsgInfo(2));
    EXPECT_FALSE(top.removeTopMsgInfo(2));
    EXPECT_THAT(top.getTopMsgInfoVec(), ElementsAre(Info(1, 300, 8)));
    EXPECT_THAT(top.getCannelMsgInfoVec(), ElementsAre(2u));

    // The entry with the smaller time comes first. The list must not be sorted by time when it is
    // set, and the last pinned message is then simply the first entry, 5.
    const QVector<Info> fromServer = { Info(5, 1, 1), Info(6, 2, 2) };
    top.setTopMsgInfoVec(fromServer); // the server's order stands
    top.setCannelMsgInfoVec({ 7, 8 });
    EXPECT_THAT(top.getTopMsgInfoVec(), ElementsAreArray(fromServer));
    EXPECT_THAT(top.getCannelMsgInfoVec(), ElementsAre(7u, 8u));
    ASSERT_TRUE(top.getLastTopMsg(last));
    EXPECT_EQ(last, 5u);

    // The copy has its own lists: emptying the source leaves it with two entries, while the source
    // again reports that nothing is pinned.
    const ClusterMessageTopInfo copy(top);
    top.setTopMsgInfoVec({});
    EXPECT_EQ(copy.getTopMsgInfoVec().size(), 2);
    EXPECT_FALSE(top.getLastTopMsg(last));
}

// --- CommonEngine ------------------------------------------------------------------------------------------

TEST(CommonEngineTest, CountsSyncsAndKeepsEveryPushedListAndEmitsOutsideItsLock)
{
    // The engine is one object for the whole process, so counts from other tests could still be in
    // it. It is reset here and again at the end.
    CommonEngine& engine = CommonEngine::instance();
    engine.reset();
    std::vector<std::size_t> seenInSlot;
    // A receiver connected directly reads the engine back from inside the signal: this deadlocks if the
    // signal were emitted under the engine's lock.
    const auto connection = QObject::connect(
        &engine, &CommonEngine::updateMiscPushed, [&] { seenInSlot.push_back(engine.pushedBatches().size()); });

    // The result of instance() is used with an arrow here and with a dot further down. Both forms
    // must work and reach the same engine, as the checks through the reference show.
    CommonEngine::instance()->syncStart();
    EXPECT_TRUE(engine.isSyncing());
    // An empty list is still a push: it is counted, kept as a batch of its own and announced by a
    // signal.
    engine.pushUpdateMisc({});
    engine.pushUpdateMisc({ UpdateMisc(ClusterID(3, ClusterTypeGroup), 0, 0x80202u),
        UpdateMisc(ClusterID(9, ClusterTypeUser), 9, 0x101u) });
    CommonEngine::instance().syncEnd();
    // The slot runs in the thread that emits and appends to a plain vector. It has to be
    // disconnected before the four threads below start pushing, or they would all write to that
    // vector at once.
    QObject::disconnect(connection);

    EXPECT_EQ(engine.syncStartCount(), 1);
    EXPECT_EQ(engine.syncEndCount(), 1);
    EXPECT_FALSE(engine.isSyncing());
    EXPECT_EQ(engine.pushCount(), 2u);
    // An ASSERT, because the next line takes the first batch by index.
    ASSERT_EQ(engine.pushedBatches().size(), 2u);
    EXPECT_TRUE(engine.pushedBatches()[0].empty());
    EXPECT_THAT(engine.pushedNotes(),
        ElementsAre(UpdateMisc(ClusterID(3, ClusterTypeGroup), 0, 0x80202u),
            UpdateMisc(ClusterID(9, ClusterTypeUser), 9, 0x101u)));
    // Each batch is stored before its signal is emitted, so the slot already counts the batch it
    // is told about: 1, then 2.
    EXPECT_THAT(seenInSlot, ElementsAre(1u, 2u));

    // Four threads push 250 lists of one note each, which gives 1000. With the two earlier lists
    // that makes 1002 pushes, and with the two notes in the second of them also 1002 notes. A push
    // lost between threads would lower one of the counts.
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                engine.pushUpdateMisc({ UpdateMisc(ClusterID(i, ClusterTypeGroup), 0, 0x201u) });
        });
    for (auto& pusher : pushers)
        pusher.join();
    EXPECT_EQ(engine.pushCount(), 1002u);
    EXPECT_EQ(engine.pushedNotes().size(), 1002u);

    engine.reset();
    EXPECT_EQ(engine.pushCount(), 0u);
    EXPECT_TRUE(engine.pushedNotes().empty());
}

// --- Meta-types --------------------------------------------------------------------------------------------

// Queued signals find their argument types by the names written in the signatures.
TEST(ModelMetaTypesTest, SignatureNamesAreRegistered)
{
    // The lookup goes by text, so a type used in signatures both with and without its namespace
    // needs both spellings registered, as for ClusterID. A new argument type for a queued signal
    // belongs in this list.
    const char* names[] = { "ClusterID", "ZuvEngine::ClusterID", "std::vector<ClusterID>", "std::vector<quint64>",
        "Sessions", "std::vector<ChatMsgPtr>", "UserInfoPtr", "ClusterInfoPtr", "ClusterMemberInfoPtr", "SessionPtr",
        "ChatMsgPtr", "AssistantMenuInfo", "ClusterInfo::AuthType", "ClusterInfo::ClusterStatus",
        "ClusterMemberInfo::Identity", "std::map<quint64,ClusterMemberInfo::Identity>", "std::map<quint64,QString>",
        "std::vector<std::tuple<ClusterID,quint64,uint> >" };
    for (const char* name : names)
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;
    // Finding some type under the name is not enough. It must be the same id that the C++ type
    // has, or a value sent under one would not match the other.
    EXPECT_EQ(QMetaType::type("Sessions"), qMetaTypeId<Sessions>());
}

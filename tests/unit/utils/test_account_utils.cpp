// Account and avatar helpers of the utility layer.
#include <ZuvUtils/ZuvAccountUtils.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

// Taken from the library's own constant, so the rows built on it follow the mark if its text
// changes.
const QString kMark = QString::fromLatin1(ZuvUtils::AccountCancellationMark);

TEST(AccountUtils, CancellationIsTheMarkAtTheStartOfTheTelephone)
{
    // Leading blanks are skipped, but a mark after digits does not count, and one that lacks its
    // last character is no match. The comparison heeds case; the upper-case row holds only while
    // the mark contains a lower-case letter, since otherwise toUpper() returns the mark itself.
    const struct {
        QString telephone;
        bool cancelled;
    } cases[] = {
        { QString(), false },
        { QStringLiteral("13800000000"), false },
        { kMark, true },
        { kMark + QStringLiteral("13800000000"), true },
        { QStringLiteral("  ") + kMark, true },
        { QStringLiteral("138") + kMark, false },
        { kMark.toUpper(), false },
        { kMark.left(kMark.size() - 1), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZuvUtils::isAccountCancellation(c.telephone), c.cancelled) << c.telephone;
}

TEST(AccountUtils, CancellationTextAndSuffix)
{
    // The first argument picks between the plain text and a form that starts with a space; the
    // second, when true, empties both forms.
    EXPECT_FALSE(ZuvUtils::accountCancellationDesc(false, false).isEmpty());
    const QString suffix = ZuvUtils::accountCancellationDesc(true, false);
    EXPECT_TRUE(suffix.startsWith(QLatin1Char(' '))) << suffix;
    EXPECT_NE(suffix, ZuvUtils::accountCancellationDesc(false, false));
    EXPECT_TRUE(ZuvUtils::accountCancellationDesc(false, true).isEmpty());
    EXPECT_TRUE(ZuvUtils::accountCancellationDesc(true, true).isEmpty());
}

TEST(AccountUtils, FakeNamesAreStableWellFormedAndSpread)
{
    // regex_match compares the whole string, so a fifth character or a missing one fails without
    // anchors in the pattern.
    const std::regex shape("Guest-[0-9A-Z]{4}");
    std::set<std::string> names;
    for (quint64 id = 0; id < 200; ++id) {
        const std::string name = ZuvUtils::fakeName(id);
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        EXPECT_EQ(name, ZuvUtils::fakeName(id));
        names.insert(name);
    }
    // The largest 64-bit id must still give four characters, neither cut short nor overflowing the
    // width.
    EXPECT_TRUE(std::regex_match(ZuvUtils::fakeName(~quint64(0)), shape));
    // Neighbouring ids do not collide in practice (36^4 names).
    EXPECT_GE(names.size(), 198u);
}

TEST(AccountUtils, AvatarUrlFromAddressOrJson)
{
    // Size 1 has an address of its own, size 2 has an empty one and size 7 has no entry; the last
    // two lead back to "url".
    const QString json = QStringLiteral(R"({"url":"http://a/full.png","sizes":{"1":"http://a/small.png","2":""}})");
    const struct {
        const char* name;
        QString avatar;
        QString extra;
        int sizeKind;
        QString expected;
    } cases[] = {
        { "empty", QString(), QStringLiteral("x=1"), 0, QString() },
        { "plain address", QStringLiteral(" http://a/b.png "), QString(), 0, QStringLiteral("http://a/b.png") },
        { "plain address, extra", QStringLiteral("http://a/b.png"), QStringLiteral("?s=1"), 0,
          QStringLiteral("http://a/b.png?s=1") },
        { "address with query, extra", QStringLiteral("http://a/b.png?v=2"), QStringLiteral("s=1"), 3,
          QStringLiteral("http://a/b.png?v=2&s=1") },
        { "json, size 0", json, QString(), 0, QStringLiteral("http://a/full.png") },
        { "json, known size", json, QString(), 1, QStringLiteral("http://a/small.png") },
        { "json, empty size entry falls back", json, QString(), 2, QStringLiteral("http://a/full.png") },
        { "json, unknown size falls back", json, QStringLiteral("&t=9"), 7, QStringLiteral("http://a/full.png?t=9") },
        { "json without url", QStringLiteral(R"({"sizes":{}})"), QStringLiteral("s=1"), 0, QString() },
        { "broken json", QStringLiteral(R"({"url":)"), QString(), 0, QString() },
        { "json array", QStringLiteral(R"(["http://a"])"), QString(), 0, QString() },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZuvUtils::generateAvatarUrl(c.avatar, c.extra, c.sizeKind), c.expected) << c.name;
        // The cluster form takes no size, so it can be compared only on the rows for size 0, where
        // both must agree.
        if (c.sizeKind == 0) {
            EXPECT_EQ(ZuvUtils::generateClusterAvatarUrl(c.avatar, c.extra), c.expected) << c.name;
        }
    }
}

TEST(AccountUtils, ClusterHeadImage)
{
    const struct {
        const char* name;
        QString avatar;
        bool head;
        QString url;
        QString text;
    } cases[] = {
        { "head with text", QStringLiteral(R"({"url":"u","head":{"url":"http://h/1.png","text":"Class 3"}})"), true,
          QStringLiteral("http://h/1.png"), QStringLiteral("Class 3") },
        { "head without text", QStringLiteral(R"({"head":{"url":"http://h/2.png"}})"), true,
          QStringLiteral("http://h/2.png"), QString() },
        { "head without url", QStringLiteral(R"({"head":{"text":"t"}})"), false, QStringLiteral("keep"),
          QStringLiteral("keep") },
        { "no head", QStringLiteral(R"({"url":"u"})"), false, QStringLiteral("keep"), QStringLiteral("keep") },
        { "plain address", QStringLiteral("http://a/b.png"), false, QStringLiteral("keep"), QStringLiteral("keep") },
        { "broken", QStringLiteral("{"), false, QStringLiteral("keep"), QStringLiteral("keep") },
    };
    for (const auto& c : cases) {
        // Reset for each row. A row that returns false must leave "keep" in both strings, while a
        // head without text must overwrite the text with an empty string.
        QString url = QStringLiteral("keep");
        QString text = QStringLiteral("keep");
        EXPECT_EQ(ZuvUtils::generateClusterHeadImageUrl(c.avatar, url, text), c.head) << c.name;
        EXPECT_EQ(url, c.url) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

} // namespace

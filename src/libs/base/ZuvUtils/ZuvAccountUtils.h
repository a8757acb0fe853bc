#pragma once

#include <QString>

#include <string>

//! Small helpers about accounts and avatars. No state, no I/O: each result depends on the arguments only (and,
//! for the cancellation text, on the installed translators), so they are safe from any thread.
namespace ZuvUtils {

//! The server keeps no separate flag for a cancelled account: it overwrites the account's telephone with a text
//! that starts with this mark (the rest, if any, is the server's own detail).
inline constexpr const char AccountCancellationMark[] = "#cancelled#";

//! True when a user's telephone text marks a cancelled account: it starts with AccountCancellationMark,
//! compared exactly after leading white space. An empty text is not cancelled.
bool isAccountCancellation(const QString& telephone);

//! The text shown for a cancelled account. appended false: the text used in place of a name ("Account
//! cancelled"); appended true: the suffix put behind a name (" (account cancelled)", with its leading space).
//! bEmptyACDesc asks for no text at all and yields an empty string in both forms. Translated in the context
//! "ZuvUtils" when a translator is installed.
QString accountCancellationDesc(bool appended, bool bEmptyACDesc);

//! A stable made-up display name for a cluster without a usable one: "Guest-" and four characters of
//! [0-9A-Z] derived from a 64-bit mix of the id. The same id always gives the same name; nearby ids give
//! unrelated ones, so the name does not reveal the id.
std::string fakeName(quint64 id);

// Avatar texts. The server sends an avatar either as a plain address or as a JSON object:
//   { "url": "<address>",                          the picture itself
//     "sizes": { "1": "<address>", "2": ... },     optional; per size kind, see generateAvatarUrl
//     "head": { "url": "<address>", "text": "..." } optional; clusters only, a head image and its caption }
// A text that (after trimming) opens with '{' or '[' is read as JSON and is usable only as an object; any other
// text is taken as a plain address.

//! The download address of an avatar text. sizeKind 0 is the full picture; any other kind takes
//! "sizes"/"<kind in decimal>" when the object has a non-empty string there and falls back to "url".
//! A non-empty extra is a query text added behind the address ('?' or '&' as the address needs; a leading '?'
//! or '&' of extra is dropped). An empty or unusable avatar text gives an empty address, extra or not.
QString generateAvatarUrl(const QString& avatar, const QString& extra, int sizeKind);

//! The picture address of a cluster's avatar text; the same rule as generateAvatarUrl with size kind 0.
QString generateClusterAvatarUrl(const QString& avatar, const QString& extra);

//! True when the avatar text is a JSON object whose "head" object carries a non-empty "url": url gets that
//! address and text the head's "text" (empty when missing). On false both are left as they were.
bool generateClusterHeadImageUrl(const QString& avatar, QString& url, QString& text);

} // namespace ZuvUtils

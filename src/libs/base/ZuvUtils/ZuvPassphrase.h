#pragma once

#include <QByteArray>
#include <QString>

namespace ZuvUtils {

//! Setting key of the passphrase that keys the local encrypted databases.
inline constexpr const char* kDatabasePassphraseKey = "DatabasePassphrase";

//! A passphrase is any well-formed text of exactly 44 characters of standard Base64 (padding included).
bool isValidDatabasePassphrase(const QString& passphrase);

//! The configured database passphrase, or the built-in default when the setting is missing. An invalid
//! setting is an error, logged once by key name (never by value): the result is then empty and no database
//! may be opened with it. A non-empty result is always valid, so it can be placed into a key pragma as a
//! quoted literal.
QByteArray databasePassphrase();

} // namespace ZuvUtils

#pragma once

#include <QByteArray>
#include <QString>

namespace ZuvUtils {

//! Setting key of the passphrase that keys the local encrypted databases.
inline constexpr const char* kDatabasePassphraseKey = "DatabasePassphrase";

//! A passphrase is exactly 44 characters of standard Base64 that decodes to 32 bytes.
bool isValidDatabasePassphrase(const QString& passphrase);

//! The configured database passphrase, or the built-in default when the setting is missing or invalid
//! (an invalid setting is logged by key name, never by value). Always valid, so it can be placed into
//! a key pragma as a quoted literal.
QByteArray databasePassphrase();

} // namespace ZuvUtils

#pragma once

#include <QString>

namespace ZuvUtils {

//! The per-server data directory under which every database, settings file and picture lives.
//! Defaults to "<AppDataLocation>/default"; set it before the engine or any manager starts.
QString dataDirectory();
void setDataDirectory(const QString& path);
//! The per-server data directory under its traditional name.
inline QString getServer2path()
{
    return dataDirectory();
}

//! Creates the directory (and parents) when missing, each new folder readable by its owner only (0700); false
//! when it cannot be created or written.
bool ensureWritableDirectory(const QString& path);
//! Creates the directory (and parents) when missing, each new folder 0700; false when it cannot be created.
bool makePrivateDirectory(const QString& path);
//! Makes an existing file readable and writable by its owner only (0600); false when it exists and cannot be.
bool restrictToOwner(const QString& file);
//! Before a database file is opened: creates its folder (0700) and the file itself (0600) when missing, and
//! restricts an existing file with its "-wal" and "-shm" companions to 0600. SQLite gives the companions it
//! creates later the mode of the main file.
bool preparePrivateDatabaseFile(const QString& path);

} // namespace ZuvUtils

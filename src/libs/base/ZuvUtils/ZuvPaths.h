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

//! Creates the directory (and parents) when missing; false when it cannot be created or written.
bool ensureWritableDirectory(const QString& path);

} // namespace ZuvUtils

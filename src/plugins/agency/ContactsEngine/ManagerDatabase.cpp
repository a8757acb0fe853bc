#include "ManagerDatabase_p.h"

#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ManagerDatabase {

namespace {

    // Extended codes keep the primary code in their low byte, so the mask folds them together: 261
    // & 0xff is 5 and counts as busy.
    bool isBusy(const SQLite::Exception& e)
    {
        // SQLITE_BUSY and SQLITE_LOCKED, also as extended codes (sqlite3.h clashes with the SQLCipher build's
        // declarations).
        const int code = e.getErrorCode() & 0xff;
        return code == 5 || code == 6;
    }

    // Not a fault of the file: nothing is kept, the next use tries again.
    [[noreturn]] void throwBusy(const OpenOptions& options, const SQLite::Exception& e)
    {
        qCWarning(options.category).noquote() << options.name << options.path << "busy:" << QString::fromUtf8(e.what());
        throw std::runtime_error(options.name.toStdString() + " busy");
    }

} // namespace

std::string lower(std::string text)
{
    // The detour through unsigned char is needed because std::tolower() is undefined for negative
    // values, which a plain char holds for bytes above 127 where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An absent table is no mismatch and gives an empty text. The comparison is exact in both
// directions, a missing column counting like an extra one, and expected must be in lower case
// because readLayout() stores the names so.
QString StoredLayout::unexpectedColumns(const char* table, const Columns& expected) const
{
    const auto it = tables.find(lower(table));
    if (it == tables.end() || it->second == expected)
        return QString();
    return QStringLiteral("foreign %1 columns").arg(QLatin1String(table));
}

StoredLayout readLayout(SQLite::Database& db, const std::vector<std::string>& knownTables)
{
    StoredLayout layout;
    {
        // The escaped underscore matches only itself. Unescaped it would match any character, and
        // a foreign table called "sqlitexnotes" would be passed over.
        SQLite::Statement names(db,
            "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\'");
        while (names.executeStep())
            layout.tables[lower(names.getColumn(0).getString())];
    }
    std::vector<std::string> known;
    for (const std::string& table : knownTables)
        known.push_back(lower(table));
    // The first unknown table ends the reading, so on that return the column sets and versions are
    // still empty.
    for (const auto& table : layout.tables) {
        if (std::find(known.begin(), known.end(), table.first) == known.end()) {
            layout.unknown = QStringLiteral("foreign table %1").arg(QString::fromStdString(table.first));
            return layout;
        }
    }
    for (const std::string& table : known) {
        if (!layout.has(table))
            continue;
        SQLite::Statement info(db, "PRAGMA table_info(" + table + ")");
        while (info.executeStep())
            layout.tables[table].insert(lower(info.getColumn(1).getString()));
    }
    if (layout.has("tableversion")) {
        // The columns are checked before the SELECT below names them; with a column missing, the
        // SELECT would throw instead of leaving a reason in unknown.
        layout.unknown = layout.unexpectedColumns("TableVersion", { "id", "version", "desc" });
        if (!layout.unknown.isEmpty())
            return layout;
        SQLite::Statement rows(db, "SELECT ID, Version FROM TableVersion");
        while (rows.executeStep())
            layout.versions[rows.getColumn(0).getInt()] = rows.getColumn(1).getInt();
    }
    return layout;
}

// Rows {0, 0, "A"} and {1, 2, "B"} become one INSERT OR REPLACE with "SELECT 0 AS 'ID', 0 AS
// 'Version', 'A' AS 'Desc' UNION SELECT 1,2,'B' ;". A desc goes in unescaped, so it must not
// contain a single quote.
QString tableVersionStatement(const TableVersionRow* rows, std::size_t count)
{
    QString sql;
    for (std::size_t i = 0; i < count; ++i) {
        const QString piece = i == 0
            ? QStringLiteral("INSERT OR REPLACE INTO TableVersion SELECT %1 AS 'ID', %2 AS 'Version', '%3' AS 'Desc' ")
            : QStringLiteral("UNION SELECT %1,%2,'%3' ");
        sql += piece.arg(rows[i].id).arg(rows[i].version).arg(QLatin1String(rows[i].desc));
    }
    sql += QLatin1Char(';');
    return sql;
}

std::shared_ptr<SQLite::Database> open(const OpenOptions& options)
{
    const QByteArray passphrase = ZuvUtils::databasePassphrase();
    if (passphrase.isEmpty())
        return nullptr; // an invalid configured passphrase: work from the network alone, create nothing
    const QString& path = options.path;
    const QString folder = QFileInfo(path).absolutePath();
    if (!options.createFolder && !QFileInfo(folder).isDir()) {
        qCWarning(options.category).noquote() << options.name << "folder missing:" << folder;
        return nullptr;
    }
    if (!ZuvUtils::preparePrivateDatabaseFile(path)) {
        qCWarning(options.category).noquote() << options.name << path << "cannot be created or made private";
        return nullptr;
    }

    std::shared_ptr<SQLite::Database> db;
    try {
        db = std::make_shared<SQLite::Database>(
            path.toUtf8().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, options.busyTimeoutMs);
    } catch (const std::exception& e) {
        qCWarning(options.category).noquote()
            << options.name << path << "cannot be opened:" << QString::fromUtf8(e.what());
        return nullptr;
    }

    // The callback has to read from the file, as readLayout() does, for the key to be tested in
    // this step.
    QString unknown;
    try {
        // The passphrase is always 44 characters of Base64, so it is safe as a quoted literal.
        db->exec("PRAGMA key='" + passphrase.toStdString() + "';");
        db->exec("PRAGMA cipher_compatibility = 3;");
        // The key pragma accepts any key; this first read is what tells whether the file fits. It runs before
        // anything could be written, so a damaged, foreign or newer file stays exactly as it was.
        if (options.unknownLayout)
            unknown = options.unknownLayout(*db);
    } catch (const SQLite::Exception& e) {
        // throwBusy() throws from inside a handler, so the std::exception handler below does not
        // catch it and the error reaches the caller.
        if (isBusy(e))
            throwBusy(options, e);
        qCWarning(options.category).noquote()
            << options.name << "not usable:" << path
            << "cannot be read (does not open with the passphrase: damaged or foreign file, or keyed differently), "
               "left as it is:"
            << QString::fromUtf8(e.what());
        return nullptr;
    } catch (const std::exception& e) {
        qCWarning(options.category).noquote()
            << options.name << "not usable:" << path << "cannot be read, left as it is:" << QString::fromUtf8(e.what());
        return nullptr;
    }
    if (!unknown.isEmpty()) {
        qCWarning(options.category).noquote()
            << options.name << path << "matches no known layout (" << unknown << "), left as it is";
        return nullptr;
    }

    try {
        // Switching to write-ahead logging changes the file itself, so it waits until the layout
        // has been accepted.
        db->exec("PRAGMA journal_mode=WAL;");
        db->exec("PRAGMA synchronous=FULL;");
        db->exec("PRAGMA foreign_keys=ON;");
    } catch (const SQLite::Exception& e) {
        if (isBusy(e))
            throwBusy(options, e);
        // Still usable, only partly configured.
        qCInfo(options.category).noquote()
            << options.name << path << "not fully configured:" << QString::fromUtf8(e.what());
    }
    // The write-ahead log and its index now exist; they are the owner's only, like the file.
    ZuvUtils::preparePrivateDatabaseFile(path);
    return db;
}

} // namespace ManagerDatabase

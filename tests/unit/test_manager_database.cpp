// The opening sequence that the school-chart, organization-chart and course-header databases share: what their own
// tests cannot bring about cheaply, a file that another connection holds.
#include "support/TestSupport.h"

#include <ManagerDatabase_p.h>

#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvPassphrase.h>

#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QLoggingCategory>
#include <QStringList>

#include <mutex>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcManagerDatabaseTest, "test.managerdatabase")

namespace {

// Guards s_lines, since Qt may call a message handler from whichever thread logs.
std::mutex s_mutex;
QStringList s_lines; // s_mutex

// qInstallMessageHandler takes a plain function pointer, so the lines go to file-level state
// instead of a captured object. Lines of other categories are dropped, not passed on to the
// previous handler.
void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (!context.category || qstrcmp(context.category, "test.managerdatabase") != 0)
        return;
    std::lock_guard<std::mutex> locker(s_mutex);
    s_lines.append(message);
}

int linesContaining(const QString& text)
{
    std::lock_guard<std::mutex> locker(s_mutex);
    return int(s_lines.filter(text).size());
}

class Factory : public CP::ConnectionFactory<SQLite::Database> {
public:
    explicit Factory(ManagerDatabase::OpenOptions options)
        : m_options(std::move(options))
    {
    }
    // An exception from ManagerDatabase::open passes straight through to the pool, with nothing
    // caught here.
    std::shared_ptr<SQLite::Database> createConnection(int) override { return ManagerDatabase::open(m_options); }
    void destroyConnection(std::shared_ptr<SQLite::Database>) override { }
    ~Factory() override = default;

private:
    const ManagerDatabase::OpenOptions m_options;
};

TEST(ManagerDatabase, BusyFileThrowsSoThePoolAsksAgainOnceItIsFree)
{
    const struct {
        const char* what;
        bool checkLayout; // busy at the first read (the layout check), or at the first pragma that reads
    } cases[] = { { "layout check", true }, { "pragmas", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::ScopedDataDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/history")));
        ManagerDatabase::OpenOptions options;
        options.path = dir.path() + QStringLiteral("/history/Held.db");
        options.name = QStringLiteral("test database");
        options.category = &lcManagerDatabaseTest;
        options.busyTimeoutMs = 50;
        if (c.checkLayout)
            options.unknownLayout
                = [](SQLite::Database& db) { return ManagerDatabase::readLayout(db, { "T" }).unknown; };

        // Another connection, in the rollback journal mode, holds the file for a write.
        SQLite::Database holder(options.path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // SQLCipher needs the key before anything touches the file, and the compatibility setting
        // before the first read. Both must suit what open uses, or the file would stay unreadable
        // after the lock is gone.
        holder.exec("PRAGMA key='" + ZuvUtils::databasePassphrase().toStdString() + "';");
        holder.exec("PRAGMA cipher_compatibility = 3;");
        holder.exec("CREATE TABLE T(x INTEGER)");
        // In the rollback journal mode an exclusive transaction shuts out readers too. In WAL mode
        // they would still get through and nothing would be busy.
        holder.exec("BEGIN EXCLUSIVE");

        const QtMessageHandler previous = qInstallMessageHandler(&collect);
        {
            std::lock_guard<std::mutex> locker(s_mutex);
            s_lines.clear();
        }
        CP::ConnectionPool<SQLite::Database> pool(5, std::make_shared<Factory>(options));
        // An EXPECT, not an ASSERT: an early return here would leave collect installed for the
        // tests that follow.
        EXPECT_THROW(pool.get(), std::runtime_error) << "a busy file is not remembered as one that cannot be opened";
        EXPECT_EQ(linesContaining(QStringLiteral("test database %1 busy:").arg(options.path)), 1);

        holder.exec("COMMIT");
        const std::shared_ptr<SQLite::Database> conn = pool.get();
        qInstallMessageHandler(previous);
        // s_lines was not cleared after the first attempt, so these two checks cover the failed
        // opening as well as the good one.
        EXPECT_EQ(linesContaining(QStringLiteral("not usable")), 0);
        EXPECT_EQ(linesContaining(QStringLiteral("not fully configured")), 0);
        EXPECT_TRUE(conn) << "asked again once the file is free";
        if (conn) {
            EXPECT_EQ(conn->execAndGet("PRAGMA journal_mode").getString(), "wal");
            EXPECT_EQ(conn->execAndGet("SELECT count(*) FROM T").getInt(), 0);
        }
    }
}

} // namespace

/*
 * Runs ZuvSqlQuery against real SQLite files in temporary directories and checks what callers
 * depend on: bound values, one statement per text, error texts, row walking, transactions and
 * keyed files. The fixture gives each test a new database with one table, t, and counts rows
 * through a second query on the same connection, so a result is not judged by the query that
 * produced it. A query goes through prepare, bindValue and exec, or exec with a text, and is then
 * read with hasRow, value and getNextRow. Two tests stand outside the fixture because they need a
 * keyed connection or none at all.
 */
#include <ZuvSQLite/ZuvSqlQuery.h>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <limits>
#include <memory>
#include <string>

using ZuvSQLite::ZuvSqlQuery;

namespace {

class SqlQueryTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may rely on an open
    // m_db and an existing t.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db = std::make_shared<SQLite::Database>(
            m_dir.filePath("query.db").toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        ZuvSqlQuery query(m_db);
        // Column v has no declared type, so SQLite applies no conversion on insert and typeof(v)
        // reports what was bound. Declared TEXT, it would turn the integer -7 into the text '-7'.
        ASSERT_TRUE(query.exec("create table t(id INTEGER PRIMARY KEY, name TEXT, v)")) << query.lastError();
    }

    // The table name is joined into the statement because SQLite cannot bind identifiers, so pass
    // literals only. A failed count is recorded as a test failure but does not stop the calling
    // test.
    int rowCount(const QString& table = "t")
    {
        ZuvSqlQuery query(m_db);
        EXPECT_TRUE(query.exec("select count(*) as n from " + table)) << query.lastError();
        return query.value("n").toInt();
    }

    // Declared before m_db so that it is destroyed after it: the connection closes first, then the
    // directory is removed.
    QTemporaryDir m_dir;
    std::shared_ptr<SQLite::Database> m_db;
};

// Each value goes in as a bound parameter and comes back with the type and bits it went in with.
TEST_F(SqlQueryTest, boundValuesRoundTrip)
{
    // One bound value: bind puts it into :v, expectedType is the text typeof() must give, and
    // check examines the value read back.
    struct Case {
        const char* name;
        std::function<void(ZuvSqlQuery&)> bind;
        const char* expectedType;
        std::function<void(const QVariant&)> check;
    };
    // The length is explicit because the second byte is zero. Without it the array would end after
    // "a" and the blob case would test one byte instead of four.
    const QByteArray blob("a\0b\xff", 4);
    // The large numbers are chosen by range. 4000000000 exceeds the 32-bit signed maximum of
    // 2147483647, so a bind through int would change it. The quint64 maximum does not fit SQLite's
    // signed 64-bit integer: it is stored as -1 and becomes the maximum again when read as
    // unsigned.
    const Case cases[] = {
        { "int", [](ZuvSqlQuery& q) { q.bindValue(":v", -7); }, "integer",
            [](const QVariant& v) { EXPECT_EQ(v.toInt(), -7); } },
        { "uint", [](ZuvSqlQuery& q) { q.bindValue(":v", 4000000000u); }, "integer",
            [](const QVariant& v) { EXPECT_EQ(v.toUInt(), 4000000000u); } },
        { "quint64 keeps its bit pattern",
            [](ZuvSqlQuery& q) { q.bindValue(":v", std::numeric_limits<quint64>::max()); }, "integer",
            [](const QVariant& v) { EXPECT_EQ(v.toULongLong(), std::numeric_limits<quint64>::max()); } },
        { "unsigned long", [](ZuvSqlQuery& q) { q.bindValue(":v", 5UL); }, "integer",
            [](const QVariant& v) { EXPECT_EQ(v.toULongLong(), 5u); } },
        { "bool", [](ZuvSqlQuery& q) { q.bindValue(":v", true); }, "integer",
            [](const QVariant& v) { EXPECT_EQ(v.toInt(), 1); } },
        { "double", [](ZuvSqlQuery& q) { q.bindValue(":v", 2.5); }, "real",
            [](const QVariant& v) { EXPECT_DOUBLE_EQ(v.toDouble(), 2.5); } },
        { "text", [](ZuvSqlQuery& q) { q.bindValue(":v", QString::fromUtf8("Zürich 北京")); }, "text",
            [](const QVariant& v) { EXPECT_EQ(v.toString(), QString::fromUtf8("Zürich 北京")); } },
        { "null text is empty text", [](ZuvSqlQuery& q) { q.bindValue(":v", QString()); }, "text",
            [](const QVariant& v) { EXPECT_EQ(v.toString(), QString()); } },
        { "blob with zero bytes", [&blob](ZuvSqlQuery& q) { q.bindValue(":v", blob); }, "blob",
            [&blob](const QVariant& v) { EXPECT_EQ(v.toByteArray(), blob); } },
        { "empty blob is not NULL", [](ZuvSqlQuery& q) { q.bindValue(":v", QByteArray()); }, "blob",
            [](const QVariant& v) { EXPECT_TRUE(v.toByteArray().isEmpty()); } },
        { "invalid variant is NULL", [](ZuvSqlQuery& q) { q.bindValue(":v", QVariant()); }, "null",
            [](const QVariant& v) {
                EXPECT_TRUE(v.isNull());
                EXPECT_EQ(v.toInt(), 0);
                EXPECT_EQ(v.toString(), QString());
            } },
        { "name without colon", [](ZuvSqlQuery& q) { q.bindValue("v", 3); }, "integer",
            [](const QVariant& v) { EXPECT_EQ(v.toInt(), 3); } },
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes and reads a row of its own, so a value left by an earlier case cannot
        // satisfy a later one.
        ++id;
        ZuvSqlQuery insert(m_db);
        insert.prepare("insert into t(id, v) values(:id, :v)");
        insert.bindValue(":id", id);
        c.bind(insert);
        ASSERT_TRUE(insert.exec()) << insert.lastError();

        ZuvSqlQuery select(m_db);
        select.prepare("select v, typeof(v) as type from t where id = :id");
        select.bindValue(":id", id);
        ASSERT_TRUE(select.exec()) << select.lastError();
        // exec() already stands on the first row, so value() can be read without calling
        // getNextRow() first.
        ASSERT_TRUE(select.hasRow());
        EXPECT_EQ(select.value("type").toString(), c.expectedType);
        c.check(select.value("v"));
    }
}

TEST_F(SqlQueryTest, outsideTextStaysDataWhenBound)
{
    // Joined into values('...'), this text would end the literal after x and continue with a DROP
    // TABLE. Bound, it is stored and compared as ordinary characters, and the count at the end
    // shows that t still exists with one row.
    const QString hostile = "x'); DROP TABLE t; --";
    ZuvSqlQuery insert(m_db);
    insert.prepare("insert into t(name) values(:name)");
    insert.bindValue(":name", hostile);
    ASSERT_TRUE(insert.exec()) << insert.lastError();

    ZuvSqlQuery select(m_db);
    select.prepare("select name from t where name = :name");
    select.bindValue(":name", hostile);
    ASSERT_TRUE(select.exec()) << select.lastError();
    ASSERT_TRUE(select.hasRow());
    EXPECT_EQ(select.value("name").toString(), hostile);
    EXPECT_EQ(rowCount(), 1);
}

// A text with a second statement is refused whole rather than run in part.
TEST_F(SqlQueryTest, onlyOneStatementPerText)
{
    struct Case {
        const char* sql;
        bool accepted;
    };
    // Semicolons, blanks and comments after the first statement are accepted, while a further
    // statement is not. A text holding no statement at all is an error too, not a success that did
    // nothing.
    const Case cases[] = {
        { "insert into t(name) values('a')", true },
        { "insert into t(name) values('b');", true },
        { "insert into t(name) values('c'); -- trailing comment\n ; /* and another */", true },
        { "insert into t(name) values('d'); drop table t", false },
        { "insert into t(name) values('e');insert into t(name) values('f')", false },
        { "", false },
        { "  ; -- nothing", false },
    };
    // Checked after every case, so a partial run shows at once. The first three cases bring it to
    // 3, and it must stay 3 after the 'd' case, where a partial run would have inserted a row
    // before refusing the rest.
    int expectedRows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ZuvSqlQuery query(m_db);
        EXPECT_EQ(query.exec(c.sql), c.accepted);
        EXPECT_EQ(query.lastError().isEmpty(), c.accepted);
        if (c.accepted)
            ++expectedRows;
        EXPECT_EQ(rowCount(), expectedRows);
    }
}

TEST_F(SqlQueryTest, failuresReturnFalseWithAReason)
{
    // run returns the result of its last exec(), and errorPart must occur somewhere in
    // lastError(). Results of earlier calls inside run are ignored.
    struct Case {
        const char* name;
        std::function<bool(ZuvSqlQuery&)> run;
        const char* errorPart;
    };
    const Case cases[] = {
        { "missing table", [](ZuvSqlQuery& q) { return q.exec("select * from nowhere"); }, "no such table" },
        { "syntax", [](ZuvSqlQuery& q) { return q.exec("selec 1"); }, "syntax error" },
        { "unknown parameter",
            [](ZuvSqlQuery& q) {
                q.prepare("insert into t(name) values(:name)");
                // The misspelt name is not checked at this call; the failure has to come out of
                // exec(), which must not insert a row with name left NULL.
                q.bindValue(":nmae", QString("x"));
                return q.exec();
            },
            "no parameter :nmae" },
        { "exec without prepare", [](ZuvSqlQuery& q) { return q.exec(); }, "no prepared statement" },
        { "exec after a failed prepare reports the prepare",
            [](ZuvSqlQuery& q) {
                // The table does not exist, so prepare() already fails. The bindValue() that
                // follows has no statement to work on and must not replace the first reason with
                // one of its own.
                q.prepare("SELECT * FROM TableVersion WHERE ID=:id");
                q.bindValue(":id", 0);
                return q.exec();
            },
            "no such table: TableVersion" },
        { "constraint",
            [](ZuvSqlQuery& q) {
                q.exec("insert into t(id) values(1)");
                return q.exec("insert into t(id) values(1)");
            },
            "UNIQUE constraint failed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZuvSqlQuery query(m_db);
        EXPECT_FALSE(c.run(query));
        EXPECT_TRUE(query.lastError().contains(c.errorPart)) << query.lastError().toStdString();
        EXPECT_FALSE(query.hasRow());
    }
    EXPECT_EQ(rowCount(), 1); // only the first insert of the constraint case
}

TEST_F(SqlQueryTest, rowsAreWalkedInOrderAndReadByNameOrPosition)
{
    ZuvSqlQuery insert(m_db);
    insert.prepare("insert into t(id, name, v) values(:id, :name, :v)");
    for (int id = 1; id <= 3; ++id) {
        insert.bindValue(":id", id);
        insert.bindValue(":name", QString("n%1").arg(id));
        insert.bindValue(":v", id * 10);
        ASSERT_TRUE(insert.exec()) << insert.lastError(); // the same statement, run again with new bindings
    }
    // Preparing again on the same object replaces the statement, and bindings of the former one do
    // not carry over.
    insert.prepare("insert into t(id) values(:id)");
    insert.bindValue(":id", 4); // name and v stay NULL
    ASSERT_TRUE(insert.exec());

    ZuvSqlQuery select(m_db);
    ASSERT_TRUE(select.exec("select * from t order by id"));
    QStringList names;
    QList<int> values;
    // Since exec() stands on the first row, the loop tests, reads and then advances. Advancing
    // before the read would lose row 1.
    while (select.hasRow()) {
        // Names match without regard to case, and positions count from 0, so value(2) is v in the
        // order id, name, v.
        names << select.value("NAME").toString();
        values << select.value(2).toInt();
        select.getNextRow();
    }
    // The fourth row shows how NULL reads: as empty text and as 0.
    EXPECT_EQ(names, QStringList({ "n1", "n2", "n3", "" }));
    EXPECT_EQ(values, QList<int>({ 10, 20, 30, 0 }));
    EXPECT_FALSE(select.getNextRow());
    EXPECT_FALSE(select.value("name").isValid());

    ASSERT_TRUE(select.exec("select * from t where id = 2"));
    EXPECT_FALSE(select.value("no_such_column").isValid());
    EXPECT_EQ(select.columnCount(), 3);
    EXPECT_EQ(select.columnName(1), "name");

    // A statement that matches nothing still succeeds. Callers tell "no rows" from "failed" by the
    // result of exec(), not by hasRow().
    ASSERT_TRUE(select.exec("select * from t where id = 99"));
    EXPECT_FALSE(select.hasRow());
}

TEST_F(SqlQueryTest, transactionsCommitRollBackAndEndWithTheQuery)
{
    {
        ZuvSqlQuery query(m_db);
        ASSERT_TRUE(query.transaction());
        ASSERT_TRUE(query.exec("insert into t(name) values('kept')"));
        ASSERT_TRUE(query.commit()) << query.lastError();
    }
    {
        ZuvSqlQuery query(m_db);
        ASSERT_TRUE(query.transaction());
        ASSERT_TRUE(query.exec("insert into t(name) values('rolled back')"));
        ASSERT_TRUE(query.rollback());
    }
    {
        // The query leaves its scope with the transaction open, and its destructor has to roll
        // back. Of the three inserts only 'kept' remains, hence the count of 1.
        ZuvSqlQuery query(m_db);
        ASSERT_TRUE(query.transaction());
        ASSERT_TRUE(query.exec("insert into t(name) values('abandoned')"));
    }
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(SqlQueryTest, failedCommitRollsBack)
{
    ZuvSqlQuery setup(m_db);
    ASSERT_TRUE(setup.exec("PRAGMA foreign_keys=ON;"));
    // The deferred check lets the insert of pid 42 succeed and moves the violation to the commit.
    // With an immediate check the insert itself would fail and commit() would not be tested.
    ASSERT_TRUE(setup.exec("create table child(pid INTEGER REFERENCES t(id) DEFERRABLE INITIALLY DEFERRED)"));

    ZuvSqlQuery query(m_db);
    ASSERT_TRUE(query.transaction());
    ASSERT_TRUE(query.exec("insert into t(name) values('parent of nobody')"));
    ASSERT_TRUE(query.exec("insert into child(pid) values(42)")); // checked at commit
    // SQLite leaves the transaction open when COMMIT fails on a deferred key. The zero counts and
    // the new transaction() below therefore depend on commit() rolling back by itself.
    EXPECT_FALSE(query.commit());
    EXPECT_TRUE(query.lastError().contains("FOREIGN KEY")) << query.lastError().toStdString();

    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(rowCount("child"), 0);
    EXPECT_TRUE(query.transaction()) << query.lastError(); // no transaction left open
    EXPECT_TRUE(query.commit());
}

// The databases open keyed; a wrong key shows up as a failing statement, not as a crash or an empty answer.
TEST(SqlQueryOnKeyedFile, readsWithTheKeyAndFailsWithAnother)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("keyed.db");
    auto open = [&path](const char* key) {
        auto db = std::make_shared<SQLite::Database>(
            path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0, "");
        db->exec(std::string("PRAGMA key='") + key + "';");
        return db;
    };
    const char* key = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
    {
        ZuvSqlQuery query(open(key));
        ASSERT_TRUE(query.exec("create table t(name TEXT)")) << query.lastError();
        query.prepare("insert into t(name) values(:name)");
        query.bindValue(":name", QString("secret row"));
        ASSERT_TRUE(query.exec()) << query.lastError();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // An unencrypted SQLite file starts with this text, so its absence shows that the pages were
    // written encrypted.
    EXPECT_FALSE(file.read(16).startsWith("SQLite format 3"));
    file.close();

    {
        // Opening and setting the key succeed even with a wrong key, since nothing has been read
        // yet. The first statement that touches the file is the one that fails.
        ZuvSqlQuery query(open("d3JvbmcgcGFzc3BocmFzZSB3cm9uZyBwYXNzcGhyYXM="));
        EXPECT_FALSE(query.exec("select name from t"));
        EXPECT_FALSE(query.lastError().isEmpty());
        EXPECT_FALSE(query.lastError().contains("d3Jvbm")); // the key never shows in an error
    }
    {
        ZuvSqlQuery query(open(key));
        ASSERT_TRUE(query.exec("select name from t")) << query.lastError();
        EXPECT_EQ(query.value("name").toString(), "secret row");
    }
}

TEST(SqlQueryWithoutConnection, everyOperationFails)
{
    ZuvSqlQuery query(nullptr);
    EXPECT_FALSE(query.exec("select 1"));
    EXPECT_EQ(query.lastError(), "no database connection");
    EXPECT_FALSE(query.prepare("select 1"));
    // bindValue() has no result to check; it only has to return without touching the null
    // connection.
    query.bindValue(":x", 1);
    EXPECT_FALSE(query.exec());
    EXPECT_FALSE(query.hasRow());
    EXPECT_FALSE(query.getNextRow());
    EXPECT_FALSE(query.value("x").isValid());
    EXPECT_FALSE(query.transaction());
    EXPECT_FALSE(query.commit());
    EXPECT_EQ(query.lastError(), "no database connection");
}

} // namespace

// The selected tab of class clusters, kept in the per-user tab-index file.
#include "support/EngineHarness.h"

#include <ZuvUtils/ZuvPaths.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace ZuvEngine;

namespace {

class TabIndex : public ::testing::Test {
protected:
    QString filePath() const
    {
        return QStringLiteral("%1/ClusterTabIndex/ClusterTabIndex_%2.data").arg(ZuvUtils::dataDirectory()).arg(harness.me());
    }
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(filePath()).absolutePath());
        QFile file(filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray readFile() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    EngineHarness harness;
    ContactsEngineImpl* engine = harness.engine();
};

TEST_F(TabIndex, AnswersFollowTheStoredIndex)
{
    const ClusterID stored2(1, 0), stored0(2, 0), none(3, 0), friendly(4, 1);
    engine->setCurrentTabIndex(stored2, 2);
    engine->setCurrentTabIndex(stored0, 0);
    engine->setCurrentTabIndex(friendly, 2);
    const struct {
        ClusterID id;
        bool isDefault;
        int expected;
    } rows[] = {
        { stored2, true, 4 }, { stored2, false, 2 }, { stored0, true, 0 }, { stored0, false, 0 },
        { none, true, 4 },    { none, false, 4 },    { friendly, true, 0 }, { friendly, false, 0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ(engine->getCurrentTabIndex(row.id, row.isDefault), row.expected) << row.id.toString();
}

TEST_F(TabIndex, FileRoundTripsThroughInit)
{
    engine->init();
    engine->setCurrentTabIndex(ClusterID(20, 0), 3);
    engine->setCurrentTabIndex(ClusterID(10, 0), 1);
    engine->restoreCurrentTabInfo();
    EXPECT_EQ(readFile(),
              QByteArray(R"({"tabInfo":[{"clusterId":"10","index":1},{"clusterId":"20","index":3}],"uid":"10001"})"));
    // Readable by the owner only, in a folder of the owner's only.
    EXPECT_EQ(QFile::permissions(filePath()), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                                  | QFileDevice::WriteUser);
    EXPECT_EQ(QFile::permissions(QFileInfo(filePath()).absolutePath()) & 0x0077, 0);

    ContactsEngineImpl second;
    second.init();
    EXPECT_EQ(second.getCurrentTabIndex(ClusterID(20, 0), false), 3);
    EXPECT_EQ(second.getCurrentTabIndex(ClusterID(10, 0), false), 1);
}

TEST_F(TabIndex, BadFilesLoadNothingAndAreNotTouchedByAnEmptyMap)
{
    const QByteArray cases[] = {
        QByteArray("{\"tabInfo\":\n[{\"clusterId\":\"10\",\"index\":1}]}"), // line breaks: not one word
        QByteArray("not json"),
        QByteArray("\xff\xfe garbage"),
    };
    for (const QByteArray& content : cases) {
        writeFile(content);
        ContactsEngineImpl fresh;
        fresh.init();
        EXPECT_EQ(fresh.getCurrentTabIndex(ClusterID(10, 0), false), 4);
        fresh.restoreCurrentTabInfo(); // nothing stored: the file stays as it is
        EXPECT_EQ(readFile(), content);
    }
}

TEST_F(TabIndex, OddEntriesLoadAsClusterZero)
{
    writeFile(R"({"uid":"99","tabInfo":[{"clusterId":"x","index":2},{"index":"no"},7,{"clusterId":"30","index":5}]})");
    engine->init();
    EXPECT_EQ(engine->getCurrentTabIndex(ClusterID(30, 0), false), 5);
    EXPECT_EQ(engine->getCurrentTabIndex(ClusterID(0, 0), false), 0);
}

} // namespace

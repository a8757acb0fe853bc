// The school-settings expiry timer, running for real with a short interval. A binary of its own: the manager reads
// its interval once, when the process first asks for it.
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <SchoolSettingManager.h>

#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvSchoolSettingHttp.h>
#include <ZuvUtils/ZuvSettings.h>

#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace Org;

namespace {

TEST(SchoolSettingExpiry, TimerEmptiesOnlyTheCurrentCacheOnItsOwnClock)
{
    TestSupport::ScopedDataDir dataDir;
    ZuvSettings::instance()->setSetting(QStringLiteral("SchoolSettingInterval"), 150);

    std::atomic<int> served { 0 }; // before the server, whose threads count with it until it stops
    TestSupport::LocalHttpServer server;
    const QString base = server.baseUrl();
    ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });
    server.setHandler(ZuvSchoolSettingHttp::path(), [&served](const TestSupport::LocalHttpServer::Request&) {
        const QJsonObject root { { "error_info", QJsonObject { { "errno", 1 } } },
            { "data", QJsonObject { { "maxSeatNum", ++served } } } };
        TestSupport::LocalHttpServer::Route route;
        route.body = QJsonDocument(root).toJson(QJsonDocument::Compact);
        return route;
    });

    SchoolSettingManager* manager = SchoolSettingManager::getInstance();
    auto* timer = manager->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 150);

    const quint64 sid = 3101;
    // Checked inside the handlers, so no later tick can empty the cache between the event and the check.
    int answers = 0;
    bool currentAtAnswer = false;
    const QMetaObject::Connection answered
        = QObject::connect(manager, &SchoolSettingManager::getSchoolSettingFinished, manager, [&](qulonglong id) {
              if (id != sid)
                  return;
              ++answers;
              currentAtAnswer = manager->getShoolPriceInfo(sid) != nullptr;
          });

    manager->getShoolSettingInfo(sid, false);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return answers == 1; }));
    EXPECT_TRUE(currentAtAnswer);
    const std::shared_ptr<SchoolSettingInfo> first = manager->getShoolSettingInfo(sid, false);
    ASSERT_NE(first, nullptr);

    // The first tick after the answer: connected after the manager's own handler, so it sees the emptied cache.
    bool ticked = false;
    std::shared_ptr<SchoolPriceInfo> priceAfterTick;
    std::shared_ptr<SchoolSettingInfo> infoAfterTick;
    QMetaObject::Connection tick = QObject::connect(timer, &QTimer::timeout, manager, [&] {
        QObject::disconnect(tick);
        ticked = true;
        priceAfterTick = manager->getShoolPriceInfo(sid); // starts a request
        infoAfterTick = manager->getShoolSettingInfo(sid, false); // pending: no second one
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ticked; }));
    EXPECT_EQ(priceAfterTick, nullptr);
    EXPECT_EQ(infoAfterTick, first);

    ASSERT_TRUE(TestSupport::waitUntil([&] { return answers == 2; }));
    EXPECT_TRUE(currentAtAnswer);
    EXPECT_EQ(served.load(), 2);
    EXPECT_TRUE(timer->isActive());

    QObject::disconnect(answered);
    ZuvHttpManager::setWebServiceBaseProvider({});
}

} // namespace

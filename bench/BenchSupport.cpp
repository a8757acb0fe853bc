/*
 * Prepares what the benchmarks share: a throwaway data directory, a generated account whose
 * contents depend only on its arguments, and helpers for scaling, keying, syncing and memory
 * readings. DataDir works on process-wide state (the database engine, the settings and the current
 * uid), so only one should be alive at a time, and it must exist before anything is stored or
 * loaded. makeAccount touches none of that state; its caller decides where the records go.
 */
#include "BenchSupport.h"

#include <ContactsEngine.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPassphrase.h>
#include <ZuvUtils/ZuvPaths.h>
#include <ZuvUtils/ZuvSettings.h>

#include <SQLiteCpp/Database.h>

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>

#include <cstdlib>

namespace Bench {

double scale()
{
    const char* value = std::getenv("CONTACTS_BENCH_SCALE");
    const double s = value ? std::atof(value) : 1.0;
    // Unparsable text gives 0 from atof, so it falls back to full size like zero and negative
    // values do.
    return s > 0 ? s : 1.0;
}

void keyLikeTheEngine(SQLite::Database& db)
{
    db.exec("PRAGMA key='" + ZuvUtils::databasePassphrase().toStdString() + "';");
    db.exec("PRAGMA cipher_compatibility = 3;");
}

bool runSync(ZuvEngine::ContactsEngine* engine)
{
    bool done = false;
    QEventLoop loop;
    // The loop is also the context object, so a signal arriving after this function returns cannot
    // reach the captured locals.
    QObject::connect(engine, &ZuvEngine::ContactsEngine::syncAllComplete, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(std::chrono::minutes(20), &loop, &QEventLoop::quit);
    engine->request();
    loop.exec();
    return done;
}

int scaled(int fullSize)
{
    // The cast truncates: 30 at scale 0.01 is 0.3, hence 0, which is raised to 1.
    return std::max(1, int(fullSize * scale()));
}

DataDir::DataDir(quint64 uid)
{
    ZuvEngine::DataBaseEngine::instance()->close();
    ZuvUtils::setDataDirectory(m_dir.path());
    ZuvSettings::resetAll();
    ZuvEngine::CoreEngine::instance()->setCurrentUid(uid);
}

DataDir::~DataDir()
{
    // Runs before m_dir is destroyed, so the database is closed by the time its folder is removed.
    ZuvEngine::DataBaseEngine::instance()->close();
    ZuvSettings::resetAll();
}

Account makeAccount(quint64 me, int clusters, int membersPerCluster, int users)
{
    using namespace ZuvEngine;
    Account account;
    account.users.reserve(users);
    for (int i = 0; i < users; ++i) {
        auto user = std::make_shared<UserInfo>(quint64(100000 + i));
        user->setNickname(QStringLiteral("User %1").arg(i));
        user->setTelephone(QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0')));
        user->setSignature(QStringLiteral("signature of user %1").arg(i));
        user->setTimeTag(quint64(1000 + i));
        account.users.push_back(std::move(user));
    }
    account.clusters.reserve(clusters);
    for (int c = 0; c < clusters; ++c) {
        // Cluster 30 gets type 1, since the test for 10 comes first; 3 gets type 0 and 4 gets type
        // 2.
        const ClusterType type = ClusterType(c % 10 == 0 ? 1 : (c % 3 == 0 ? 0 : 2));
        auto cluster = std::make_shared<ClusterInfo>(ClusterID(quint64(5000000 + c), type));
        cluster->setName(QStringLiteral("Cluster %1").arg(c));
        cluster->setNotice(QStringLiteral("Notice of cluster %1").arg(c));
        cluster->setTimeTag(quint64(2000 + c));
        const int memberCount = type == 1 ? 2 : membersPerCluster;
        std::vector<ClusterMemberInfoPtr> members;
        members.reserve(memberCount);
        members.push_back(std::make_shared<ClusterMemberInfo>(me));
        for (int m = 1; m < memberCount; ++m) {
            // Wraps into the generated uids: c = 2, m = 3 gives 53, so uid 100053, or 100003 with
            // only 10 users.
            auto member = std::make_shared<ClusterMemberInfo>(quint64(100000 + (c * 7 + m * 13) % std::max(1, users)));
            member->setNickname(QStringLiteral("Member %1").arg(m));
            member->setTimeTag(quint64(3000 + m));
            members.push_back(std::move(member));
        }
        cluster->setMembers(members);
        auto config = std::make_shared<ClusterUserConfig>();
        config->setAlias(QStringLiteral("alias %1").arg(c));
        config->setTimeTag(quint64(4000 + c));
        cluster->setUserConfig(config);
        account.clusters.push_back(std::move(cluster));
    }
    return account;
}

long peakRssKb()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace Bench

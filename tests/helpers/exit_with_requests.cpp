// Child process of the exit tests: starts work that is still running when it calls exit(0) from the main
// thread, as a host does when it quits without unwinding main. The parent judges how the process ends.
//
//   exit_with_requests <slow url> <quick url> <what> [data directory]
//
// what: "requests" (300 HTTP exchanges that the server holds), "avatars" (300 avatar downloads held the same
// way), "saves" (the 300 exchanges, and 200 clusters saved to the contacts database just before the exit) or
// "saves-open" (as "saves", with one more cluster saved and flushed first, so the file is open and its cipher
// library set up well before the exit, as in a host that has run a while).
// The exit comes from the answer of one quick exchange, which is asked for after the held ones, so every held
// exchange has been handed to the network by then.
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvHttp.h>
#include <ZuvUtils/ZuvPaths.h>

#include <QGuiApplication>
#include <QObject>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kHeldRequests = 300;
constexpr int kSavedClusters = 200;
constexpr quint64 kUid = 10001;

void saveClusters()
{
    std::vector<ZuvEngine::ClusterInfoPtr> clusters;
    for (int i = 0; i < kSavedClusters; ++i) {
        auto cluster = std::make_shared<ZuvEngine::ClusterInfo>(ZuvEngine::ClusterID(quint64(7000001 + i), 2));
        cluster->setName(QStringLiteral("saved at exit %1").arg(i));
        // One save each: the writer thread takes them in batches, so most are still waiting at the exit.
        ZuvEngine::DataBaseEngine::instance()->saveClusters({ cluster });
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(
            stderr, "usage: %s <slow url> <quick url> <requests|avatars|saves|saves-open> [data directory]\n", argv[0]);
        return 2;
    }
    const QUrl slow(QString::fromLocal8Bit(argv[1]));
    const QUrl quick(QString::fromLocal8Bit(argv[2]));
    const QByteArray what(argv[3]);
    if (argc > 4)
        ZuvUtils::setDataDirectory(QString::fromLocal8Bit(argv[4]));
    ZuvEngine::CoreEngine::instance()->setCurrentUid(kUid);

    QObject receiver;
    if (what == "saves-open") {
        auto first = std::make_shared<ZuvEngine::ClusterInfo>(ZuvEngine::ClusterID(7000000, 2));
        ZuvEngine::DataBaseEngine::instance()->saveClusters({ first });
        ZuvEngine::DataBaseEngine::instance()->flush();
    }
    if (what == "avatars") {
        for (int i = 0; i < kHeldRequests; ++i) {
            QUrl url = slow;
            url.setPath(slow.path() + QStringLiteral("/%1.png").arg(i));
            AvatarManager::instance().downloadClusterAvatar(ZuvEngine::ClusterID(quint64(i + 1), 2), url, {});
        }
    } else {
        for (int i = 0; i < kHeldRequests; ++i)
            ZuvUtils::ZuvHttp::get(slow, i % 2 ? &receiver : nullptr, [](const ZuvUtils::HttpResult&) {});
    }

    ZuvUtils::ZuvHttp::get(quick, &receiver, [what](const ZuvUtils::HttpResult& result) {
        if (!result.isOk()) {
            std::fprintf(stderr, "quick exchange failed: %d\n", result.networkError);
            std::_Exit(3);
        }
        if (what.startsWith("saves"))
            saveClusters();
        std::fprintf(stderr, "exiting with work in flight\n");
        std::exit(0);
    });
    return app.exec();
}

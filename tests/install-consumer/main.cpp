// A host that finds the installed package and drives the engine as the README shows: data directory, signed-in
// user and transport first, then init(), request() and release().
#include <ContactsEngine.h>
#include <ZUVServerProxy/IRequest.h>
#include <ZUVServerProxy/ServerTransport.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPaths.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>

namespace {
// Counts what the engine sends; a real host forwards it to the messaging server.
class CountingTransport : public ServerTransport {
public:
    void deliver(std::shared_ptr<const IRequest>) override { ++sent; }
    std::atomic<int> sent { 0 };
};
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir data;
    ZuvUtils::setDataDirectory(data.path());
    ZuvEngine::CoreEngine::instance()->setCurrentUid(10001);
    auto transport = std::make_shared<CountingTransport>();
    ServerTransport::install(transport);

    auto* engine = ZuvEngine::ContactsEngine::instance();
    engine->init();
    engine->request();
    const bool synced = engine->isSyncAllComplete(ZuvEngine::ClusterID());
    ZuvEngine::ContactsEngine::release();
    ServerTransport::install(nullptr);
    // Nothing answers, so the sync cannot have completed; the engine must have sent its first requests.
    return !synced && transport->sent > 0 ? 0 : 1;
}

// A host that finds the installed package, links it and starts and releases the engine.
#include <ContactsEngine.h>
#include <QCoreApplication>
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto* engine = ZuvEngine::ContactsEngine::instance();
    const bool synced = engine->isSyncAllComplete(ZuvEngine::ClusterID());
    ZuvEngine::ContactsEngine::release();
    return synced ? 1 : 0;
}

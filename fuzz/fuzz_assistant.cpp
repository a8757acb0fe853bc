// The assistant's information from the web service: name, avatar and menu, served by a local HTTP server to the
// engine, which judges the answer, renames the stored assistant cluster and keeps the menu. Input: the body.
#include "FuzzSupport.h"

#include <ContactsEngineImpl.h>

#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <QThread>

namespace {

const QString kPath = QStringLiteral("/useroperating/api/v1/assistant/info");
constexpr quint64 kMe = 10001;

// Each answer is logged with this line once handled.
const std::atomic<int>* s_handled = nullptr;

ZuvEngine::ContactsEngineImpl* engine()
{
    static ZuvEngine::ContactsEngineImpl* instance = [] {
        s_handled = &Fuzz::countLogLines(QStringLiteral("request assistant info, pod"));
        Fuzz::startDataDir(kMe);
        Fuzz::WebService::instance();
        AvatarManager::instance().setDownloadsEnabled(false);
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("QThread-ContactsEngineImpl"));
        auto* e = new ZuvEngine::ContactsEngineImpl;
        e->moveToThread(thread);
        thread->start();
        QMetaObject::invokeMethod(
            e,
            [e] {
                e->init();
                // The stored assistant cluster the answers rename; making it asks once already.
                e->createAssistantCluster(ZuvEngine::ClusterID(kMe, ZuvEngine::ClusterTypeAssistant));
            },
            Qt::BlockingQueuedConnection);
        Fuzz::runUntil([] { return s_handled->load() >= 1; }, 15000);
        return e;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZuvEngine::ContactsEngineImpl* e = engine();
    Fuzz::WebService::instance().setBody(kPath, QByteArray(reinterpret_cast<const char*>(data), int(size)));
    const int before = s_handled->load();
    QMetaObject::invokeMethod(e, [e] { e->requestAssistantInfo(); }, Qt::BlockingQueuedConnection);
    Fuzz::runUntil([&] { return s_handled->load() > before; }, 15000);
    QMetaObject::invokeMethod(e, [] { }, Qt::BlockingQueuedConnection); // the handler has returned
    (void)e->getAssistantMenuInfo().size();
    ZuvEngine::CommonEngine::instance().reset();
    AvatarManager::instance().clearCalls();
    Fuzz::WebService::instance().forgetRequests();
    return 0;
}

#pragma once

#include "EngineSignalLog.h"
#include "TestSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngineImpl.h>

#include <sim/SimServer.h>

#include <chrono>
#include <functional>
#include <memory>

// End-to-end runs through the simulated server: one data folder, one server, engines started and released on
// it as a host would, and the field-by-field comparison of the store with the server's world.
namespace TestSupport {

//! Every field the engine stores of the clusters the signed-in user belongs to (information, configuration,
//! every member record, the member time tag) and of every user it holds equals the server's; no valid member
//! the server does not know. Each difference is one test failure naming the cluster or user and the field.
void expectStoreMatchesWorld(ZuvEngine::ContactsDataStore& store, const SimServer& server);

class SimSyncRun {
public:
    explicit SimSyncRun(const SimAccountSpec& shape);
    ~SimSyncRun();

    SimServer& server() const { return *m_server; }
    ZuvEngine::ContactsEngineImpl* engine() const { return m_engine; }
    EngineSignalLog& signalLog() const { return *m_log; }

    //! ContactsEngine::instance() without init(): what a host does before anyone signs in.
    ZuvEngine::ContactsEngineImpl* create();
    //! create() (unless done) and init().
    ZuvEngine::ContactsEngineImpl* start();
    //! ContactsEngine::release().
    void release();
    //! release() and start() on the same data folder.
    ZuvEngine::ContactsEngineImpl* restart();

    //! request(); true when syncAllComplete follows within the deadline.
    bool sync(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    //! The same, with during() run right after request(), while the sync runs.
    bool sync(std::chrono::milliseconds deadline, const std::function<void()>& during);
    //! Waits until the server has emitted everything and the engine has handled it, including answers no sync
    //! stage waits for (the information of unnamed clusters that request() asks for again).
    bool settle();
    //! settle(), then again as long as the engine sends anything within quiet of the last answer: requests a
    //! sync does not wait for go out through the engine's task pool, later.
    bool settle(std::chrono::milliseconds quiet);

private:
    TestSupport::ScopedDataDir m_dataDir;
    std::shared_ptr<SimServer> m_server;
    ZuvEngine::ContactsEngineImpl* m_engine = nullptr;
    std::unique_ptr<EngineSignalLog> m_log;
};

} // namespace TestSupport

#pragma once

#include "EngineSignalLog.h"
#include "RecordingTransport.h"
#include "TestSupport.h"

#include <ContactsDataStore.h>
#include <ContactsEngineImpl.h>

#include <ZuvCoreEngine/ServerProxySignals.h>

#include <QThread>

#include <memory>

//! One engine for one test: its own data directory and signed-in user, a recording transport, the engine
//! object on a worker thread of its own (as the facade does it), and a log of its signals.
//! Answers are emitted on the hub and handled on the engine thread; settle() waits until every answer
//! emitted so far has been handled.
class EngineHarness {
public:
    explicit EngineHarness(quint64 me = 10001);
    ~EngineHarness();

    ZuvEngine::ContactsEngineImpl* engine() const { return m_engine; }
    ZuvEngine::ContactsDataStore* store() const { return m_engine->dataStore(); }
    RecordingTransport& transport() const { return *m_transport; }
    EngineSignalLog& signalLog() const { return *m_log; }
    quint64 me() const { return m_me; }

    //! Emits an answer on the hub and waits until the engine thread has handled it.
    template <class Answer>
    void answer(void (ServerProxySignals::*signal)(const Answer&), const Answer& response)
    {
        Q_EMIT(ServerProxySignals::instance()->*signal)(response);
        settle();
    }

    //! Waits until the engine thread has handled every event queued before this call.
    void settle() const;
    //! Runs fn on the engine thread and waits for it.
    void onEngineThread(const std::function<void()>& fn) const;

private:
    quint64 m_me;
    TestSupport::ScopedDataDir m_dataDir;
    RecordingTransportScope m_transport;
    QThread m_thread;
    ZuvEngine::ContactsEngineImpl* m_engine = nullptr;
    std::unique_ptr<EngineSignalLog> m_log;
};

#include "EngineHarness.h"

EngineHarness::EngineHarness(quint64 me)
    : m_me(me)
    , m_dataDir(me)
{
    m_thread.setObjectName(QStringLiteral("QThread-ContactsEngineImpl"));
    m_engine = new ZuvEngine::ContactsEngineImpl;
    m_log = std::make_unique<EngineSignalLog>(m_engine);
    m_engine->moveToThread(&m_thread);
    m_thread.start();
}

EngineHarness::~EngineHarness()
{
    m_thread.quit();
    m_thread.wait();
    m_log.reset();
    delete m_engine;
}

void EngineHarness::settle() const
{
    // Queued events are handled in order, so a blocking no-op behind them marks the point.
    TestSupport::runOn(m_engine, [] {});
}

void EngineHarness::onEngineThread(const std::function<void()>& fn) const
{
    TestSupport::runOn(m_engine, fn);
}

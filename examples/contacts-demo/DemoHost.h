#pragma once

#include <ContactsEngine.h>

#include <sim/LocalHttpServer.h>
#include <sim/SimServer.h>

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

//! What a host does with the engine, narrated: start, sync with progress, summarise, act, release.
class DemoHost : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dataDir;
        SimAccountSpec account;
        int latencyMs = 0;
    };

    explicit DemoHost(Options options);
    ~DemoHost() override;

    //! Runs the whole demo; returns the process exit code.
    int run();

private:
    //! Serves avatar pictures and the web service the engine asks, on 127.0.0.1.
    void startWebServer();
    //! The two school chart endpoints, with schools whose teachers are users of the simulated account.
    void serveSchoolChart();
    //! The course-header catalogue and its pictures.
    void serveCourseHeaders();
    //! Asks the school chart and the course headers, as the core library does after sign-in.
    void startSideSyncs();
    //! Waits for both to end; false when one did not within the deadline.
    bool waitSideSyncs(int timeoutMs);
    void printSideSyncs();
    void connectSignals();
    bool sync();
    void printSummary();
    void performActions();
    void applyChangesSinceLastRun();
    void printProgress();
    //! Waits until the server has answered everything and the engine has handled it.
    void settle(int quietMs = 300);
    //! Runs one action and prints the signals it caused.
    void act(const QString& title, const std::function<void()>& action);

    Options m_options;
    std::unique_ptr<Sim::LocalHttpServer> m_web;
    std::shared_ptr<SimServer> m_server;
    ZuvEngine::ContactsEngine* m_engine = nullptr;
    bool m_secondRun = false;
    bool m_initComplete = false;
    bool m_syncComplete = false;
    bool m_syncAllComplete = false;
    ZuvEngine::Sessions m_sessions;
    QStringList m_recentSignals;
    QElapsedTimer m_clock;
    qint64 m_initMs = 0;
    qint64 m_clusterStageMs = 0;
    qint64 m_syncMs = 0;
    QElapsedTimer m_sideClock;
    bool m_chartDone = false;
    bool m_headersDone = false;
    qint64 m_chartMs = -1;
    qint64 m_headersMs = -1;
};

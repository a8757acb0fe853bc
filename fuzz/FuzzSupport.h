#pragma once

// What every fuzz target needs: one application object for the whole run, silence from the logger (a fuzzer runs
// millions of inputs; FUZZ_LOG=1 shows it), for targets that reach a database a data directory and signed-in user
// of their own, and for those that reach the web service a local HTTP server playing it.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>

namespace Fuzz {

//! Creates the application object once (a QGuiApplication, offscreen, so pictures decode) and mutes the logger.
void startApplication();

//! Creates a private data directory and signs in uid, once per run; returns the directory.
QString startDataDir(quint64 uid = 10001);

//! Runs the application's event loop until done() holds or timeoutMs passes; returns done().
bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000);

//! Counts the log lines that start with prefix from now on (the logger stays muted); returns the counter.
const std::atomic<int>& countLogLines(const QString& prefix);

//! Splits the input at the first occurrence of the separator into two parts (the second empty when absent).
std::pair<QByteArray, QByteArray> split(const uint8_t* data, size_t size, const QByteArray& separator);

//! The web service on 127.0.0.1, made once per run and set as the core library's web-service base. Each path
//! answers 200 with the body last given for it; other paths answer with the fallback body.
class WebService {
public:
    static WebService& instance();
    void setBody(const QString& path, const QByteArray& body);
    void setFallbackBody(const QByteArray& body);
    int requestCount(const QString& path) const;
    //! Drops the server's record of requests, which would grow over a run.
    void forgetRequests();
    QString baseUrl() const;

private:
    WebService();
    struct Private;
    Private* d;
};

} // namespace Fuzz

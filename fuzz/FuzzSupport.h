#pragma once

// What every fuzz target needs: one application object for the whole run, silence from the logger (a fuzzer runs
// millions of inputs) and, for targets that reach a database, a data directory and signed-in user of their own.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Fuzz {

//! Creates the application object once (a QGuiApplication, offscreen, so pictures decode) and mutes the logger.
void startApplication();

//! Creates a private data directory and signs in uid, once per run; returns the directory.
QString startDataDir(quint64 uid = 10001);

//! Runs the application's event loop until done() holds or timeoutMs passes; returns done().
bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000);

//! Splits the input at the first occurrence of the separator into two parts (the second empty when absent).
std::pair<QByteArray, QByteArray> split(const uint8_t* data, size_t size, const QByteArray& separator);

} // namespace Fuzz

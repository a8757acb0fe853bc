#include "LogLines.h"

#include <mutex>

namespace TestSupport {

namespace {
    // Guards the current capture and its lines: the engine logs from its own thread.
    std::mutex s_mutex;
    LogLines* s_current = nullptr;
} // namespace

LogLines::LogLines(int kinds, bool tagged)
    : m_kinds(kinds)
    , m_tagged(tagged)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_current = this;
    m_previous = qInstallMessageHandler(&LogLines::handle);
}

LogLines::~LogLines()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    qInstallMessageHandler(m_previous);
    if (s_current == this)
        s_current = nullptr;
}

QStringList LogLines::lines() const
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return m_lines;
}

int LogLines::count(const QString& line) const { return int(lines().count(line)); }

QStringList LogLines::startingWith(const QString& prefix) const
{
    QStringList found;
    for (const QString& line : lines()) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

int LogLines::find(const QString& prefix) const
{
    const QStringList all = lines();
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].startsWith(prefix))
            return i;
    }
    return -1;
}

void LogLines::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!context.category || qstrcmp(context.category, "contacts.engine") != 0)
        return;
    const int kind = type == QtInfoMsg ? Info : type == QtWarningMsg ? Warning : 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_current || !(s_current->m_kinds & kind))
        return;
    s_current->m_lines.append(s_current->m_tagged ? QLatin1String(kind == Info ? "I " : "W ") + message : message);
}

} // namespace TestSupport

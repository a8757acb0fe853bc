#include "LogLines.h"

#include "TestSupport.h"

#include <mutex>

namespace TestSupport {

namespace {
    // Guards the current capture and its lines: the engine logs from its own thread.
    std::mutex s_mutex;
    LogLines* s_current = nullptr;
} // namespace

LogLines::LogLines(int kinds, bool tagged, const char* category)
    : m_kinds(kinds)
    , m_tagged(tagged)
    , m_category(category)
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
    QStringList copy;
    std::lock_guard<std::mutex> lock(s_mutex);
    copy.reserve(m_lines.size());
    for (const QString& line : m_lines)
        copy.append(QString(line.constData(), line.size()));
    return copy;
}

// The readers scan under the lock and hand out deep copies: the handler appends from other threads, and an
// implicitly shared copy would still share its storage with the list being appended to.
int LogLines::count(const QString& line) const
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return int(m_lines.count(line));
}

QStringList LogLines::startingWith(const QString& prefix) const
{
    QStringList found;
    std::lock_guard<std::mutex> lock(s_mutex);
    for (const QString& line : m_lines) {
        if (line.startsWith(prefix))
            found.append(QString(line.constData(), line.size())); // a deep copy, owned by the caller alone
    }
    return found;
}

int LogLines::find(const QString& prefix) const
{
    std::lock_guard<std::mutex> lock(s_mutex);
    for (int i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].startsWith(prefix))
            return i;
    }
    return -1;
}

int LogLines::countContaining(const QString& text) const
{
    std::lock_guard<std::mutex> lock(s_mutex);
    int count = 0;
    for (const QString& line : m_lines)
        count += line.contains(text) ? 1 : 0;
    return count;
}

bool LogLines::waitFor(const QString& text, int times, std::chrono::milliseconds deadline) const
{
    return waitUntil([&] { return countContaining(text) >= times; }, deadline);
}

void LogLines::clear()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    m_lines.clear();
}

void LogLines::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const int kind = type == QtInfoMsg ? Info
        : type == QtWarningMsg         ? Warning
        : type == QtDebugMsg           ? Debug
        : type == QtCriticalMsg        ? Critical
                                       : 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_current || !(s_current->m_kinds & kind))
        return;
    if (!s_current->m_category.isNull()
        && (!context.category || qstrcmp(context.category, s_current->m_category.constData()) != 0))
        return;
    s_current->m_lines.append(s_current->m_tagged ? QLatin1String(kind == Info ? "I " : "W ") + message : message);
}

} // namespace TestSupport

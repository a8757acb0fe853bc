#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace TestSupport {

//! The lines the engine's logging category writes while this lives, from any thread, in order.
//! Only one may be alive at a time; it does not pass the lines on to the previous handler.
class LogLines {
public:
    enum Kind { Info = 0x1, Warning = 0x2 };

    //! kinds: which messages to keep; tagged: prefix each line with "I " or "W ".
    explicit LogLines(int kinds = Info | Warning, bool tagged = false);
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() const;
    //! How many lines are exactly line.
    int count(const QString& line) const;
    bool has(const QString& line) const { return count(line) > 0; }
    QStringList startingWith(const QString& prefix) const;
    int countStarting(const QString& prefix) const { return int(startingWith(prefix).size()); }
    bool hasStart(const QString& prefix) const { return countStarting(prefix) > 0; }
    //! Index of the first line starting with prefix, or -1.
    int find(const QString& prefix) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const int m_kinds;
    const bool m_tagged;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines; // under the file's mutex
};

} // namespace TestSupport

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>

namespace TestSupport {

//! The lines one logging category (the engine's unless told) writes while this lives, from any thread, in order.
//! Only one may be alive at a time; it does not pass the lines on to the previous handler.
class LogLines {
public:
    enum Kind { Info = 0x1, Warning = 0x2, Debug = 0x4, Critical = 0x8, AllKinds = 0xf };

    //! kinds: which messages to keep; tagged: prefix each line with "I " or "W "; category: whose lines to keep
    //! ("charts.school"), nullptr for every category's.
    explicit LogLines(int kinds = Info | Warning, bool tagged = false, const char* category = "contacts.engine");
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
    //! How many lines contain text anywhere.
    int countContaining(const QString& text) const;
    bool contains(const QString& text) const { return countContaining(text) > 0; }
    //! Pumps the calling thread's events until times lines contain text, or the deadline passes.
    bool waitFor(
        const QString& text, int times = 1, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    //! Every line so far, one a line: for a failing check's message.
    QString joined() const { return lines().join(QLatin1Char('\n')); }
    void clear();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const int m_kinds;
    const bool m_tagged;
    const QByteArray m_category; // null: every category
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines; // under the file's mutex
};

} // namespace TestSupport

#include "ChatMsg.h"

#include "BinaryReader.h"
#include "BinaryWriter.h"
#include "CommonLogging_p.h"

#include <QtCore/QStringList>

#include <unordered_map>
#include <unordered_set>

namespace ZuvEngine {

namespace {

    const QChar kSpanOpen(0x2068); // FIRST STRONG ISOLATE
    const QChar kSpanClose(0x2069); // POP DIRECTIONAL ISOLATE

    QString memberSpan(quint64 uid)
    {
        return kSpanOpen + QLatin1Char('@') + QString::number(uid) + QLatin1Char(':') + kSpanClose;
    }

    struct Span {
        int begin = -1; // the open mark
        int nameBegin = -1; // first character after ':'
        int end = -1; // the close mark
        quint64 uid = 0;
    };

    // Finds the well-formed spans of a text front to back. Each character is looked at a bounded number of times
    // however the marks are arranged: the close mark found for one open mark serves every later open mark before
    // it, and once no close mark is left no span can follow.
    class SpanScanner {
    public:
        explicit SpanScanner(const QString& text)
            : m_text(text)
        {
        }

        // The next span at or after from; begin is -1 when there is none. from never moves backwards.
        Span next(int from)
        {
            Span span;
            for (int open = m_text.indexOf(kSpanOpen, from); open >= 0; open = m_text.indexOf(kSpanOpen, open + 1)) {
                int pos = open + 1;
                if (pos >= m_text.size() || m_text.at(pos) != QLatin1Char('@'))
                    continue;
                const int digits = ++pos;
                while (pos < m_text.size() && m_text.at(pos).isDigit())
                    ++pos;
                if (pos == digits || pos >= m_text.size() || m_text.at(pos) != QLatin1Char(':'))
                    continue;
                const int close = closeAfter(pos);
                if (close < 0)
                    return span;
                bool ok = false;
                const quint64 uid = m_text.midRef(digits, pos - digits).toULongLong(&ok);
                if (!ok)
                    continue;
                span.begin = open;
                span.nameBegin = pos + 1;
                span.end = close;
                span.uid = uid;
                return span;
            }
            return span;
        }

    private:
        // The first close mark after pos, or -1.
        int closeAfter(int pos)
        {
            if (m_close != kUnknown && (m_close < 0 || m_close > pos))
                return m_close;
            m_close = m_text.indexOf(kSpanClose, pos + 1);
            return m_close;
        }

        static constexpr int kUnknown = -2;
        const QString& m_text;
        int m_close = kUnknown;
    };

    QString withoutMarks(const QString& name)
    {
        QString clean = name;
        clean.remove(kSpanOpen).remove(kSpanClose);
        return clean;
    }

    // content with the name of every span whose uid has an entry replaced, in one pass.
    template <typename NameOf> QString fillSpans(const QString& content, NameOf nameOf)
    {
        QString result;
        bool changed = false;
        int from = 0;
        SpanScanner scanner(content);
        for (Span span = scanner.next(0); span.begin >= 0; span = scanner.next(span.end + 1)) {
            const QString* name = nameOf(span.uid);
            if (!name)
                continue;
            if (!changed)
                result.reserve(content.size());
            changed = true;
            result += content.midRef(from, span.nameBegin - from);
            result += *name;
            from = span.end;
        }
        if (!changed)
            return content;
        result += content.midRef(from);
        return result;
    }

    // Appends uids that are not in the list yet; the list may come with entries of its own.
    class UniqueAppender {
    public:
        explicit UniqueAppender(std::vector<quint64>& uids)
            : m_uids(uids)
            , m_seen(uids.begin(), uids.end())
        {
        }

        void append(quint64 uid)
        {
            if (m_seen.insert(uid).second)
                m_uids.push_back(uid);
        }

    private:
        std::vector<quint64>& m_uids;
        std::unordered_set<quint64> m_seen;
    };

} // namespace

ChatMsg::ChatMsg() = default;

ChatMsg::ChatMsg(const ClusterID& clusterID) { m_d.clusterID = clusterID; }

ChatMsg::ChatMsg(const ChatMsg& other)
    : m_d(other.data())
{
}

ChatMsg& ChatMsg::operator=(const ChatMsg& other)
{
    if (this != &other)
        setData(other.data());
    return *this;
}

ChatMsg::~ChatMsg() = default;

ChatMsg::Data ChatMsg::data() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d;
}

void ChatMsg::setData(const Data& data)
{
    Data copy(data);
    std::lock_guard<std::mutex> locker(m_mutex);
    std::swap(m_d, copy);
}

QString ChatMsg::fillEventContent(quint64 uid, const QString& name, const QString& content)
{
    const QString cleanName = withoutMarks(name);
    return fillSpans(content, [&](quint64 spanUid) { return spanUid == uid ? &cleanName : nullptr; });
}

QString ChatMsg::fillEventContent(const std::map<quint64, QString>& names, const QString& content)
{
    std::unordered_map<quint64, QString> cleanNames;
    cleanNames.reserve(names.size());
    for (const auto& name : names)
        cleanNames.emplace(name.first, withoutMarks(name.second));
    return fillSpans(content, [&](quint64 spanUid) {
        const auto found = cleanNames.find(spanUid);
        return found == cleanNames.end() ? nullptr : &found->second;
    });
}

QString ChatMsg::deserializeEventData(
    quint16 eventType, quint64 eventValue, uint len, const void* data, std::vector<quint64>& uids)
{
    BinaryReader reader(data, data ? len : 0);
    quint32 count = 0;
    reader >> count;
    // Each uid takes 8 bytes: a count beyond the bytes left is cut, so a broken count cannot make us allocate.
    const quint32 available = reader.remaining() / 8;
    if (count > available) {
        qCWarning(lcCommon) << "event data truncated: type" << eventType << "declares" << count << "members, holds"
                            << available;
        count = available;
    }
    std::vector<quint64> members;
    members.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        quint64 uid = 0;
        reader >> uid;
        members.push_back(uid);
    }
    std::string rawText;
    if (!reader.atEnd())
        reader >> rawText;
    const QString text = QString::fromStdString(rawText);

    QStringList spans;
    for (quint64 uid : members)
        spans << memberSpan(uid);
    const QString list = spans.join(QStringLiteral(", "));
    const quint64 op = eventValue;
    const QString opSpan = memberSpan(op);

    QString result;
    bool mentionsOperator = true;
    bool mentionsMembers = true;
    switch (eventType) {
    case EventMembersJoined:
        if (op != 0) {
            result = QStringLiteral("%1 invited %2 to the cluster").arg(opSpan, list);
        } else {
            result = QStringLiteral("%1 joined the cluster").arg(list);
            mentionsOperator = false;
        }
        break;
    case EventMembersQuit:
        result = QStringLiteral("%1 left the cluster").arg(list);
        mentionsOperator = false;
        break;
    case EventMembersRemoved:
        result = QStringLiteral("%1 removed %2 from the cluster").arg(opSpan, list);
        break;
    case EventOwnerChanged:
        result = QStringLiteral("%1 handed the cluster over to %2").arg(opSpan, list);
        break;
    case EventClusterRenamed:
        result = QStringLiteral("%1 renamed the cluster to \"%2\"").arg(opSpan, text);
        mentionsMembers = false;
        break;
    default:
        // An event kind we do not know: its own text, or else the members it lists.
        mentionsOperator = false;
        mentionsMembers = text.isEmpty();
        result = mentionsMembers ? list : text;
        break;
    }

    UniqueAppender mentioned(uids);
    if (mentionsOperator)
        mentioned.append(op);
    if (mentionsMembers) {
        for (quint64 uid : members)
            mentioned.append(uid);
    }
    return result;
}

std::string ChatMsg::serializeEventData(const std::vector<quint64>& uids, const QString& text)
{
    BinaryWriter writer;
    writer << quint32(uids.size());
    for (quint64 uid : uids)
        writer << uid;
    writer << text.toStdString();
    return writer.data();
}

QString ChatMsg::eventDisplayText(const QString& content)
{
    QString result;
    int from = 0;
    SpanScanner scanner(content);
    for (Span span = scanner.next(0); span.begin >= 0; span = scanner.next(span.end + 1)) {
        result += content.midRef(from, span.begin - from);
        const QStringRef name = content.midRef(span.nameBegin, span.end - span.nameBegin);
        result += name.isEmpty() ? QLatin1Char('@') + QString::number(span.uid) : name.toString();
        from = span.end + 1;
    }
    result += content.midRef(from);
    return result;
}

} // namespace ZuvEngine

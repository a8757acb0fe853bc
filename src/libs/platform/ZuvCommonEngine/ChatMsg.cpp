#include "ChatMsg.h"

#include "BinaryReader.h"
#include "BinaryWriter.h"
#include "CommonLogging_p.h"

#include <QtCore/QStringList>

#include <algorithm>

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

    // The next well-formed span at or after from; begin is -1 when there is none.
    Span nextSpan(const QString& text, int from)
    {
        Span span;
        for (int open = text.indexOf(kSpanOpen, from); open >= 0; open = text.indexOf(kSpanOpen, open + 1)) {
            int pos = open + 1;
            if (pos >= text.size() || text.at(pos) != QLatin1Char('@'))
                continue;
            const int digits = ++pos;
            while (pos < text.size() && text.at(pos).isDigit())
                ++pos;
            if (pos == digits || pos >= text.size() || text.at(pos) != QLatin1Char(':'))
                continue;
            bool ok = false;
            const quint64 uid = text.midRef(digits, pos - digits).toULongLong(&ok);
            const int close = text.indexOf(kSpanClose, pos + 1);
            if (!ok || close < 0)
                continue;
            span.begin = open;
            span.nameBegin = pos + 1;
            span.end = close;
            span.uid = uid;
            return span;
        }
        return span;
    }

    void appendUnique(std::vector<quint64>& uids, quint64 uid)
    {
        if (std::find(uids.begin(), uids.end(), uid) == uids.end())
            uids.push_back(uid);
    }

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
    QString cleanName = name;
    cleanName.remove(kSpanOpen).remove(kSpanClose);

    QString result = content;
    for (Span span = nextSpan(result, 0); span.begin >= 0; span = nextSpan(result, span.end + 1)) {
        if (span.uid != uid)
            continue;
        result.replace(span.nameBegin, span.end - span.nameBegin, cleanName);
        span.end = span.nameBegin + cleanName.size();
    }
    return result;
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

    if (mentionsOperator)
        appendUnique(uids, op);
    if (mentionsMembers) {
        for (quint64 uid : members)
            appendUnique(uids, uid);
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
    for (Span span = nextSpan(content, 0); span.begin >= 0; span = nextSpan(content, span.end + 1)) {
        result += content.midRef(from, span.begin - from);
        const QStringRef name = content.midRef(span.nameBegin, span.end - span.nameBegin);
        result += name.isEmpty() ? QLatin1Char('@') + QString::number(span.uid) : name.toString();
        from = span.end + 1;
    }
    result += content.midRef(from);
    return result;
}

} // namespace ZuvEngine

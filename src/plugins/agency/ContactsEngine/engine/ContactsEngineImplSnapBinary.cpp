#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

#include <ZuvCommonEngine/BinaryReader.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace ZuvEngine {

namespace {

// Last-message commands the conversation list decodes.
enum SnapCommand : uint {
    SnapCommandText = 0x3060028,
    SnapCommandTyped = 0x3060029,
    SnapCommandTypedExtra = 0x3060022,
    SnapCommandEvent = 0x306003f,
    SnapCommandUndone = 0x3060043,
    SnapCommandShielding = 0x306002b,
    SnapCommandShieldingSensitive = 0x3060036,
    SnapCommandMessageToTop = 0x306004e,
};

// Event fills started between two snapshot requests.
constexpr int kMaxSnapshotFills = 31;

QString utf8Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(std::min<size_t>(text.size(), INT_MAX)));
}

// The talker and content of a JSON object payload; anything else leaves the session alone.
void applyJsonPayload(const std::string& json, Session& session)
{
    const size_t end = std::min<size_t>(json.find('\0'), json.size());
    const QByteArray bytes(json.data(), int(std::min<size_t>(end, INT_MAX)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCDebug(lcEngine) << "last message payload is not a JSON object:" << error.errorString();
        return;
    }
    const QJsonObject object = document.object();
    const auto talker = object.constFind(QLatin1String("strTalker"));
    if (talker != object.constEnd())
        session.setStrTalker(talker.value().toString());
    const auto content = object.constFind(QLatin1String("content"));
    if (content != object.constEnd())
        session.setMsgContent(content.value().toString());
}

void logTruncated(uint command, uint len)
{
    qCWarning(lcEngine) << "last message binary truncated: command" << Qt::hex << Qt::showbase << command
                        << Qt::dec << Qt::noshowbase << "length" << len;
}

} // namespace

int ContactsEngineImpl::snapshotFillCount() const
{
    return m_snapshotFillCount.load();
}

bool ContactsEngineImpl::takeSnapshotFill()
{
    // Read, compare and raise in one step: a host thread may decode while the engine thread does.
    int count = m_snapshotFillCount.load();
    while (count < kMaxSnapshotFills) {
        if (m_snapshotFillCount.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

void ContactsEngineImpl::updateSessionFromSnapBinary(uint lastMsgCommand, uint len, char* data, SessionPtr& session,
                                                     bool bFillData)
{
    if (!session) {
        qCWarning(lcEngine) << "last message binary for a null session: command" << Qt::hex << Qt::showbase
                            << lastMsgCommand;
        return;
    }

    // A binary shorter than its layout is still decoded: the reader gives 0 (an empty string) for every value it
    // cannot supply, and never reads past len.
    BinaryReader reader(data, len);
    auto warnIfTruncated = [&] {
        if (!reader.ok())
            logTruncated(lastMsgCommand, len);
    };
    quint64 skipped = 0;
    switch (lastMsgCommand) {
    case SnapCommandText: {
        session->setMsgType(ChatMsgTypeText);
        std::string json;
        reader >> skipped >> json;
        warnIfTruncated();
        applyJsonPayload(json, *session);
        return;
    }
    case SnapCommandTyped:
    case SnapCommandTypedExtra: {
        quint16 type = 0;
        std::string json;
        reader >> skipped >> type;
        if (lastMsgCommand == SnapCommandTypedExtra)
            reader >> skipped;
        reader >> json;
        warnIfTruncated();
        session->setMsgType(type);
        applyJsonPayload(json, *session);
        return;
    }
    case SnapCommandEvent: {
        session->setMsgType(ChatMsgTypeEvent);
        quint16 eventType = 0;
        quint64 eventValue = 0;
        quint32 eventLen = 0;
        reader >> eventType >> eventValue >> eventLen;
        // The declared length comes from the server: only the bytes that are there are taken, so a broken length
        // cannot make us allocate or read beyond the binary.
        const uint available = std::min<uint>(eventLen, reader.remaining());
        if (available < eventLen)
            qCWarning(lcEngine) << "event data of" << eventLen << "bytes exceeds the" << available
                                << "bytes left; decoding those";
        std::vector<char> buffer(available);
        reader.ReadBinary(buffer.data(), available, std::string());
        warnIfTruncated();
        std::vector<quint64> uids;
        session->setMsgContent(
            ChatMsg::deserializeEventData(eventType, eventValue, available, buffer.data(), uids));
        if (bFillData && takeSnapshotFill())
            fillEventData(uids, session);
        return;
    }
    case SnapCommandUndone:
        session->setMsgType(ChatMsgTypeUndone);
        session->setMsgIsUndone(true);
        return;
    case SnapCommandShielding:
    case SnapCommandShieldingSensitive: {
        quint64 msgID = 0;
        quint32 value = 0;
        std::string text;
        reader >> msgID >> value >> skipped >> text;
        warnIfTruncated();
        if (lastMsgCommand == SnapCommandShielding)
            session->shielding(msgID, value, utf8Text(text));
        else
            session->shieldingSensitive(msgID, value, utf8Text(text));
        return;
    }
    case SnapCommandMessageToTop: {
        quint64 msgID = 0;
        quint8 value = 0;
        std::string text;
        reader >> msgID >> value >> skipped >> text;
        warnIfTruncated();
        session->messageToTop(msgID, value, utf8Text(text));
        return;
    }
    default:
        // Left undecoded on purpose: the snapshot handler keeps such messages by their type of all ones.
        return;
    }
}

} // namespace ZuvEngine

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

    // Every field is read into a zeroed local first and the session is changed only when the whole layout
    // was there: a truncated binary leaves the session as it was (message type all ones when fresh).
    BinaryReader reader(data, len);
    quint64 skipped = 0;
    switch (lastMsgCommand) {
    case SnapCommandText: {
        std::string json;
        reader >> skipped >> json;
        if (!reader.ok()) {
            logTruncated(lastMsgCommand, len);
            return;
        }
        session->setMsgType(ChatMsgTypeText);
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
        if (!reader.ok()) {
            logTruncated(lastMsgCommand, len);
            return;
        }
        session->setMsgType(type);
        applyJsonPayload(json, *session);
        return;
    }
    case SnapCommandEvent: {
        quint16 eventType = 0;
        quint64 eventValue = 0;
        quint32 eventLen = 0;
        reader >> eventType >> eventValue >> eventLen;
        if (!reader.ok()) {
            logTruncated(lastMsgCommand, len);
            return;
        }
        // The declared length comes from the server: checked before anything is allocated for it.
        if (eventLen > reader.remaining()) {
            qCWarning(lcEngine) << "event data of" << eventLen << "bytes exceeds the" << reader.remaining()
                                << "bytes left; last message left undecoded";
            return;
        }
        std::vector<char> buffer(eventLen, 0);
        if (!reader.ReadBinary(buffer.data(), eventLen, std::string())) {
            logTruncated(lastMsgCommand, len);
            return;
        }
        std::vector<quint64> uids;
        const QString content = ChatMsg::deserializeEventData(eventType, eventValue, eventLen, buffer.data(), uids);
        session->setMsgType(ChatMsgTypeEvent);
        session->setMsgContent(content);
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
        if (!reader.ok()) {
            logTruncated(lastMsgCommand, len);
            return;
        }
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
        if (!reader.ok()) {
            logTruncated(lastMsgCommand, len);
            return;
        }
        session->messageToTop(msgID, value, utf8Text(text));
        return;
    }
    default:
        // Left undecoded on purpose: the snapshot handler keeps such messages by their type of all ones.
        return;
    }
}

} // namespace ZuvEngine

/*
 * Builds the binaries field by field with a BinaryWriter, in the order in which the reader takes
 * them, and returns the writer's bytes. The width of a field follows from the C++ type streamed,
 * so the parameter types are part of the format: widening a quint16 would shift everything after
 * it.
 */
#include "SimBinary.h"

#include <ZuvCommonEngine/BinaryWriter.h>
#include <ZuvCommonEngine/ChatMsg.h>

#include <QJsonDocument>
#include <QJsonObject>

using ZuvEngine::BinaryWriter;

namespace SimBinary {

std::string jsonPayload(const QString& talker, const QString& content)
{
    QJsonObject object;
    object.insert(QStringLiteral("strTalker"), talker);
    object.insert(QStringLiteral("content"), content);
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string text(quint64 msgId, const QString& talker, const QString& content)
{
    BinaryWriter writer;
    writer << msgId << jsonPayload(talker, content);
    return writer.data();
}

std::string typed(quint64 msgId, quint16 msgType, const QString& talker, const QString& content)
{
    BinaryWriter writer;
    writer << msgId << msgType << jsonPayload(talker, content);
    return writer.data();
}

std::string typedQuote(quint64 msgId, quint16 msgType, quint64 quotedId, const QString& talker, const QString& content)
{
    BinaryWriter writer;
    writer << msgId << msgType << quotedId << jsonPayload(talker, content);
    return writer.data();
}

std::string event(quint16 eventType, quint64 operatorUid, const std::vector<quint64>& uids, const QString& text)
{
    // Serialized first, because its size has to be written ahead of its bytes.
    const std::string payload = ZuvEngine::ChatMsg::serializeEventData(uids, text);
    BinaryWriter writer;
    writer << eventType << operatorUid << quint32(payload.size());
    writer.writeBinary(payload.data(), uint(payload.size()));
    return writer.data();
}

std::string shielding(quint64 msgId, quint32 value, const QString& text)
{
    BinaryWriter writer;
    // The cast makes the reserved field eight bytes wide; a plain 0 would be an int.
    writer << msgId << value << quint64(0) << text.toStdString();
    return writer.data();
}

std::string messageToTop(quint64 msgId, quint8 operation, const QString& text)
{
    BinaryWriter writer;
    writer << msgId << operation << quint64(0) << text.toStdString();
    return writer.data();
}

// The division rounds down: 5 bytes leave 2, and a single byte leaves an empty string.
std::string truncated(const std::string& binary) { return binary.substr(0, binary.size() / 2); }

} // namespace SimBinary

#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

//! Encoders of the last-message binaries that snapshot entries carry, in the server's message encoding
//! (integers big-endian, strings as a u32 length and the bytes: what ZuvEngine::BinaryReader reads).
namespace SimBinary {

//! Command codes of the last-message binary.
enum Command : uint {
    CommandText = 0x3060028, //!< u64 message id; JSON {"strTalker", "content"}
    CommandTyped = 0x3060029, //!< u64 message id; u16 message type; JSON
    CommandTypedQuote = 0x3060022, //!< u64 message id; u16 message type; u64 quoted id; JSON
    CommandEvent = 0x306003f, //!< u16 event type; u64 operator; u32 length; the event payload
    CommandUndone = 0x3060043, //!< nothing: the message was withdrawn
    CommandShielding = 0x306002b, //!< u64 message id; u32 value; u64 reserved; text
    CommandShieldingSensitive = 0x3060036, //!< as CommandShielding
    CommandMessageToTop = 0x306004e, //!< u64 message id; u8 operation; u64 reserved; text
    CommandVoiceCall = 0x3060101, //!< a command the client does not decode; any bytes
};

//! The JSON payload of the text commands: {"content": content, "strTalker": talker}.
std::string jsonPayload(const QString& talker, const QString& content);

std::string text(quint64 msgId, const QString& talker, const QString& content);
std::string typed(quint64 msgId, quint16 msgType, const QString& talker, const QString& content);
std::string typedQuote(quint64 msgId, quint16 msgType, quint64 quotedId, const QString& talker, const QString& content);
//! An event; eventType is a ZuvEngine::ChatMsg::EventType, the uids are the members it speaks of.
std::string event(quint16 eventType, quint64 operatorUid, const std::vector<quint64>& uids, const QString& text = {});
//! CommandShielding and CommandShieldingSensitive.
std::string shielding(quint64 msgId, quint32 value, const QString& text);
std::string messageToTop(quint64 msgId, quint8 operation, const QString& text);

//! The first half of a binary (what a cut-off transfer leaves).
std::string truncated(const std::string& binary);

} // namespace SimBinary

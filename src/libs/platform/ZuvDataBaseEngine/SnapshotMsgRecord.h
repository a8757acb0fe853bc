#pragma once

#include <ZuvCommonEngine/ClusterID.h>

#include <QByteArray>

#include <cstddef>

namespace ZuvEngine {

//! The last message of a session that the engine could not decode, handed over as it came from the snapshot.
//! On 64-bit builds the record occupies the 64 bytes the database library exchanges.
struct SnapshotMsgRecord {
    quint64 reserved = 0;
    quint64 messageId = 0;
    quint32 messageType = 0;
    ClusterID cluster;
    quint32 zero = 0;
    quint32 command = 0; //!< the snapshot entry's last-message command
    quint32 length = 0; //!< size of the entry's message data
    QByteArray body; //!< the message data as QDataStream::writeBytes writes it (32-bit length, then the bytes)
};

#if Q_PROCESSOR_WORDSIZE == 8
static_assert(sizeof(SnapshotMsgRecord) == 64, "the snapshot message record is 64 bytes");
static_assert(offsetof(SnapshotMsgRecord, messageId) == 8 && offsetof(SnapshotMsgRecord, messageType) == 16
        && offsetof(SnapshotMsgRecord, cluster) == 24 && offsetof(SnapshotMsgRecord, zero) == 40
        && offsetof(SnapshotMsgRecord, command) == 44 && offsetof(SnapshotMsgRecord, length) == 48
        && offsetof(SnapshotMsgRecord, body) == 56,
    "snapshot message record layout");
#endif

} // namespace ZuvEngine

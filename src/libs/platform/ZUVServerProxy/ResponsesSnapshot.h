#pragma once

// Cluster snapshots (the session list of a sync) and the task-snapshot push.

#include "ResponsesCommon.h"

#include <QMetaType>

//! One fragment of the older snapshot answer; also the answer for the official clusters.
class GetGroupSnapshotNewResponse
    : public MessageProcessor,
      public ServerAnswerParts::ClusterSnapshot<MessageProcessor::ClusterSnapDataNew> {
};
Q_DECLARE_METATYPE(GetGroupSnapshotNewResponse)

//! One fragment of the snapshot answer that a sync asks for.
class GetGroupSnapshotNew2Response
    : public MessageProcessor,
      public ServerAnswerParts::ClusterSnapshot<MessageProcessor::ClusterSnapDataNew2> {
};
Q_DECLARE_METATYPE(GetGroupSnapshotNew2Response)

//! Push: a cluster's task snapshot changed.
class GroupMemberTaskSnapshotChangedInformResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
public:
    quint64 GetTaskSnapshotTimeTag() const { return m_taskSnapshotTimeTag; }
    uint GetTaskSnapshotVersion() const { return m_taskSnapshotVersion; }
    const std::string& GetTaskSnapshot() const { return m_taskSnapshot; }
    void SetTaskSnapshotTimeTag(quint64 tag) { m_taskSnapshotTimeTag = tag; }
    void SetTaskSnapshotVersion(uint version) { m_taskSnapshotVersion = version; }
    void SetTaskSnapshot(std::string snapshot) { m_taskSnapshot = std::move(snapshot); }

private:
    quint64 m_taskSnapshotTimeTag = 0;
    uint m_taskSnapshotVersion = 0;
    std::string m_taskSnapshot;
};
Q_DECLARE_METATYPE(GroupMemberTaskSnapshotChangedInformResponse)

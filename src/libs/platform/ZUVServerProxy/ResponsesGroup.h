#pragma once

// Answers and pushes about clusters: information, the user's own configuration, creation and invitation.

#include "ResponsesCommon.h"

#include <QMetaType>

// --- Cluster information ---------------------------------------------------------------------------------

class GetBatchGroupInfoResponse
    : public MessageProcessor,
      public ServerAnswerParts::TargetClusterInfoList<MessageProcessor::TargetClusterInfo3_s> {
};
Q_DECLARE_METATYPE(GetBatchGroupInfoResponse)

class GetGroupInfoResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(GetGroupInfoResponse)

class GetBatchGroupNameResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(GetBatchGroupNameResponse)

class GroupStatusChangedInformResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(GroupStatusChangedInformResponse)

class GroupOwnerTransferInformResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(GroupOwnerTransferInformResponse)

class GroupInfoChangedInformResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(GroupInfoChangedInformResponse)

class ModifyGroupStatusResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(ModifyGroupStatusResponse)

class GroupRenameResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(GroupRenameResponse)

class SetGroupBriefResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(SetGroupBriefResponse)

class SetGroupNoticeResponse : public MessageProcessor, public ServerAnswerParts::ClusterInfoRecord {
};
Q_DECLARE_METATYPE(SetGroupNoticeResponse)

// --- The user's configuration of a cluster ---------------------------------------------------------------

class GetBatchGroupInfoCfgResponse
    : public MessageProcessor,
      public ServerAnswerParts::TargetClusterInfoList<MessageProcessor::TargetClusterInfo_s> {
};
Q_DECLARE_METATYPE(GetBatchGroupInfoCfgResponse)

class GetBatchGroupUserCfgInfoResponse
    : public MessageProcessor,
      public ServerAnswerParts::TargetClusterInfoList<MessageProcessor::TargetClusterInfo2_s> {
};
Q_DECLARE_METATYPE(GetBatchGroupUserCfgInfoResponse)

class GetBatchOfficalGroupUserCfgInfoResponse
    : public MessageProcessor,
      public ServerAnswerParts::TargetClusterInfoList<MessageProcessor::TargetClusterInfo2_s> {
};
Q_DECLARE_METATYPE(GetBatchOfficalGroupUserCfgInfoResponse)

class ModifyGroupAliasResponse : public MessageProcessor,
                                 public ServerAnswerParts::ClusterAddress,
                                 public ServerAnswerParts::ClusterUserConfigRecord {
};
Q_DECLARE_METATYPE(ModifyGroupAliasResponse)

class SetGroupContactMsgSettingResponse : public MessageProcessor,
                                          public ServerAnswerParts::ClusterAddress,
                                          public ServerAnswerParts::ClusterUserConfigRecord {
};
Q_DECLARE_METATYPE(SetGroupContactMsgSettingResponse)

class SetGroupMsgFlagResponse : public MessageProcessor,
                                public ServerAnswerParts::ClusterAddress,
                                public ServerAnswerParts::ClusterUserConfigRecord {
};
Q_DECLARE_METATYPE(SetGroupMsgFlagResponse)

class SetGroupMsgPersonalReadCursorResponse : public MessageProcessor,
                                              public ServerAnswerParts::ClusterAddress,
                                              public ServerAnswerParts::ClusterUserConfigRecord {
};
Q_DECLARE_METATYPE(SetGroupMsgPersonalReadCursorResponse)

class GroupUserCfgChangedInformResponse : public MessageProcessor,
                                          public ServerAnswerParts::ClusterAddress,
                                          public ServerAnswerParts::ClusterUserConfigRecord {
};
Q_DECLARE_METATYPE(GroupUserCfgChangedInformResponse)

class SetGroupGlobalSettingResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(SetGroupGlobalSettingResponse)

class SetGroupContactExternInfoResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(SetGroupContactExternInfoResponse)

// --- Creation and invitation -----------------------------------------------------------------------------

class GroupCreateResponse : public MessageProcessor,
                            public ServerAnswerParts::ClusterAddress,
                            public ServerAnswerParts::FailedMemberUIDList {
};
Q_DECLARE_METATYPE(GroupCreateResponse)

//! Answer to opening a one-to-one cluster; the target uid is the partner.
class CreateSingleChatGroupResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
public:
    quint8 GetP2PFlag() const { return m_p2pFlag; }
    void SetP2PFlag(quint8 flag) { m_p2pFlag = flag; }

private:
    quint8 m_p2pFlag = 0;
};
Q_DECLARE_METATYPE(CreateSingleChatGroupResponse)

//! Push: the user was invited into a cluster; carries the whole cluster.
class GroupInvitedInformResponse : public MessageProcessor,
                                   public ServerAnswerParts::ClusterInfoRecord,
                                   public ServerAnswerParts::ClusterUserConfigRecord,
                                   public ServerAnswerParts::ClusterMemberInfoList {
};
Q_DECLARE_METATYPE(GroupInvitedInformResponse)

#pragma once

// Answers and pushes about cluster members: member lists, joins and leaves, cards, mutes.

#include "ResponsesCommon.h"

#include <QMetaType>

// --- Member lists ----------------------------------------------------------------------------------------

//! Answer to a member-list request: the records delivered and the uids the server did not deliver.
class GetGroupMemberListResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
public:
    const std::vector<quint64>& GetFailedMemberList() const { return m_failedMemberList; }
    const std::vector<MessageProcessor::ClusterMemberInfo_s>& GetSuccessMemberList() const
    {
        return m_successMemberList;
    }
    void SetFailedMemberList(std::vector<quint64> uids) { m_failedMemberList = std::move(uids); }
    void SetSuccessMemberList(std::vector<MessageProcessor::ClusterMemberInfo_s> members)
    {
        m_successMemberList = std::move(members);
    }

private:
    std::vector<quint64> m_failedMemberList;
    std::vector<MessageProcessor::ClusterMemberInfo_s> m_successMemberList;
};
Q_DECLARE_METATYPE(GetGroupMemberListResponse)

//! Answer to a member request by time tag for one cluster.
class GetGroupMemberInfoByTimeTagResponse : public MessageProcessor, public ServerAnswerParts::ClusterAddress {
public:
    const std::vector<MessageProcessor::ClusterMemberInfo_s>& GetMemberList() const { return m_memberList; }
    void SetMemberList(std::vector<MessageProcessor::ClusterMemberInfo_s> members)
    {
        m_memberList = std::move(members);
    }

private:
    std::vector<MessageProcessor::ClusterMemberInfo_s> m_memberList;
};
Q_DECLARE_METATYPE(GetGroupMemberInfoByTimeTagResponse)

//! Answer to a batched member request by time tag: one entry per cluster.
class GetBatchGroupMemberByTimeTagResponse : public MessageProcessor {
public:
    struct GroupMemberByTimeTag_s {
        //! 0: delivered; otherwise the server's failure code for this cluster.
        uint result{};
        quint64 id{};
        quint16 type{};
        std::vector<MessageProcessor::ClusterMemberInfo_s> members;
    };

    const std::vector<GroupMemberByTimeTag_s>& GetGroupMemberList() const { return m_groupMemberList; }
    void SetGroupMemberList(std::vector<GroupMemberByTimeTag_s> entries) { m_groupMemberList = std::move(entries); }

private:
    std::vector<GroupMemberByTimeTag_s> m_groupMemberList;
};
Q_DECLARE_METATYPE(GetBatchGroupMemberByTimeTagResponse)

class GetGroupAdminListResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(GetGroupAdminListResponse)

// --- Members joining and leaving -------------------------------------------------------------------------

class AddGroupMemberInformToAllResponse : public MessageProcessor,
                                          public ServerAnswerParts::ClusterAddress,
                                          public ServerAnswerParts::ClusterMemberInfoList {
};
Q_DECLARE_METATYPE(AddGroupMemberInformToAllResponse)

//! Push to the removed member: the cluster's record and the member's own record.
class DeleteGroupMemberInformResponse : public MessageProcessor,
                                        public ServerAnswerParts::ClusterInfoRecord,
                                        public ServerAnswerParts::ClusterMemberInfoRecord {
};
Q_DECLARE_METATYPE(DeleteGroupMemberInformResponse)

class DeleteGroupMemberInformToAllResponse : public MessageProcessor,
                                             public ServerAnswerParts::ClusterAddress,
                                             public ServerAnswerParts::ClusterMemberInfoList {
};
Q_DECLARE_METATYPE(DeleteGroupMemberInformToAllResponse)

class AddGroupMemberResponse : public MessageProcessor, public ServerAnswerParts::FailedMemberUIDList {
};
Q_DECLARE_METATYPE(AddGroupMemberResponse)

class DeleteGroupMemberResponse : public MessageProcessor, public ServerAnswerParts::FailedMemberUIDList {
};
Q_DECLARE_METATYPE(DeleteGroupMemberResponse)

class GroupQuitResponse : public MessageProcessor,
                          public ServerAnswerParts::ClusterAddress,
                          public ServerAnswerParts::ClusterMemberInfoRecord {
};
Q_DECLARE_METATYPE(GroupQuitResponse)

class ApplyJoinGroupResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(ApplyJoinGroupResponse)

class ApplyJoinGroupReplyResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(ApplyJoinGroupReplyResponse)

class GroupAdminChangedInformResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(GroupAdminChangedInformResponse)

// --- Member cards and mutes ------------------------------------------------------------------------------

class ModifyGroupCardPermissionResponse : public MessageProcessor {
};
Q_DECLARE_METATYPE(ModifyGroupCardPermissionResponse)

class ModifyMemberGroupCardResponse : public MessageProcessor,
                                      public ServerAnswerParts::ClusterAddress,
                                      public ServerAnswerParts::ClusterMemberInfoRecord {
};
Q_DECLARE_METATYPE(ModifyMemberGroupCardResponse)

class ModifyMemberGroupCardInformResponse : public MessageProcessor,
                                            public ServerAnswerParts::ClusterAddress,
                                            public ServerAnswerParts::ClusterMemberInfoList {
};
Q_DECLARE_METATYPE(ModifyMemberGroupCardInformResponse)

class SetGroupMemberSilenceResponse : public MessageProcessor,
                                      public ServerAnswerParts::ClusterAddress,
                                      public ServerAnswerParts::ClusterMemberInfoRecord {
};
Q_DECLARE_METATYPE(SetGroupMemberSilenceResponse)

class ApplyCancelGroupMemberSilenceResponse : public MessageProcessor,
                                              public ServerAnswerParts::ClusterAddress,
                                              public ServerAnswerParts::ClusterMemberInfoRecord {
};
Q_DECLARE_METATYPE(ApplyCancelGroupMemberSilenceResponse)

#pragma once

#include <ZUVServerProxy/RequestsBase.h>

// Requests that carry the signed-in user's own actions on friends, clusters and members. Texts are UTF-8.
// Member lists are not capped or checked: the server answers per member.

//! Asks a user to become a friend: SetParams(uid, message, extra text).
class ContactAddRequest : public IRequest {
    ZUV_REQUEST_DECL(ContactAddRequest)
public:
    bool SetParams(quint64 uid, const std::string& message, const std::string& extra);

    quint64 uid() const { return m_uid; }
    const std::string& message() const { return m_message; }
    const std::string& extra() const { return m_extra; }

private:
    quint64 m_uid = 0;
    std::string m_message;
    std::string m_extra;
};

//! Deletes a friend: SetParams(uid).
class ContactDeleteRequest : public UserRequestBase {
    ZUV_REQUEST_DECL(ContactDeleteRequest)
};

//! Creates a cluster with its first members; an empty member list is allowed.
class GroupCreateRequest : public IRequest {
    ZUV_REQUEST_DECL(GroupCreateRequest)
public:
    bool SetParams(ushort clusterType, uchar authType, quint64 ownerUid, const std::vector<AddMember_s>& members,
        const std::string& clusterName);

    ushort clusterType() const { return m_clusterType; }
    uchar authType() const { return m_authType; }
    quint64 ownerUid() const { return m_ownerUid; }
    const std::vector<AddMember_s>& members() const { return m_members; }
    const std::string& clusterName() const { return m_clusterName; }

private:
    ushort m_clusterType = 0;
    uchar m_authType = 0;
    quint64 m_ownerUid = 0;
    std::vector<AddMember_s> m_members;
    std::string m_clusterName;
};

//! Adds members to a cluster; an empty member list is allowed.
class AddGroupMemberRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(AddGroupMemberRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, const std::vector<AddMember_s>& members);

    const std::vector<AddMember_s>& members() const { return m_members; }

private:
    std::vector<AddMember_s> m_members;
};

//! Removes members from a cluster, in the caller's order.
class DeleteGroupMemberRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(DeleteGroupMemberRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, const std::vector<quint64>& uids);

    const std::vector<quint64>& uids() const { return m_uids; }

private:
    std::vector<quint64> m_uids;
};

//! Leaves a cluster: SetParams(cluster id, cluster type).
class GroupQuitRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(GroupQuitRequest)
};

//! Changes a cluster's status.
class ModifyGroupStatusRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(ModifyGroupStatusRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, uchar status);

    uchar status() const { return m_status; }

private:
    uchar m_status = 0;
};

//! Renames a cluster: SetParams(cluster id, cluster type, name); the name is text().
class GroupRenameRequest : public ClusterTextRequestBase {
    ZUV_REQUEST_DECL(GroupRenameRequest)
};

//! Sets a cluster's brief: SetParams(cluster id, cluster type, brief); the brief is text().
class SetGroupBriefRequest : public ClusterTextRequestBase {
    ZUV_REQUEST_DECL(SetGroupBriefRequest)
};

//! Sets a cluster's notice: SetParams(cluster id, cluster type, notice); the notice is text().
class SetGroupNoticeRequest : public ClusterTextRequestBase {
    ZUV_REQUEST_DECL(SetGroupNoticeRequest)
};

//! Sets the user's alias for a cluster: SetParams(cluster id, cluster type, alias); the alias is text().
class ModifyGroupAliasRequest : public ClusterTextRequestBase {
    ZUV_REQUEST_DECL(ModifyGroupAliasRequest)
};

//! Changes a member's card in a cluster. A zero member uid is refused.
class ModifyMemberGroupCardRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(ModifyMemberGroupCardRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, quint64 uid, const std::string& nickname, uchar gender,
        const std::string& telephone, const std::string& email, const std::string& comment);

    quint64 uid() const { return m_uid; }
    const std::string& nickname() const { return m_nickname; }
    uchar gender() const { return m_gender; }
    const std::string& telephone() const { return m_telephone; }
    const std::string& email() const { return m_email; }
    const std::string& comment() const { return m_comment; }

private:
    quint64 m_uid = 0;
    std::string m_nickname;
    uchar m_gender = 0;
    std::string m_telephone;
    std::string m_email;
    std::string m_comment;
};

//! Opens the one-to-one cluster with a user: SetParams(partner uid).
class CreateSingleChatGroupRequest : public UserRequestBase {
    ZUV_REQUEST_DECL(CreateSingleChatGroupRequest)
};

//! Sets or clears a cluster-wide setting: SetParams(cluster id, cluster type, operation, mask).
class SetGroupGlobalSettingRequest : public ClusterFlagRequestBase {
    ZUV_REQUEST_DECL(SetGroupGlobalSettingRequest)
};

//! Mutes (operation 1) or unmutes (operation 0) one member for a duration. A zero member uid is refused.
class SetGroupMemberSilenceRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(SetGroupMemberSilenceRequest)
public:
    bool SetParams(quint64 clusterId, ushort clusterType, quint64 uid, uchar operation, uint duration);

    quint64 uid() const { return m_uid; }
    uchar operation() const { return m_operation; }
    uint duration() const { return m_duration; }

private:
    quint64 m_uid = 0;
    uchar m_operation = 0;
    uint m_duration = 0;
};

//! Asks the server to lift the signed-in user's expired mute: SetParams(cluster id, cluster type).
class ApplyCancelGroupMemberSilenceRequest : public ClusterRequestBase {
    ZUV_REQUEST_DECL(ApplyCancelGroupMemberSilenceRequest)
};

//! Sets or clears bits of the user's message flags: SetParams(cluster id, cluster type, operation, mask).
class SetGroupMsgFlagRequest : public ClusterFlagRequestBase {
    ZUV_REQUEST_DECL(SetGroupMsgFlagRequest)
};

//! Finds a user by an exact key of the given search type. An empty input is refused.
class AccurateSearchUserRequest : public IRequest {
    ZUV_REQUEST_DECL(AccurateSearchUserRequest)
public:
    bool SetParams(uchar searchType, const std::string& input);

    uchar searchType() const { return m_searchType; }
    const std::string& input() const { return m_input; }

private:
    uchar m_searchType = 0;
    std::string m_input;
};

//! A user's privacy flags: SetParams(uid).
class GetUserPrivacyCfgRequest : public UserRequestBase {
    ZUV_REQUEST_DECL(GetUserPrivacyCfgRequest)
};

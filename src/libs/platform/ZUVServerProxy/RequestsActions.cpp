#include "RequestsActions.h"

ZUV_REQUEST_IMPL(ContactAddRequest)
ZUV_REQUEST_IMPL(ContactDeleteRequest)
ZUV_REQUEST_IMPL(GroupCreateRequest)
ZUV_REQUEST_IMPL(AddGroupMemberRequest)
ZUV_REQUEST_IMPL(DeleteGroupMemberRequest)
ZUV_REQUEST_IMPL(GroupQuitRequest)
ZUV_REQUEST_IMPL(ModifyGroupStatusRequest)
ZUV_REQUEST_IMPL(GroupRenameRequest)
ZUV_REQUEST_IMPL(SetGroupBriefRequest)
ZUV_REQUEST_IMPL(SetGroupNoticeRequest)
ZUV_REQUEST_IMPL(ModifyGroupAliasRequest)
ZUV_REQUEST_IMPL(ModifyMemberGroupCardRequest)
ZUV_REQUEST_IMPL(CreateSingleChatGroupRequest)
ZUV_REQUEST_IMPL(SetGroupGlobalSettingRequest)
ZUV_REQUEST_IMPL(SetGroupMemberSilenceRequest)
ZUV_REQUEST_IMPL(ApplyCancelGroupMemberSilenceRequest)
ZUV_REQUEST_IMPL(SetGroupMsgFlagRequest)
ZUV_REQUEST_IMPL(AccurateSearchUserRequest)
ZUV_REQUEST_IMPL(GetUserPrivacyCfgRequest)

bool ContactAddRequest::SetParams(quint64 uid, const std::string& message, const std::string& extra)
{
    if (!checkId(uid, "uid"))
        return false;
    m_uid = uid;
    m_message = message;
    m_extra = extra;
    return accept();
}

bool GroupCreateRequest::SetParams(ushort clusterType, uchar authType, quint64 ownerUid,
    const std::vector<AddMember_s>& members, const std::string& clusterName)
{
    m_clusterType = clusterType;
    m_authType = authType;
    m_ownerUid = ownerUid;
    m_members = members;
    m_clusterName = clusterName;
    return accept();
}

bool AddGroupMemberRequest::SetParams(quint64 clusterId, ushort clusterType, const std::vector<AddMember_s>& members)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_members = members;
    return accept();
}

bool DeleteGroupMemberRequest::SetParams(quint64 clusterId, ushort clusterType, const std::vector<quint64>& uids)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_uids = uids;
    return accept();
}

bool ModifyGroupStatusRequest::SetParams(quint64 clusterId, ushort clusterType, uchar status)
{
    if (!checkCluster(clusterId))
        return false;
    storeCluster(clusterId, clusterType);
    m_status = status;
    return accept();
}

bool ModifyMemberGroupCardRequest::SetParams(quint64 clusterId, ushort clusterType, quint64 uid,
    const std::string& nickname, uchar gender, const std::string& telephone, const std::string& email,
    const std::string& comment)
{
    if (!checkCluster(clusterId) || !checkId(uid, "member uid"))
        return false;
    storeCluster(clusterId, clusterType);
    m_uid = uid;
    m_nickname = nickname;
    m_gender = gender;
    m_telephone = telephone;
    m_email = email;
    m_comment = comment;
    return accept();
}

bool SetGroupMemberSilenceRequest::SetParams(
    quint64 clusterId, ushort clusterType, quint64 uid, uchar operation, uint duration)
{
    if (!checkCluster(clusterId) || !checkId(uid, "member uid"))
        return false;
    storeCluster(clusterId, clusterType);
    m_uid = uid;
    m_operation = operation;
    m_duration = duration;
    return accept();
}

bool AccurateSearchUserRequest::SetParams(uchar searchType, const std::string& input)
{
    if (input.empty())
        return refuse("empty search input");
    m_searchType = searchType;
    m_input = input;
    return accept();
}

#pragma once

#include <ZUVServerProxy/Responses.h>

#include <QObject>

//! The signal hub of the messaging protocol: one signal per answer or push kind.
//!
//! Whoever receives an answer (the transport, the simulated server, a test) delivers it by emitting the signal
//! directly, from any thread: `Q_EMIT ServerProxySignals::instance()->responseGroupRename(answer);`.
//! Every answer reaches every connected receiver, whoever sent the request; receivers match it by sequence or
//! content. All answer types are registered as metatypes before instance() returns, so queued connections
//! (also string-based ones) carry them across threads.
class ServerProxySignals : public QObject {
    Q_OBJECT
public:
    //! The one hub of the process; created on first use from any thread and never destroyed.
    static ServerProxySignals* instance();

    //! Registers every answer type by name; idempotent. instance() calls it.
    static void registerMetaTypes();

Q_SIGNALS:
    //! Friends and contact requests.
    void responseContactsAddReply(const ContactAddReplyInformResponse& response);
    void responseContactsAddConfirm(const ContactAddConfirmInformResponse& response);
    void responseContactsDelete(const ContactDeleteResponse& response);

    //! Users: profiles, their time tags, avatars, search, privacy, and the server's request to fetch a user again.
    void responseNameChangedInform(const NameChangedInformResponse& response);
    void responseInfoChangedInform(const InfoChangedInformResponse& response);
    void responseMultiUserIntegratedInfoGet(const GetBatchUserGeneralInfoResponse& response);
    void responseGetBatchUserGeneralInfoTime(const GetBatchUserGeneralInfoTimeResponse& response);
    void responseUserAvatarURLSyncInform(const UserAvatarURLSyncInformResponse& response);
    void responseUserGeneralInfoSyncInform(const UserGeneralInfoSyncInformResponse& response);
    void responseSearchUser(const AccurateSearchUserResponse& response);
    void responseGetUserPrivacyCfg(const GetUserPrivacyCfgResponse& response);
    void responseRerequestUsersInfo(qulonglong uid);

    //! Cluster snapshots, in fragments; the official snapshot shares the older answer class.
    void responseGroupSnapshotNewGet(const GetGroupSnapshotNewResponse& response);
    void responseGroupSnapshotNew2Get(const GetGroupSnapshotNew2Response& response);
    void responseOfficialGroupSnapshotGet(const GetGroupSnapshotNewResponse& response);
    void responseGroupMemberTaskSnapshotChangedInform(const GroupMemberTaskSnapshotChangedInformResponse& response);

    //! Cluster information: batched and single answers, the user's own changes and the server's pushes.
    void responseGetBatchGroupInfo(const GetBatchGroupInfoResponse& response);
    void responseGroupInfoGet(const GetGroupInfoResponse& response);
    void responseGetBatchGroupName(const GetBatchGroupNameResponse& response);
    void responseGroupStatusChangedInform(const GroupStatusChangedInformResponse& response);
    void responseGroupOwnerTransferInform(const GroupOwnerTransferInformResponse& response);
    void responseGroupInfoChangedInform(const GroupInfoChangedInformResponse& response);
    void responseModifyGroupStatus(const ModifyGroupStatusResponse& response);
    void responseGroupRename(const GroupRenameResponse& response);
    void responseSetGroupBrief(const SetGroupBriefResponse& response);
    void responseSetGroupNotice(const SetGroupNoticeResponse& response);

    //! The signed-in user's configuration of clusters: batched answers, the user's own changes, the push.
    void responseGetBatchGroupInfoCfg(const GetBatchGroupInfoCfgResponse& response);
    void responseGetBatchGroupUserCfgInfo(const GetBatchGroupUserCfgInfoResponse& response);
    void responseGetBatchOfficialGroupUserCfgInfo(const GetBatchOfficalGroupUserCfgInfoResponse& response);
    void responseSetGroupContactMsgSetting(const SetGroupContactMsgSettingResponse& response);
    void responseSetGroupGlobalSetting(const SetGroupGlobalSettingResponse& response);
    void responseGroupMsgFlagResponse(const SetGroupMsgFlagResponse& response);
    void responseSetGroupMsgPersonalReadCursor(const SetGroupMsgPersonalReadCursorResponse& response);
    void responseModifyGroupAlias(const ModifyGroupAliasResponse& response);
    void responseSetGroupContactExternInfo(const SetGroupContactExternInfoResponse& response);
    void responseGroupUserCfgChangedInform(const GroupUserCfgChangedInformResponse& response);

    //! Cluster creation and invitation.
    void responseGroupCreate(const GroupCreateResponse& response);
    void responseCreateSingleChatGroup(const CreateSingleChatGroupResponse& response);
    void informGroupInvited(const GroupInvitedInformResponse& response);

    //! Cluster members: lists, joins and leaves, administrators, cards and mutes.
    void responseGroupAdminListGet(const GetGroupAdminListResponse& response);
    void responseGroupMemberListGet(const GetGroupMemberListResponse& response);
    void responseGetGroupMemberInfoByTimeTag(const GetGroupMemberInfoByTimeTagResponse& response);
    void responseGetBatchGroupMemberByTimeTag(const GetBatchGroupMemberByTimeTagResponse& response);
    void responseGroupAdminChangedInform(const GroupAdminChangedInformResponse& response);
    void informAddGroupMemberToAll(const AddGroupMemberInformToAllResponse& response);
    void informDeleteGroupMember(const DeleteGroupMemberInformResponse& response);
    void informDeleteGroupMemberToAll(const DeleteGroupMemberInformToAllResponse& response);
    void responseApplyJoinGroup(const ApplyJoinGroupResponse& response);
    void responseApplyJoinGroupReply(const ApplyJoinGroupReplyResponse& response);
    void responseAddGroupMember(const AddGroupMemberResponse& response);
    void responseDeleteGroupMember(const DeleteGroupMemberResponse& response);
    void responseGroupQuit(const GroupQuitResponse& response);
    void responseGroupCardPermission(const ModifyGroupCardPermissionResponse& response);
    void responseModifyMemberGroupCard(const ModifyMemberGroupCardResponse& response);
    void responseModifyMemberGroupCardInform(const ModifyMemberGroupCardInformResponse& response);
    void responseSetGroupMemberSilence(const SetGroupMemberSilenceResponse& response);
    void responseApplyCancelGroupMemberSilence(const ApplyCancelGroupMemberSilenceResponse& response);

    //! Messages pinned to the top of a cluster.
    void responseSetChatOnTop(const SetChatOnTopResponse& response);
    void responseCloseChatOnTop(const CloseChatOnTopResponse& response);
    void responseGetChatOnTopIDList(const GetChatOnTopIDListResponse& response);
    void responseChatOnTopChangedInform(const ChatOnTopChangedInformResponse& response);
    void responseCloseChatOnTopInform(const CloseChatOnTopInformResponse& response);

    //! Custom pushes about the user's organisation (tag 6: the organisation chart changed).
    void responseOrgChangedInform(const CustomMessageInformResponse& response);

private:
    ServerProxySignals();
};

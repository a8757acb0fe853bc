/*
 * Takes the member-side responses and informs of a cluster: lists, admins, joining, leaving, group
 * cards and silence. The handlers run CONTACTS_NOT_BUILT and ignore the response, so success and
 * failure codes are treated alike. No order of calls matters between them, since none leaves state
 * for another.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::onClusterAdminListGet(const GetGroupAdminListResponse&)
{
    CONTACTS_NOT_BUILT();
}

// m_pendingMemberLists stays as it is here; an answered entry is struck in
// finishClusterMemberRequests, which locks m_memberListLock itself, so a caller must not hold that
// lock.
void ContactsEngineImpl::onGroupMemberListGet(const GetGroupMemberListResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupAdminChangedInform(const GroupAdminChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onInformAddGroupMemberToAll(const AddGroupMemberInformToAllResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onInformDeleteGroupMember(const DeleteGroupMemberInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

// Separate from onInformDeleteGroupMember: the two take different response types and share no
// code.
void ContactsEngineImpl::onInformDeleteGroupMemberToAll(const DeleteGroupMemberInformToAllResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onApplyJoinGroup(const ApplyJoinGroupResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onApplyJoinGroupReply(const ApplyJoinGroupReplyResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupCardPermission(const ModifyGroupCardPermissionResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onModifyMemberGroupCard(const ModifyMemberGroupCardResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onModifyMemberGroupCardInform(const ModifyMemberGroupCardInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupMemberSilence(const SetGroupMemberSilenceResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onApplyCancelGroupMemberSilence(const ApplyCancelGroupMemberSilenceResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onAddGroupMember(const AddGroupMemberResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onDeleteGroupMember(const DeleteGroupMemberResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupQuit(const GroupQuitResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGetGroupMemberInfoByTimeTag(const GetGroupMemberInfoByTimeTagResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGetBatchGroupMemberByTimeTag(const GetBatchGroupMemberByTimeTagResponse&)
{
    CONTACTS_NOT_BUILT();
}

// The one entry here without a response: it takes no argument, and it neither changes silence
// state nor starts a timer again.
void ContactsEngineImpl::onTimerCheckMuteStatus()
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

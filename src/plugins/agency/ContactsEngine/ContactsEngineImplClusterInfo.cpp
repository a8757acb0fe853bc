/*
 * Receives the engine's cluster info responses and change informs. Each handler leaves its
 * response parameter unnamed, so nothing in it is read, and the body consists of
 * CONTACTS_NOT_BUILT alone; the handlers do not call one another.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::onGetBatchGroupInfo(const GetBatchGroupInfoResponse&)
{
    CONTACTS_NOT_BUILT();
}

// Independent of getClusterName, which connects its own slot to responseGroupInfoGet and settles
// its promise there.
void ContactsEngineImpl::onGroupInfoGet(const GetGroupInfoResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupStatusChangedInform(const GroupStatusChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupOwnerTransferInform(const GroupOwnerTransferInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupInfoChangedInform(const GroupInfoChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGetBatchGroupName(const GetBatchGroupNameResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onModifyGroupStatus(const ModifyGroupStatusResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupRename(const GroupRenameResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupBrief(const SetGroupBriefResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupNotice(const SetGroupNoticeResponse&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

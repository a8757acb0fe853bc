/*
 * Receives answers and informs about per-cluster settings, message flags, read cursors and
 * aliases. Each handler drops its response unread and changes no setting, so their order of
 * arrival makes no difference.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

// m_pendingInfoConfig is not struck here; that happens in finishClusterInfoCfgRequests.
void ContactsEngineImpl::onGetBatchGroupInfoCfg(const GetBatchGroupInfoCfgResponse&)
{
    CONTACTS_NOT_BUILT();
}

// Leaves m_pendingUserConfig alone; answered clusters are struck off it in
// finishClusterCfgRequests.
void ContactsEngineImpl::onGetBatchGroupUserCfgInfo(const GetBatchGroupUserCfgInfoResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGetBatchOfficalGroupUserCfgInfo(const GetBatchOfficalGroupUserCfgInfoResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupContactMsgSetting(const SetGroupContactMsgSettingResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupGlobalSetting(const SetGroupGlobalSettingResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupMsgFlagResponse(const SetGroupMsgFlagResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupMsgPersonalReadCursor(const SetGroupMsgPersonalReadCursorResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onModifyGroupAlias(const ModifyGroupAliasResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSetGroupContactExternInfo(const SetGroupContactExternInfoResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupUserCfgChangedInform(const GroupUserCfgChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

/*
 * Receives the engine's user-related server notifications and responses: name, info, avatar
 * address and search results. Each handler leaves its argument unnamed and runs only
 * CONTACTS_NOT_BUILT(), so nothing is read from a response here and no handler depends on another
 * having run first.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::onNameChangedInform(const NameChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onInfoChangedInform(const InfoChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onMultiUserIntegratedInfoResponse(const GetBatchUserGeneralInfoResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGetBatchUserGeneralInfoTime(const GetBatchUserGeneralInfoTimeResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onUserAvatarURLSyncInform(const UserAvatarURLSyncInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onUserGeneralInfoSyncInform(const UserGeneralInfoSyncInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onSearchUser(const AccurateSearchUserResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onRerequestUsersInfo(qulonglong)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

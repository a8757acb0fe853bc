/*
 * Both creation handlers run only CONTACTS_NOT_BUILT, with the response left unread and no state
 * changed.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::onGroupCreate(const GroupCreateResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onCreateSingleChatGroup(const CreateSingleChatGroupResponse&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

/*
 * Endpoints for contact add, confirm and delete responses and for group invites: each one ignores
 * the response it is given and runs only CONTACTS_NOT_BUILT.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::onContactsAddReply(const ContactAddReplyInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onContactsAddConfirm(const ContactAddConfirmInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onInformGroupInvited(const GroupInvitedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onContactsDelete(const ContactDeleteResponse&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

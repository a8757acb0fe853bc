/*
 * Snapshot responses and the task snapshot inform end here unread: no session is built and
 * updateSessionFromSnapBinary is not called.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::onGroupSnapshotNewGet(const GetGroupSnapshotNewResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupSnapshotNew2Get(const GetGroupSnapshotNew2Response&)
{
    CONTACTS_NOT_BUILT();
}

// Shares its response type with onGroupSnapshotNewGet but no code.
void ContactsEngineImpl::onOfficialGroupSnapshotGet(const GetGroupSnapshotNewResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onGroupMemberTaskSnapshotChangedInform(const GroupMemberTaskSnapshotChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

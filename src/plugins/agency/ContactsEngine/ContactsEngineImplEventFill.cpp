/*
 * Neither overload uses the uids or changes the session or message it is given.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

// Called by updateSessionFromSnapBinary after the session's type and content are set.
void ContactsEngineImpl::fillEventData(std::vector<quint64>, SessionPtr&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::fillEventData(std::vector<quint64>, ChatMsgPtr&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::updateSessionFromSnapBinary(uint, uint, char*, SessionPtr&, bool)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

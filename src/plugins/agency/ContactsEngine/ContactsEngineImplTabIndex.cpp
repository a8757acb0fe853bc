/*
 * Tab index calls without state: setting, restoring and loading keep nothing, and the getter
 * returns 0 for every cluster.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

int ContactsEngineImpl::getCurrentTabIndex(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
    return 0;
}

void ContactsEngineImpl::setCurrentTabIndex(ClusterID, int)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::restoreCurrentTabInfo()
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::loadClusterIndexMap()
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

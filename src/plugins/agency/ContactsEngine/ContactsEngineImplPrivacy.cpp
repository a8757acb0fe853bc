/*
 * Answers each privacy question with the default supplied by the caller; the numeric id plays no
 * part. For example, isNotAllowSearchByEmail(42, true) returns true and the same call with false
 * returns false.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

bool ContactsEngineImpl::isOnlyVisibleToFriends(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isOnlyVisibleToMyself(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isNotAllowSearchByTelepone(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isNotAllowAddByTelepone(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isNotAllowAddByQrCode(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isNotAllowAddByCluster(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isNotAllowScheduling(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

bool ContactsEngineImpl::isNotAllowSearchByEmail(qulonglong, bool defaultValue)
{
    CONTACTS_NOT_BUILT();
    return defaultValue;
}

// Stores nothing from the response, so the answers above are the same before and after it arrives.
void ContactsEngineImpl::onGetUserPrivacyCfg(const GetUserPrivacyCfgResponse&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

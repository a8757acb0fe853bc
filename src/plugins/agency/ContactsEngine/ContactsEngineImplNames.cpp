/*
 * Supplies names as empty values: an empty QString for a single name, an empty map for member
 * nicknames, false for the fake-name check. The overloads do not call each other.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::getFakeUserName(ClusterID)
{
    CONTACTS_NOT_BUILT();
}

bool ContactsEngineImpl::hasFakeName(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return false;
}

QString ContactsEngineImpl::makeClusterFakeName(ClusterID, QFontMetrics, int)
{
    CONTACTS_NOT_BUILT();
    return {};
}

// The bool reference is not written, so it keeps the value the caller gave it.
QString ContactsEngineImpl::getTargetAlias(bool&, qulonglong, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

QString ContactsEngineImpl::getTargetAlias(qulonglong, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

QString ContactsEngineImpl::getClusterAlias(bool&, ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

QString ContactsEngineImpl::getClusterAlias(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

// Returns an empty map at once and does not invoke the callback, so work placed in the callback
// does not run.
std::map<quint64, QString> ContactsEngineImpl::getClusterMembersNickname(ClusterID, std::vector<quint64>, std::function<void(std::map<quint64, QString>)>, bool, bool, bool, bool, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

std::map<quint64, QString> ContactsEngineImpl::getClusterMembersNickname(qulonglong, qulonglong, std::vector<quint64>)
{
    CONTACTS_NOT_BUILT();
    return {};
}

QString ContactsEngineImpl::getClassNickName(bool, qulonglong, qulonglong, qulonglong, bool, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

} // namespace ZuvEngine

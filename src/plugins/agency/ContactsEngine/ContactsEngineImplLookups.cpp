/*
 * Answers lookups about users, clusters and the assistant menu with fixed values: false for the
 * yes/no questions, an empty result for the searches. Arguments are unnamed and do not influence
 * the answer. The storing methods keep nothing, so the matching getters return the same value
 * whatever was set before.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

bool ContactsEngineImpl::curUserIsTeacherInClass(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return false;
}

bool ContactsEngineImpl::hasTeacherInCluster(qulonglong, ClusterID)
{
    CONTACTS_NOT_BUILT();
    return false;
}

bool ContactsEngineImpl::isAccountCancellation(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return false;
}

bool ContactsEngineImpl::isAccountCancellation(qulonglong)
{
    CONTACTS_NOT_BUILT();
    return false;
}

// Keeps no mapping: findClusterIDByTempClass returns a default ClusterID for the same pair
// afterwards.
void ContactsEngineImpl::registerTempClassroom(qulonglong, qulonglong, ClusterID)
{
    CONTACTS_NOT_BUILT();
}

ClusterID ContactsEngineImpl::findClusterIDByTempClass(qulonglong, qulonglong)
{
    CONTACTS_NOT_BUILT();
    return {};
}

// Returns an empty UserInfoPtr, so a caller has to test it before use.
UserInfoPtr ContactsEngineImpl::findUserInfoByDB(qulonglong)
{
    CONTACTS_NOT_BUILT();
    return {};
}

UserInfoPtr ContactsEngineImpl::findUserInfo(qulonglong, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

// The vector is empty rather than holding one entry per uid, so it cannot be indexed in step with
// the input.
std::vector<UserInfoPtr> ContactsEngineImpl::findUserInfos(std::vector<quint64>, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

UserInfoPtr ContactsEngineImpl::findTargetUserInfo(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return {};
}

ClusterInfoPtr ContactsEngineImpl::findTargetClusterInfo(qulonglong)
{
    CONTACTS_NOT_BUILT();
    return {};
}

ClusterInfoPtr ContactsEngineImpl::findClusterInfo(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

ClusterInfoPtr ContactsEngineImpl::findClusterInfoNew(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
    return {};
}

ClusterInfoPtr ContactsEngineImpl::findClusterInfoByDB(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return {};
}

// Adds nothing to the caller's vector and does not clear it, so earlier entries stay.
void ContactsEngineImpl::getAllClusterInfo(std::vector<ClusterInfoPtr>&)
{
    CONTACTS_NOT_BUILT();
}

bool ContactsEngineImpl::isFriend(qulonglong)
{
    CONTACTS_NOT_BUILT();
    return false;
}

void ContactsEngineImpl::syncFtsTables()
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setAssistantMenuInfo(AssistantMenuInfo&)
{
    CONTACTS_NOT_BUILT();
}

AssistantMenuInfo ContactsEngineImpl::getAssistantMenuInfo()
{
    CONTACTS_NOT_BUILT();
    return {};
}

void ContactsEngineImpl::setIsDomesticAssistant(bool)
{
    CONTACTS_NOT_BUILT();
}

// False even after setIsDomesticAssistant(true), which stores nothing.
bool ContactsEngineImpl::isDomesticAssistant()
{
    CONTACTS_NOT_BUILT();
    return false;
}

} // namespace ZuvEngine

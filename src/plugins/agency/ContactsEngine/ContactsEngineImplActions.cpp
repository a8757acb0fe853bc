/*
 * Gives the interface's action functions their bodies, each of which runs CONTACTS_NOT_BUILT and
 * nothing else. The parameters are left unnamed because no body reads them. No action here sends a
 * request, changes the data store or takes a lock, so calls may come in any order without
 * affecting one another. All of them return void, so a caller learns nothing from the call itself.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::addFriend(qulonglong, QString)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::delFriend(ClusterID, qulonglong)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::createCluser(ClusterInfo::AuthType, qulonglong, std::string, std::map<quint64, ClusterMemberInfo::Identity>)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::addCluserMembers(ClusterID, std::map<quint64, ClusterMemberInfo::Identity>)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::delCluserMembers(ClusterID, std::vector<quint64>)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::quitCluster(ClusterID)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::modifyClusterStatus(ClusterID, ClusterInfo::ClusterStatus)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterName(ClusterID, QString)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterBrief(ClusterID, QString)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterNotice(ClusterID, QString)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterAlias(ClusterID, QString)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::modifyMemberGroupCard(ClusterID, ClusterMemberInfoPtr)
{
    CONTACTS_NOT_BUILT();
}

// Neither overload touches m_creationWaiters: func is not stored or called here, and it is
// destroyed with the other by-value arguments when the call returns. Code that continues inside
// func therefore does not run as a result of this call.
void ContactsEngineImpl::createSingleCluster(std::vector<ClusterID>, std::function<void(std::vector<ClusterID>)>)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::createSingleCluster(qulonglong)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterMuteStatus(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterMemberMuteStatus(ClusterID, std::set<quint64>, int, bool)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::tryClearClusterMemberMuteStatus(ClusterID)
{
    CONTACTS_NOT_BUILT();
}

// The message-flag setters, this one included, do not go through sendClusterMessageFlag, so no
// flag bit changes here whatever isClear says.
void ContactsEngineImpl::setClusterMessageFreeStatus(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterMessageTopStatus(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterMessageHideStatus(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::setClusterTaskFreeStatus(ClusterID, bool)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::searchUser(uchar, QString)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::requestUserPrivacyFlag(qulonglong)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

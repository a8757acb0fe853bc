/*
 * Groups the calls and server responses for a cluster's top message. None of them records such a
 * message, so setting, cancelling, closing and removing do not affect what the two queries answer:
 * both return false for every cluster.
 */
#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

namespace ZuvEngine {

void ContactsEngineImpl::setMessageToTop(ClusterID, qulonglong, qlonglong)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::cannelMessageToTop(ClusterID, qulonglong, qlonglong)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::closeMessageToTop(ClusterID, qulonglong)
{
    CONTACTS_NOT_BUILT();
}

// Returns false with the three reference arguments unwritten, so they hold whatever the caller put
// there; read them only after a true result.
bool ContactsEngineImpl::getToTopMessageID(ClusterID, quint64&, quint64&, bool&)
{
    CONTACTS_NOT_BUILT();
    return false;
}

void ContactsEngineImpl::requestToTopMessageID(ClusterID)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::removeToTopMessage(ClusterID, qulonglong)
{
    CONTACTS_NOT_BUILT();
}

// False tells the caller that no request is needed, whether or not requestToTopMessageID was
// called before.
bool ContactsEngineImpl::needRequestMessageTopInfo(ClusterID)
{
    CONTACTS_NOT_BUILT();
    return false;
}

void ContactsEngineImpl::onResponseSetChatOnTop(const SetChatOnTopResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onResponseCloseChatOnTop(const CloseChatOnTopResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onResponseGetChatOnTopIDList(const GetChatOnTopIDListResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onChatOnTopChangedInformResponse(const ChatOnTopChangedInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onCloseChatOnTopInformResponse(const CloseChatOnTopInformResponse&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onDelClusterForMessageTop(const std::vector<ClusterID>&)
{
    CONTACTS_NOT_BUILT();
}

void ContactsEngineImpl::onAddClusterForMessageTop(const std::vector<ClusterID>&)
{
    CONTACTS_NOT_BUILT();
}

} // namespace ZuvEngine

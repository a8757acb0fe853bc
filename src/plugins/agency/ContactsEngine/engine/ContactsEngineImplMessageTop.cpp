/*
 * Keeps track of which messages are pinned in a cluster and whether the user has closed the pinned
 * bar. User actions go out as requests and leave the cache alone; the answers and the server's own
 * notices change it. From there the path is the same: look up or create the entry, change it under
 * the lock, write it to the database and tell receivers with messageOnToped. The flag of that
 * signal is true for a pinned message and false for one unpinned, closed or belonging to a deleted
 * cluster. loadMessageTopInfos fills the cache from the database.
 */
#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <utility>

// Pinned messages: a per-cluster cache of the pinned and closed lists in front of the database. The map and the
// lists inside its entries are read and changed under m_messageTopLock only; signals, requests, lookups and
// database writes happen after it is released, so a receiver on a direct connection may call back in.

namespace ZuvEngine {

namespace {

    // These values go out in SetChatOnTopRequest and are compared with the operation in its
    // answer, so they are part of the protocol and cannot be renumbered here alone.
    enum PinOperation : uchar { Unpin = 0, Pin = 1 };

    // Request is named by the caller and Args are deduced from the call. If SetParams refuses the
    // values, the request is logged and dropped; the caller gets no result, so it cannot tell this
    // from a request still waiting for its answer.
    template <class Request, class... Args> void fillAndSend(Args&&... args)
    {
        Request request;
        if (!request.SetParams(std::forward<Args>(args)...)) {
            qCWarning(lcEngine, "set params fault");
            return;
        }
        request.Send();
    }

    using TopList = QVector<ClusterMessageTopInfo::MessageTopInfo>;

    // Keeps the order of the records, which matters because getToTopMessageID reports the first
    // entry of the pinned list.
    TopList pinnedList(const std::vector<MessageProcessor::OnTopMsgIDs_s>& records)
    {
        TopList list;
        list.reserve(int(records.size()));
        for (const auto& record : records)
            list.append(ClusterMessageTopInfo::MessageTopInfo(record.msgID, record.time, record.operatorUID));
        return list;
    }

    QVector<quint64> closedList(const std::vector<MessageProcessor::OnTopMsgIDs_s>& records)
    {
        QVector<quint64> list;
        list.reserve(int(records.size()));
        for (const auto& record : records)
            list.append(record.msgID);
        return list;
    }

    // The change notice carries its own record type, hence a second overload; both reduce to plain
    // message ids for replaceMessageTopLists.
    QVector<quint64> closedList(const std::vector<ChatOnTopChangedInformResponse::CancelMsgIDs_s>& records)
    {
        QVector<quint64> list;
        list.reserve(int(records.size()));
        for (const auto& record : records)
            list.append(record.msgID);
        return list;
    }

} // namespace

// The caller must already hold m_messageTopLock; a std::mutex cannot be locked twice by one
// thread, so it is not taken here. A missing or null entry is replaced by a new one, so the result
// is never null.
ClusterMessageTopInfoPtr ContactsEngineImpl::messageTopEntryLocked(const ClusterID& id)
{
    auto it = m_messageTopInfos.find(id);
    if (it == m_messageTopInfos.end() || !it.value())
        it = m_messageTopInfos.insert(id, std::make_shared<ClusterMessageTopInfo>(id));
    return it.value();
}

// Without a data store the change lives in the cache alone.
void ContactsEngineImpl::saveMessageTopEntry(const ClusterMessageTopInfoPtr& entry)
{
    if (m_dataStore && entry)
        m_dataStore->saveMessageTopInfo(entry);
}

// Both lists are replaced whole, so an empty list from the server clears the old one. Closed
// signals follow the pinned ones, so a message in both lists ends as closed: pinned 7, 9 and
// closed 7 gives (7, true), (9, true), (7, false).
void ContactsEngineImpl::replaceMessageTopLists(const ClusterID& cid, const TopList& pinned,
                                                const QVector<quint64>& closed)
{
    ClusterMessageTopInfoPtr entry;
    {
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        entry = messageTopEntryLocked(cid);
        entry->setTopMsgInfoVec(pinned);
    }
    for (const auto& info : pinned)
        Q_EMIT messageOnToped(cid, info.msgId, true);

    {
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        // Looked up again because the lock was released for the signals, and loadMessageTopInfos
        // may have put another object under this id meanwhile.
        entry = messageTopEntryLocked(cid);
        entry->setCannelMsgInfoVec(closed);
    }
    for (quint64 msgId : closed)
        Q_EMIT messageOnToped(cid, msgId, false);

    saveMessageTopEntry(entry);
}

// Shared by the answer to the user's own close and the server's close notice. The message stays in
// the pinned list; being in the closed list as well is what makes getToTopMessageID clear
// needShow.
void ContactsEngineImpl::closeMessageTopBar(const ClusterID& cid, quint64 msgId)
{
    ClusterMessageTopInfoPtr entry;
    {
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        entry = messageTopEntryLocked(cid);
        entry->insertCannelTopMsgInfo(msgId);
    }
    saveMessageTopEntry(entry);
    Q_EMIT messageOnToped(cid, msgId, false);
}

void ContactsEngineImpl::setMessageToTop(ClusterID id, qulonglong messageId, qlonglong localUid)
{
    // The cache follows the answer, not the wish.
    fillAndSend<SetChatOnTopRequest>(id.id(), id.type(), messageId, uchar(Pin), quint64(localUid), std::string(),
                                     0u, static_cast<const char*>(nullptr));
}

void ContactsEngineImpl::cannelMessageToTop(ClusterID id, qulonglong messageId, qlonglong localUid)
{
    fillAndSend<SetChatOnTopRequest>(id.id(), id.type(), messageId, uchar(Unpin), quint64(localUid), std::string(),
                                     0u, static_cast<const char*>(nullptr));
}

// Asks to hide the bar, not to unpin. The closed list changes when onResponseCloseChatOnTop gets a
// successful answer.
void ContactsEngineImpl::closeMessageToTop(ClusterID id, qulonglong messageId)
{
    fillAndSend<CloseChatOnTopRequest>(id.id(), id.type(), quint64(messageId));
}

// Returns false and leaves the output arguments untouched when nothing is pinned. True means a
// pinned message exists, not that it should be shown: with 7, 9 pinned and 7 closed, it returns
// true with messageId 7 and needShow false, and 9 is not tried instead.
bool ContactsEngineImpl::getToTopMessageID(ClusterID id, quint64& messageId, quint64& operatorUid, bool& needShow)
{
    ClusterMessageTopInfo::MessageTopInfo first;
    bool closed = false;
    {
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        const auto it = m_messageTopInfos.constFind(id);
        if (it == m_messageTopInfos.constEnd() || !it.value())
            return false;
        const TopList pinned = it.value()->getTopMsgInfoVec();
        if (pinned.isEmpty())
            return false;
        first = pinned.constFirst();
        closed = it.value()->getCannelMsgInfoVec().contains(first.msgId);
    }

    messageId = first.msgId;
    operatorUid = first.operatorUid;
    needShow = !closed;
    // A cluster the user has left shows no pinned bar; an unknown one is left to the closed list.
    const ClusterInfoPtr ci = findClusterInfo(id);
    if (needShow && ci)
        needShow = ci->isValid(CoreEngine::instance()->currentUid());
    return true;
}

void ContactsEngineImpl::requestToTopMessageID(ClusterID id)
{
    // Only classes the store knows carry pinned messages worth asking for.
    const ClusterInfoPtr ci = findClusterInfo(id);
    if (id.id() != 0 && id.type() == ClusterTypeClass && ci)
        fillAndSend<GetChatOnTopIDListRequest>(id.id(), id.type());
}

// Changes the cache and the database but sends no request and emits no signal, unlike an unpin
// confirmed by the server.
void ContactsEngineImpl::removeToTopMessage(ClusterID id, qulonglong messageId)
{
    ClusterMessageTopInfoPtr entry;
    {
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        entry = messageTopEntryLocked(id);
        entry->removeTopMsgInfo(messageId);
    }
    saveMessageTopEntry(entry);
}

// Tests for the entry, not its contents: a cluster whose lists are empty counts as known and need
// not be asked for again.
bool ContactsEngineImpl::needRequestMessageTopInfo(ClusterID id)
{
    std::lock_guard<std::mutex> locker(m_messageTopLock);
    return !m_messageTopInfos.contains(id);
}

void ContactsEngineImpl::onResponseSetChatOnTop(const SetChatOnTopResponse& response)
{
    if (response.GetResponseCode() != 0)
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const quint64 msgId = response.GetTargetMsgID();
    // An operation other than Pin is handled as an unpin.
    const bool pinned = response.GetOperation() == Pin;

    ClusterMessageTopInfoPtr entry;
    {
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        entry = messageTopEntryLocked(cid);
        if (pinned)
            entry->insertTopMsgInfo(msgId, response.GetTimestamp(), response.GetSourceUID());
        else
            entry->removeTopMsgInfo(msgId);
    }
    saveMessageTopEntry(entry);
    Q_EMIT messageOnToped(cid, msgId, pinned);
}

void ContactsEngineImpl::onResponseCloseChatOnTop(const CloseChatOnTopResponse& response)
{
    if (response.GetResponseCode() != 0)
        return;
    closeMessageTopBar(ClusterID(response.GetClusterID(), response.GetClusterType()), response.GetTargetMsgID());
}

void ContactsEngineImpl::onResponseGetChatOnTopIDList(const GetChatOnTopIDListResponse& response)
{
    if (response.GetResponseCode() != 0)
        return;
    replaceMessageTopLists(ClusterID(response.GetClusterID(), response.GetClusterType()),
                           pinnedList(response.GetMsgIDList()), closedList(response.GetCloseMsgIDList()));
}

// The cancelled ids of the notice take the place of the closed list, just as the close ids do in
// the answer to a list request.
void ContactsEngineImpl::onChatOnTopChangedInformResponse(const ChatOnTopChangedInformResponse& response)
{
    if (response.GetResponseCode() != 0)
        return;
    replaceMessageTopLists(ClusterID(response.GetClusterID(), response.GetClusterType()),
                           pinnedList(response.GetMsgIDList()), closedList(response.GetCancelMsgIDList()));
}

void ContactsEngineImpl::onCloseChatOnTopInformResponse(const CloseChatOnTopInformResponse& response)
{
    if (response.GetResponseCode() != 0)
        return;
    closeMessageTopBar(ClusterID(response.GetClusterID(), response.GetClusterType()), response.GetTargetMsgID());
}

void ContactsEngineImpl::onDelClusterForMessageTop(const std::vector<ClusterID>& clusters)
{
    // The entries stay: a cluster joined again shows its pinned message as before.
    std::vector<std::pair<ClusterID, quint64>> closing;
    {
        // The ids are collected under the lock and announced after it. Clusters with no entry, or
        // with no message from getLastTopMsg, are passed over without a signal.
        std::lock_guard<std::mutex> locker(m_messageTopLock);
        for (const ClusterID& id : clusters) {
            const auto it = m_messageTopInfos.constFind(id);
            quint64 msgId = 0;
            if (it != m_messageTopInfos.constEnd() && it.value() && it.value()->getLastTopMsg(msgId))
                closing.emplace_back(id, msgId);
        }
    }
    for (const auto& item : closing)
        Q_EMIT messageOnToped(item.first, item.second, false);
}

// The clusters must be in the store before this runs, since requestToTopMessageID silently skips
// those it cannot find.
void ContactsEngineImpl::onAddClusterForMessageTop(const std::vector<ClusterID>& clusters)
{
    for (const ClusterID& id : clusters)
        requestToTopMessageID(id);
}

void ContactsEngineImpl::requestToTopMessageIDs(const std::vector<ClusterID>& clusters)
{
    for (const ClusterID& id : clusters)
        requestToTopMessageID(id);
}

// A stored entry replaces a cached one with the same cluster id, so a load that runs after server
// answers puts the stored state in their place. The database is read before the lock is taken, so
// lookups do not wait for it.
void ContactsEngineImpl::loadMessageTopInfos()
{
    if (!m_dataStore)
        return;
    std::vector<ClusterMessageTopInfoPtr> stored;
    m_dataStore->getMessageTopInfos(stored);

    std::lock_guard<std::mutex> locker(m_messageTopLock);
    for (const ClusterMessageTopInfoPtr& info : stored) {
        if (info)
            m_messageTopInfos.insert(info->getClusterId(), info);
    }
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <algorithm>
#include <exception>
#include <utility>

// The user's own actions: each fills one request per item on the caller's thread and sends it. Nothing here
// touches the cache; the server's decision comes back as an answer or a push.

namespace ZuvEngine {

namespace {

    // The flag byte the server expects: 1 sets the mute or flag, 0 clears it.
    uchar operationByte(bool isClear) { return isClear ? 0 : 1; }

    // Message-flag bits of the user's configuration that the flag functions set or clear.
    enum MessageFlagMask : uint {
        MessageFreeMask = 1,
        MessageTopMask = 2,
        MessageHideMask = 4,
        TaskFreeMask = 8,
    };
    // The cluster-wide setting that setClusterMuteStatus switches.
    constexpr uint MuteSettingMask = 1;
    // Cluster type of a new cluster made by createCluser.
    constexpr ushort CreatedClusterType = 2;

    std::vector<IRequest::AddMember_s> memberRecords(const std::map<quint64, ClusterMemberInfo::Identity>& members)
    {
        std::vector<IRequest::AddMember_s> records;
        records.reserve(members.size());
        for (const auto& member : members) { // map order: ascending uid
            IRequest::AddMember_s record;
            record.uid = member.first;
            record.identity = static_cast<uchar>(member.second);
            records.push_back(record);
        }
        return records;
    }

    // Fills a request and sends it; a refused fill is logged with the common warning and nothing leaves.
    template <class Request, class... Args> void fillAndSend(Args&&... args)
    {
        Request request;
        if (!request.SetParams(std::forward<Args>(args)...)) {
            qCWarning(lcEngine, "set params fault");
            return;
        }
        request.Send();
    }

} // namespace

bool ContactsEngineImpl::createSingleClusterMatcher(const std::vector<ClusterID>& key, std::vector<ClusterID>& data)
{
    if (key.empty())
        return true;
    for (const ClusterID& id : key) {
        const auto found = std::find(data.begin(), data.end(), id);
        if (found != data.end())
            data.erase(found);
    }
    return data.empty();
}

void ContactsEngineImpl::sendClusterMessageFlag(const ClusterID& id, bool isClear, uint mask)
{
    // Only the store's knowledge of the cluster is read; an unknown cluster is not worth a request.
    if (!m_dataStore->getCluster(id))
        return;
    fillAndSend<SetGroupMsgFlagRequest>(id.id(), id.type(), operationByte(isClear), mask);
}

void ContactsEngineImpl::addFriend(qulonglong id, QString msg)
{
    if (id == CoreEngine::instance()->currentUid()) {
        qCWarning(lcEngine, "You are adding yourself");
        return;
    }
    fillAndSend<ContactAddRequest>(id, msg.toStdString(), std::string());
}

void ContactsEngineImpl::delFriend(ClusterID id, qulonglong targetUID)
{
    // The host hears of the deletion at once, whether or not the request can be sent.
    Q_EMIT signalDelFriend(id);
    fillAndSend<ContactDeleteRequest>(targetUID);
}

void ContactsEngineImpl::createCluser(ClusterInfo::AuthType authType, qulonglong ownerUID, std::string name,
    std::map<quint64, ClusterMemberInfo::Identity> members)
{
    const std::vector<IRequest::AddMember_s> records = memberRecords(members);
    fillAndSend<GroupCreateRequest>(CreatedClusterType, static_cast<uchar>(authType), ownerUID, records, name);
}

void ContactsEngineImpl::addCluserMembers(ClusterID target, std::map<quint64, ClusterMemberInfo::Identity> members)
{
    const std::vector<IRequest::AddMember_s> records = memberRecords(members);
    fillAndSend<AddGroupMemberRequest>(target.id(), target.type(), records);
}

void ContactsEngineImpl::delCluserMembers(ClusterID target, std::vector<quint64> members)
{
    fillAndSend<DeleteGroupMemberRequest>(target.id(), target.type(), members);
}

void ContactsEngineImpl::quitCluster(ClusterID target) { fillAndSend<GroupQuitRequest>(target.id(), target.type()); }

void ContactsEngineImpl::modifyClusterStatus(ClusterID target, ClusterInfo::ClusterStatus status)
{
    fillAndSend<ModifyGroupStatusRequest>(target.id(), target.type(), static_cast<uchar>(status));
}

void ContactsEngineImpl::setClusterName(ClusterID target, QString name)
{
    fillAndSend<GroupRenameRequest>(target.id(), target.type(), name.toStdString());
}

void ContactsEngineImpl::setClusterBrief(ClusterID target, QString brief)
{
    fillAndSend<SetGroupBriefRequest>(target.id(), target.type(), brief.toStdString());
}

void ContactsEngineImpl::setClusterNotice(ClusterID target, QString notice)
{
    fillAndSend<SetGroupNoticeRequest>(target.id(), target.type(), notice.toStdString());
}

void ContactsEngineImpl::setClusterAlias(ClusterID id, QString alias)
{
    fillAndSend<ModifyGroupAliasRequest>(id.id(), id.type(), alias.toStdString());
}

void ContactsEngineImpl::modifyMemberGroupCard(ClusterID id, ClusterMemberInfoPtr memberInfo)
{
    if (!memberInfo) {
        qCWarning(lcEngine, "modifyMemberGroupCard(%s): no member given", qUtf8Printable(id.toString()));
        return;
    }
    // One consistent copy of the member's fields; the host may be changing the object meanwhile.
    const ClusterMemberInfo::Data card = memberInfo->data();
    fillAndSend<ModifyMemberGroupCardRequest>(id.id(), id.type(), card.id, card.nickname.toStdString(), card.gender,
        card.telephone.toStdString(), card.email.toStdString(), card.comment.toStdString());
}

void ContactsEngineImpl::createSingleCluster(
    std::vector<ClusterID> targets, std::function<void(std::vector<ClusterID>)> func)
{
    using Waiters = decltype(m_creationWaiters);
    for (const ClusterID& target : targets) {
        CreateSingleChatGroupRequest request;
        if (!request.SetParams(target.id())) {
            qCWarning(lcEngine, "set params fault");
            return; // the targets after this one are neither sent nor waited for
        }
        // The tool runs the callback after releasing its lock, on the thread that triggers it, so the host's
        // function may itself open further one-to-one clusters.
        Waiters::Callback callback = [func](const std::vector<ClusterID>& created) {
            if (!func)
                return;
            try {
                func(created);
            } catch (const std::exception& e) {
                qCWarning(lcEngine, "createSingleCluster callback failed: %s", e.what());
            } catch (...) {
                qCWarning(lcEngine, "createSingleCluster callback failed");
            }
        };
        // The waiter exists before the request leaves, so no answer can overtake it.
        m_creationWaiters.addTask({ target }, &ContactsEngineImpl::createSingleClusterMatcher, std::move(callback));
        request.Send();
    }
}

void ContactsEngineImpl::createSingleCluster(qulonglong targetUID)
{
    fillAndSend<CreateSingleChatGroupRequest>(targetUID);
}

void ContactsEngineImpl::setClusterMuteStatus(ClusterID id, bool isClear)
{
    if (!m_dataStore->getCluster(id))
        return;
    fillAndSend<SetGroupGlobalSettingRequest>(id.id(), id.type(), operationByte(isClear), MuteSettingMask);
}

void ContactsEngineImpl::setClusterMemberMuteStatus(ClusterID id, std::set<quint64> members, int duration, bool isClear)
{
    for (quint64 uid : members) { // set order: ascending uid
        SetGroupMemberSilenceRequest request;
        if (!request.SetParams(id.id(), id.type(), uid, operationByte(isClear), static_cast<uint>(duration))) {
            qCWarning(
                lcEngine, "SetGroupMemberSilenceRequest params(%llu) fault", static_cast<unsigned long long>(uid));
            continue;
        }
        request.Send();
    }
}

void ContactsEngineImpl::tryClearClusterMemberMuteStatus(ClusterID id)
{
    ApplyCancelGroupMemberSilenceRequest request;
    if (!request.SetParams(id.id(), id.type())) {
        qCWarning(lcEngine, "tryClearClusterMemberMuteStatus params(%s) fault", qUtf8Printable(id.toString()));
        return;
    }
    request.Send();
}

void ContactsEngineImpl::setClusterMessageFreeStatus(ClusterID id, bool isClear)
{
    sendClusterMessageFlag(id, isClear, MessageFreeMask);
}

void ContactsEngineImpl::setClusterMessageTopStatus(ClusterID id, bool isClear)
{
    sendClusterMessageFlag(id, isClear, MessageTopMask);
}

void ContactsEngineImpl::setClusterMessageHideStatus(ClusterID id, bool isClear)
{
    sendClusterMessageFlag(id, isClear, MessageHideMask);
}

void ContactsEngineImpl::setClusterTaskFreeStatus(ClusterID id, bool isClear)
{
    sendClusterMessageFlag(id, isClear, TaskFreeMask);
}

void ContactsEngineImpl::searchUser(uchar type, QString input)
{
    fillAndSend<AccurateSearchUserRequest>(type, input.toStdString());
}

void ContactsEngineImpl::requestUserPrivacyFlag(qulonglong uid) { fillAndSend<GetUserPrivacyCfgRequest>(uid); }

} // namespace ZuvEngine

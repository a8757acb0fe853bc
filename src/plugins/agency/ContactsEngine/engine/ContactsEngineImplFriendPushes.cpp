#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsRecordConversion.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <utility>

// Friend pushes and answers, and the invitation into a cluster. The invitation brings the whole cluster, so it is
// taken into the cache, saved and announced at once, without waiting for a sync.

namespace ZuvEngine {

namespace {

    // Status of a member record whose uid is no longer a member.
    constexpr quint8 MemberStatusLeft = ClusterMemberInfo::MemberStatusLeft;

} // namespace

void ContactsEngineImpl::onContactsAddReply(const ContactAddReplyInformResponse& response)
{
    if (response.GetResponseCode() != 0)
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
}

void ContactsEngineImpl::onContactsAddConfirm(const ContactAddConfirmInformResponse& response)
{
    if (response.GetResponseCode() != 0)
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
}

void ContactsEngineImpl::onContactsDelete(const ContactDeleteResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    if (const ClusterInfoPtr ci = m_dataStore->getCluster(cid)) {
        ci->delMember(response.GetTargetUID());
        ci->delMember(CoreEngine::instance()->currentUid());
        m_dataStore->saveClusters({ ci });
    }
    // The host drops the chat whether or not we had it.
    Q_EMIT signalDelCluster({ cid });
}

void ContactsEngineImpl::onInformGroupInvited(const GroupInvitedInformResponse& response)
{
    qCInfo(lcEngine) << "GroupInvitedInformResponse processInformGroupInvited";
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }
    const MessageProcessor::ClusterInfo_s& info = response.GetClusterInfo();
    const MessageProcessor::ClusterUserConfig_s& config = response.GetClusterUserConfig();
    const std::vector<MessageProcessor::ClusterMemberInfo_s>& records = response.GetClusterMemberInfoList();
    if (!acceptClusterKey(info.id, info.type, "GroupInvitedInformResponse"))
        return;
    const ClusterID cid(info.id, info.type);
    qCInfo(lcEngine) << "invited: " << cid;

    std::vector<quint64> uncachedUsers;
    std::vector<quint64> added;
    std::vector<quint64> removed;
    std::vector<quint64> updated;
    const auto noteMissingUser = [this, &uncachedUsers](const MessageProcessor::ClusterMemberInfo_s& record) {
        if (record.memberStatus != MemberStatusLeft && !m_dataStore->getUser(record.uid))
            uncachedUsers.push_back(record.uid);
    };

    ClusterInfoPtr ci = m_dataStore->getCluster(cid);
    if (!ci) {
        ci = newClusterInfo(info);
        ci->setUserConfig(newClusterUserConfig(config));
        for (const MessageProcessor::ClusterMemberInfo_s& record : records) {
            if (!acceptMemberRecord(record, "GroupInvitedInformResponse"))
                continue;
            ci->addMember(newClusterMemberInfo(ci, record));
            noteMissingUser(record);
        }
        downloadClusterAvatar(ci);
    } else {
        qCInfo(lcEngine) << "onInformGroupInvited, config info, cluster id:" << cid.id() << "type:" << cid.type();
        // The pushed cluster is the server's current one: it wins without a time-tag comparison.
        fillClusterInfo(ci, info);
        if (const ClusterUserConfigPtr cached = ci->userConfig()) {
            qCInfo(lcEngine) << "updateSvrUserConfigInfo via onInformGroupInvited find, cluster:" << cid
                             << "MsgFlags:" << config.msgFlags;
            fillClusterUserConfig(cached, config);
        } else {
            ci->setUserConfig(newClusterUserConfig(config));
        }
        // The push carries the whole member list: it replaces the cached one, so every record is taken in anew
        // (only a uid repeated within the push finds its earlier record here).
        ci->clearMembers();
        for (const MessageProcessor::ClusterMemberInfo_s& record : records) {
            if (!acceptMemberRecord(record, "GroupInvitedInformResponse"))
                continue;
            if (const ClusterMemberInfoPtr m = ci->getMember(record.uid)) {
                if (cachedIsOlder(m, record)) {
                    fillClusterMemberInfo(ci, m, record);
                    (m->memberStatus() == MemberStatusLeft ? removed : updated).push_back(record.uid);
                }
            } else {
                ci->addMember(newClusterMemberInfo(ci, record));
                if (record.memberStatus != MemberStatusLeft)
                    added.push_back(record.uid);
            }
            noteMissingUser(record);
        }
    }

    m_dataStore->saveClusters({ ci });
    // Only now does the store hold the cluster, so the flag request is not dropped as one for an unknown cluster.
    const ClusterUserConfigPtr ownConfig = ci->userConfig();
    if (ownConfig && !ownConfig->isVisible())
        setClusterMessageHideStatus(cid, true);
    pushChangeNotes({ clusterNote(cid, NoteClusterNew) });

    qCInfo(lcEngine) << "request user(onInformGroupInvited) info";
    requestUsersInfo(std::move(uncachedUsers), true);

    Q_EMIT signalAddCluster({ cid });
    onAddClusterForMessageTop({ cid });
    if (!added.empty())
        Q_EMIT addClusterMember(cid, added);
    if (!removed.empty())
        Q_EMIT deleteClusterMember(cid, removed);
    if (!updated.empty())
        Q_EMIT updateClusterMemberInfo(cid, updated);
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsRecordConversion.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

// Member lists, member pushes and the answers to the user's member actions. Each record goes through the
// time-tag rule, the cluster is saved, and only then are notes pushed and the host told. Signals are emitted
// with no lock of ours held; the waiter tools run their work after releasing their own lock.

namespace ZuvEngine {

namespace {

    // The server's answer to a mute request when our member list of the cluster is out of date.
    constexpr uint MembersOutOfDateCode = 0x3060015;

    quint64 me() { return CoreEngine::instance()->currentUid(); }

    bool hasLeft(const ClusterMemberInfoPtr& member)
    {
        return member->memberStatus() == ClusterMemberInfo::MemberStatusLeft;
    }

    // The cached cluster, or a bare one made from its id that enters the store with the caller's save.
    ClusterInfoPtr cachedOrMade(ContactsDataStore* store, const ClusterID& cid)
    {
        ClusterInfoPtr cluster = store->getCluster(cid);
        return cluster ? cluster : std::make_shared<ClusterInfo>(cid);
    }

    // What one member record did to the cluster.
    struct MemberOutcome {
        enum Kind { Kept, Filled, Made };
        Kind kind = Kept;
        ClusterMemberInfoPtr member; // the cached or the new record, never null
        bool settingsChanged = false; // Filled only
        bool nicknameChanged = false; // Filled only
    };

    // A cached member (null when there is none) is overwritten only by a newer record; an unknown one is made, not
    // added: the caller adds it.
    MemberOutcome applyToLookedUp(
        const ClusterInfoPtr& cluster, ClusterMemberInfoPtr cached, const MessageProcessor::ClusterMemberInfo_s& record)
    {
        MemberOutcome outcome;
        outcome.member = std::move(cached);
        if (!outcome.member) {
            outcome.member = newClusterMemberInfo(cluster, record);
            outcome.kind = MemberOutcome::Made;
        } else if (cachedIsOlder(outcome.member, record)) {
            const uint settings = outcome.member->memberSettings();
            const QString nickname = outcome.member->nickname();
            fillClusterMemberInfo(cluster, outcome.member, record);
            outcome.kind = MemberOutcome::Filled;
            outcome.settingsChanged = settings != outcome.member->memberSettings();
            outcome.nicknameChanged = nickname != outcome.member->nickname();
        }
        return outcome;
    }

    // A cached member is overwritten only by a newer record; an unknown one is made and added.
    MemberOutcome applyMemberRecord(const ClusterInfoPtr& cluster, const MessageProcessor::ClusterMemberInfo_s& record)
    {
        MemberOutcome outcome = applyToLookedUp(cluster, cluster->getMember(record.uid), record);
        if (outcome.kind == MemberOutcome::Made)
            cluster->addMember(outcome.member);
        return outcome;
    }

    // Whether a uid occurs twice.
    bool hasRepeats(const std::vector<quint64>& uids)
    {
        if (uids.size() <= 16) {
            for (auto it = uids.begin(); it != uids.end(); ++it) {
                if (std::find(uids.begin(), it, *it) != it)
                    return true;
            }
            return false;
        }
        UidSet seen;
        for (quint64 uid : uids) {
            if (!seen.insert(uid))
                return true;
        }
        return false;
    }

    // The member pushes sort a touched member by its status after the record.
    void sortByStatus(
        const ClusterMemberInfoPtr& member, quint64 uid, std::vector<quint64>& deleted, std::vector<quint64>& changed)
    {
        (hasLeft(member) ? deleted : changed).push_back(uid);
    }

    // Keeps the first occurrence of each uid, in order.
    void dropRepeats(std::vector<quint64>& uids)
    {
        std::unordered_set<quint64> seen;
        seen.reserve(uids.size());
        uids.erase(std::remove_if(uids.begin(), uids.end(), [&seen](quint64 uid) { return !seen.insert(uid).second; }),
            uids.end());
    }

    // The mute answers fill a cached member from a newer record; nothing is made for what the store lacks.
    void fillCachedMember(
        ContactsDataStore* store, const ClusterID& cid, const MessageProcessor::ClusterMemberInfo_s& record)
    {
        const ClusterInfoPtr cluster = store->getCluster(cid);
        if (!cluster)
            return;
        const ClusterMemberInfoPtr member = cluster->getMember(record.uid);
        if (!cachedIsOlder(member, record))
            return;
        fillClusterMemberInfo(cluster, member, record);
        store->saveClusters({ cluster });
    }

    // The signals of a member push once the cluster is saved: a user no longer in the cluster loses it; otherwise
    // each list that is not empty is told.
    void emitMemberMoves(ContactsEngineImpl& engine, const ClusterID& cid, bool stillMember,
        const std::vector<quint64>& added, const std::vector<quint64>& deleted, const std::vector<quint64>& changed)
    {
        if (!stillMember) {
            Q_EMIT engine.signalDelCluster({ cid });
            return;
        }
        if (!added.empty())
            Q_EMIT engine.addClusterMember(cid, added);
        if (!deleted.empty())
            Q_EMIT engine.deleteClusterMember(cid, deleted);
        if (!changed.empty())
            Q_EMIT engine.updateClusterMemberInfo(cid, changed);
    }

    // The signals of a card change: the changed members, and their settings when those moved, to a user still in
    // the cluster.
    void emitCardChanges(ContactsEngineImpl& engine, const ClusterID& cid, bool stillMember,
        const std::vector<quint64>& changed, bool settingsChanged)
    {
        if (!stillMember) {
            Q_EMIT engine.signalDelCluster({ cid });
            return;
        }
        if (!changed.empty()) {
            Q_EMIT engine.updateClusterMemberInfo(cid, changed);
            if (settingsChanged)
                Q_EMIT engine.updateClusterMemberSetting(cid, changed);
        }
    }

    template <class Answer> void logFailedMembers(const Answer& response)
    {
        if (response.GetResponseCode() != 0) {
            qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
            return;
        }
        for (const MessageProcessor::FailedMember_s& failed : response.GetFailedMemberUIDList())
            qCWarning(lcEngine).nospace() << "add members failed:" << failed.uid << " " << failed.result;
    }

} // namespace

void ContactsEngineImpl::queueUserStageUids(const std::vector<quint64>& uids)
{
    if (uids.empty())
        return;
    // The set beside the queue answers "already waiting" at once; accounts hold 100,000 users.
    std::lock_guard<std::mutex> locker(m_syncLock);
    for (quint64 uid : uids) {
        if (m_userStageUidSet.insert(uid))
            m_userStageUids.push_back(uid);
    }
}

ContactsEngineImpl::MemberListChange ContactsEngineImpl::applyClusterMemberList(const ClusterID& cid,
    std::vector<quint64> answered, const std::vector<MessageProcessor::ClusterMemberInfo_s>& records,
    std::vector<quint64>* requestNow, bool complete, const std::map<ClusterID, ClusterInfoPtr>& madeEarlier)
{
    MemberListChange change;
    change.cid = cid;
    const auto earlier = madeEarlier.find(cid);
    change.ci = earlier != madeEarlier.end() ? earlier->second : cachedOrMade(m_dataStore, cid);
    std::vector<const MessageProcessor::ClusterMemberInfo_s*> accepted;
    std::vector<quint64> uids;
    accepted.reserve(records.size());
    uids.reserve(records.size());
    for (const MessageProcessor::ClusterMemberInfo_s& record : records) {
        if (!acceptMemberRecord(record, "member list"))
            continue;
        accepted.push_back(&record);
        uids.push_back(record.uid);
    }
    answered.insert(answered.end(), uids.begin(), uids.end());
    // The cached members are looked up under one lock and the new ones added under one more. A uid twice in the
    // list must meet the member its first record made, so such a list goes record by record.
    const bool repeats = hasRepeats(uids);
    std::vector<ClusterMemberInfoPtr> cached
        = repeats ? std::vector<ClusterMemberInfoPtr>() : change.ci->getMembers(uids);
    // The new members are made together and added under one lock after the walk.
    std::vector<const MessageProcessor::ClusterMemberInfo_s*> unknown;
    std::vector<quint64> madeUids;
    for (std::size_t i = 0; i < cached.size(); ++i) {
        if (!cached[i]) {
            unknown.push_back(accepted[i]);
            madeUids.push_back(accepted[i]->uid);
        }
    }
    const std::vector<ClusterMemberInfoPtr> made = newClusterMemberInfos(unknown);
    std::size_t nextMade = 0;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const MessageProcessor::ClusterMemberInfo_s& record = *accepted[i];
        MemberOutcome outcome;
        if (repeats) {
            outcome = applyMemberRecord(change.ci, record);
        } else if (cached[i]) {
            outcome = applyToLookedUp(change.ci, std::move(cached[i]), record);
        } else {
            outcome.kind = MemberOutcome::Made;
            outcome.member = made[nextMade++];
        }
        if (outcome.kind == MemberOutcome::Filled) {
            if (outcome.settingsChanged)
                change.settingsChanged.push_back(record.uid);
            sortByStatus(outcome.member, record.uid, change.deleted, change.changed);
        } else if (outcome.kind == MemberOutcome::Made && record.memberStatus != ClusterMemberInfo::MemberStatusLeft) {
            // A made member holds the record's status; no other thread has seen it yet.
            change.added.push_back(record.uid);
        }
    }
    if (!made.empty())
        change.ci->addMembers(madeUids, made);
    // Also for a record that changed nothing: the member is there, its user is not.
    std::vector<quint64> usersMissing;
    m_dataStore->appendMissingUsers(uids, usersMissing);
    // Only a whole list (every member changed since the tag asked with) may claim the members up to its tag.
    if (complete)
        change.ci->setMemberInfoTimeTag(completeMemberTimeTag(change.ci, records));
    if (requestNow)
        requestNow->insert(requestNow->end(), usersMissing.begin(), usersMissing.end());
    else
        queueUserStageUids(usersMissing);
    change.answered = std::move(answered);
    return change;
}

void ContactsEngineImpl::announceClusterMemberList(MemberListChange change, bool pushNote)
{
    const ClusterID& cid = change.cid;
    if (pushNote)
        pushChangeNotes({ clusterNote(cid, NoteClusterMemberSetChanged) });
    finishClusterMemberRequests(cid);
    m_creationWaiters.trigger({ cid });
    m_nicknameWaiters.trigger(NicknameWait(cid, {}, std::move(change.answered)));

    if (!change.ci->isValid(me()))
        return;
    if (!change.added.empty())
        Q_EMIT addClusterMember(cid, change.added);
    if (!change.deleted.empty())
        Q_EMIT deleteClusterMember(cid, change.deleted);
    if (!change.changed.empty())
        Q_EMIT updateClusterMemberInfo(cid, change.changed);
    if (!change.settingsChanged.empty())
        Q_EMIT updateClusterMemberSetting(cid, change.settingsChanged);
}

void ContactsEngineImpl::takeClusterMemberList(const ClusterID& cid, std::vector<quint64> answered,
    const std::vector<MessageProcessor::ClusterMemberInfo_s>& records, bool pushNote, std::vector<quint64>* requestNow,
    bool complete)
{
    MemberListChange change = applyClusterMemberList(cid, std::move(answered), records, requestNow, complete);
    m_dataStore->saveClusters({ change.ci });
    announceClusterMemberList(std::move(change), pushNote);
}

void ContactsEngineImpl::finishClusterMemberRequestsOf(const std::vector<ClusterID>& ids)
{
    for (const ClusterID& cid : ids)
        finishClusterMemberRequests(cid);
}

void ContactsEngineImpl::failClusterMemberList(const ClusterID& cid, const QString& why)
{
    // A failed list still ends its wait for the sync, as failed: the snapshot time tag is held back.
    if (!why.isEmpty())
        noteSyncFailure(why);
    finishClusterMemberRequests(cid);
    m_creationWaiters.trigger({ cid });
    // Both key lists empty: every nickname waiter runs with what is stored.
    m_nicknameWaiters.trigger(NicknameWait(cid, {}, {}));
}

bool ContactsEngineImpl::acceptMemberAnswerCluster(const ClusterID& cid, const char* answer)
{
    if (acceptClusterKey(cid.id(), cid.type(), answer))
        return true;
    // Which wait it answers cannot be told: the member step counts as done, as failed.
    noteSyncFailure(QStringLiteral("%1 for a refused cluster").arg(QLatin1String(answer)));
    failSyncBit(SyncClusterMembers);
    return false;
}

void ContactsEngineImpl::onGetGroupMemberInfoByTimeTag(const GetGroupMemberInfoByTimeTagResponse& response)
{
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    // The request asked for one cluster; an answer about another leaves that one's wait to fail.
    std::vector<ClusterID> asked;
    if (takeSentBatch(response.GetSequence(), asked) && !asked.empty() && asked.front() != cid)
        failClusterMemberList(asked.front(),
            QStringLiteral("GetGroupMemberInfoByTimeTagResponse (sequence %1) left out cluster(%2)")
                .arg(response.GetSequence())
                .arg(asked.front().toString()));
    if (!acceptMemberAnswerCluster(cid, "GetGroupMemberInfoByTimeTagResponse"))
        return;
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        failClusterMemberList(cid,
            QStringLiteral("GetGroupMemberInfoByTimeTagResponse: cluster(%1) code %2")
                .arg(cid.toString())
                .arg(response.GetResponseCode()));
        return;
    }
    takeClusterMemberList(cid, {}, response.GetMemberList(), true, nullptr, true);
}

void ContactsEngineImpl::onGroupMemberListGet(const GetGroupMemberListResponse& response)
{
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    if (!acceptMemberAnswerCluster(cid, "GetGroupMemberListResponse"))
        return;
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        failClusterMemberList(cid,
            QStringLiteral("GetGroupMemberListResponse: cluster(%1) code %2")
                .arg(cid.toString())
                .arg(response.GetResponseCode()));
        return;
    }
    // The uids the server did not deliver count as answered too: their lookups must not wait forever. The list
    // names some members only, so it sets no member time tag.
    takeClusterMemberList(cid, response.GetFailedMemberList(), response.GetSuccessMemberList(), false, nullptr, false);
}

void ContactsEngineImpl::onGetBatchGroupMemberByTimeTag(const GetBatchGroupMemberByTimeTagResponse& response)
{
    const char* answer = "GetBatchGroupMemberByTimeTagResponse";
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        failRefusedBatch(answer, response.GetSequence(), response.GetResponseCode(), SyncClusterMembers,
            &ContactsEngineImpl::finishClusterMemberRequestsOf);
        // The answer carries no cluster: release everything that waits.
        m_creationWaiters.trigger({});
        m_nicknameWaiters.trigger(NicknameWait(ClusterID(), {}, {}));
        return;
    }
    // Every entry is applied first and the clusters are saved in one go: a batch carries up to 255 member lists,
    // and one database transaction for each made the first sync of a large account slow. Each entry is then
    // announced in order, after the save, as a single answer would be.
    std::vector<quint64> requestNow;
    std::vector<std::pair<bool, MemberListChange>> entries; // (failed, change) in answer order
    std::map<ClusterID, ClusterInfoPtr> applied;
    std::vector<ClusterInfoPtr> toSave;
    std::vector<ClusterID> answeredIds;
    const std::size_t count = response.GetGroupMemberList().size();
    entries.reserve(count);
    toSave.reserve(count);
    answeredIds.reserve(count);
    for (const GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s& entry : response.GetGroupMemberList()) {
        if (!acceptClusterKey(entry.id, entry.type, answer))
            continue;
        const ClusterID cid(entry.id, entry.type);
        answeredIds.push_back(cid);
        if (entry.result != 0) {
            qCWarning(lcEngine).noquote() << "response fault: " << entry.result << cid.toString();
            MemberListChange failed;
            failed.cid = cid;
            entries.emplace_back(true, std::move(failed));
            continue;
        }
        // The one-to-one chats the user sees first get their partners at once, not at the end of the sync.
        const bool priority = cid.type() == ClusterTypeFriend
            && std::find(m_priorityMemberClusters.begin(), m_priorityMemberClusters.end(), cid)
                != m_priorityMemberClusters.end();
        MemberListChange change
            = applyClusterMemberList(cid, {}, entry.members, priority ? &requestNow : nullptr, true, applied);
        if (applied.emplace(cid, change.ci).second)
            toSave.push_back(change.ci);
        entries.emplace_back(false, std::move(change));
    }
    if (!toSave.empty())
        m_dataStore->saveClusters(std::move(toSave));
    // What the request asked for and the answer left out counts as failed, so the stage does not wait for it.
    std::vector<ClusterID> leftOut;
    settleBatchAnswer(answer, response.GetSequence(), answeredIds, &leftOut);
    for (auto& entry : entries) {
        if (entry.first)
            failClusterMemberList(entry.second.cid,
                QStringLiteral("%1: cluster(%2) failed").arg(QLatin1String(answer)).arg(entry.second.cid.toString()));
        else
            announceClusterMemberList(std::move(entry.second), true);
    }
    for (const ClusterID& cid : leftOut)
        failClusterMemberList(cid, QString());
    dropRepeats(requestNow);
    if (!requestNow.empty()) {
        qCInfo(lcEngine) << "request user(onGetBatchGroupMemberByTimeTag) info";
        requestUsersInfo(std::move(requestNow), true);
    }
}

void ContactsEngineImpl::onInformAddGroupMemberToAll(const AddGroupMemberInformToAllResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }
    if (!acceptClusterKey(response.GetClusterID(), response.GetClusterType(), "AddGroupMemberInformToAllResponse"))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const ClusterInfoPtr ci = cachedOrMade(m_dataStore, cid);
    std::vector<quint64> added;
    std::vector<quint64> deleted;
    std::vector<quint64> changed;
    std::vector<quint64> toRequest;
    for (const MessageProcessor::ClusterMemberInfo_s& record : response.GetClusterMemberInfoList()) {
        if (!acceptMemberRecord(record, "AddGroupMemberInformToAllResponse"))
            continue;
        qCInfo(lcEngine) << uint(record.identity) << uint(record.lessonIdentity) << record.uid;
        const MemberOutcome outcome = applyMemberRecord(ci, record);
        if (outcome.kind == MemberOutcome::Filled)
            sortByStatus(outcome.member, record.uid, deleted, changed);
        else if (outcome.kind == MemberOutcome::Made && !hasLeft(outcome.member))
            added.push_back(record.uid);
        if (record.memberStatus != ClusterMemberInfo::MemberStatusLeft && !m_dataStore->getUser(record.uid))
            toRequest.push_back(record.uid);
    }
    m_dataStore->saveClusters({ ci });
    pushChangeNotes({ clusterNote(cid, NoteClusterMemberSetChanged) });
    qCInfo(lcEngine) << "request user(onInformAddGroupMemberToAll) info";
    requestUsersInfo(std::move(toRequest), true);

    emitMemberMoves(*this, cid, ci->isValid(me()), added, deleted, changed);
}

void ContactsEngineImpl::onInformDeleteGroupMember(const DeleteGroupMemberInformResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }
    const MessageProcessor::ClusterInfo_s& info = response.GetClusterInfo();
    const MessageProcessor::ClusterMemberInfo_s& record = response.GetClusterMemberInfo();
    if (!acceptClusterKey(info.id, info.type, "DeleteGroupMemberInformResponse")
        || !acceptMemberRecord(record, "DeleteGroupMemberInformResponse"))
        return;
    const ClusterID cid(info.id, info.type);
    ClusterInfoPtr ci = m_dataStore->getCluster(cid);
    bool made = false;
    if (!ci) {
        ci = newClusterInfo(info);
        made = true;
    } else if (cachedIsOlder(ci, info)) {
        fillClusterInfo(ci, info);
    }

    const MemberOutcome outcome = applyMemberRecord(ci, record);
    std::vector<quint64> deleted;
    std::vector<quint64> changed;
    sortByStatus(outcome.member, record.uid, deleted, changed);
    if (made)
        downloadClusterAvatar(ci);

    // A cluster the user has left keeps no message flags. Cleared before the save, so that the database does not
    // bring the old flags back at the next start.
    const bool stillMember = ci->isValid(me());
    if (!stillMember) {
        if (const ClusterUserConfigPtr config = ci->userConfig())
            config->setMsgFlags(0);
    }
    m_dataStore->saveClusters({ ci });
    pushChangeNotes({ clusterNote(cid, NoteClusterMemberSetChanged) });

    emitMemberMoves(*this, cid, stillMember, {}, deleted, changed);
}

void ContactsEngineImpl::onInformDeleteGroupMemberToAll(const DeleteGroupMemberInformToAllResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response error: " << response.GetResponseCode();
        return;
    }
    if (!acceptClusterKey(response.GetClusterID(), response.GetClusterType(), "DeleteGroupMemberInformToAllResponse"))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const ClusterInfoPtr ci = cachedOrMade(m_dataStore, cid);
    std::vector<quint64> deleted;
    std::vector<quint64> changed;
    for (const MessageProcessor::ClusterMemberInfo_s& record : response.GetClusterMemberInfoList()) {
        if (!acceptMemberRecord(record, "DeleteGroupMemberInformToAllResponse"))
            continue;
        const MemberOutcome outcome = applyMemberRecord(ci, record);
        sortByStatus(outcome.member, record.uid, deleted, changed);
    }
    m_dataStore->saveClusters({ ci });
    pushChangeNotes({ clusterNote(cid, NoteClusterMemberSetChanged) });

    emitMemberMoves(*this, cid, ci->isValid(me()), {}, deleted, changed);
}

void ContactsEngineImpl::onGroupQuit(const GroupQuitResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const ClusterInfoPtr ci = m_dataStore->getCluster(cid);
    if (!ci)
        return;
    const MessageProcessor::ClusterMemberInfo_s& record = response.GetClusterMemberInfo();
    std::vector<quint64> deleted;
    std::vector<quint64> changed;
    const ClusterMemberInfoPtr member = ci->getMember(record.uid);
    if (cachedIsOlder(member, record)) {
        fillClusterMemberInfo(ci, member, record);
        sortByStatus(member, record.uid, deleted, changed);
    }
    m_dataStore->saveClusters({ ci });

    emitMemberMoves(*this, cid, ci->isValid(me()), {}, deleted, changed);
}

void ContactsEngineImpl::onModifyMemberGroupCard(const ModifyMemberGroupCardResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response error: " << response.GetResponseCode();
        return;
    }
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const MessageProcessor::ClusterMemberInfo_s& record = response.GetClusterMemberInfo();
    if (!acceptClusterKey(cid.id(), cid.type(), "ModifyMemberGroupCardResponse")
        || !acceptMemberRecord(record, "ModifyMemberGroupCardResponse"))
        return;
    const ClusterInfoPtr ci = cachedOrMade(m_dataStore, cid);
    std::vector<quint64> changed;
    std::vector<quint64> nicknames;
    bool settingsChanged = false;
    const MemberOutcome outcome = applyMemberRecord(ci, record);
    if (outcome.kind == MemberOutcome::Filled) {
        settingsChanged = outcome.settingsChanged;
        if (outcome.nicknameChanged)
            nicknames.push_back(record.uid);
        changed.push_back(record.uid);
    } else if (outcome.kind == MemberOutcome::Made) {
        settingsChanged = true;
        changed.push_back(record.uid);
        if (!record.nickname.empty())
            nicknames.push_back(record.uid);
    }
    m_dataStore->saveClusters({ ci });
    pushChangeNotes({ memberNote(cid, record.uid, NoteMemberNicknameChanged) });

    if (!nicknames.empty())
        Q_EMIT updateClusterMemberNicknames(cid, nicknames);
    emitCardChanges(*this, cid, ci->isValid(me()), changed, settingsChanged);
}

void ContactsEngineImpl::onModifyMemberGroupCardInform(const ModifyMemberGroupCardInformResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response error: " << response.GetResponseCode();
        return;
    }
    if (!acceptClusterKey(response.GetClusterID(), response.GetClusterType(), "ModifyMemberGroupCardInformResponse"))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const ClusterInfoPtr ci = cachedOrMade(m_dataStore, cid);
    bool settingsChanged = false;
    std::vector<quint64> changed;
    std::vector<quint64> nicknames;
    UpdateMiscList notes;
    for (const MessageProcessor::ClusterMemberInfo_s& record : response.GetClusterMemberInfoList()) {
        if (!acceptMemberRecord(record, "ModifyMemberGroupCardInformResponse"))
            continue;
        const MemberOutcome outcome = applyMemberRecord(ci, record);
        if (outcome.kind == MemberOutcome::Kept)
            continue;
        uint flags = NoteBitKindMember;
        bool noted = false;
        if (outcome.kind == MemberOutcome::Filled) {
            settingsChanged = settingsChanged || outcome.settingsChanged;
            if (outcome.nicknameChanged) {
                nicknames.push_back(record.uid);
                flags |= NoteBitMemberNickname | NoteBitChanged;
                noted = true;
            }
        } else {
            // A member new to us counts as a settings change whatever its settings are.
            settingsChanged = true;
            if (!record.nickname.empty())
                nicknames.push_back(record.uid);
            if (!hasLeft(outcome.member)) {
                flags |= NoteBitNew;
                noted = true;
            }
        }
        changed.push_back(record.uid);
        if (noted)
            notes.push_back(memberNote(cid, record.uid, flags));
    }
    m_dataStore->saveClusters({ ci });
    pushChangeNotes(notes);

    if (!nicknames.empty()) {
        Q_EMIT updateClusterMemberNicknames(cid, nicknames);
        // A classroom shown under its course also shows these names. Looked up under the lock, told after it.
        bool inClassroom = false;
        quint64 courseId = 0;
        {
            std::lock_guard<std::mutex> locker(m_classroomLock);
            for (const auto& classroom : m_tempClassrooms) {
                if (classroom.second == cid) {
                    courseId = classroom.first.first;
                    inClassroom = true;
                    break;
                }
            }
        }
        if (inClassroom)
            Q_EMIT updateClusterMemberNicknames(ClusterID(courseId, ClusterTypeClass), nicknames);
    }
    emitCardChanges(*this, cid, ci->isValid(me()), changed, settingsChanged);
    refreshEventContent(cid);
}

void ContactsEngineImpl::onSetGroupMemberSilence(const SetGroupMemberSilenceResponse& response)
{
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    if (response.GetResponseCode() != 0) {
        if (response.GetResponseCode() == MembersOutOfDateCode) {
            requestClusterMemberList(cid, {});
            qCInfo(lcEngine).noquote() << "local members need update:" << cid.toString();
        }
        qCWarning(lcEngine) << "response error: " << response.GetResponseCode();
        return;
    }
    const MessageProcessor::ClusterMemberInfo_s& record = response.GetClusterMemberInfo();
    fillCachedMember(m_dataStore, cid, record);
    Q_EMIT updateClusterMemberSetting(cid, { record.uid });
}

void ContactsEngineImpl::onApplyCancelGroupMemberSilence(const ApplyCancelGroupMemberSilenceResponse& response)
{
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response error: " << response.GetResponseCode();
        return;
    }
    const MessageProcessor::ClusterMemberInfo_s& record = response.GetClusterMemberInfo();
    fillCachedMember(m_dataStore, cid, record);
    Q_EMIT updateClusterMemberSetting(cid, { record.uid });
}

// The members themselves arrive by the member pushes; these answers only report what failed.
void ContactsEngineImpl::onAddGroupMember(const AddGroupMemberResponse& response) { logFailedMembers(response); }

void ContactsEngineImpl::onDeleteGroupMember(const DeleteGroupMemberResponse& response) { logFailedMembers(response); }

// Administrators, join requests and card permissions reach the host by other ways; these answers carry nothing
// the cache keeps.
void ContactsEngineImpl::onClusterAdminListGet(const GetGroupAdminListResponse&) { }

void ContactsEngineImpl::onGroupAdminChangedInform(const GroupAdminChangedInformResponse&) { }

void ContactsEngineImpl::onApplyJoinGroup(const ApplyJoinGroupResponse&) { }

void ContactsEngineImpl::onApplyJoinGroupReply(const ApplyJoinGroupReplyResponse&) { }

void ContactsEngineImpl::onGroupCardPermission(const ModifyGroupCardPermissionResponse&) { }

void ContactsEngineImpl::onTimerCheckMuteStatus()
{
    for (const ClusterInfoPtr& cluster : m_dataStore->getMuteExpiringClusters())
        tryClearClusterMemberMuteStatus(cluster->id());
}

std::vector<quint64> ContactsEngineImpl::userStageUidsForTest() const
{
    std::lock_guard<std::mutex> locker(m_syncLock);
    return m_userStageUids;
}

void ContactsEngineImpl::setPriorityMemberClustersForTest(std::vector<ClusterID> clusters)
{
    m_priorityMemberClusters = std::move(clusters);
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsRecordConversion.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvCoreEngine/SysMsgManager.h>

#include <QDataStream>
#include <QTimer>

#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace ZuvEngine {

namespace {

    // Bits of a snapshot entry's snapFlags.
    enum SnapFlag : quint16 {
        SnapInfo = 0x0001, // infoTimeTag, clusterStatus
        SnapConfig = 0x0002, // configTimeTag, readCursorMsgID
        SnapMessage = 0x0004, // the last message
        SnapOwnMember = 0x0008, // memberTimeTag, memberStatus
        SnapTask = 0x0010, // the task snapshot
        SnapPinned = 0x2000, // the pinned messages changed
        SnapMemberList = 0x4000, // the member list changed
        SnapHidden = 0x8000, // the session is to be hidden
    };

    constexpr quint8 kGone = 255;
    constexpr size_t kPriorityPerGroup = 30;

    // The three answers share the entry walk; the older and the official forms read less of each entry.
    enum class SnapshotForm { New2, Older, Official };

    // A list of cluster ids in append order with an index beside it, so that "append unless already there" and
    // "take it out" stay cheap on accounts with thousands of clusters.
    class IndexedClusterList {
    public:
        void append(const ClusterID& id)
        {
            m_slots[id].push_back(m_ids.size());
            m_ids.push_back(id);
            m_alive.push_back(true);
        }

        void appendUnlessPresent(const ClusterID& id)
        {
            const auto it = m_slots.find(id);
            if (it == m_slots.end() || it->second.empty())
                append(id);
        }

        void remove(const ClusterID& id)
        {
            const auto it = m_slots.find(id);
            if (it == m_slots.end())
                return;
            for (size_t slot : it->second)
                m_alive[slot] = false;
            it->second.clear();
        }

        std::vector<ClusterID> take() const
        {
            std::vector<ClusterID> ids;
            ids.reserve(m_ids.size());
            for (size_t i = 0; i < m_ids.size(); ++i) {
                if (m_alive[i])
                    ids.push_back(m_ids[i]);
            }
            return ids;
        }

    private:
        std::vector<ClusterID> m_ids;
        std::vector<bool> m_alive;
        std::unordered_map<ClusterID, std::vector<size_t>> m_slots;
    };

    // What one answer fragment gathers while its entries are walked.
    struct SnapshotWork {
        Sessions sessions;
        std::vector<ClusterInfoPtr> changed;
        std::unordered_set<ClusterID> changedIds;
        std::vector<ClusterID> info;
        std::vector<ClusterID> config;
        std::vector<ClusterID> infoConfig;
        IndexedClusterList members;
        std::vector<ClusterID> added;
        std::vector<ClusterID> removed;
        std::vector<ClusterID> pinned;
        TaskSnapshots tasks;
        //! The information and configuration time tags each entry announced (0: not announced).
        std::vector<std::tuple<ClusterID, quint64, quint64>> announced;
        //! What the decoder could not read, one record per such entry, saved together after the walk.
        std::vector<SnapshotMsgRecord> undecoded;

        void markChanged(const ClusterInfoPtr& cluster)
        {
            if (changedIds.insert(cluster->id()).second)
                changed.push_back(cluster);
        }
    };

    SnapshotMsgRecord makeSnapshotMsgRecord(const Session& session, const MessageProcessor::ClusterSnapDataNew& entry)
    {
        SnapshotMsgRecord record;
        record.reserved = 0;
        record.messageId = session.msgID();
        record.messageType = session.msgType();
        record.cluster = session.clusterID();
        record.zero = 0;
        record.command = entry.lastMsgCommand;
        record.length = entry.msgData.size();
        QDataStream stream(&record.body, QIODevice::WriteOnly);
        stream.writeBytes(entry.msgData.data(), entry.msgData.size());
        return record;
    }

    void walkEntry(ContactsEngineImpl& engine, SnapshotForm form, const MessageProcessor::ClusterSnapDataNew& entry,
        quint64 me, bool firstFragment, SnapshotWork& work)
    {
        const quint16 flags = entry.snapFlags;
        if (!acceptClusterKey(entry.clusterId, entry.clusterType, "snapshot entry"))
            return;
        const ClusterID cid(entry.clusterId, entry.clusterType);
        const ClusterInfoPtr ci = engine.dataStore()->getCluster(cid);
        bool configNewer = false;

        if (!ci) {
            if (form == SnapshotForm::Official)
                engine.createAssistantCluster(cid);
            const bool skipAdd = (flags & SnapInfo) && entry.clusterStatus == kGone;
            work.members.append(cid);
            if (!skipAdd)
                work.added.push_back(cid);
            work.infoConfig.push_back(cid);
        } else {
            if (form == SnapshotForm::Official) {
                qCInfo(lcEngine) << "assistant cluster exist";
                engine.requestAssistantInfo();
            }
            const bool wasValid = ci->isValid(me);

            if ((flags & SnapInfo) && ci->timeTag() < entry.infoTimeTag) {
                // Only the status travels in the snapshot; the information answer brings the rest and the time tag.
                if (entry.clusterStatus != ci->status()) {
                    ci->setStatus(entry.clusterStatus);
                    work.markChanged(ci);
                }
                if (ci->status() != kGone)
                    work.info.push_back(cid);
            }

            if (flags & SnapConfig) {
                const ClusterUserConfigPtr config = ci->userConfig();
                if (config && config->timeTag() < entry.configTimeTag) {
                    configNewer = true;
                    qCInfo(lcEngine).noquote().nospace()
                        << "read cursor:" << cid.toString() << " " << entry.readCursorMsgID;
                    work.config.push_back(cid);
                }
            }
            // A stored cluster without its configuration (an earlier answer failed, or a member list made it; the
            // database gives it back as one with time tag 0) gets it with its information: the configuration
            // answer alone only reaches configured clusters, and only when the entry says it changed. A dismissed
            // cluster keeps its configuration on the server too.
            const ClusterUserConfigPtr storedConfig = ci->userConfig();
            if (form != SnapshotForm::Official && (!storedConfig || storedConfig->timeTag() == 0))
                work.infoConfig.push_back(cid);

            if (form != SnapshotForm::Older && (flags & SnapOwnMember)) {
                const ClusterMemberInfoPtr self = ci->getMember(me);
                if (self && self->timeTag() <= entry.memberTimeTag && self->memberStatus() != entry.memberStatus) {
                    self->setMemberStatus(entry.memberStatus);
                    // Saved with the fragment: the snapshot time tag moves on and would not bring this entry again.
                    work.markChanged(ci);
                }
                work.members.appendUnlessPresent(cid);
            }

            if (flags & SnapMemberList) {
                if (form == SnapshotForm::Older)
                    work.members.append(cid);
                else
                    work.members.appendUnlessPresent(cid);
            }

            const bool isValid = ci->isValid(me);
            if (isValid != wasValid) {
                if (isValid) {
                    work.added.push_back(cid);
                } else {
                    work.removed.push_back(cid);
                    work.members.remove(cid);
                }
            }

            if (form == SnapshotForm::Official)
                work.infoConfig.push_back(cid);
        }

        if (flags & SnapMessage) {
            qCInfo(lcEngine).noquote().nospace() << "last msg id:" << entry.lastMsgID << " " << cid.toString();
            SessionPtr session = form == SnapshotForm::New2 ? engine.makeSnapshotSession(entry, firstFragment)
                                                            : engine.makeSnapshotSession(entry);
            if (form == SnapshotForm::New2 && (flags & SnapHidden)) {
                session->setIsVisible(false);
                qCInfo(lcEngine).noquote().nospace() << "hide session: " << session->clusterID().toString();
            }
            work.sessions.push_back(session);
            if (form == SnapshotForm::New2 && session->msgType() == ChatMsgTypeUnknown) {
                // The database keeps what the decoder could not read, one record per such entry.
                work.undecoded.push_back(makeSnapshotMsgRecord(*session, entry));
            }
        } else {
            qCInfo(lcEngine).noquote().nospace() << "msg no change:" << cid.toString();
            auto session = std::make_shared<Session>(cid);
            if (configNewer) {
                session->setTopMsgID(entry.readCursorMsgID + 1);
                session->setSvrIndex(entry.readCursorMsgID);
            }
            if (flags & SnapHidden) {
                session->setLastMsgID(entry.readCursorMsgID);
                session->setIsVisible(false);
                qCInfo(lcEngine).noquote().nospace() << "hide session: " << cid.toString();
            }
            work.sessions.push_back(std::move(session));
        }

        if (form != SnapshotForm::Older && (flags & SnapTask)) {
            const bool clusterGone = (flags & SnapInfo) && entry.clusterStatus == kGone;
            const bool memberGone = (flags & SnapOwnMember) && entry.memberStatus == kGone;
            if (!clusterGone && !memberGone)
                work.tasks[cid] = std::make_tuple(entry.taskTimeTag, entry.taskVersion, entry.taskSnapshot);
        }

        if (form == SnapshotForm::New2 && (flags & SnapPinned))
            work.pinned.push_back(cid);

        const quint64 infoTag = (flags & SnapInfo) && entry.clusterStatus != kGone ? entry.infoTimeTag : 0;
        const quint64 configTag = (flags & SnapConfig) ? entry.configTimeTag : 0;
        if (infoTag != 0 || configTag != 0)
            work.announced.emplace_back(cid, infoTag, configTag);
    }

    template <class Response>
    void walkEntries(ContactsEngineImpl& engine, SnapshotForm form, const Response& response, SnapshotWork& work)
    {
        const quint64 me = CoreEngine::instance()->currentUid();
        const bool firstFragment = response.GetFragmentIndex() == 0;
        for (const auto& entry : response.GetTopClusterSnap())
            walkEntry(engine, form, entry, me, firstFragment, work);
        for (const auto& entry : response.GetClusterSnap())
            walkEntry(engine, form, entry, me, firstFragment, work);
        // One transaction for the fragment's records rather than one for each.
        if (!work.undecoded.empty())
            engine.dataStore()->saveSnapshotMessageRecords(work.undecoded);
    }

    void appendAll(std::vector<ClusterID>& to, const std::vector<ClusterID>& from)
    {
        to.insert(to.end(), from.begin(), from.end());
    }

    // The signals of one fragment, in this order; the older form gathers no task snapshots.
    void emitSnapshotWork(ContactsEngineImpl& engine, const SnapshotWork& work)
    {
        if (!work.sessions.empty())
            Q_EMIT engine.receiveSessions(work.sessions);
        if (!work.added.empty())
            Q_EMIT engine.signalAddCluster(work.added);
        if (!work.removed.empty())
            Q_EMIT engine.signalDelCluster(work.removed);
        if (!work.tasks.empty())
            Q_EMIT engine.syncTaskSnapshot(work.tasks);
    }

} // namespace

// A sync snapshot answer, fragment by fragment (both forms):
// - It belongs to this sync when it carries the sequence of the last snapshot request (or none: it cannot be told
//   apart). Fragments of an earlier request, and fragments after this one was closed, are applied as entries
//   (the time-tag rule guards what is stored) but add no pending id and close nothing.
// - A fault code, a time tag other than the one asked with, a fragment count below 1, an index not below the count
//   or a count other than the one of the first fragment make the answer a failed one: the cluster stage closes
//   at once and the snapshot time tag is held back.
// - Valid fragments are taken in as they come; only the closing step waits until every index has arrived, in
//   any order (a repeated index is ignored). A snapshot still missing fragments when the time-out after its
//   first one ends counts as failed.
template <class Response> void ContactsEngineImpl::takeSyncSnapshotFragment(const Response& response, bool older)
{
    const char* answer = older ? "GetGroupSnapshotNewResponse" : "GetGroupSnapshotNew2Response";
    const uint sequence = response.GetSequence();
    const bool current
        = !m_snapshot.closed && (sequence == 0 || m_snapshot.sequence == 0 || sequence == m_snapshot.sequence);
    const auto fail = [&](const QString& why) {
        if (!current)
            return;
        m_snapshot.closed = true;
        m_snapshotFragmentTimer->stop();
        noteSyncFailure(QStringLiteral("%1 (sequence %2): %3").arg(QLatin1String(answer)).arg(sequence).arg(why));
        checkSyncStatus(SyncClusterStage);
    };

    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).nospace() << "response fault: " << response.GetResponseCode();
        fail(QStringLiteral("code %1").arg(response.GetResponseCode()));
        return;
    }
    if (current) {
        const quint64 stored = m_dataStore->getLastSnapTime();
        if (response.GetLastSnapTime() != stored) {
            qCWarning(lcEngine).nospace() << "last snap time error: " << response.GetLastSnapTime() << " | " << stored;
            fail(QStringLiteral("last snap time %1, %2 asked").arg(response.GetLastSnapTime()).arg(stored));
            return;
        }
    }
    const int index = response.GetFragmentIndex();
    const int count = response.GetFragmentNum();
    if (count < 1 || index >= count || (current && m_snapshot.count != 0 && count != m_snapshot.count)) {
        qCWarning(lcEngine).noquote() << QStringLiteral("%1 (sequence %2): fragment %3 of %4 refused")
                                             .arg(QLatin1String(answer))
                                             .arg(sequence)
                                             .arg(index)
                                             .arg(count);
        fail(QStringLiteral("invalid fragment %1 of %2").arg(index).arg(count));
        return;
    }
    if (current) {
        if (m_snapshot.count == 0) {
            m_snapshot.count = count;
            m_snapshot.seen.assign(size_t(count), false);
            m_snapshotFragmentTimer->start();
        }
        if (m_snapshot.seen[size_t(index)]) {
            qCInfo(lcEngine).noquote() << QStringLiteral("%1: fragment %2 of %3 arrived again, ignored")
                                              .arg(QLatin1String(answer))
                                              .arg(index)
                                              .arg(count);
            return;
        }
    } else {
        qCInfo(lcEngine).noquote() << QStringLiteral("%1 (sequence %2): fragment %3 of %4 answers no open snapshot")
                                          .arg(QLatin1String(answer))
                                          .arg(sequence)
                                          .arg(index)
                                          .arg(count);
    }

    SnapshotWork work;
    walkEntries(*this, older ? SnapshotForm::Older : SnapshotForm::New2, response, work);
    const bool firstFragment = index == 0;

    if (!work.changed.empty())
        m_dataStore->saveClusters(work.changed);

    std::vector<ClusterID> members = work.members.take();
    if (current) {
        for (const auto& announced : work.announced) {
            auto& tags = m_announcedTags[std::get<0>(announced)];
            tags.first = std::max(tags.first, std::get<1>(announced));
            tags.second = std::max(tags.second, std::get<2>(announced));
        }
        appendAll(m_pendingClusterInfo, work.info);
        appendAll(m_pendingUserConfig, work.config);
        appendAll(m_pendingInfoConfig, work.infoConfig);
        addPendingMemberLists(members);
    }

    if (older) {
        requestClusterInfoList(800, work.info);
        requestClusterCfgList(800, work.config);
        requestClusterInfoCfgList(800, work.infoConfig);
        // The member answers come back queued to this thread, so nothing strikes these before the slot ends.
        for (const ClusterID& id : members)
            requestClusterMemberListByTimeTag(id);
    } else {
        if (firstFragment && current) {
            requestClusterInfoList(800, pickPriorityClusters(work.info));
            requestClusterCfgList(800, pickPriorityClusters(work.config));
            requestClusterInfoCfgList(800, pickPriorityClusters(work.infoConfig));
            m_priorityMemberClusters.clear();
            std::vector<ClusterID> priorityMembers = pickPriorityClusters(members);
            requestClusterMemberListByTimeTag(1600, priorityMembers);
            if (!members.empty())
                m_priorityMemberClusters = std::move(priorityMembers);
        }
        requestClusterInfoList(800, work.info);
        requestClusterCfgList(800, work.config);
        requestClusterInfoCfgList(800, work.infoConfig);
        requestClusterMemberListByTimeTag(1600, members);
        requestToTopMessageIDs(work.pinned);
        if (!work.sessions.empty())
            qCInfo(lcEngine).nospace() << " receive session size:" << work.sessions.size();
    }

    emitSnapshotWork(*this, work);

    if (!current)
        return;
    m_snapshot.seen[size_t(index)] = true;
    ++m_snapshot.seenCount;
    if (index + 1 == count)
        m_snapshot.nextSnapTime = response.GetNextSnapTime();
    if (m_snapshot.seenCount < size_t(m_snapshot.count))
        return;

    m_snapshot.closed = true;
    m_snapshotFragmentTimer->stop();
    finishSnapshotSync(m_snapshot.nextSnapTime);
    if (!older) {
        Q_EMIT syncSnapshotComplete();
        loadMessageTopInfos();
        SysMsgManager::instance()->request();
    }
}

void ContactsEngineImpl::checkAnnouncedTags(const char* answer, const ClusterInfoPtr& cluster, bool info, bool config)
{
    if (!cluster || m_announcedTags.empty())
        return;
    const auto it = m_announcedTags.find(cluster->id());
    if (it == m_announcedTags.end())
        return;
    const quint64 infoTag = cluster->timeTag();
    const ClusterUserConfigPtr userConfig = cluster->userConfig();
    const quint64 configTag = userConfig ? userConfig->timeTag() : 0;
    if ((!info || infoTag >= it->second.first) && (!config || configTag >= it->second.second))
        return;
    noteSyncFailure(QStringLiteral("%1: cluster(%2) holds time tags %3/%4, older than the snapshot's %5/%6")
                        .arg(QLatin1String(answer))
                        .arg(cluster->id().toString())
                        .arg(infoTag)
                        .arg(configTag)
                        .arg(it->second.first)
                        .arg(it->second.second));
}

void ContactsEngineImpl::onSnapshotFragmentsTimedOut()
{
    if (m_snapshot.closed || (m_snapshot.sequence == 0 && m_snapshot.count == 0))
        return;
    m_snapshot.closed = true;
    qCWarning(lcEngine).noquote() << QStringLiteral("snapshot (sequence %1): %2 of %3 fragments arrived in time")
                                         .arg(m_snapshot.sequence)
                                         .arg(m_snapshot.seenCount)
                                         .arg(m_snapshot.count);
    noteSyncFailure(QStringLiteral("snapshot (sequence %1): fragments missing").arg(m_snapshot.sequence));
    checkSyncStatus(SyncClusterStage);
}

void ContactsEngineImpl::setAnswerTimeoutForTest(int ms)
{
    m_answerTimeoutMs = ms;
    QMetaObject::invokeMethod(
        m_snapshotFragmentTimer,
        [this, ms] {
            m_snapshotFragmentTimer->setInterval(ms);
            m_answerTimeoutTimer->setInterval(std::max(1, ms / 4));
        },
        Qt::BlockingQueuedConnection);
}

void ContactsEngineImpl::onGroupSnapshotNewGet(const GetGroupSnapshotNewResponse& response)
{
    takeSyncSnapshotFragment(response, true);
}

void ContactsEngineImpl::onGroupSnapshotNew2Get(const GetGroupSnapshotNew2Response& response)
{
    takeSyncSnapshotFragment(response, false);
}

void ContactsEngineImpl::onOfficialGroupSnapshotGet(const GetGroupSnapshotNewResponse& response)
{
    // Not part of the sync: no time-tag check, no pending list, no sync bit.
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).nospace() << "response fault: " << response.GetResponseCode();
        return;
    }

    SnapshotWork work;
    walkEntries(*this, SnapshotForm::Official, response, work);

    if (response.GetFragmentIndex() == 0)
        requestOfficialClusterInfoCfgList(800, pickPriorityClusters(work.infoConfig));
    requestOfficialClusterInfoCfgList(800, work.infoConfig);

    if (!work.changed.empty())
        m_dataStore->saveClusters(work.changed);
    emitSnapshotWork(*this, work);
}

void ContactsEngineImpl::onGroupMemberTaskSnapshotChangedInform(
    const GroupMemberTaskSnapshotChangedInformResponse& response)
{
    TaskSnapshots snapshots;
    snapshots[ClusterID(response.GetClusterID(), response.GetClusterType())] = std::make_tuple(
        response.GetTaskSnapshotTimeTag(), response.GetTaskSnapshotVersion(), response.GetTaskSnapshot());
    Q_EMIT updateTaskSnapshot(snapshots);
}

bool ContactsEngineImpl::addPendingMemberLists(const std::vector<ClusterID>& clusters)
{
    std::lock_guard<std::mutex> locker(m_memberListLock);
    for (const ClusterID& id : clusters)
        ++m_pendingMemberLists[id];
    m_pendingMemberListCount += clusters.size();
    return m_pendingMemberListCount == 0;
}

void ContactsEngineImpl::finishSnapshotSync(quint64 nextSnapTime)
{
    m_nextSnapshotTimeTag = nextSnapTime;
    m_snapshotTagReady = true;
    bool memberListsEmpty = false;
    {
        std::lock_guard<std::mutex> locker(m_memberListLock);
        memberListsEmpty = m_pendingMemberListCount == 0;
    }
    // A bit whose answer failed before the snapshot was read counts as done now, like an empty list.
    const auto done = [this](bool listEmpty, SyncFlag bit) { return listEmpty || (m_failedSyncBits & uint(bit)); };
    if (done(memberListsEmpty, SyncClusterMembers))
        checkSyncStatus(SyncClusterMembers);
    if (done(m_pendingClusterInfo.empty(), SyncClusterInfo))
        checkSyncStatus(SyncClusterInfo);
    if (done(m_pendingUserConfig.empty(), SyncClusterUserConfig))
        checkSyncStatus(SyncClusterUserConfig);
    if (done(m_pendingInfoConfig.empty(), SyncClusterInfoConfig))
        checkSyncStatus(SyncClusterInfoConfig);
    checkSyncStatus(SyncClusterSnapshot);
}

SessionPtr ContactsEngineImpl::makeSnapshotSession(const MessageProcessor::ClusterSnapDataNew& entry, bool bFillData)
{
    auto session = std::make_shared<Session>();
    session->setClusterID(ClusterID(entry.clusterId, entry.clusterType));
    session->setTalkerUID(entry.talkerUID);
    session->setMsgSentStatus(MsgSentStatusSent);
    session->setMsgID(entry.msgID);
    session->setMsgTime(entry.msgTime);
    session->setUnreadCount(entry.unreadCount);
    session->setIsMentionMe(entry.mentionMe != 0);
    session->setLastMsgID(entry.lastMsgID);
    if (entry.snapFlags & SnapConfig) {
        session->setTopMsgID(entry.readCursorMsgID + 1);
        session->setSvrIndex(entry.readCursorMsgID);
    }

    // The decoder takes writable bytes; it gets a copy so the answer stays as it came.
    common::util::Binary bytes = entry.msgData;
    updateSessionFromSnapBinary(entry.lastMsgCommand, bytes.size(), bytes.data(), session, bFillData);
    return session;
}

std::vector<ClusterID> ContactsEngineImpl::pickPriorityClusters(std::vector<ClusterID>& list)
{
    std::vector<ClusterID> others;
    std::vector<ClusterID> friends;
    std::vector<ClusterID> left;
    size_t i = 0;
    for (; i < list.size(); ++i) {
        if (others.size() == kPriorityPerGroup && friends.size() == kPriorityPerGroup)
            break;
        const ClusterID& id = list[i];
        if (id.type() == ClusterTypeFriend && friends.size() < kPriorityPerGroup)
            friends.push_back(id);
        else if (id.type() != ClusterTypeFriend && others.size() < kPriorityPerGroup)
            others.push_back(id);
        else
            left.push_back(id);
    }
    if (others.empty() && friends.empty())
        return others;

    left.insert(left.end(), list.begin() + i, list.end());
    list.swap(left);
    others.insert(others.end(), friends.begin(), friends.end());
    return others;
}

} // namespace ZuvEngine

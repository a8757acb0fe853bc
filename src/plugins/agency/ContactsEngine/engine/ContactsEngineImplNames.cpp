#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsTrId.h"

#include <ZuvUtils/ZuvAccountUtils.h>

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

// Display names composed from the store: aliases, fake names and member nicknames. A nickname lookup answers at
// once with what is stored and leaves one waiter for what it asked the server; the waiter tool runs that work
// after releasing its own lock, and the work takes the nickname lock only to record what stayed missing, so the
// host's callback and the signal always run with no lock of ours held.

namespace ZuvEngine {

namespace {

    using NicknameKey = std::tuple<ClusterID, std::vector<quint64>, std::vector<quint64>>;

    bool isCancelled(const UserInfoPtr& user) { return user && ZuvUtils::isAccountCancellation(user->telephone()); }

    QString cancellationText(bool bEmptyACDesc) { return ZuvUtils::accountCancellationDesc(false, bEmptyACDesc); }

    QString cancellationSuffix(bool bEmptyACDesc) { return ZuvUtils::accountCancellationDesc(true, bEmptyACDesc); }

    // A stored user's name: the cancellation text in place of the name of a cancelled account.
    QString userName(const UserInfoPtr& user, bool bEmptyACDesc)
    {
        return isCancelled(user) ? cancellationText(bEmptyACDesc) : user->displayName();
    }

    // An alias for a user: a cancelled account marks it (or stands in for a missing one), else the display name
    // fills an empty alias. Without a user the alias stays as it is.
    QString composeAlias(QString alias, const UserInfoPtr& user, bool* cancelled, bool bEmptyACDesc)
    {
        if (!user)
            return alias;
        if (isCancelled(user)) {
            if (cancelled)
                *cancelled = true;
            return alias.isEmpty() ? cancellationText(bEmptyACDesc) : alias + cancellationSuffix(bEmptyACDesc);
        }
        return alias.isEmpty() ? user->displayName() : alias;
    }

    QString joinUids(const std::vector<quint64>& uids)
    {
        QStringList parts;
        parts.reserve(int(uids.size()));
        for (quint64 uid : uids)
            parts << QString::number(uid);
        return parts.join(QLatin1Char(','));
    }

    // Strikes the first entries of list equal to the uids of struck (one entry per occurrence in struck).
    void strikeFirst(std::vector<quint64>& list, const std::vector<quint64>& struck)
    {
        if (struck.empty() || list.empty())
            return;
        std::unordered_map<quint64, size_t> pending;
        for (quint64 uid : struck)
            ++pending[uid];
        auto kept = list.begin();
        for (auto it = list.begin(); it != list.end(); ++it) {
            const auto hit = pending.find(*it);
            if (hit != pending.end() && hit->second > 0) {
                --hit->second;
                continue;
            }
            *kept++ = *it;
        }
        list.erase(kept, list.end());
    }

    bool syncedAll(uint flags) { return (flags & ContactsEngineImpl::SyncAll) == ContactsEngineImpl::SyncAll; }

} // namespace

void ContactsEngineImpl::getFakeUserName(ClusterID id)
{
    std::lock_guard<std::mutex> locker(m_fakeNamesLock);
    if (m_fakeNames.find(id) == m_fakeNames.end())
        m_fakeNames.emplace(id, ZuvUtils::fakeName(id.id()));
}

bool ContactsEngineImpl::hasFakeName(ClusterID id)
{
    std::lock_guard<std::mutex> locker(m_fakeNamesLock);
    return m_fakeNames.find(id) != m_fakeNames.end();
}

QString ContactsEngineImpl::makeClusterFakeName(ClusterID id, QFontMetrics fm, int width)
{
    if (id.type() != ClusterTypeGroup)
        return QString();
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    if (!cluster)
        return QString();
    const std::vector<ClusterMemberInfoPtr> members = cluster->vaildMmembers();
    if (members.size() < 2)
        return trId("ID_ContactsEngineImpl_GroupChat");

    QString text;
    for (size_t i = 0; i < members.size(); ++i) {
        const UserInfoPtr user = m_dataStore->getUser(members[i]->id());
        if (!user)
            continue;
        text += user->displayName();
        if (fm.horizontalAdvance(text) > width)
            return fm.elidedText(text, Qt::ElideRight, width, 0);
        if (i + 1 < members.size())
            text += QLatin1Char(',');
    }
    return text;
}

QString ContactsEngineImpl::getTargetAlias(bool& isAccountCancellation, qulonglong uid, bool bEmptyACDesc)
{
    QString alias;
    const ClusterInfoPtr cluster = m_dataStore->findFriendCluster(uid);
    if (cluster && cluster->id().type() == ClusterTypeFriend) {
        if (const ClusterUserConfigPtr config = cluster->userConfig())
            alias = config->alias();
    }
    return composeAlias(alias, m_dataStore->getUser(uid), &isAccountCancellation, bEmptyACDesc);
}

QString ContactsEngineImpl::getTargetAlias(qulonglong uid, bool bEmptyACDesc)
{
    bool cancelled = false;
    return getTargetAlias(cancelled, uid, bEmptyACDesc);
}

QString ContactsEngineImpl::getClusterAlias(bool& isAccountCancellation, ClusterID id, bool bEmptyACDesc)
{
    QString alias;
    if (const ClusterInfoPtr cluster = m_dataStore->getCluster(id)) {
        if (const ClusterUserConfigPtr config = cluster->userConfig())
            alias = config->alias();
    }
    const UserInfoPtr user = id.type() == ClusterTypeFriend ? findTargetUserInfo(id) : UserInfoPtr();
    return composeAlias(alias, user, &isAccountCancellation, bEmptyACDesc);
}

QString ContactsEngineImpl::getClusterAlias(ClusterID id, bool bEmptyACDesc)
{
    bool cancelled = false;
    return getClusterAlias(cancelled, id, bEmptyACDesc);
}

std::map<quint64, QString> ContactsEngineImpl::getClusterMembersNickname(ClusterID id, std::vector<quint64> members,
    std::function<void(std::map<quint64, QString>)> func, bool bForce, bool bOnlyUserInfo, bool bEmptyACDesc,
    bool bDisplayNameWhenCancel, bool bRequestBeforeSynced)
{
    // Zero names nobody; a uid listed twice is looked up, asked for and awaited once.
    std::vector<quint64> uids;
    uids.reserve(members.size());
    {
        bool zeroSeen = false;
        std::set<quint64> seen;
        for (quint64 uid : members) {
            if (uid == 0)
                zeroSeen = true;
            else if (seen.insert(uid).second)
                uids.push_back(uid);
        }
        if (zeroSeen)
            qCInfo(lcEngine) << "invalid member";
    }
    std::map<quint64, QString> result;
    if (uids.empty())
        return result;

    std::vector<quint64> awaitedUsers;
    std::vector<quint64> awaitedMembers;
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    const bool memberPath = !bOnlyUserInfo && cluster;
    for (quint64 uid : uids) {
        const UserInfoPtr user = m_dataStore->getUser(uid);
        const ClusterMemberInfoPtr member = memberPath ? cluster->getMember(uid) : ClusterMemberInfoPtr();
        if (memberPath && !member)
            awaitedMembers.push_back(uid);
        if (member) {
            const QString nickname = member->nickname();
            if (!nickname.isEmpty()) {
                result[uid] = isCancelled(user) ? nickname + cancellationSuffix(bEmptyACDesc) : nickname;
            } else if (!user) {
                // The card says nothing and the user is unknown: an empty entry now, the name comes late.
                awaitedUsers.push_back(uid);
                result[uid] = QString();
            } else {
                result[uid] = isCancelled(user) && !bDisplayNameWhenCancel ? cancellationText(bEmptyACDesc)
                                                                           : user->displayName();
            }
        } else if (user) {
            result[uid] = userName(user, bEmptyACDesc);
        } else {
            awaitedUsers.push_back(uid);
        }
    }
    // What may be asked for is decided under the nickname lock; the requests go out after it.
    const bool synced = syncedAll(m_syncFlags.load());
    if (synced)
        m_notSyncedAllLogged = false; // the next sync's first refusal is logged again
    const bool mayRequest = bRequestBeforeSynced || synced;
    if (!mayRequest) {
        if (!awaitedUsers.empty()) {
            qCDebug(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(id.toString());
            logNotSyncedAll();
        }
        awaitedUsers.clear();
    } else if (!awaitedUsers.empty()) {
        std::vector<quint64> unfound;
        {
            std::lock_guard<std::mutex> locker(m_nicknameLock);
            auto kept = awaitedUsers.begin();
            for (quint64 uid : awaitedUsers) {
                if (m_unresolvedNicknameUidSet.count(uid))
                    unfound.push_back(uid);
                else
                    *kept++ = uid;
            }
            awaitedUsers.erase(kept, awaitedUsers.end());
        }
        for (quint64 uid : unfound)
            qCInfo(lcEngine).noquote() << QStringLiteral("unfound: %1").arg(uid);
    }

    if (memberPath) {
        if (bForce)
            awaitedMembers = uids;
        if (!awaitedMembers.empty()) {
            {
                std::lock_guard<std::mutex> locker(m_nicknameLock);
                const auto known = m_unresolvedNicknameMemberSets.find(id);
                if (known != m_unresolvedNicknameMemberSets.end()) {
                    awaitedMembers.erase(std::remove_if(awaitedMembers.begin(), awaitedMembers.end(),
                                             [&known](quint64 uid) { return known->second.count(uid); }),
                        awaitedMembers.end());
                }
            }
            if (!awaitedMembers.empty() && !mayRequest) {
                logNotSyncedAll();
                awaitedMembers.clear();
            }
        }
    } else if (!bOnlyUserInfo) {
        bool withoutRecord = false;
        {
            std::lock_guard<std::mutex> locker(m_nicknameLock);
            withoutRecord = m_unresolvedNicknameClusterSet.count(id) != 0;
        }
        if (!withoutRecord) {
            awaitedMembers = uids;
            if (!mayRequest) {
                logNotSyncedAll();
                awaitedMembers.clear();
            }
        }
    }
    // The waiter goes in before the requests go out, so an answer that comes back at once finds it.
    if (!awaitedUsers.empty() || !awaitedMembers.empty()) {
        m_nicknameWaiters.addTask(NicknameKey(id, awaitedUsers, awaitedMembers),
            &ContactsEngineImpl::nicknameWaitMatcher,
            [this, id, uids, awaitedUsers, awaitedMembers, func = std::move(func), bEmptyACDesc] {
                finishNicknameWait(id, uids, awaitedUsers, awaitedMembers, func, bEmptyACDesc);
            });
    }
    if (!awaitedUsers.empty()) {
        // The waiter keeps every awaited uid: an answer to an earlier lookup's request ends it as well. Only uids
        // with no request outstanding are asked for, and only then does the lookup log at info level. Before
        // the sync has completed the sender refuses anyway, so nothing is marked as asked then.
        std::vector<quint64> ask = synced ? takeUnaskedUsers(awaitedUsers) : awaitedUsers;
        if (ask.empty()) {
            qCDebug(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(id.toString());
        } else {
            qCInfo(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(id.toString());
            requestUsersInfo(std::move(ask), false); // not forced: the sender itself waits for the sync
        }
    }
    if (!awaitedMembers.empty())
        requestClusterMemberList(id, awaitedMembers);
    return result;
}

bool ContactsEngineImpl::nicknameWaitMatcher(const NicknameKey& key, NicknameKey& data)
{
    const std::vector<quint64>& keyUsers = std::get<1>(key);
    const std::vector<quint64>& keyMembers = std::get<2>(key);
    if (keyUsers.empty() && keyMembers.empty())
        return true;
    if (keyUsers.empty() && std::get<0>(key) != std::get<0>(data))
        return false;
    strikeFirst(std::get<1>(data), keyUsers);
    strikeFirst(std::get<2>(data), keyMembers);
    return std::get<1>(data).empty() && std::get<2>(data).empty();
}

void ContactsEngineImpl::finishNicknameWait(const ClusterID& id, const std::vector<quint64>& members,
    const std::vector<quint64>& awaitedUsers, const std::vector<quint64>& awaitedMembers,
    const std::function<void(std::map<quint64, QString>)>& func, bool bEmptyACDesc)
{
    // Read the store first; the nickname lock is held only to record.
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    std::vector<quint64> nonMembers;
    if (cluster) {
        for (quint64 uid : members) {
            if (!cluster->getMember(uid))
                nonMembers.push_back(uid);
        }
    }
    std::vector<quint64> unresolved;
    for (quint64 uid : awaitedUsers) {
        if (!m_dataStore->getUser(uid))
            unresolved.push_back(uid);
    }
    {
        std::lock_guard<std::mutex> locker(m_nicknameLock);
        if (cluster) {
            if (!nonMembers.empty()) {
                std::vector<quint64>& list = m_unresolvedNicknameMembers[id];
                std::set<quint64>& known = m_unresolvedNicknameMemberSets[id];
                for (quint64 uid : nonMembers) {
                    if (known.insert(uid).second)
                        list.push_back(uid);
                }
            }
        } else if (m_unresolvedNicknameClusterSet.insert(id).second) {
            m_unresolvedNicknameClusters.push_back(id);
        }
        for (quint64 uid : unresolved) {
            if (m_unresolvedNicknameUidSet.insert(uid).second)
                m_unresolvedNicknameUids.push_back(uid);
        }
    }

    if (func)
        func(storedMemberNames(id, members, bEmptyACDesc));

    std::vector<quint64> changed = awaitedMembers;
    std::set<quint64> inChanged(changed.begin(), changed.end());
    for (quint64 uid : awaitedUsers) {
        if (inChanged.insert(uid).second)
            changed.push_back(uid);
    }
    Q_EMIT updateClusterMemberNicknames(id, changed);
}

std::map<quint64, QString> ContactsEngineImpl::storedMemberNames(
    const ClusterID& id, const std::vector<quint64>& uids, bool bEmptyACDesc)
{
    std::map<quint64, QString> names;
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    for (quint64 uid : uids) {
        const UserInfoPtr user = m_dataStore->getUser(uid);
        const ClusterMemberInfoPtr member = cluster ? cluster->getMember(uid) : ClusterMemberInfoPtr();
        const QString nickname = member ? member->nickname() : QString();
        if (!nickname.isEmpty())
            names[uid] = isCancelled(user) ? nickname + cancellationSuffix(bEmptyACDesc) : nickname;
        else if (user)
            names[uid] = userName(user, bEmptyACDesc);
    }
    return names;
}

std::map<quint64, QString> ContactsEngineImpl::getClusterMembersNickname(
    qulonglong courseId, qulonglong classId, std::vector<quint64> members)
{
    // Looked up under the classroom lock, asked after it: the lookup below may send requests.
    bool registered = false;
    ClusterID id(courseId, ClusterTypeClass);
    {
        std::lock_guard<std::mutex> locker(m_classroomLock);
        const auto it = m_tempClassrooms.find(std::make_pair(courseId, classId));
        if (it != m_tempClassrooms.end()) {
            id = it->second;
            registered = true;
        }
    }
    if (registered)
        qCDebug(lcEngine).noquote() << "get cluster member nickname, cid" << id.toString()
                                    << "members:" << joinUids(members);
    else
        qCDebug(lcEngine).noquote() << "get cluster member nickname, cid" << courseId
                                    << "members:" << joinUids(members);
    return getClusterMembersNickname(id, std::move(members), {}, false, false, false, false, false);
}

QString ContactsEngineImpl::getClassNickName(
    bool tempClass, qulonglong courseId, qulonglong classId, qulonglong userId, bool bOnlyUserInfo, bool bOnlyCourseDB)
{
    ClusterID cid(courseId, ClusterTypeClass);
    if (tempClass) {
        std::lock_guard<std::mutex> locker(m_classroomLock);
        const auto it = m_tempClassrooms.find(std::make_pair(courseId, classId));
        if (it == m_tempClassrooms.end())
            return QString();
        cid = it->second;
    }
    const ClusterInfoPtr cluster = findClusterInfo(cid, false);
    if (cluster) {
        if (const ClusterMemberInfoPtr member = cluster->getMember(userId))
            return member->nickname();
        if (bOnlyCourseDB) {
            qCDebug(lcEngine).noquote() << "get cluster member nickname, cid" << cid.toString() << "uid:" << userId
                                        << bOnlyCourseDB;
            return QString();
        }
    }
    // The name reaches the host later, with updateClusterMemberNicknames.
    qCDebug(lcEngine).noquote() << "get cluster member nickname, cid" << cid.toString() << "uid:" << userId;
    getClusterMembersNickname(cid, { userId }, {}, false, bOnlyUserInfo, false, false, false);
    return QString();
}

void ContactsEngineImpl::logNotSyncedAll()
{
    // Every lookup before the sync ends is refused; one line says so, the rest would only flood the log.
    if (!m_notSyncedAllLogged.exchange(true))
        qCInfo(lcEngine) << "not synced all";
    else
        qCDebug(lcEngine) << "not synced all";
}

} // namespace ZuvEngine

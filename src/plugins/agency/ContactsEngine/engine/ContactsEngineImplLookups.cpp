/*
 * Answers lookups of users and clusters from the data store and asks the server for what is
 * missing or what the caller forces. A lookup does not wait for the network: it returns what the
 * store holds now, which may be null. Single-user lookups are gathered on a short timer and sent
 * together, while a lookup of several users sends its own request. Both first pass
 * takeUnaskedUsers, so a user already asked for is not asked for again until the answer or the
 * time-out. The lookup queue, classroom map, on-demand times and assistant state each have their
 * own lock.
 */
#include "ContactsEngineImpl.h"

#include "ContactsDataStore.h"
#include "ContactsLogging.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvAccountUtils.h>

#include <QDateTime>
#include <QStringList>
#include <QTimer>

namespace ZuvEngine {

namespace {
quint64 me()
{
    return CoreEngine::instance()->currentUid();
}

bool isTeacherIdentity(uchar identity)
{
    return identity == 3 || identity == 4;
}

QString joinUids(const std::vector<quint64>& uids)
{
    QStringList parts;
    parts.reserve(int(uids.size()));
    for (quint64 uid : uids)
        parts << QString::number(uid);
    return parts.join(QLatin1Char(','));
}
}

bool ContactsEngineImpl::curUserIsTeacherInClass(ClusterID id)
{
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    // An unknown cluster, or one with no record of the current user, leaves this null and the
    // answer false.
    const ClusterMemberInfoPtr self = cluster ? cluster->getMember(me()) : nullptr;
    return self && isTeacherIdentity(self->lessonIdentity());
}

bool ContactsEngineImpl::hasTeacherInCluster(qulonglong teacherUid, ClusterID id)
{
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    // The current user must be a valid member too; otherwise the answer is false even when the
    // teacher is in the list.
    if (!cluster || !cluster->isValid(me()))
        return false;
    const ClusterMemberInfoPtr teacher = cluster->getMember(teacherUid);
    // A member record alone is not enough: one with status 255 does not count, whatever its
    // identity.
    return teacher && teacher->memberStatus() < 255 && isTeacherIdentity(teacher->lessonIdentity());
}

bool ContactsEngineImpl::isAccountCancellation(ClusterID id)
{
    if (id.type() != 1)
        return false;
    const UserInfoPtr target = findTargetUserInfo(id);
    // The state is read from the telephone text. A user who is not in the store gives false, and
    // no request is sent.
    return target && ZuvUtils::isAccountCancellation(target->telephone());
}

bool ContactsEngineImpl::isAccountCancellation(qulonglong uid)
{
    const UserInfoPtr user = m_dataStore->getUser(uid);
    return user && ZuvUtils::isAccountCancellation(user->telephone());
}

// The member card handler walks this map the other way, from cluster to course, under the same
// lock.
void ContactsEngineImpl::registerTempClassroom(qulonglong courseId, qulonglong classId, ClusterID id)
{
    std::lock_guard<std::mutex> locker(m_classroomLock);
    m_tempClassrooms.emplace(std::make_pair(courseId, classId), id); // the first registration stays
}

ClusterID ContactsEngineImpl::findClusterIDByTempClass(qulonglong courseId, qulonglong classId)
{
    std::lock_guard<std::mutex> locker(m_classroomLock);
    const auto it = m_tempClassrooms.find(std::make_pair(courseId, classId));
    return it == m_tempClassrooms.end() ? ClusterID() : it->second;
}

UserInfoPtr ContactsEngineImpl::findUserInfoByDB(qulonglong id)
{
    return id == 0 ? UserInfoPtr() : m_dataStore->getUser(id);
}

UserInfoPtr ContactsEngineImpl::findUserInfo(qulonglong id, bool bForceRequest)
{
    if (id == 0)
        return {};
    UserInfoPtr user = m_dataStore->getUser(id);
    if (user && !bForceRequest)
        return user;

    // Hosts look the same missing user up many times a second: only the first lookup asks, until the answer or
    // its time-out, and only that one is logged at info level.
    if (takeUnaskedUsers({ id }).empty()) {
        qCDebug(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(id);
        return user;
    }
    qCInfo(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(id);
    bool schedule = false;
    {
        std::lock_guard<std::mutex> locker(m_lookupLock);
        m_lookupUids.push_back(id);
        // Only the lookup that finds the flag clear posts to the engine thread. If 7, 8 and 9 are
        // looked up within the timer's 10 ms, the first schedules the flush and all three leave in
        // one request.
        if (!m_lookupFlushScheduled) {
            m_lookupFlushScheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        // The timer belongs to the engine thread; a lookup from a host thread starts it there.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Made on first use and on the engine thread, so that the timeout, and with it
                // flushUserLookups, runs there.
                if (!m_userLookupTimer) {
                    m_userLookupTimer = new QTimer(this);
                    m_userLookupTimer->setInterval(10);
                    m_userLookupTimer->setSingleShot(true);
                    connect(m_userLookupTimer, &QTimer::timeout, this, &ContactsEngineImpl::flushUserLookups);
                }
                if (!m_userLookupTimer->isActive())
                    m_userLookupTimer->start();
            },
            Qt::AutoConnection);
    }
    return user;
}

void ContactsEngineImpl::flushUserLookups()
{
    std::vector<quint64> uids;
    {
        // The list is taken and the flag cleared under one lock: a uid queued later finds the flag
        // clear and schedules its own flush. The request goes out after the lock is released.
        std::lock_guard<std::mutex> locker(m_lookupLock);
        uids.swap(m_lookupUids);
        m_lookupFlushScheduled = false;
    }
    if (uids.empty())
        return;
    qCInfo(lcEngine).noquote() << "Request UserInfo" << joinUids(uids);
    requestUsersInfo(std::move(uids), true);
}

std::vector<UserInfoPtr> ContactsEngineImpl::findUserInfos(std::vector<quint64> ids, bool bForceRequest)
{
    std::vector<UserInfoPtr> found;
    if (ids.empty()) {
        qCInfo(lcEngine) << "ids is Empty!";
        return found;
    }
    std::vector<quint64> missing;
    // A forced call reads nothing from the store, so it returns an empty list; the users come with
    // the server's answer.
    if (bForceRequest) {
        missing = ids;
    } else {
        for (quint64 id : ids) {
            // The result can be shorter than ids and must not be matched to it by index: for 5, 6,
            // 7 with 6 unknown, it holds 5 and 7, and 6 is requested.
            if (UserInfoPtr user = m_dataStore->getUser(id))
                found.push_back(std::move(user));
            else
                missing.push_back(id);
        }
    }
    missing = takeUnaskedUsers(missing);
    if (!missing.empty()) {
        qCInfo(lcEngine).noquote() << QStringLiteral("request user info: ") + joinUids(missing);
        requestUsersInfo(std::move(missing), true);
    }
    return found;
}

// Uids handed back count as asked from here on, so the caller has to request them. Zero is
// dropped.
std::vector<quint64> ContactsEngineImpl::takeUnaskedUsers(const std::vector<quint64>& uids)
{
    std::vector<quint64> askable;
    for (quint64 uid : uids) {
        if (uid != 0)
            askable.push_back(uid);
    }
    return m_userInfoOutstanding.take(askable, CoreEngine::instance()->serverTimeMs());
}

// Ends the wait for these uids, so that a later lookup may ask for them again.
void ContactsEngineImpl::usersAnswered(const std::vector<quint64>& uids) { m_userInfoOutstanding.answered(uids); }

UserInfoPtr ContactsEngineImpl::findTargetUserInfo(ClusterID id)
{
    if (id.id() == 0 || id.type() != 1)
        return {};
    const ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    if (!cluster)
        return {};
    const quint64 self = me();
    // The partner is the first member other than the current user. The result is still null when
    // that user is not in the store.
    for (const ClusterMemberInfoPtr& member : cluster->members()) {
        if (member && member->id() != self)
            return m_dataStore->getUser(member->id());
    }
    return {};
}

ClusterInfoPtr ContactsEngineImpl::findTargetClusterInfo(qulonglong id)
{
    return m_dataStore->findFriendCluster(id);
}

// Sends two requests, one for the cluster's info and config and one for its members. The force
// value is only logged; the callers have already decided.
void ContactsEngineImpl::requestClusterOnDemand(const ClusterID& id, bool force)
{
    qCInfo(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(id.toString()) << force;
    requestClusterInfoCfgList(0, { id });
    requestClusterMemberList(id, {});
}

ClusterInfoPtr ContactsEngineImpl::findClusterInfo(ClusterID id, bool bForceRequest)
{
    if (id.id() == 0)
        return {};
    // Forced requests are not throttled: each such call sends both.
    if (bForceRequest)
        requestClusterOnDemand(id, bForceRequest);
    return m_dataStore->getCluster(id);
}

ClusterInfoPtr ContactsEngineImpl::findClusterInfoNew(ClusterID id, bool bForceRequest)
{
    if (id.id() == 0)
        return {};
    if (bForceRequest) {
        requestClusterOnDemand(id, bForceRequest);
        return m_dataStore->getCluster(id);
    }
    ClusterInfoPtr cluster = m_dataStore->getCluster(id);
    // Only an unknown cluster of type 0 goes on, and only once every bit of the stage mask is set;
    // with just some of them set, the sync may still deliver it.
    if (cluster || id.type() != 0 || (m_syncFlags.load() & SyncClusterStage) != SyncClusterStage)
        return cluster;

    const QDateTime now = CoreEngine::instance()->currentDateTime();
    {
        QMutexLocker locker(&m_onDemandLock);
        const auto it = m_onDemandRequests.constFind(id);
        // One request per cluster a minute: after one noted at second 1000, a lookup at 1059
        // returns without asking and one at 1060 asks again.
        if (it != m_onDemandRequests.constEnd() && QDateTime::fromSecsSinceEpoch(it.value()).secsTo(now) < 60)
            return cluster;
        qCInfo(lcEngine).noquote() << QStringLiteral("Will Send Cluster Info Request") << id.toString();
        // Noted under the same lock as the check, so two threads cannot both send.
        m_onDemandRequests.insert(id, now.toSecsSinceEpoch());
    }
    requestClusterOnDemand(id, bForceRequest);
    return cluster;
}

ClusterInfoPtr ContactsEngineImpl::findClusterInfoByDB(ClusterID id)
{
    return id.id() == 0 ? ClusterInfoPtr() : m_dataStore->getCluster(id);
}

void ContactsEngineImpl::getAllClusterInfo(std::vector<ClusterInfoPtr>& vecCluterInfos)
{
    m_dataStore->getClusters(vecCluterInfos);
}

bool ContactsEngineImpl::isFriend(qulonglong id)
{
    return m_dataStore->isFriend(id);
}

void ContactsEngineImpl::syncFtsTables()
{
    m_dataStore->syncFtsTables();
}

void ContactsEngineImpl::setAssistantMenuInfo(AssistantMenuInfo& menuIndo)
{
    std::lock_guard<std::mutex> locker(m_assistantLock);
    m_assistantMenu = menuIndo;
}

AssistantMenuInfo ContactsEngineImpl::getAssistantMenuInfo()
{
    std::lock_guard<std::mutex> locker(m_assistantLock);
    // Returns a copy, which the caller can use after the lock is released.
    return m_assistantMenu;
}

void ContactsEngineImpl::setIsDomesticAssistant(bool isDomestic)
{
    std::lock_guard<std::mutex> locker(m_assistantLock);
    m_domesticAssistant = isDomestic;
}

bool ContactsEngineImpl::isDomesticAssistant()
{
    std::lock_guard<std::mutex> locker(m_assistantLock);
    return m_domesticAssistant;
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <QStringList>

#include <algorithm>
#include <utility>

// Event messages name members; their texts are filled with the names the store holds at once, again with the
// late names when a lookup's answers come in, and once more when the cluster's member cards change within 30
// seconds. The three fills can meet on different threads: each rewrites the text under the event-text lock, and
// the immediate one gives way when a later one got there first. Signals go out after every lock is released.

namespace ZuvEngine {

namespace {

    // A registration serves a card-change push for this long; older ones go with the next registration.
    constexpr qint64 kEventFillLifetimeSeconds = 30;

    qint64 nowSeconds() { return CoreEngine::instance()->currentDateTime().toSecsSinceEpoch(); }

    QString joinUids(const std::vector<quint64>& uids)
    {
        QStringList parts;
        parts.reserve(int(uids.size()));
        for (quint64 uid : uids)
            parts << QString::number(uid);
        return parts.join(QLatin1Char(','));
    }

    // One pass for all names: an event of a large cluster names as many members as its text has spans.
    QString applyEventNames(const std::map<quint64, QString>& names, const QString& content)
    {
        return ChatMsg::fillEventContent(names, content);
    }

} // namespace

void ContactsEngineImpl::fillEventData(std::vector<quint64> members, SessionPtr& sessionPtr)
{
    if (!sessionPtr) {
        qCWarning(lcEngine) << "fill event data: no session";
        return;
    }
    EventFillRegistration fill;
    fill.session = sessionPtr;
    fill.members = std::move(members);
    // The session's last message is shown before any sync completes, so its lookup may ask the server early.
    startEventFill(sessionPtr->clusterID(), std::move(fill), true);
}

void ContactsEngineImpl::fillEventData(std::vector<quint64> members, ChatMsgPtr& msgPtr)
{
    if (!msgPtr) {
        qCWarning(lcEngine) << "fill event data: no message";
        return;
    }
    EventFillRegistration fill;
    fill.message = msgPtr;
    fill.members = std::move(members);
    startEventFill(msgPtr->clusterID(), std::move(fill), false);
}

void ContactsEngineImpl::startEventFill(const ClusterID& cid, EventFillRegistration fill, bool bRequestBeforeSynced)
{
    qCInfo(lcEngine).noquote() << "get cluster member nickname, cid" << cid.toString()
                               << "members:" << joinUids(fill.members);
    fill.refilled = std::make_shared<bool>(false);
    const std::map<quint64, QString> names = getClusterMembersNickname(
        cid, fill.members,
        [this, fill](std::map<quint64, QString> late) {
            writeEventNames(fill, late, false);
            if (fill.session)
                Q_EMIT updateSessions({ fill.session });
            else
                Q_EMIT updateChatMsgs({ fill.message });
        },
        false, false, false, false, bRequestBeforeSynced);
    registerEventFill(cid, fill);
    writeEventNames(fill, names, true);
}

bool ContactsEngineImpl::writeEventNames(
    const EventFillRegistration& fill, const std::map<quint64, QString>& names, bool immediate)
{
    std::lock_guard<std::mutex> locker(m_eventTextLock);
    if (immediate && fill.refilled && *fill.refilled)
        return false;
    if (!immediate && fill.refilled)
        *fill.refilled = true;
    if (fill.message)
        fill.message->setContent(applyEventNames(names, fill.message->content()));
    if (fill.session)
        fill.session->setMsgContent(applyEventNames(names, fill.session->msgContent()));
    return true;
}

void ContactsEngineImpl::registerEventFill(const ClusterID& cid, EventFillRegistration registration)
{
    const qint64 now = nowSeconds();
    registration.registeredAt = uint(now);
    std::lock_guard<std::mutex> locker(m_eventFillLock);
    for (auto it = m_eventFillRegistrations.begin(); it != m_eventFillRegistrations.end();) {
        std::vector<EventFillRegistration>& list = it->second;
        // A clock set back makes no registration old.
        list.erase(std::remove_if(list.begin(), list.end(),
                       [now](const EventFillRegistration& fill) {
                           return now - qint64(fill.registeredAt) >= kEventFillLifetimeSeconds;
                       }),
            list.end());
        it = list.empty() ? m_eventFillRegistrations.erase(it) : std::next(it);
    }
    m_eventFillRegistrations[cid].push_back(std::move(registration));
}

void ContactsEngineImpl::refreshEventContent(const ClusterID& cid)
{
    std::vector<EventFillRegistration> fills;
    {
        std::lock_guard<std::mutex> locker(m_eventFillLock);
        const auto it = m_eventFillRegistrations.find(cid);
        if (it == m_eventFillRegistrations.end())
            return;
        fills = std::move(it->second);
        m_eventFillRegistrations.erase(it);
    }
    for (const EventFillRegistration& fill : fills) {
        writeEventNames(fill, storedMemberNames(cid, fill.members, false), false);
        if (fill.message)
            Q_EMIT updateChatMsgs({ fill.message });
        if (fill.session)
            Q_EMIT updateSessions({ fill.session });
    }
}

size_t ContactsEngineImpl::eventFillRegistrationCountForTest(const ClusterID& cid)
{
    std::lock_guard<std::mutex> locker(m_eventFillLock);
    const auto it = m_eventFillRegistrations.find(cid);
    return it == m_eventFillRegistrations.end() ? 0 : it->second.size();
}

} // namespace ZuvEngine

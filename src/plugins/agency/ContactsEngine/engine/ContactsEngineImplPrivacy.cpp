#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <QDateTime>

namespace ZuvEngine {

namespace {
constexpr qint64 kPrivacyMaxAgeSeconds = 300;
}

bool ContactsEngineImpl::checkUserPrivacyFlag(quint64 uid, int mask, bool defaultValue)
{
    bool ask = false;
    bool result = defaultValue;
    {
        std::lock_guard<std::mutex> locker(m_privacyLock);
        const auto it = m_privacyFlags.find(uid);
        if (it == m_privacyFlags.end()) {
            ask = true;
        } else {
            const QDateTime answeredAt = QDateTime::fromSecsSinceEpoch(it->second.first);
            ask = answeredAt.secsTo(CoreEngine::instance()->currentDateTime()) > kPrivacyMaxAgeSeconds;
            const quint64 word = it->second.second;
            const quint64 bits = quint64(mask);
            result = (mask == 1 || mask == 2) ? (word & 3) == bits : (word & bits) == bits;
        }
        // One request per uid at a time: queries before its answer (or its time-out) do not ask again.
        if (ask)
            ask = m_privacyOutstanding.take(uid, CoreEngine::instance()->serverTimeMs());
    }
    // The request goes out after the lock is released: a transport that answers at once must not find it held.
    if (ask)
        requestUserPrivacyFlag(uid);
    return result;
}

void ContactsEngineImpl::storeUserPrivacyFlags(quint64 uid, quint64 flags)
{
    std::lock_guard<std::mutex> locker(m_privacyLock);
    m_privacyFlags[uid] = std::make_pair(qint64(CoreEngine::instance()->serverTime()), flags);
    m_privacyOutstanding.answered(uid);
}

bool ContactsEngineImpl::isOnlyVisibleToFriends(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x01, defaultValue);
}

bool ContactsEngineImpl::isOnlyVisibleToMyself(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x03, defaultValue);
}

bool ContactsEngineImpl::isNotAllowSearchByTelepone(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x04, defaultValue);
}

bool ContactsEngineImpl::isNotAllowAddByTelepone(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x08, defaultValue);
}

bool ContactsEngineImpl::isNotAllowAddByQrCode(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x10, defaultValue);
}

bool ContactsEngineImpl::isNotAllowAddByCluster(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x20, defaultValue);
}

bool ContactsEngineImpl::isNotAllowScheduling(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x40, defaultValue);
}

bool ContactsEngineImpl::isNotAllowSearchByEmail(qulonglong uid, bool defaultValue)
{
    return checkUserPrivacyFlag(uid, 0x80, defaultValue);
}

void ContactsEngineImpl::onGetUserPrivacyCfg(const GetUserPrivacyCfgResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        // The failure answers the request: the next query asks again.
        m_privacyOutstanding.answered(response.GetTargetUID());
        return;
    }
    const quint64 uid = response.GetTargetUID();
    storeUserPrivacyFlags(uid, response.GetPrivacyFlags());
    Q_EMIT updateUserPrivacyFlags(uid);
}

} // namespace ZuvEngine

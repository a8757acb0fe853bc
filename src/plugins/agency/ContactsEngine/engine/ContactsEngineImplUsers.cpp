#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsRecordConversion.h"

#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvAccountUtils.h>

#include <QTimer>

namespace ZuvEngine {

namespace {

quint64 currentUid()
{
    return CoreEngine::instance()->currentUid();
}

QString utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// The key nickname waiters are triggered with once user information arrived (or failed to): no cluster, the
// uids answered, no member entries.
std::tuple<ClusterID, std::vector<quint64>, std::vector<quint64>> userInfoArrived(std::vector<quint64> uids)
{
    return std::make_tuple(ClusterID(0, 0), std::move(uids), std::vector<quint64>());
}

} // namespace

void ContactsEngineImpl::downloadUserAvatar(UserInfoPtr user)
{
    if (!user)
        return;
    AvatarManager::instance().downloadUserAvatar(user->uid(), user->avatarJson(), {}, 0, true);
}

void ContactsEngineImpl::updateUserAvatarJson(quint64 uid, QString json)
{
    AvatarManager::instance().updateUserAvatarJson(uid, json);
}

void ContactsEngineImpl::onMultiUserIntegratedInfoResponse(const GetBatchUserGeneralInfoResponse& response)
{
    if (response.GetResponseCode() != 0) {
        // The user stage still counts a failed answer, or it would wait for it forever.
        checkSyncUserInfo(response.GetSequence());
        m_nicknameWaiters.trigger(userInfoArrived({}));
        qCWarning(lcEngine).noquote() << QStringLiteral("response fault: %1").arg(response.GetResponseCode());
        return;
    }

    const quint64 me = currentUid();
    std::vector<UserInfoPtr> usersToSave;
    UpdateMiscList notes;
    std::vector<quint64> updated;
    std::vector<quint64> cancelled;
    const std::size_t entries = response.GetBatchIntegrateInfoList().size();
    usersToSave.reserve(entries);
    notes.reserve(entries);
    updated.reserve(entries);

    for (const GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s& entry : response.GetBatchIntegrateInfoList()) {
        if (entry.result != 0) {
            qCWarning(lcEngine).noquote() << QStringLiteral("request user general info failed:%1").arg(entry.result);
            continue;
        }
        if (!acceptUserUid(entry.uid, "GetBatchUserGeneralInfoResponse"))
            continue;
        const QString telephone = utf8(entry.telephone);
        const QString avatar = utf8(entry.avatarURL);
        const bool entryCancelled = ZuvUtils::isAccountCancellation(telephone);

        UserInfoPtr user = m_dataStore->getUser(entry.uid);
        uint flags = NoteBitKindUser;
        bool noteDue = false;
        bool foundCancelled = false;
        if (user && user->timeTag() >= entry.timeTag && !entryCancelled) {
            // Nothing newer than what we hold; the avatar may still have to be fetched.
            updateUserAvatarJson(entry.uid, avatar);
            AvatarManager::instance().downloadUserAvatar(entry.uid, avatar, {}, 0, true);
            continue;
        }
        if (user) {
            if (entryCancelled && ZuvUtils::isAccountCancellation(user->telephone())
                && user->timeTag() == entry.timeTag)
                continue;
            const QString oldNickname = user->nickname();
            const QString oldTelephone = user->telephone();
            const QString nickname = utf8(entry.nickname);
            user->setNickname(nickname);
            user->setTelephone(telephone);
            user->setEmail(utf8(entry.email));
            user->setAvatarJson(avatar);
            user->setGender(entry.gender);
            user->setBirthday(utf8(entry.birthday));
            user->setLocation(utf8(entry.location));
            user->setSignature(utf8(entry.signature));
            user->setTimeTag(entry.timeTag);
            if (nickname != oldNickname)
                flags |= NoteBitUserNickname;
            if (telephone != oldTelephone) {
                flags |= NoteBitUserTelephone;
                foundCancelled = entryCancelled;
            }
            if (nickname != oldNickname || telephone != oldTelephone) {
                flags |= NoteBitChanged;
                noteDue = true;
            }
        } else {
            // The texts go into the new user straight from the answer's UTF-8.
            const auto text = [](const std::string& t) { return Utf8Text { t.data(), int(t.size()) }; };
            UserInfo::Utf8Data data;
            data.id = entry.uid;
            data.nickname = text(entry.nickname);
            data.telephone = text(entry.telephone);
            data.email = text(entry.email);
            data.avatarJson = text(entry.avatarURL);
            data.gender = entry.gender;
            data.birthday = text(entry.birthday);
            data.location = text(entry.location);
            data.signature = text(entry.signature);
            data.timeTag = entry.timeTag;
            user = std::make_shared<UserInfo>(entry.uid);
            user->setData(data);
            flags |= NoteBitNew;
            noteDue = true;
            foundCancelled = entryCancelled;
        }

        usersToSave.push_back(user);
        if (foundCancelled)
            cancelled.push_back(entry.uid);
        if (noteDue)
            notes.push_back(userNote(entry.uid, flags));
        if (entry.uid != me) // avatar is the text the record now holds; no second decode of it
            AvatarManager::instance().downloadUserAvatar(entry.uid, avatar, {}, 0, true);
        updated.push_back(entry.uid);
    }

    m_dataStore->saveUsers(usersToSave);
    {
        // Stored now: every uid answered here, failed entries included, may be asked for again.
        std::vector<quint64> answered;
        answered.reserve(entries);
        for (const auto& entry : response.GetBatchIntegrateInfoList())
            answered.push_back(entry.uid);
        usersAnswered(answered);
    }
    pushChangeNotes(notes);
    m_nicknameWaiters.trigger(userInfoArrived(updated));
    checkSyncUserInfo(response.GetSequence());

    if (!updated.empty())
        Q_EMIT updateUserInfo(updated);
    if (!cancelled.empty())
        Q_EMIT accountCancellation(cancelled);

    std::vector<ClusterID> friendClusters;
    for (quint64 uid : updated) {
        if (uid == me)
            continue;
        if (const ClusterInfoPtr cluster = m_dataStore->findFriendCluster(uid))
            friendClusters.push_back(cluster->id());
    }
    if (!friendClusters.empty())
        Q_EMIT updateClusterInfo(friendClusters);
}

void ContactsEngineImpl::onGetBatchUserGeneralInfoTime(const GetBatchUserGeneralInfoTimeResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).noquote() << QStringLiteral("response fault: %1").arg(response.GetResponseCode());
        return;
    }
    std::vector<quint64> needed;
    for (const auto& entry : response.GetBatchIntegrateInfoTimeList()) {
        if (entry.result != 0) {
            qCWarning(lcEngine).noquote()
                << QStringLiteral("requset user %1 info time tag faild: %2").arg(entry.uid).arg(entry.result);
            continue;
        }
        const UserInfoPtr user = m_dataStore->getUser(entry.uid);
        if (!user || user->timeTag() < entry.timeTag)
            needed.push_back(entry.uid);
    }
    qCInfo(lcEngine) << "request user(onGetBatchUserGeneralInfoTime) info";
    // Not part of the user stage: the sequences are not kept.
    requestUsersInfo(std::move(needed), true);
}

void ContactsEngineImpl::onUserAvatarURLSyncInform(const UserAvatarURLSyncInformResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).noquote() << QStringLiteral("response fault: %1").arg(response.GetResponseCode());
        return;
    }
    const UserInfoPtr user = m_dataStore->getUser(response.GetTargetUID());
    if (!user)
        return;
    user->setAvatarJson(utf8(response.GetAvatarURL()));
    downloadUserAvatar(user);
}

void ContactsEngineImpl::onUserGeneralInfoSyncInform(const UserGeneralInfoSyncInformResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).noquote() << QStringLiteral("response fault: %1").arg(response.GetResponseCode());
        return;
    }
    const quint64 uid = response.GetTargetUID();
    const UserInfoPtr user = m_dataStore->getUser(uid);
    if (!user)
        return;
    // A push carries no time tag of its own, and the e-mail address is not part of it.
    const MessageProcessor::GeneralInfo_s& info = response.GetGeneralInfo();
    user->setNickname(utf8(info.nickname));
    user->setTelephone(utf8(info.telephone));
    user->setAvatarJson(utf8(info.avatarURL));
    user->setGender(info.gender);
    user->setBirthday(utf8(info.birthday));
    user->setLocation(utf8(info.location));
    user->setSignature(utf8(info.signature));
    downloadUserAvatar(user);
    m_dataStore->saveUsers({ user });

    Q_EMIT updateUserInfo({ uid });
    if (uid != currentUid()) {
        if (const ClusterInfoPtr cluster = m_dataStore->findFriendCluster(uid))
            Q_EMIT updateClusterInfo({ cluster->id() });
    }
}

void ContactsEngineImpl::onNameChangedInform(const NameChangedInformResponse& response)
{
    const quint64 uid = response.GetUID();
    const UserInfoPtr user = m_dataStore->getUser(uid);
    if (!user)
        return;
    const QString nickname = utf8(response.GetNickName());
    user->setNickname(nickname);
    user->setTelephone(utf8(response.GetMobile()));
    qCInfo(lcEngine).noquote() << QStringLiteral("user(%1) nickname changed to %2").arg(uid).arg(nickname);

    Q_EMIT updateUserInfo({ uid });
    if (uid != currentUid()) {
        if (const ClusterInfoPtr cluster = m_dataStore->findFriendCluster(uid))
            Q_EMIT updateClusterInfo({ cluster->id() });
    }
}

void ContactsEngineImpl::onInfoChangedInform(const InfoChangedInformResponse& response)
{
    const quint8 type = response.GetInfoType();
    if (type > 2)
        return;
    const quint64 uid = response.GetUID();
    if (uid == currentUid()) {
        // Our own profile: the host reads it again a little later, once the change has settled on its side.
        QTimer::singleShot(2000, this, [this] { Q_EMIT updateUserInfo({ currentUid() }); });
        return;
    }
    qCInfo(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(uid);
    requestUsersInfo({ uid }, true);
}

void ContactsEngineImpl::onSearchUser(const AccurateSearchUserResponse& response)
{
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).noquote() << QStringLiteral("response fault: %1").arg(response.GetResponseCode());
    } else if (acceptUserUid(response.GetUID(), "AccurateSearchUserResponse")) {
        const MessageProcessor::GeneralInfo_s& info = response.GetGeneralInfo();
        const quint64 uid = response.GetUID();
        UserInfoPtr user = m_dataStore->getUser(uid);
        if (!user)
            user = std::make_shared<UserInfo>(uid);
        const QString avatar = utf8(info.avatarURL);
        user->setNickname(utf8(info.nickname));
        user->setTelephone(utf8(info.telephone));
        user->setEmail(utf8(info.email));
        user->setAvatarURL(ZuvUtils::generateAvatarUrl(avatar, QString(), 0));
        user->setGender(info.gender);
        user->setBirthday(utf8(info.birthday));
        user->setLocation(utf8(info.location));
        user->setSignature(utf8(info.signature));
        user->setTimeTag(info.timeTag);
        user->setAvatarJson(avatar);

        m_dataStore->saveUsers({ user });
        downloadUserAvatar(user);
        storeUserPrivacyFlags(uid, response.GetPrivacyFlags());
    }
    Q_EMIT responseSearchUser(response.GetResponseCode(), response.GetUID(), response.GetPrivacyFlags());
}

void ContactsEngineImpl::onRerequestUsersInfo(qulonglong uid)
{
    qCInfo(lcEngine).noquote() << QStringLiteral("request user(%1) info").arg(uid);
    requestUsersInfo({ uid }, true);
}

} // namespace ZuvEngine

#include "AvatarManager.h"

AvatarManager& AvatarManager::instance()
{
    static AvatarManager s_instance;
    return s_instance;
}

void AvatarManager::record(Call call)
{
    QMutexLocker locker(&m_mutex);
    m_calls.push_back(std::move(call));
}

void AvatarManager::downloadUserAvatar(quint64 uid, const QString& avatarJson, std::function<void(quint64, int)>,
                                       int, bool)
{
    record({ Call::UserAvatar, uid, {}, avatarJson, {} });
}

void AvatarManager::updateUserAvatarJson(quint64 uid, const QString& json)
{
    record({ Call::UserAvatarJson, uid, {}, json, {} });
}

void AvatarManager::downloadClusterAvatar(const ZuvEngine::ClusterID& id, const QUrl& url,
                                          std::function<void(const ZuvEngine::ClusterID&, int)>&&)
{
    record({ Call::ClusterAvatar, 0, id, {}, url });
}

void AvatarManager::downloadHeadImage(const ZuvEngine::ClusterID& id, const QUrl& url, const QString& text)
{
    record({ Call::HeadImage, 0, id, text, url });
}

std::vector<AvatarManager::Call> AvatarManager::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void AvatarManager::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

#pragma once

#include <ZuvCommonEngine/ClusterID.h>

#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

//! Downloads user and cluster avatars. Records every call so tests and the demo can see what was asked.
class AvatarManager {
public:
    static AvatarManager& instance();

    struct Call {
        enum Kind { UserAvatar, UserAvatarJson, ClusterAvatar, HeadImage } kind;
        quint64 uid = 0;
        ZuvEngine::ClusterID cluster;
        QString text;
        QUrl url;
    };

    void downloadUserAvatar(quint64 uid, const QString& avatarJson, std::function<void(quint64, int)> callback,
                            int sizeKind, bool force);
    void updateUserAvatarJson(quint64 uid, const QString& json);
    void downloadClusterAvatar(const ZuvEngine::ClusterID& id, const QUrl& url,
                               std::function<void(const ZuvEngine::ClusterID&, int)>&& callback);
    void downloadHeadImage(const ZuvEngine::ClusterID& id, const QUrl& url, const QString& text);

    std::vector<Call> calls() const;
    void clearCalls();

private:
    AvatarManager() = default;
    void record(Call call);

    mutable QMutex m_mutex;
    std::vector<Call> m_calls;
};

#pragma once

#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <memory>

namespace ZuvEngine {

//! A user's profile. Shared by pointer between threads; every accessor is safe to call concurrently and
//! getters return copies.
class ZUVCOMMON_EXPORT UserInfo {
public:
    //! Every field at once, for consistent snapshots (see data() and setData()).
    struct Data {
        quint64 id = 0;
        QString nickname;
        QString displayName; //!< a name given locally; empty when none
        QString telephone;
        QString email;
        uchar gender = 0;
        QString birthday;
        QString location;
        QString signature;
        QString avatarJson; //!< the avatar text the server sends (a URL or a JSON description)
        QString avatarURL; //!< the avatar's download address
        quint64 timeTag = 0;
    };

    UserInfo();
    explicit UserInfo(quint64 uid);
    UserInfo(const UserInfo& other);
    UserInfo& operator=(const UserInfo& other);
    ~UserInfo();

    ZUV_GUARDED_FIELD(quint64, id, setId, id)
    //! The same as id().
    quint64 uid() const { return id(); }
    ZUV_GUARDED_FIELD(QString, nickname, setNickname, nickname)
    ZUV_GUARDED_FIELD(QString, telephone, setTelephone, telephone)
    ZUV_GUARDED_FIELD(QString, email, setEmail, email)
    ZUV_GUARDED_FIELD(uchar, gender, setGender, gender)
    ZUV_GUARDED_FIELD(QString, birthday, setBirthday, birthday)
    ZUV_GUARDED_FIELD(QString, location, setLocation, location)
    ZUV_GUARDED_FIELD(QString, signature, setSignature, signature)
    ZUV_GUARDED_FIELD(QString, avatarJson, setAvatarJson, avatarJson)
    ZUV_GUARDED_FIELD(QString, avatarURL, setAvatarURL, avatarURL)
    ZUV_GUARDED_FIELD(quint64, timeTag, setTimeTag, timeTag)

    //! The name to show: the local display name when set, else the nickname, else the uid in decimal.
    QString displayName() const;
    void setDisplayName(const QString& name);
    //! The local display name as stored (empty when none), without the fall-backs of displayName().
    QString storedDisplayName() const;

    Data data() const;
    void setData(const Data& data);

private:
    mutable ModelMutex m_mutex;
    Data m_d;
};

using UserInfoPtr = std::shared_ptr<UserInfo>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::UserInfoPtr)

#pragma once

#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>
#include <ZuvCommonEngine/PackedTexts.h>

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

    //! Data with its texts as UTF-8 where they lie (a database row), for setData() without a QString per text.
    struct Utf8Data {
        quint64 id = 0;
        Utf8Text nickname;
        Utf8Text displayName;
        Utf8Text telephone;
        Utf8Text email;
        uchar gender = 0;
        Utf8Text birthday;
        Utf8Text location;
        Utf8Text signature;
        Utf8Text avatarJson;
        Utf8Text avatarURL;
        quint64 timeTag = 0;
    };

    //! Every field but the texts.
    struct Numbers {
        quint64 id = 0;
        quint64 timeTag = 0;
        uchar gender = 0;
    };
    //! Every field as it is at one moment, the texts in one block as the object holds them (in the order of Data's
    //! texts): what a save keeps until it is written, one allocation where data() makes one per text.
    struct Stored {
        Numbers numbers;
        PackedTexts<9> texts;
    };

    UserInfo();
    explicit UserInfo(quint64 uid);
    UserInfo(const UserInfo& other);
    UserInfo& operator=(const UserInfo& other);
    ~UserInfo();

    ZUV_GUARDED_FIELD(quint64, id, setId, id)
    //! The same as id().
    quint64 uid() const { return id(); }
    QString nickname() const { return text(TextNickname); }
    void setNickname(const QString& value) { setText(TextNickname, value); }
    QString telephone() const { return text(TextTelephone); }
    void setTelephone(const QString& value) { setText(TextTelephone, value); }
    QString email() const { return text(TextEmail); }
    void setEmail(const QString& value) { setText(TextEmail, value); }
    ZUV_GUARDED_FIELD(uchar, gender, setGender, gender)
    QString birthday() const { return text(TextBirthday); }
    void setBirthday(const QString& value) { setText(TextBirthday, value); }
    QString location() const { return text(TextLocation); }
    void setLocation(const QString& value) { setText(TextLocation, value); }
    QString signature() const { return text(TextSignature); }
    void setSignature(const QString& value) { setText(TextSignature, value); }
    QString avatarJson() const { return text(TextAvatarJson); }
    void setAvatarJson(const QString& value) { setText(TextAvatarJson, value); }
    QString avatarURL() const { return text(TextAvatarURL); }
    void setAvatarURL(const QString& value) { setText(TextAvatarURL, value); }
    ZUV_GUARDED_FIELD(quint64, timeTag, setTimeTag, timeTag)

    //! The name to show: the local display name when set, else the nickname, else the uid in decimal.
    QString displayName() const;
    void setDisplayName(const QString& name);
    //! The local display name as stored (empty when none), without the fall-backs of displayName().
    QString storedDisplayName() const;

    Data data() const;
    void setData(const Data& data);
    //! The same as setData() of the decoded texts.
    void setData(const Utf8Data& data);
    Stored stored() const;

private:
    // The texts sit packed in one block (a user has nine, most of them short); the numbers beside them.
    enum TextIndex : std::size_t {
        TextNickname,
        TextDisplayName,
        TextTelephone,
        TextEmail,
        TextBirthday,
        TextLocation,
        TextSignature,
        TextAvatarJson,
        TextAvatarURL,
        TextCount
    };
    static_assert(TextCount == 9, "Stored::texts holds every text");
    QString text(TextIndex index) const;
    void setText(TextIndex index, const QString& value);
    Data dataLocked() const;
    void assign(quint64 id, uchar gender, quint64 timeTag, PackedTexts<TextCount>& texts);

    mutable ModelMutex m_mutex;
    Numbers m_d;
    PackedTexts<TextCount> m_texts;
};

using UserInfoPtr = std::shared_ptr<UserInfo>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::UserInfoPtr)

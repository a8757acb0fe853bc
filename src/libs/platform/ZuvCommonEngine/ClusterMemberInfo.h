#pragma once

#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>
#include <ZuvCommonEngine/PackedTexts.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <atomic>
#include <memory>

// A guarded field whose setter also gives the object a new change stamp.
#define ZUV_STAMPED_FIELD(Type, getter, setter, field)                                                                 \
    ZUV_GUARDED_FIELD_THEN(Type, getter, setter, field, m_stamp.store(nextStamp(), std::memory_order_release))

namespace ZuvEngine {

//! One member of one cluster. Shared by pointer between threads; every accessor is safe to call concurrently.
class ZUVCOMMON_EXPORT ClusterMemberInfo {
public:
    //! The server's byte; any value is kept. 255 means the uid is no longer a member.
    enum MemberStatus : uchar {
        MemberStatusNormal = 0,
        MemberStatusLeft = 255,
    };
    //! The member's role in the cluster, as the server's byte.
    enum Identity : uchar {
        IdentityMember = 0,
        IdentityAdmin = 1,
        IdentityOwner = 2,
    };
    //! The member's role in lessons; 3 and 4 are the two teacher identities.
    enum LessonIdentity : uchar {
        LessonIdentityNone = 0,
        LessonIdentityStudent = 1,
        LessonIdentityTeacher = 3,
        LessonIdentityAssistantTeacher = 4,
    };

    struct Data {
        quint64 id = 0; //!< the member's uid
        quint64 timeTag = 0;
        MemberStatus memberStatus = MemberStatusNormal;
        Identity identity = IdentityMember;
        LessonIdentity lessonIdentity = LessonIdentityNone;
        QString nickname; //!< the member card name in this cluster
        uchar gender = 0;
        QString telephone;
        QString email;
        QString comment;
        uint memberSettings = 0;
        uint allowSpeakTime = 0; //!< end of the member's mute, epoch seconds; 0 when not muted
    };

    //! Data with its texts as UTF-8 where they lie (a database row), for setData() without a QString per text.
    struct Utf8Data {
        quint64 id = 0;
        quint64 timeTag = 0;
        MemberStatus memberStatus = MemberStatusNormal;
        Identity identity = IdentityMember;
        LessonIdentity lessonIdentity = LessonIdentityNone;
        Utf8Text nickname;
        uchar gender = 0;
        Utf8Text telephone;
        Utf8Text email;
        Utf8Text comment;
        uint memberSettings = 0;
        uint allowSpeakTime = 0;
    };

    //! Every field but the texts.
    struct Numbers {
        quint64 id = 0;
        quint64 timeTag = 0;
        MemberStatus memberStatus = MemberStatusNormal;
        Identity identity = IdentityMember;
        LessonIdentity lessonIdentity = LessonIdentityNone;
        uchar gender = 0;
        uint memberSettings = 0;
        uint allowSpeakTime = 0;
    };
    //! Every field as it is at one moment, the texts in one block as the object holds them (nickname, telephone,
    //! email, comment): what a save keeps until it is written, one allocation where data() makes one per text.
    struct Stored {
        Numbers numbers;
        PackedTexts<4> texts;
    };

    ClusterMemberInfo();
    explicit ClusterMemberInfo(quint64 uid);
    ClusterMemberInfo(const ClusterMemberInfo& other);
    ClusterMemberInfo& operator=(const ClusterMemberInfo& other);
    ~ClusterMemberInfo();

    //! The uid. A cluster indexes its members by the uid they had when added; do not change it afterwards.
    ZUV_STAMPED_FIELD(quint64, id, setId, id)
    ZUV_STAMPED_FIELD(quint64, timeTag, setTimeTag, timeTag)
    ZUV_STAMPED_FIELD(MemberStatus, memberStatus, setMemberStatus, memberStatus)
    ZUV_STAMPED_FIELD(Identity, identity, setIdentity, identity)
    ZUV_STAMPED_FIELD(LessonIdentity, lessonIdentity, setLessonIdentity, lessonIdentity)
    QString nickname() const { return text(TextNickname); }
    void setNickname(const QString& value) { setText(TextNickname, value); }
    ZUV_STAMPED_FIELD(uchar, gender, setGender, gender)
    QString telephone() const { return text(TextTelephone); }
    void setTelephone(const QString& value) { setText(TextTelephone, value); }
    QString email() const { return text(TextEmail); }
    void setEmail(const QString& value) { setText(TextEmail, value); }
    QString comment() const { return text(TextComment); }
    void setComment(const QString& value) { setText(TextComment, value); }
    ZUV_STAMPED_FIELD(uint, memberSettings, setMemberSttings, memberSettings)
    ZUV_STAMPED_FIELD(uint, allowSpeakTime, setAllowSpeakTime, allowSpeakTime)

    // The server's bytes, unchanged.
    void setMemberStatus(uchar status) { setMemberStatus(static_cast<MemberStatus>(status)); }
    void setIdentity(uchar identity) { setIdentity(static_cast<Identity>(identity)); }
    void setLessonIdentity(uchar identity) { setLessonIdentity(static_cast<LessonIdentity>(identity)); }

    //! A valid member: the member status is not 255.
    bool isValid() const;
    //! Muted: a mute end time is set (allowSpeakTime() not 0), whether or not it has passed.
    bool isMute() const;
    //! Lesson identity 3 or 4.
    bool isTeacher() const;

    Data data() const;
    void setData(const Data& data);
    //! The same as setData() of the decoded texts.
    void setData(const Utf8Data& data);

    //! A number no other state of any member object ever had: it changes with every setter, so an equal stamp
    //! means equal fields. Lets a save copy or write only the members that changed since its last one.
    quint64 changeStamp() const { return m_stamp.load(std::memory_order_acquire); }
    //! The fields with the stamp they belong to, read together.
    Data data(quint64& stamp) const;
    Stored stored(quint64& stamp) const;

private:
    static quint64 nextStamp();

    // The texts sit packed in one block (most members have none); the numbers beside them.
    enum TextIndex : std::size_t { TextNickname, TextTelephone, TextEmail, TextComment, TextCount };
    static_assert(TextCount == 4, "Stored::texts holds every text");
    QString text(TextIndex index) const;
    void setText(TextIndex index, const QString& value);
    Data dataLocked() const;
    template <typename Fields> void assign(const Fields& data, PackedTexts<TextCount>& texts);

    mutable ModelMutex m_mutex;
    Numbers m_d;
    PackedTexts<TextCount> m_texts;
    std::atomic<quint64> m_stamp { nextStamp() };
};

using ClusterMemberInfoPtr = std::shared_ptr<ClusterMemberInfo>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::ClusterMemberInfoPtr)
Q_DECLARE_METATYPE(ZuvEngine::ClusterMemberInfo::Identity)

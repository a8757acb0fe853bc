#pragma once

#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <memory>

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

    ClusterMemberInfo();
    explicit ClusterMemberInfo(quint64 uid);
    ClusterMemberInfo(const ClusterMemberInfo& other);
    ClusterMemberInfo& operator=(const ClusterMemberInfo& other);
    ~ClusterMemberInfo();

    //! The uid. A cluster indexes its members by the uid they had when added; do not change it afterwards.
    ZUV_GUARDED_FIELD(quint64, id, setId, id)
    ZUV_GUARDED_FIELD(quint64, timeTag, setTimeTag, timeTag)
    ZUV_GUARDED_FIELD(MemberStatus, memberStatus, setMemberStatus, memberStatus)
    ZUV_GUARDED_FIELD(Identity, identity, setIdentity, identity)
    ZUV_GUARDED_FIELD(LessonIdentity, lessonIdentity, setLessonIdentity, lessonIdentity)
    ZUV_GUARDED_FIELD(QString, nickname, setNickname, nickname)
    ZUV_GUARDED_FIELD(uchar, gender, setGender, gender)
    ZUV_GUARDED_FIELD(QString, telephone, setTelephone, telephone)
    ZUV_GUARDED_FIELD(QString, email, setEmail, email)
    ZUV_GUARDED_FIELD(QString, comment, setComment, comment)
    ZUV_GUARDED_FIELD(uint, memberSettings, setMemberSttings, memberSettings)
    ZUV_GUARDED_FIELD(uint, allowSpeakTime, setAllowSpeakTime, allowSpeakTime)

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

private:
    mutable ModelMutex m_mutex;
    Data m_d;
};

using ClusterMemberInfoPtr = std::shared_ptr<ClusterMemberInfo>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::ClusterMemberInfoPtr)
Q_DECLARE_METATYPE(ZuvEngine::ClusterMemberInfo::Identity)

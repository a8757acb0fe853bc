#pragma once

#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>
#include <ZuvCommonEngine/Global.h>
#include <ZuvCommonEngine/GuardedField.h>

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <memory>
#include <vector>

namespace ZuvEngine {

//! A cluster: its information, its members (in the cluster's order, indexed by uid) and the signed-in user's
//! configuration of it. Shared by pointer between threads; every accessor is thread-safe. Member and
//! configuration objects are shared pointers of their own, changed in place by whoever holds them.
class ZUVCOMMON_EXPORT ClusterInfo {
public:
    //! The server's byte; any value is kept. 255 means the cluster is gone.
    enum ClusterStatus : uchar {
        ClusterStatusNormal = 0,
        ClusterStatusFrozen = 1,
        ClusterStatusDismissed = 255,
    };
    //! How others may join, as the server's byte.
    enum AuthType : uchar {
        AuthTypeFree = 0,
        AuthTypeVerify = 1,
        AuthTypeForbid = 2,
    };
    //! Bits of clusterAttribute().
    enum ClusterAttributeFlag : quint64 {
        ClusterAttributeStranger = 0x1, //!< a one-to-one chat with someone who is not a friend
    };

    //! The cluster's own fields (members and configuration are not part of it).
    struct Data {
        ClusterID id;
        QString name;
        ClusterStatus status = ClusterStatusNormal;
        AuthType authType = AuthTypeFree;
        quint64 ownerUID = 0;
        quint64 schoolId = 0;
        QString brief;
        QString notice;
        QString avatarURL; //!< a URL, or a JSON text that describes the avatar
        quint64 clusterAttribute = 0;
        uint globalMemberSettings = 0;
        uchar memberCardPermission = 0;
        quint64 timeTag = 0;
        quint64 memberInfoTimeTag = 0; //!< time tag of the last member record converted
    };

    ClusterInfo();
    explicit ClusterInfo(const ClusterID& id);
    //! Copies the fields and deep-copies the members and the configuration, so the copy shares nothing.
    ClusterInfo(const ClusterInfo& other);
    ClusterInfo& operator=(const ClusterInfo& other);
    ~ClusterInfo();

    ZUV_GUARDED_FIELD(ClusterID, id, setId, id)
    ZUV_GUARDED_FIELD(QString, name, setName, name)
    ZUV_GUARDED_FIELD(ClusterStatus, status, setStatus, status)
    ZUV_GUARDED_FIELD(AuthType, authType, setAuthType, authType)
    ZUV_GUARDED_FIELD(quint64, ownerUID, setOwnerUID, ownerUID)
    ZUV_GUARDED_FIELD(quint64, schoolId, setSchoolId, schoolId)
    ZUV_GUARDED_FIELD(QString, brief, setBrief, brief)
    ZUV_GUARDED_FIELD(QString, notice, setNotice, notice)
    ZUV_GUARDED_FIELD(QString, avatarURL, setAvatarURL, avatarURL)
    ZUV_GUARDED_FIELD(quint64, clusterAttribute, setClusterAttribute, clusterAttribute)
    ZUV_GUARDED_FIELD(uint, globalMemberSettings, setGlobalMemberSettings, globalMemberSettings)
    ZUV_GUARDED_FIELD(uchar, memberCardPermission, setMemberCardPermission, memberCardPermission)
    ZUV_GUARDED_FIELD(quint64, timeTag, setTimeTag, timeTag)
    ZUV_GUARDED_FIELD(quint64, memberInfoTimeTag, setMemberInfoTimeTag, memberInfoTimeTag)

    // The server's bytes, unchanged.
    void setStatus(uchar status) { setStatus(static_cast<ClusterStatus>(status)); }
    void setAuthType(uchar authType) { setAuthType(static_cast<AuthType>(authType)); }

    Data data() const;
    void setData(const Data& data);

    //! One member as a save stores it: its fields and the change stamp they belong to.
    struct SavedMember {
        quint64 stamp = 0;
        std::shared_ptr<const ClusterMemberInfo::Stored> data;
    };
    //! Everything a save stores, copied at one moment: a writer on another thread never sees a field of one
    //! change beside the members of another.
    struct SaveCopy {
        Data info;
        bool hasConfig = false;
        ClusterUserConfig::Data config;
        std::vector<SavedMember> members; //!< in the cluster's order
    };
    //! Copies the fields, the configuration and every member under this cluster's lock (each member and the
    //! configuration are read under their own lock inside it). A member whose change stamp is the one it has
    //! at the same place in previous shares previous's copy instead of being copied again.
    SaveCopy saveCopy(const SaveCopy* previous = nullptr) const;

    //! The signed-in user's configuration; null when none is attached.
    ClusterUserConfigPtr userConfig() const;
    void setUserConfig(const ClusterUserConfigPtr& config);

    //! All member records, in the cluster's order (the order they were added in).
    std::vector<ClusterMemberInfoPtr> members() const;
    //! The valid member records (ClusterMemberInfo::isValid(): status not 255), in the cluster's order.
    std::vector<ClusterMemberInfoPtr> vaildMmembers() const;
    std::size_t memberCount() const;
    //! The member record of uid, or null.
    ClusterMemberInfoPtr getMember(quint64 uid) const;
    //! The member record of each uid (null where there is none), in the order of uids, read under one lock.
    std::vector<ClusterMemberInfoPtr> getMembers(const std::vector<quint64>& uids) const;
    //! A member record exists for uid, whatever its status.
    bool hasMember(quint64 uid) const;
    //! uid has a member record whose status is not 255.
    bool isValid(quint64 uid) const;
    //! The cluster itself is usable: its id is not 0 and its status is not 255.
    bool isValid() const;
    //! A one-to-one cluster (type 1) that is not gone (status not 255) and not marked as a stranger's chat.
    bool isFriendly() const;

    //! Appends a member, or replaces the record of the same uid in its place. A null pointer is ignored.
    void addMember(const ClusterMemberInfoPtr& member);
    void addMembers(const std::vector<ClusterMemberInfoPtr>& members);
    //! The same as addMembers(members) where uids[i] is members[i]->id(): no member's lock is taken.
    void addMembers(const std::vector<quint64>& uids, const std::vector<ClusterMemberInfoPtr>& members);
    //! Replaces all members with these, in this order (a later record of a uid replaces an earlier one).
    void setMembers(const std::vector<ClusterMemberInfoPtr>& members);
    //! Removes the record of uid; false when there was none.
    bool delMember(quint64 uid);
    void clearMembers();

private:
    // Positions of the member records by uid: the uid each record was added under, beside m_members, and for
    // larger clusters an open-addressing table of positions. A std::map node per member took 64 bytes; this
    // takes 8 for the uid and 4 to 8 for the table.
    class MemberIndex {
    public:
        static constexpr std::size_t npos = std::size_t(-1);
        //! The position of uid's record, or npos.
        std::size_t find(quint64 uid) const;
        //! Indexes uid (not yet indexed) at position size().
        void append(quint64 uid);
        //! Removes the uid at pos; the positions after it move down by one.
        void erase(std::size_t pos);
        void clear();
        void reserve(std::size_t n) { m_uids.reserve(n); }
        std::size_t size() const { return m_uids.size(); }

    private:
        void rebuild(std::size_t slots);

        std::vector<quint64> m_uids; // by position
        std::vector<quint32> m_slots; // position + 1, 0 for a free slot; none while the cluster is small
    };

    void insertMemberLocked(quint64 uid, const ClusterMemberInfoPtr& member);
    //! Room for a first batch of count members, so that it grows the vectors once.
    void reserveMoreLocked(std::size_t count);

    mutable ModelMutex m_mutex;
    Data m_d;
    ClusterUserConfigPtr m_userConfig;
    std::vector<ClusterMemberInfoPtr> m_members; // the cluster's order
    MemberIndex m_memberIndex; // uid -> position in m_members
};

using ClusterInfoPtr = std::shared_ptr<ClusterInfo>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::ClusterInfoPtr)
Q_DECLARE_METATYPE(ZuvEngine::ClusterInfo::AuthType)
Q_DECLARE_METATYPE(ZuvEngine::ClusterInfo::ClusterStatus)

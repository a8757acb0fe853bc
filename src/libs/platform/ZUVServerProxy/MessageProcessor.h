#pragma once

#include <QtGlobal>

#include <string>
#include <vector>

namespace common {
namespace util {

//! A byte string carried inside a server record (the last-message binary of a snapshot entry).
//! Owns its bytes, so records holding one can be copied and queued across threads freely.
class Binary {
public:
    Binary() = default;
    Binary(const void* bytes, uint size);
    explicit Binary(std::string bytes);

    uint size() const { return static_cast<uint>(m_bytes.size()); }
    bool empty() const { return m_bytes.empty(); }
    //! The bytes; never null (an empty binary yields a pointer to a terminating NUL).
    const char* data() const { return m_bytes.data(); }
    char* data() { return m_bytes.data(); }

    void assign(const void* bytes, uint size);
    const std::string& bytes() const { return m_bytes; }

    bool operator==(const Binary& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const Binary& other) const { return !(*this == other); }

private:
    std::string m_bytes;
};

} // namespace util
} // namespace common

//! Base of every server answer and push: the envelope each one carries, and the plain records that the
//! answers hand over. Texts in the records are UTF-8; numbers keep the widths the server uses.
class MessageProcessor {
public:
    //! One cluster's information.
    struct ClusterInfo_s {
        quint64 id{};
        quint16 type{};
        quint64 timeTag{};
        quint64 schoolId{};
        quint8 status{};
        quint64 ownerUID{};
        std::string name;
        quint64 clusterAttribute{};
        quint8 authType{};
        quint8 memberCardPermission{};
        uint globalMemberSettings{};
        std::string notice;
        std::string brief;
        //! A URL, or a JSON text describing the avatar.
        std::string avatarURL;
    };

    //! The signed-in user's own configuration of one cluster.
    struct ClusterUserConfig_s {
        //! The cluster the configuration belongs to; the engine does not read it.
        quint64 clusterId{};
        quint64 timeTag{};
        std::string alias;
        quint8 msgSetting{};
        uint msgFlags{};
        std::string externInfo;
        quint64 readCursorMsgID{};
    };

    //! One member of one cluster.
    struct ClusterMemberInfo_s {
        quint64 uid{};
        //! The cluster the member belongs to; the engine does not read it.
        quint64 clusterId{};
        quint64 timeTag{};
        //! 255: no longer a member.
        quint8 memberStatus{};
        quint8 identity{};
        quint8 lessonIdentity{};
        std::string nickname;
        quint8 gender{};
        std::string telephone;
        std::string email;
        std::string comment;
        uint memberSettings{};
        //! End of the member's mute, epoch seconds.
        uint allowSpeakTime{};
    };

    //! A user's public profile.
    struct GeneralInfo_s {
        std::string nickname;
        std::string telephone;
        std::string email;
        //! The avatar text (a URL or a JSON description).
        std::string avatarURL;
        quint8 gender{};
        std::string birthday;
        std::string location;
        std::string signature;
        quint64 timeTag{};
    };

    //! One pinned message of a cluster.
    struct OnTopMsgIDs_s {
        //! The cluster; the engine does not read it.
        quint64 clusterId{};
        quint64 msgID{};
        //! Server timestamp of the pin.
        quint64 time{};
        quint64 operatorUID{};
    };

    //! A member the server did not add or remove.
    struct FailedMember_s {
        uint result{};
        quint64 uid{};
    };

    //! One cluster of a batched information answer.
    struct TargetClusterInfo3_s {
        //! 0: delivered; otherwise the server's failure code.
        uint result{};
        ClusterInfo_s info;
    };

    //! One cluster of a batched information-with-configuration answer.
    struct TargetClusterInfo_s {
        uint result{};
        ClusterInfo_s info;
        ClusterUserConfig_s config;
    };

    //! One cluster of a batched configuration answer.
    struct TargetClusterInfo2_s {
        uint result{};
        quint64 id{};
        quint16 type{};
        ClusterUserConfig_s config;
    };

    //! One entry of a cluster snapshot. Which fields are filled is told by snapFlags.
    struct ClusterSnapDataNew {
        quint64 clusterId{};
        quint16 clusterType{};
        quint16 snapFlags{};
        quint64 infoTimeTag{};
        //! 255: the cluster is gone.
        quint8 clusterStatus{};
        quint64 configTimeTag{};
        quint64 readCursorMsgID{};
        quint64 lastMsgID{};
        uint unreadCount{};
        quint64 mentionMe{};
        quint64 msgID{};
        quint64 talkerUID{};
        uint lastMsgCommand{};
        common::util::Binary msgData;
        uint msgTime{};
        quint64 memberTimeTag{};
        //! 255: the user is no longer a member.
        quint8 memberStatus{};
        quint64 taskTimeTag{};
        uint taskVersion{};
        std::string taskSnapshot;
    };

    //! The entry of the newer snapshot answer; same fields as ClusterSnapDataNew.
    struct ClusterSnapDataNew2 : ClusterSnapDataNew {
    };

    MessageProcessor() = default;

    //! 0 means success.
    uint GetResponseCode() const { return m_responseCode; }
    //! Equal to the sequence of the request this answers; 0 for a push.
    uint GetSequence() const { return m_sequence; }
    quint64 GetSourceUID() const { return m_sourceUID; }
    quint64 GetTargetUID() const { return m_targetUID; }

    void SetResponseCode(uint code) { m_responseCode = code; }
    void SetSequence(uint sequence) { m_sequence = sequence; }
    void SetSourceUID(quint64 uid) { m_sourceUID = uid; }
    void SetTargetUID(quint64 uid) { m_targetUID = uid; }

private:
    uint m_responseCode = 0;
    uint m_sequence = 0;
    quint64 m_sourceUID = 0;
    quint64 m_targetUID = 0;
};

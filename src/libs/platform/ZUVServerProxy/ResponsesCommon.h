#pragma once

#include "MessageProcessor.h"

#include <string>
#include <utility>
#include <vector>

//! Building blocks of the answer classes: each holds one group of fields with its getters and setters.
//! Answers combine them next to MessageProcessor, so a getter means the same thing on every answer.
namespace ServerAnswerParts {

//! The cluster an answer is about.
class ClusterAddress {
public:
    quint64 GetClusterID() const { return m_clusterID; }
    quint16 GetClusterType() const { return m_clusterType; }
    void SetClusterID(quint64 id) { m_clusterID = id; }
    void SetClusterType(quint16 type) { m_clusterType = type; }

private:
    quint64 m_clusterID = 0;
    quint16 m_clusterType = 0;
};

class ClusterInfoRecord {
public:
    const MessageProcessor::ClusterInfo_s& GetClusterInfo() const { return m_clusterInfo; }
    void SetClusterInfo(MessageProcessor::ClusterInfo_s info) { m_clusterInfo = std::move(info); }

private:
    MessageProcessor::ClusterInfo_s m_clusterInfo;
};

class ClusterUserConfigRecord {
public:
    const MessageProcessor::ClusterUserConfig_s& GetClusterUserConfig() const { return m_clusterUserConfig; }
    void SetClusterUserConfig(MessageProcessor::ClusterUserConfig_s config)
    {
        m_clusterUserConfig = std::move(config);
    }

private:
    MessageProcessor::ClusterUserConfig_s m_clusterUserConfig;
};

class ClusterMemberInfoRecord {
public:
    const MessageProcessor::ClusterMemberInfo_s& GetClusterMemberInfo() const { return m_clusterMemberInfo; }
    void SetClusterMemberInfo(MessageProcessor::ClusterMemberInfo_s member)
    {
        m_clusterMemberInfo = std::move(member);
    }

private:
    MessageProcessor::ClusterMemberInfo_s m_clusterMemberInfo;
};

class ClusterMemberInfoList {
public:
    const std::vector<MessageProcessor::ClusterMemberInfo_s>& GetClusterMemberInfoList() const
    {
        return m_clusterMemberInfoList;
    }
    void SetClusterMemberInfoList(std::vector<MessageProcessor::ClusterMemberInfo_s> members)
    {
        m_clusterMemberInfoList = std::move(members);
    }

private:
    std::vector<MessageProcessor::ClusterMemberInfo_s> m_clusterMemberInfoList;
};

//! Members a group creation, addition or removal could not apply.
class FailedMemberUIDList {
public:
    const std::vector<MessageProcessor::FailedMember_s>& GetFailedMemberUIDList() const { return m_failedMembers; }
    void SetFailedMemberUIDList(std::vector<MessageProcessor::FailedMember_s> failed)
    {
        m_failedMembers = std::move(failed);
    }

private:
    std::vector<MessageProcessor::FailedMember_s> m_failedMembers;
};

class TargetMsgID {
public:
    quint64 GetTargetMsgID() const { return m_targetMsgID; }
    void SetTargetMsgID(quint64 id) { m_targetMsgID = id; }

private:
    quint64 m_targetMsgID = 0;
};

class GeneralInfoRecord {
public:
    const MessageProcessor::GeneralInfo_s& GetGeneralInfo() const { return m_generalInfo; }
    void SetGeneralInfo(MessageProcessor::GeneralInfo_s info) { m_generalInfo = std::move(info); }

private:
    MessageProcessor::GeneralInfo_s m_generalInfo;
};

class UID {
public:
    quint64 GetUID() const { return m_uid; }
    void SetUID(quint64 uid) { m_uid = uid; }

private:
    quint64 m_uid = 0;
};

class PrivacyFlags {
public:
    quint64 GetPrivacyFlags() const { return m_privacyFlags; }
    void SetPrivacyFlags(quint64 flags) { m_privacyFlags = flags; }

private:
    quint64 m_privacyFlags = 0;
};

//! Entries of a batched cluster answer; Entry is one of the TargetClusterInfo records.
template <typename Entry>
class TargetClusterInfoList {
public:
    const std::vector<Entry>& GetTargetClusterInfoList() const { return m_targetClusterInfoList; }
    void SetTargetClusterInfoList(std::vector<Entry> entries) { m_targetClusterInfoList = std::move(entries); }

private:
    std::vector<Entry> m_targetClusterInfoList;
};

//! One fragment of a cluster snapshot; Entry is ClusterSnapDataNew or ClusterSnapDataNew2.
template <typename Entry>
class ClusterSnapshot {
public:
    //! The snapshot time tag the request was made with.
    quint64 GetLastSnapTime() const { return m_lastSnapTime; }
    //! The time tag to ask with next time.
    quint64 GetNextSnapTime() const { return m_nextSnapTime; }
    //! Index of this fragment, from 0.
    quint16 GetFragmentIndex() const { return m_fragmentIndex; }
    //! Number of fragments of the whole answer; a default answer is one complete fragment.
    quint16 GetFragmentNum() const { return m_fragmentNum; }
    const std::vector<Entry>& GetTopClusterSnap() const { return m_topClusterSnap; }
    const std::vector<Entry>& GetClusterSnap() const { return m_clusterSnap; }

    void SetLastSnapTime(quint64 tag) { m_lastSnapTime = tag; }
    void SetNextSnapTime(quint64 tag) { m_nextSnapTime = tag; }
    void SetFragmentIndex(quint16 index) { m_fragmentIndex = index; }
    void SetFragmentNum(quint16 count) { m_fragmentNum = count; }
    void SetTopClusterSnap(std::vector<Entry> entries) { m_topClusterSnap = std::move(entries); }
    void SetClusterSnap(std::vector<Entry> entries) { m_clusterSnap = std::move(entries); }

private:
    quint64 m_lastSnapTime = 0;
    quint64 m_nextSnapTime = 0;
    quint16 m_fragmentIndex = 0;
    quint16 m_fragmentNum = 1;
    std::vector<Entry> m_topClusterSnap;
    std::vector<Entry> m_clusterSnap;
};

} // namespace ServerAnswerParts

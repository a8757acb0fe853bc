#include "ClusterMemberInfo.h"

namespace ZuvEngine {

namespace {

    void compactTexts(ClusterMemberInfo::Data& d)
    {
        ModelValues::compact(d.nickname);
        ModelValues::compact(d.telephone);
        ModelValues::compact(d.email);
        ModelValues::compact(d.comment);
    }

} // namespace

ClusterMemberInfo::ClusterMemberInfo() = default;

ClusterMemberInfo::ClusterMemberInfo(quint64 uid) { m_d.id = uid; }

ClusterMemberInfo::ClusterMemberInfo(const ClusterMemberInfo& other)
    : m_d(other.data())
{
}

ClusterMemberInfo& ClusterMemberInfo::operator=(const ClusterMemberInfo& other)
{
    if (this != &other)
        setData(other.data());
    return *this;
}

ClusterMemberInfo::~ClusterMemberInfo() = default;

bool ClusterMemberInfo::isValid() const
{
    ModelLocker locker(m_mutex);
    return m_d.memberStatus != MemberStatusLeft;
}

bool ClusterMemberInfo::isMute() const
{
    ModelLocker locker(m_mutex);
    return m_d.allowSpeakTime != 0;
}

bool ClusterMemberInfo::isTeacher() const
{
    ModelLocker locker(m_mutex);
    return m_d.lessonIdentity == LessonIdentityTeacher || m_d.lessonIdentity == LessonIdentityAssistantTeacher;
}

ClusterMemberInfo::Data ClusterMemberInfo::data() const
{
    ModelLocker locker(m_mutex);
    return m_d;
}

void ClusterMemberInfo::setData(const Data& data)
{
    Data copy(data);
    compactTexts(copy);
    ModelLocker locker(m_mutex);
    std::swap(m_d, copy);
}

} // namespace ZuvEngine

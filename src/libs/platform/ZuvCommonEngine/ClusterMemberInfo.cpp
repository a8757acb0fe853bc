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

quint64 ClusterMemberInfo::nextStamp()
{
    static std::atomic<quint64> s_next { 1 };
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

ClusterMemberInfo::Data ClusterMemberInfo::data(quint64& stamp) const
{
    ModelLocker locker(m_mutex);
    stamp = m_stamp.load(std::memory_order_relaxed);
    return m_d;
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
    m_stamp.store(nextStamp(), std::memory_order_release);
}

} // namespace ZuvEngine

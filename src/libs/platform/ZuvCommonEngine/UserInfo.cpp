#include "UserInfo.h"

namespace ZuvEngine {

namespace {

    void compactTexts(UserInfo::Data& d)
    {
        ModelValues::compact(d.nickname);
        ModelValues::compact(d.displayName);
        ModelValues::compact(d.telephone);
        ModelValues::compact(d.email);
        ModelValues::compact(d.birthday);
        ModelValues::compact(d.location);
        ModelValues::compact(d.signature);
        ModelValues::compact(d.avatarJson);
        ModelValues::compact(d.avatarURL);
    }

} // namespace

UserInfo::UserInfo() = default;

UserInfo::UserInfo(quint64 uid) { m_d.id = uid; }

UserInfo::UserInfo(const UserInfo& other)
    : m_d(other.data())
{
}

UserInfo& UserInfo::operator=(const UserInfo& other)
{
    if (this != &other)
        setData(other.data());
    return *this;
}

UserInfo::~UserInfo() = default;

QString UserInfo::displayName() const
{
    ModelLocker locker(m_mutex);
    if (!m_d.displayName.isEmpty())
        return m_d.displayName;
    if (!m_d.nickname.isEmpty())
        return m_d.nickname;
    return QString::number(m_d.id);
}

void UserInfo::setDisplayName(const QString& name)
{
    QString copy(name);
    ModelValues::compact(copy);
    ModelLocker locker(m_mutex);
    std::swap(m_d.displayName, copy);
}

QString UserInfo::storedDisplayName() const
{
    ModelLocker locker(m_mutex);
    return m_d.displayName;
}

UserInfo::Data UserInfo::data() const
{
    ModelLocker locker(m_mutex);
    return m_d;
}

void UserInfo::setData(const Data& data)
{
    Data copy(data);
    compactTexts(copy);
    ModelLocker locker(m_mutex);
    std::swap(m_d, copy);
}

} // namespace ZuvEngine

#include "ClusterInfo.h"

#include <algorithm>
#include <utility>

namespace ZuvEngine {

namespace {

    ClusterUserConfigPtr cloneConfig(const ClusterUserConfigPtr& config)
    {
        return config ? std::make_shared<ClusterUserConfig>(*config) : ClusterUserConfigPtr();
    }

} // namespace

ClusterInfo::ClusterInfo() = default;

ClusterInfo::ClusterInfo(const ClusterID& id) { m_d.id = id; }

ClusterInfo::ClusterInfo(const ClusterInfo& other)
{
    ClusterUserConfigPtr config;
    std::vector<ClusterMemberInfoPtr> members;
    {
        std::lock_guard<std::mutex> locker(other.m_mutex);
        m_d = other.m_d;
        config = other.m_userConfig;
        members = other.m_members;
    }
    // The copies are made outside the source's lock; each member copy locks only that member.
    m_userConfig = cloneConfig(config);
    for (const ClusterMemberInfoPtr& member : members) {
        auto copy = std::make_shared<ClusterMemberInfo>(*member);
        insertMemberLocked(copy->id(), copy);
    }
}

ClusterInfo& ClusterInfo::operator=(const ClusterInfo& other)
{
    if (this == &other)
        return *this;
    ClusterInfo copy(other);
    std::lock_guard<std::mutex> locker(m_mutex);
    m_d = std::move(copy.m_d);
    m_userConfig = std::move(copy.m_userConfig);
    m_members = std::move(copy.m_members);
    m_memberIndex = std::move(copy.m_memberIndex);
    return *this;
}

ClusterInfo::~ClusterInfo() = default;

ClusterInfo::Data ClusterInfo::data() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d;
}

void ClusterInfo::setData(const Data& data)
{
    Data copy(data);
    std::lock_guard<std::mutex> locker(m_mutex);
    std::swap(m_d, copy);
}

ClusterInfo::SaveCopy ClusterInfo::saveCopy(const SaveCopy* previous) const
{
    SaveCopy copy;
    std::lock_guard<std::mutex> locker(m_mutex);
    copy.info = m_d;
    if (m_userConfig) {
        copy.hasConfig = true;
        copy.config = m_userConfig->data();
    }
    copy.members.resize(m_members.size());
    // The members copied anew share one allocation; each keeps it alive through an aliasing pointer.
    std::vector<std::size_t> fresh;
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (previous && i < previous->members.size() && previous->members[i].stamp == m_members[i]->changeStamp())
            copy.members[i] = previous->members[i];
        else
            fresh.push_back(i);
    }
    if (fresh.empty())
        return copy;
    auto block = std::make_shared<std::vector<ClusterMemberInfo::Data>>(fresh.size());
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        SavedMember& saved = copy.members[fresh[k]];
        (*block)[k] = m_members[fresh[k]]->data(saved.stamp);
        saved.data = std::shared_ptr<const ClusterMemberInfo::Data>(block, &(*block)[k]);
    }
    return copy;
}

ClusterUserConfigPtr ClusterInfo::userConfig() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_userConfig;
}

void ClusterInfo::setUserConfig(const ClusterUserConfigPtr& config)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_userConfig = config;
}

std::vector<ClusterMemberInfoPtr> ClusterInfo::members() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_members;
}

std::vector<ClusterMemberInfoPtr> ClusterInfo::vaildMmembers() const
{
    std::vector<ClusterMemberInfoPtr> all = members();
    all.erase(
        std::remove_if(all.begin(), all.end(), [](const ClusterMemberInfoPtr& m) { return !m->isValid(); }), all.end());
    return all;
}

std::size_t ClusterInfo::memberCount() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_members.size();
}

ClusterMemberInfoPtr ClusterInfo::getMember(quint64 uid) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_memberIndex.find(uid);
    return it == m_memberIndex.end() ? ClusterMemberInfoPtr() : it->second;
}

bool ClusterInfo::hasMember(quint64 uid) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_memberIndex.count(uid) != 0;
}

bool ClusterInfo::isValid(quint64 uid) const
{
    const ClusterMemberInfoPtr member = getMember(uid);
    return member && member->isValid();
}

bool ClusterInfo::isValid() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return !m_d.id.isNull() && m_d.status != ClusterStatusDismissed;
}

bool ClusterInfo::isFriendly() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_d.id.type() == ClusterTypeFriend && m_d.status != ClusterStatusDismissed
        && (m_d.clusterAttribute & ClusterAttributeStranger) == 0;
}

void ClusterInfo::insertMemberLocked(quint64 uid, const ClusterMemberInfoPtr& member)
{
    const auto it = m_memberIndex.find(uid);
    if (it == m_memberIndex.end()) {
        m_memberIndex.emplace(uid, member);
        m_members.push_back(member);
        return;
    }
    // Same uid again: the new record takes the old one's place in the order.
    const auto pos = std::find(m_members.begin(), m_members.end(), it->second);
    if (pos != m_members.end())
        *pos = member;
    else
        m_members.push_back(member);
    it->second = member;
}

void ClusterInfo::addMember(const ClusterMemberInfoPtr& member)
{
    if (!member)
        return;
    const quint64 uid = member->id();
    std::lock_guard<std::mutex> locker(m_mutex);
    insertMemberLocked(uid, member);
}

void ClusterInfo::addMembers(const std::vector<ClusterMemberInfoPtr>& members)
{
    std::vector<std::pair<quint64, ClusterMemberInfoPtr>> keyed;
    keyed.reserve(members.size());
    for (const ClusterMemberInfoPtr& member : members) {
        if (member)
            keyed.emplace_back(member->id(), member);
    }
    std::lock_guard<std::mutex> locker(m_mutex);
    for (const auto& entry : keyed)
        insertMemberLocked(entry.first, entry.second);
}

void ClusterInfo::setMembers(const std::vector<ClusterMemberInfoPtr>& members)
{
    std::vector<ClusterMemberInfoPtr> ordered;
    std::map<quint64, ClusterMemberInfoPtr> index;
    ordered.reserve(members.size());
    for (const ClusterMemberInfoPtr& member : members) {
        if (!member)
            continue;
        auto inserted = index.emplace(member->id(), member);
        if (inserted.second) {
            ordered.push_back(member);
        } else {
            std::replace(ordered.begin(), ordered.end(), inserted.first->second, member);
            inserted.first->second = member;
        }
    }
    std::lock_guard<std::mutex> locker(m_mutex);
    m_members.swap(ordered);
    m_memberIndex.swap(index);
}

bool ClusterInfo::delMember(quint64 uid)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_memberIndex.find(uid);
    if (it == m_memberIndex.end())
        return false;
    const auto pos = std::find(m_members.begin(), m_members.end(), it->second);
    if (pos != m_members.end())
        m_members.erase(pos);
    m_memberIndex.erase(it);
    return true;
}

void ClusterInfo::clearMembers()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_members.clear();
    m_memberIndex.clear();
}

} // namespace ZuvEngine

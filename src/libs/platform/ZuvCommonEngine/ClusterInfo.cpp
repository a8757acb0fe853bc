/*
 * Keeps a cluster's data, user config and ordered member list behind one mutex, and finds members
 * by uid through an index of positions. The member list and the index's uid list run in parallel:
 * position n in one belongs to position n in the other, so every insertion or removal changes both
 * under the same lock. Small clusters are scanned, larger ones use an open-addressing hash table.
 * Replacement contents are prepared before the lock is taken and then moved or swapped in, which
 * keeps the locked section short.
 */
#include "ClusterInfo.h"

#include <algorithm>
#include <utility>

namespace ZuvEngine {

namespace {

    void compactTexts(ClusterInfo::Data& d)
    {
        ModelValues::compact(d.name);
        ModelValues::compact(d.brief);
        ModelValues::compact(d.notice);
        ModelValues::compact(d.avatarURL);
    }

    // Gives a copied cluster a config object of its own instead of a shared one; a null config
    // stays null.
    ClusterUserConfigPtr cloneConfig(const ClusterUserConfigPtr& config)
    {
        return config ? std::make_shared<ClusterUserConfig>(*config) : ClusterUserConfigPtr();
    }

} // namespace

namespace {

    // Clusters up to this size are searched by a scan of their uids, which is as fast as a table and takes none.
    constexpr std::size_t kScannedMembers = 16;

    // The multiplication spreads neighbouring uids and the shift takes the product's upper half,
    // which is better mixed than its low bits. mask must be a power of two minus one, so that the
    // AND picks a slot within the table.
    inline std::size_t slotOf(quint64 uid, std::size_t mask)
    {
        return std::size_t((uid * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    }

} // namespace

// A slot holds a position plus one, so 0 can mean empty: the first member is stored as 1. Probing
// starts at the uid's own slot and walks on, wrapping at the end, until it meets the uid or an
// empty slot. The loop ends on a miss only because the table is never full.
std::size_t ClusterInfo::MemberIndex::find(quint64 uid) const
{
    if (m_slots.empty()) {
        const auto it = std::find(m_uids.begin(), m_uids.end(), uid);
        return it == m_uids.end() ? npos : std::size_t(it - m_uids.begin());
    }
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = slotOf(uid, mask);; slot = (slot + 1) & mask) {
        const quint32 entry = m_slots[slot];
        if (entry == 0)
            return npos;
        if (m_uids[entry - 1] == uid)
            return entry - 1;
    }
}

// The caller must have made sure that uid is not in the index yet, as no duplicate check is made
// here.
void ClusterInfo::MemberIndex::append(quint64 uid)
{
    m_uids.push_back(uid);
    const std::size_t count = m_uids.size();
    if (count <= kScannedMembers)
        return;
    // At most three quarters full, so that a miss ends soon.
    if (count * 4 > m_slots.size() * 3) {
        // The 17th uid creates the first table, since 17 * 4 exceeds 0, and 64 slots suffice. They
        // last up to 48 uids (192 is not above 192); the 49th gives 196 and doubles the table to
        // 128.
        std::size_t slots = 64;
        while (count * 4 > slots * 3)
            slots *= 2;
        // The new uid is already in m_uids, so the rebuild enters it too; going on to the probe
        // below would enter it twice.
        rebuild(slots);
        return;
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = slotOf(uid, mask);
    while (m_slots[slot] != 0)
        slot = (slot + 1) & mask;
    m_slots[slot] = quint32(count);
}

// Every later uid moves down one position, which makes the stored positions stale, so the whole
// table is rebuilt in linear time. Back at 16 uids the table is dropped and find() scans again.
void ClusterInfo::MemberIndex::erase(std::size_t pos)
{
    m_uids.erase(m_uids.begin() + std::ptrdiff_t(pos));
    rebuild(m_uids.size() <= kScannedMembers ? 0 : m_slots.size());
}

void ClusterInfo::MemberIndex::clear()
{
    // Swapping with a temporary frees the memory, which clear() on a vector would keep.
    std::vector<quint64>().swap(m_uids);
    std::vector<quint32>().swap(m_slots);
}

// slots must be 0, for no table, or a power of two larger than the number of uids; otherwise the
// search for an empty slot would not end.
void ClusterInfo::MemberIndex::rebuild(std::size_t slots)
{
    std::vector<quint32> table(slots, 0);
    if (slots != 0) {
        const std::size_t mask = slots - 1;
        for (std::size_t pos = 0; pos < m_uids.size(); ++pos) {
            std::size_t slot = slotOf(m_uids[pos], mask);
            while (table[slot] != 0)
                slot = (slot + 1) & mask;
            table[slot] = quint32(pos + 1);
        }
    }
    m_slots.swap(table);
}

ClusterInfo::ClusterInfo() = default;

ClusterInfo::ClusterInfo(const ClusterID& id) { m_d.id = id; }

// A deep copy: config and members become new objects, so changing them does not affect the source.
// This object's own mutex is not needed, since no other thread can know it yet.
ClusterInfo::ClusterInfo(const ClusterInfo& other)
{
    ClusterUserConfigPtr config;
    std::vector<ClusterMemberInfoPtr> members;
    {
        ModelLocker locker(other.m_mutex);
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
    // Copying first means the two clusters' locks are never held together, so a = b and b = a on
    // two threads cannot deadlock.
    ClusterInfo copy(other);
    ModelLocker locker(m_mutex);
    m_d = std::move(copy.m_d);
    m_userConfig = std::move(copy.m_userConfig);
    m_members = std::move(copy.m_members);
    m_memberIndex = std::move(copy.m_memberIndex);
    return *this;
}

ClusterInfo::~ClusterInfo() = default;

ClusterInfo::Data ClusterInfo::data() const
{
    ModelLocker locker(m_mutex);
    return m_d;
}

void ClusterInfo::setData(const Data& data)
{
    // Declared before the locker, so the old data swapped into it is destroyed after the mutex is
    // released.
    Data copy(data);
    compactTexts(copy);
    ModelLocker locker(m_mutex);
    std::swap(m_d, copy);
}

// Takes a consistent snapshot for saving and shares unchanged member records with the previous
// one. A record is reused when the same index carries the same change stamp; the uid is not
// compared. With 1000 members of which one changed, 999 pointers are shared and one record is
// copied. Without a previous snapshot every member is copied.
ClusterInfo::SaveCopy ClusterInfo::saveCopy(const SaveCopy* previous) const
{
    SaveCopy copy;
    ModelLocker locker(m_mutex);
    copy.info = m_d;
    if (m_userConfig) {
        copy.hasConfig = true;
        copy.config = m_userConfig->data();
    }
    copy.members.resize(m_members.size());
    // The members copied anew share one allocation; each keeps it alive through an aliasing pointer.
    std::vector<std::size_t> fresh;
    fresh.reserve(m_members.size());
    for (std::size_t i = 0; i < m_members.size(); ++i) {
        if (previous && i < previous->members.size() && previous->members[i].stamp == m_members[i]->changeStamp())
            copy.members[i] = previous->members[i];
        else
            fresh.push_back(i);
    }
    if (fresh.empty())
        return copy;
    // Reserved up front, so the aliasing pointers stay valid while the copies are appended.
    auto block = std::make_shared<std::vector<ClusterMemberInfo::Stored>>();
    block->reserve(fresh.size());
    // A record reused by later snapshots keeps its whole block alive, not just itself.
    for (std::size_t index : fresh) {
        SavedMember& saved = copy.members[index];
        block->push_back(m_members[index]->stored(saved.stamp));
        saved.data = std::shared_ptr<const ClusterMemberInfo::Stored>(block, &block->back());
    }
    return copy;
}

ClusterUserConfigPtr ClusterInfo::userConfig() const
{
    ModelLocker locker(m_mutex);
    return m_userConfig;
}

void ClusterInfo::setUserConfig(const ClusterUserConfigPtr& config)
{
    ModelLocker locker(m_mutex);
    m_userConfig = config;
}

std::vector<ClusterMemberInfoPtr> ClusterInfo::members() const
{
    ModelLocker locker(m_mutex);
    return m_members;
}

// Filters a copy of the list, so isValid() runs on the members without the cluster's lock. The
// pointers need no null check because the insertion methods skip null ones.
std::vector<ClusterMemberInfoPtr> ClusterInfo::vaildMmembers() const
{
    std::vector<ClusterMemberInfoPtr> all = members();
    all.erase(
        std::remove_if(all.begin(), all.end(), [](const ClusterMemberInfoPtr& m) { return !m->isValid(); }), all.end());
    return all;
}

std::size_t ClusterInfo::memberCount() const
{
    ModelLocker locker(m_mutex);
    return m_members.size();
}

ClusterMemberInfoPtr ClusterInfo::getMember(quint64 uid) const
{
    ModelLocker locker(m_mutex);
    const std::size_t pos = m_memberIndex.find(uid);
    return pos == MemberIndex::npos ? ClusterMemberInfoPtr() : m_members[pos];
}

// The result matches uids in length and order, with null for an unknown uid: asking for 5, 9, 5
// when only 5 is a member gives its record, null, and its record again.
std::vector<ClusterMemberInfoPtr> ClusterInfo::getMembers(const std::vector<quint64>& uids) const
{
    std::vector<ClusterMemberInfoPtr> found(uids.size());
    ModelLocker locker(m_mutex);
    for (std::size_t i = 0; i < uids.size(); ++i) {
        const std::size_t pos = m_memberIndex.find(uids[i]);
        if (pos != MemberIndex::npos)
            found[i] = m_members[pos];
    }
    return found;
}

bool ClusterInfo::hasMember(quint64 uid) const
{
    ModelLocker locker(m_mutex);
    return m_memberIndex.find(uid) != MemberIndex::npos;
}

bool ClusterInfo::isValid(quint64 uid) const
{
    const ClusterMemberInfoPtr member = getMember(uid);
    return member && member->isValid();
}

bool ClusterInfo::isValid() const
{
    ModelLocker locker(m_mutex);
    return !m_d.id.isNull() && m_d.status != ClusterStatusDismissed;
}

bool ClusterInfo::isFriendly() const
{
    ModelLocker locker(m_mutex);
    return m_d.id.type() == ClusterTypeFriend && m_d.status != ClusterStatusDismissed
        && (m_d.clusterAttribute & ClusterAttributeStranger) == 0;
}

// Call with the mutex held, or on an object no other thread can see, as the copy constructor and
// setMembers() do.
void ClusterInfo::insertMemberLocked(quint64 uid, const ClusterMemberInfoPtr& member)
{
    const std::size_t pos = m_memberIndex.find(uid);
    if (pos == MemberIndex::npos) {
        m_memberIndex.append(uid);
        m_members.push_back(member);
    } else {
        // Same uid again: the new record takes the old one's place in the order.
        m_members[pos] = member;
    }
}

void ClusterInfo::reserveMoreLocked(std::size_t count)
{
    // Only a first batch is given its room at once: in a filled cluster some may replace records in place, and
    // push_back grows the vectors as it would anyway.
    if (!m_members.empty() || count <= m_members.capacity())
        return;
    m_members.reserve(count);
    m_memberIndex.reserve(count);
}

void ClusterInfo::addMember(const ClusterMemberInfoPtr& member)
{
    if (!member)
        return;
    // Read before locking, so that the call into the member runs outside the cluster's lock.
    const quint64 uid = member->id();
    ModelLocker locker(m_mutex);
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
    ModelLocker locker(m_mutex);
    reserveMoreLocked(keyed.size());
    for (const auto& entry : keyed)
        insertMemberLocked(entry.first, entry.second);
}

// Members are indexed under the given uids and are not asked for their own, so uids[i] must be the
// id of members[i]. Surplus entries of the longer list are ignored.
void ClusterInfo::addMembers(const std::vector<quint64>& uids, const std::vector<ClusterMemberInfoPtr>& members)
{
    const std::size_t count = std::min(uids.size(), members.size());
    ModelLocker locker(m_mutex);
    reserveMoreLocked(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (members[i])
            insertMemberLocked(uids[i], members[i]);
    }
}

// The new list is built aside and swapped in, so readers see either the old members or the new
// ones, never a mixture. For a repeated uid the last record wins at the first one's place: A1, B,
// A2 becomes A2, B.
void ClusterInfo::setMembers(const std::vector<ClusterMemberInfoPtr>& members)
{
    std::vector<std::pair<quint64, ClusterMemberInfoPtr>> keyed;
    keyed.reserve(members.size());
    for (const ClusterMemberInfoPtr& member : members) {
        if (member)
            keyed.emplace_back(member->id(), member);
    }
    ClusterInfo built;
    built.m_members.reserve(keyed.size());
    built.m_memberIndex.reserve(keyed.size());
    for (const auto& entry : keyed)
        built.insertMemberLocked(entry.first, entry.second);
    // Duplicates leave part of the reserved room unused; it is given back here.
    built.m_members.shrink_to_fit();
    ModelLocker locker(m_mutex);
    m_members.swap(built.m_members);
    std::swap(m_memberIndex, built.m_memberIndex);
}

bool ClusterInfo::delMember(quint64 uid)
{
    ClusterMemberInfoPtr removed; // released after the lock
    ModelLocker locker(m_mutex);
    const std::size_t pos = m_memberIndex.find(uid);
    if (pos == MemberIndex::npos)
        return false;
    removed = std::move(m_members[pos]);
    // Both erasures must use the same position, or every later uid would lead to its neighbour's
    // record.
    m_members.erase(m_members.begin() + std::ptrdiff_t(pos));
    m_memberIndex.erase(pos);
    return true;
}

void ClusterInfo::clearMembers()
{
    ModelLocker locker(m_mutex);
    // List and index are emptied under one lock, so no lookup can get a position that the list no
    // longer has.
    m_members.clear();
    m_memberIndex.clear();
}

} // namespace ZuvEngine

#include "ContactsDataStore.h"

#include "ContactsLogging.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <map>

namespace ZuvEngine {

namespace {
quint64 me()
{
    return CoreEngine::instance()->currentUid();
}

DataBaseEngine* database()
{
    return DataBaseEngine::instance();
}

// Readers of the tables below take no lock and write only a word of their own thread, so host threads looking
// up at once do not pass a cache line between them. What a writer unlinks (a replaced entry, a table that grew)
// is freed once every reader has left the read section it was in at that time: a reader announces the epoch it
// entered at, a writer bumps the epoch when it retires and frees what was retired before the oldest epoch still
// announced. Writers never wait for readers.
struct Retired {
    void* object;
    void (*destroy)(void*);
    quint64 epoch;
};
using Garbage = std::vector<Retired>;

class Epochs {
public:
    struct alignas(64) Reader {
        std::atomic<quint64> epoch { 0 }; // 0 while outside a read section
        std::atomic<bool> taken { false };
        int depth = 0; // its thread's only
        Reader* next = nullptr; // set before it is linked
    };

    // Never destroyed: a thread may leave its read slot after static destruction has begun.
    static Epochs& instance()
    {
        static Epochs* epochs = new Epochs;
        return *epochs;
    }

    Reader* claim()
    {
        for (Reader* r = m_readers.load(std::memory_order_acquire); r; r = r->next) {
            bool expected = false;
            if (!r->taken.load(std::memory_order_relaxed)
                && r->taken.compare_exchange_strong(expected, true, std::memory_order_acquire))
                return r;
        }
        auto* r = new Reader;
        r->taken.store(true, std::memory_order_relaxed);
        Reader* head = m_readers.load(std::memory_order_relaxed);
        do {
            r->next = head;
        } while (!m_readers.compare_exchange_weak(head, r, std::memory_order_release, std::memory_order_relaxed));
        return r;
    }

    void release(Reader* r) { r->taken.store(false, std::memory_order_release); }

    quint64 current() const { return m_epoch.load(std::memory_order_acquire); }

    //! Takes what the caller has just unlinked, and frees whatever no reader can still hold.
    void retire(Garbage& garbage)
    {
        Garbage freed;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (!garbage.empty()) {
                const quint64 epoch = m_epoch.fetch_add(1, std::memory_order_seq_cst);
                for (Retired& item : garbage) {
                    item.epoch = epoch;
                    m_retired.push_back(item);
                }
                garbage.clear();
            }
            if (m_retired.empty())
                return;
            // Pairs with the fence of a reader entering: either this sees the reader's epoch or the reader sees
            // the unlink.
            std::atomic_thread_fence(std::memory_order_seq_cst);
            quint64 oldest = std::numeric_limits<quint64>::max();
            for (Reader* r = m_readers.load(std::memory_order_acquire); r; r = r->next) {
                const quint64 epoch = r->epoch.load(std::memory_order_acquire);
                if (epoch != 0 && epoch < oldest)
                    oldest = epoch;
            }
            // A reader that entered at epoch e read the epoch after every retirement before e was unlinked.
            const auto kept = std::partition(
                m_retired.begin(), m_retired.end(), [oldest](const Retired& item) { return item.epoch >= oldest; });
            freed.assign(kept, m_retired.end());
            m_retired.erase(kept, m_retired.end());
        }
        for (const Retired& item : freed)
            item.destroy(item.object);
    }

private:
    Epochs() = default;

    std::atomic<quint64> m_epoch { 1 };
    std::atomic<Reader*> m_readers { nullptr };
    std::mutex m_mutex;
    Garbage m_retired;
};

Epochs::Reader* threadReader()
{
    struct Slot {
        Epochs::Reader* reader = Epochs::instance().claim();
        ~Slot() { Epochs::instance().release(reader); }
    };
    thread_local Slot slot;
    return slot.reader;
}

//! While it lives, nothing the tables held when it began is freed. Nests.
class ReadSection {
public:
    ReadSection()
        : m_reader(threadReader())
    {
        if (m_reader->depth++ == 0) {
            // Released, so that a writer that reads it knows this thread's earlier sections are over.
            m_reader->epoch.store(Epochs::instance().current(), std::memory_order_release);
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
    }
    ~ReadSection()
    {
        if (--m_reader->depth == 0)
            m_reader->epoch.store(0, std::memory_order_release);
    }
    ReadSection(const ReadSection&) = delete;
    ReadSection& operator=(const ReadSection&) = delete;

private:
    Epochs::Reader* m_reader;
};

quint64 mixBits(quint64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

quint64 hashOf(quint64 key)
{
    return mixBits(key);
}

quint64 hashOf(const ClusterID& key)
{
    return mixBits(mixBits(key.id()) ^ key.type());
}

//! An open-addressing hash table that readers search inside a ReadSection, with no lock, while one writer at a
//! time (the caller's mutex) adds or replaces entries. Entries are immutable: a replacement is a new entry put in
//! the slot with one atomic store, and a table that grows is copied slot by slot (the entries are not copied)
//! and published with one. Keys are never removed, so a reader's probe ends at the first empty slot.
template <typename Key, typename Value> class PublishedTable {
    struct Entry {
        Key key;
        Value value;
    };
    struct Slot {
        std::atomic<quint64> hash { 0 };
        std::atomic<Entry*> entry { nullptr }; // stored last: a reader that sees it sees the hash
    };
    struct Array {
        explicit Array(std::size_t capacity)
            : mask(capacity - 1)
            , slots(new Slot[capacity])
        {
        }
        std::size_t mask;
        std::unique_ptr<Slot[]> slots;
    };

public:
    PublishedTable()
        : m_array(new Array(16))
    {
    }
    ~PublishedTable()
    {
        // Freed in the order they were made, which is mostly the order of their objects too: in slot order every
        // last reference dropped would be a cache miss.
        Array* array = m_array.load(std::memory_order_relaxed);
        std::vector<Entry*> entries;
        entries.reserve(m_size);
        for (std::size_t i = 0; i <= array->mask; ++i) {
            if (Entry* entry = array->slots[i].entry.load(std::memory_order_relaxed))
                entries.push_back(entry);
        }
        delete array;
        std::sort(entries.begin(), entries.end(), std::less<Entry*>());
        for (Entry* entry : entries)
            delete entry;
    }
    PublishedTable(const PublishedTable&) = delete;
    PublishedTable& operator=(const PublishedTable&) = delete;

    //! Inside a ReadSection, or by the writer: the stored value, valid until the section ends.
    const Value* find(const Key& key) const
    {
        const quint64 hash = hashOf(key);
        const Array* array = m_array.load(std::memory_order_acquire);
        for (std::size_t i = hash & array->mask;; i = (i + 1) & array->mask) {
            const Slot& slot = array->slots[i];
            const Entry* entry = slot.entry.load(std::memory_order_acquire);
            if (!entry)
                return nullptr;
            if (slot.hash.load(std::memory_order_relaxed) == hash && entry->key == key)
                return &entry->value;
        }
    }

    //! Inside a ReadSection: calls f(key, value) for every entry, in no particular order.
    template <typename F> void forEach(F&& f) const
    {
        const Array* array = m_array.load(std::memory_order_acquire);
        for (std::size_t i = 0; i <= array->mask; ++i) {
            if (const Entry* entry = array->slots[i].entry.load(std::memory_order_acquire))
                f(entry->key, entry->value);
        }
    }

    //! Writer: room for the keys not yet stored without growing on the way.
    template <typename Range, typename KeyOf> void reserveFor(const Range& range, KeyOf keyOf, Garbage& garbage)
    {
        std::size_t count = 0;
        for (const auto& item : range) {
            if (item && !find(keyOf(item)))
                ++count;
        }
        reserve(count, garbage);
    }

    //! Writer: room for count more entries without growing again.
    void reserve(std::size_t count, Garbage& garbage)
    {
        Array* array = m_array.load(std::memory_order_relaxed);
        std::size_t capacity = array->mask + 1;
        while (!fits(m_size + count, capacity))
            capacity *= 2;
        if (capacity != array->mask + 1)
            grow(capacity, garbage);
    }

    //! Writer: key now maps to value. A replaced entry goes to garbage; storing the same value again does nothing.
    void put(const Key& key, Value value, Garbage& garbage)
    {
        const quint64 hash = hashOf(key);
        Array* array = m_array.load(std::memory_order_relaxed);
        for (std::size_t i = hash & array->mask;; i = (i + 1) & array->mask) {
            Slot& slot = array->slots[i];
            Entry* entry = slot.entry.load(std::memory_order_relaxed);
            if (!entry)
                break;
            if (slot.hash.load(std::memory_order_relaxed) == hash && entry->key == key) {
                if (entry->value == value)
                    return;
                slot.entry.store(new Entry { key, std::move(value) }, std::memory_order_release);
                garbage.push_back({ entry, &destroyEntry, 0 });
                return;
            }
        }
        if (!fits(m_size + 1, array->mask + 1))
            array = grow((array->mask + 1) * 2, garbage);
        place(*array, hash, new Entry { key, std::move(value) });
        ++m_size;
    }

private:
    static bool fits(std::size_t count, std::size_t capacity) { return count * 10 <= capacity * 7; }
    static void destroyEntry(void* entry) { delete static_cast<Entry*>(entry); }
    static void destroyArray(void* array) { delete static_cast<Array*>(array); } // its entries live on

    static void place(Array& array, quint64 hash, Entry* entry)
    {
        std::size_t i = hash & array.mask;
        while (array.slots[i].entry.load(std::memory_order_relaxed))
            i = (i + 1) & array.mask;
        array.slots[i].hash.store(hash, std::memory_order_relaxed);
        array.slots[i].entry.store(entry, std::memory_order_release);
    }

    Array* grow(std::size_t capacity, Garbage& garbage)
    {
        Array* old = m_array.load(std::memory_order_relaxed);
        auto* array = new Array(capacity);
        for (std::size_t i = 0; i <= old->mask; ++i) {
            if (Entry* entry = old->slots[i].entry.load(std::memory_order_relaxed))
                place(*array, old->slots[i].hash.load(std::memory_order_relaxed), entry);
        }
        m_array.store(array, std::memory_order_release);
        garbage.push_back({ old, &destroyArray, 0 });
        return array;
    }

    std::atomic<Array*> m_array;
    std::size_t m_size = 0; // the writer's
};

template <typename Key, typename Value> std::vector<Value> sortedValues(const PublishedTable<Key, Value>& table)
{
    std::vector<std::pair<const Key*, const Value*>> found;
    std::vector<Value> values;
    ReadSection section;
    table.forEach([&found](const Key& key, const Value& value) { found.emplace_back(&key, &value); });
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    values.reserve(found.size());
    for (const auto& entry : found)
        values.push_back(*entry.second);
    return values;
}
}

struct ContactsDataStore::Tables {
    PublishedTable<quint64, UserInfoPtr> users; // writers: m_usersWriter
    PublishedTable<ClusterID, ClusterInfoPtr> clusters; // writers: m_clustersWriter
    // One-to-one clusters by member uid, in id order, so friend lookups need not walk every cluster. Built from
    // what was saved; a candidate is checked against its cluster's current members before it is used. Writers:
    // m_clustersWriter.
    PublishedTable<quint64, std::vector<ClusterID>> oneToOneByMember;
    // Members of each one-to-one cluster as last indexed. Writers: m_clustersWriter.
    std::map<ClusterID, std::vector<quint64>> oneToOneMembers;

    //! Keeps the one-to-one index in step with stored clusters. Writer. Each uid's list is replaced once per
    //! batch, not once per cluster: the signed-in user is in every one-to-one cluster.
    void indexOneToOne(const std::vector<ClusterInfoPtr>& clusters, Garbage& garbage);
};

ContactsDataStore::ContactsDataStore()
    : m_tables(new Tables)
{
}

ContactsDataStore::~ContactsDataStore()
{
    database()->flush();
    Garbage none;
    Epochs::instance().retire(none); // frees what earlier saves left to free
}

void ContactsDataStore::reset()
{
    std::vector<UserInfoPtr> users;
    if (database()->loadAllUsers(users))
        storeUsers(users);

    std::vector<ClusterInfoPtr> clusters;
    if (database()->loadAllClusters(clusters))
        storeClusters(clusters);
    qCInfo(lcStore) << "loaded" << users.size() << "users and" << clusters.size() << "clusters";
}

void ContactsDataStore::storeUsers(const std::vector<UserInfoPtr>& users)
{
    Garbage garbage;
    {
        std::lock_guard<std::mutex> locker(m_usersWriter);
        m_tables->users.reserveFor(
            users, [](const UserInfoPtr& user) { return user->uid(); }, garbage);
        for (const auto& user : users) {
            if (user)
                m_tables->users.put(user->uid(), user, garbage);
        }
    }
    Epochs::instance().retire(garbage);
}

void ContactsDataStore::storeClusters(const std::vector<ClusterInfoPtr>& clusters)
{
    Garbage garbage;
    {
        std::lock_guard<std::mutex> locker(m_clustersWriter);
        m_tables->clusters.reserveFor(
            clusters, [](const ClusterInfoPtr& cluster) { return cluster->id(); }, garbage);
        for (const auto& cluster : clusters) {
            if (cluster)
                m_tables->clusters.put(cluster->id(), cluster, garbage);
        }
        m_tables->indexOneToOne(clusters, garbage);
    }
    Epochs::instance().retire(garbage);
}

quint64 ContactsDataStore::getLastSnapTime()
{
    quint64 timeTag = 0;
    database()->getSnapshotTimeTag(timeTag);
    return timeTag;
}

void ContactsDataStore::setLastSnapTime(quint64 timeTag)
{
    database()->setSnapshotTimeTag(timeTag);
}

void ContactsDataStore::getClusters(std::vector<ClusterInfoPtr>& clusters)
{
    std::vector<ClusterInfoPtr> stored = sortedValues(m_tables->clusters);
    clusters.insert(clusters.end(), std::make_move_iterator(stored.begin()), std::make_move_iterator(stored.end()));
}

void ContactsDataStore::getUsers(std::vector<UserInfoPtr>& users)
{
    users = sortedValues(m_tables->users);
}

std::vector<ClusterInfoPtr> ContactsDataStore::getMuteExpiringClusters()
{
    const quint64 uid = me();
    const qint64 now = CoreEngine::instance()->serverTime();
    const QDateTime current = CoreEngine::instance()->currentDateTime();

    std::vector<ClusterInfoPtr> expiring;
    for (const ClusterInfoPtr& cluster : sortedValues(m_tables->clusters)) {
        if (!cluster || cluster->id().type() == 1 || !cluster->isValid(uid))
            continue;
        const ClusterMemberInfoPtr self = cluster->getMember(uid);
        if (!self || !self->isMute())
            continue;
        const quint32 allow = self->allowSpeakTime();
        if (qint64(allow) <= now) {
            expiring.push_back(cluster);
            continue;
        }
        const qint64 secondsLeft = current.secsTo(QDateTime::fromSecsSinceEpoch(allow));
        if (secondsLeft < 6)
            expiring.push_back(cluster);
    }
    return expiring;
}

UserInfoPtr ContactsDataStore::getUser(quint64 uid)
{
    ReadSection section;
    const UserInfoPtr* user = m_tables->users.find(uid);
    return user ? *user : UserInfoPtr();
}

void ContactsDataStore::appendMissingUsers(const std::vector<quint64>& uids, std::vector<quint64>& missing)
{
    ReadSection section;
    for (quint64 uid : uids) {
        const UserInfoPtr* user = m_tables->users.find(uid);
        if (!user || !*user)
            missing.push_back(uid);
    }
}

ClusterInfoPtr ContactsDataStore::findFriendCluster(quint64 uid)
{
    if (uid == me())
        return {};
    ReadSection section;
    const std::vector<ClusterID>* candidates = m_tables->oneToOneByMember.find(uid);
    if (!candidates)
        return {};
    for (const ClusterID& id : *candidates) {
        const ClusterInfoPtr* cluster = m_tables->clusters.find(id);
        if (cluster && *cluster && (*cluster)->hasMember(uid))
            return *cluster;
    }
    return {};
}

ClusterInfoPtr ContactsDataStore::getCluster(const ClusterID& id)
{
    ReadSection section;
    const ClusterInfoPtr* cluster = m_tables->clusters.find(id);
    return cluster ? *cluster : ClusterInfoPtr();
}

bool ContactsDataStore::isFriend(quint64 uid)
{
    const quint64 self = me();
    // The candidates are used in place, inside the section, so no reference count is touched.
    ReadSection section;
    const std::vector<ClusterID>* candidates = m_tables->oneToOneByMember.find(uid);
    if (!candidates)
        return false;
    for (const ClusterID& id : *candidates) {
        const ClusterInfoPtr* cluster = m_tables->clusters.find(id);
        if (cluster && *cluster && (*cluster)->hasMember(uid) && (*cluster)->isFriendly() && (*cluster)->isValid(self))
            return true;
    }
    return false;
}

void ContactsDataStore::Tables::indexOneToOne(const std::vector<ClusterInfoPtr>& clusters, Garbage& garbage)
{
    // The uids whose membership of a one-to-one cluster may have changed, with those clusters.
    std::map<quint64, std::vector<ClusterID>> touched;
    for (const ClusterInfoPtr& cluster : clusters) {
        if (!cluster || cluster->id().type() != 1)
            continue;
        const ClusterID id = cluster->id();
        std::vector<quint64> current;
        for (const ClusterMemberInfoPtr& member : cluster->members()) {
            if (member)
                current.push_back(member->id());
        }
        std::sort(current.begin(), current.end());
        current.erase(std::unique(current.begin(), current.end()), current.end());
        std::vector<quint64>& indexed = oneToOneMembers[id];
        if (indexed == current)
            continue;
        std::vector<quint64> changed;
        std::set_symmetric_difference(
            indexed.begin(), indexed.end(), current.begin(), current.end(), std::back_inserter(changed));
        for (quint64 uid : changed)
            touched[uid].push_back(id);
        indexed = std::move(current);
    }

    // Each uid whose list changes gets a new list; readers keep the one they found.
    for (auto& entry : touched) {
        const quint64 uid = entry.first;
        const std::vector<ClusterID>* found = oneToOneByMember.find(uid);
        std::vector<ClusterID> ids = found ? *found : std::vector<ClusterID>();
        bool changed = false;
        for (const ClusterID& id : entry.second) {
            const std::vector<quint64>& members = oneToOneMembers[id];
            const bool member = std::binary_search(members.begin(), members.end(), uid);
            const auto at = std::lower_bound(ids.begin(), ids.end(), id);
            const bool listed = at != ids.end() && *at == id;
            if (member && !listed)
                ids.insert(at, id);
            else if (!member && listed)
                ids.erase(at);
            changed = changed || member != listed;
        }
        if (changed)
            oneToOneByMember.put(uid, std::move(ids), garbage);
    }
}

void ContactsDataStore::saveUsers(const std::vector<UserInfoPtr>& users)
{
    storeUsers(users);
    database()->saveUsers(users);
}

void ContactsDataStore::saveClusters(std::vector<ClusterInfoPtr> clusters)
{
    storeClusters(clusters);
    database()->saveClusters(std::move(clusters));
}

void ContactsDataStore::saveMessageTopInfo(const std::shared_ptr<ClusterMessageTopInfo>& info)
{
    database()->saveMessageTopInfo(info);
}

void ContactsDataStore::getMessageTopInfos(std::vector<std::shared_ptr<ClusterMessageTopInfo>>& infos)
{
    database()->loadMessageTopInfos(infos);
}

void ContactsDataStore::saveSnapshotMessageRecords(const std::vector<SnapshotMsgRecord>& records)
{
    database()->saveSnapshotMessageRecords(records);
}

} // namespace ZuvEngine

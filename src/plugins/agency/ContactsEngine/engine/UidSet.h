#pragma once

#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace ZuvEngine {

//! A set of uids in one flat array (open addressing, linear probing, a multiplicative hash). The user stage of a
//! first sync inserts every member's uid and erases each once it is asked for: hundreds of thousands of calls,
//! where a node per uid and a modulo per probe were a tenth of the engine thread's time. Not thread-safe.
class UidSet {
public:
    //! True when uid was not in the set yet.
    bool insert(quint64 uid)
    {
        if (uid == 0) {
            const bool added = !m_hasZero;
            m_hasZero = true;
            return added;
        }
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        size_t i = home(uid);
        while (m_slots[i] != 0) {
            if (m_slots[i] == uid)
                return false;
            i = (i + 1) & m_mask;
        }
        m_slots[i] = uid;
        ++m_count;
        return true;
    }

    template <typename Iterator> void insert(Iterator first, Iterator last)
    {
        for (; first != last; ++first)
            insert(*first);
    }

    //! True when uid was in the set.
    bool erase(quint64 uid)
    {
        if (uid == 0) {
            const bool had = m_hasZero;
            m_hasZero = false;
            return had;
        }
        if (m_count == 0)
            return false;
        size_t i = home(uid);
        while (m_slots[i] != uid) {
            if (m_slots[i] == 0)
                return false;
            i = (i + 1) & m_mask;
        }
        // Later entries of the run move back into the hole when it lies between their home slot and them, so a
        // search never meets an empty slot before its uid.
        size_t hole = i;
        for (size_t j = (i + 1) & m_mask; m_slots[j] != 0; j = (j + 1) & m_mask) {
            if (((j - home(m_slots[j])) & m_mask) >= ((j - hole) & m_mask)) {
                m_slots[hole] = m_slots[j];
                hole = j;
            }
        }
        m_slots[hole] = 0;
        if (--m_count == 0)
            release();
        return true;
    }

    bool contains(quint64 uid) const
    {
        if (uid == 0)
            return m_hasZero;
        if (m_count == 0)
            return false;
        for (size_t i = home(uid); m_slots[i] != 0; i = (i + 1) & m_mask) {
            if (m_slots[i] == uid)
                return true;
        }
        return false;
    }

    size_t size() const { return m_count + (m_hasZero ? 1 : 0); }
    bool empty() const { return size() == 0; }

    void clear()
    {
        release();
        m_hasZero = false;
    }

private:
    size_t home(quint64 uid) const { return size_t((uid * 0x9E3779B97F4A7C15ull) >> m_shift); }

    void release()
    {
        std::vector<quint64>().swap(m_slots);
        m_count = 0;
        m_mask = 0;
        m_shift = 63;
    }

    void grow()
    {
        std::vector<quint64> old;
        old.swap(m_slots);
        const size_t capacity = old.empty() ? 64 : old.size() * 2;
        m_slots.assign(capacity, 0);
        m_mask = capacity - 1;
        m_shift = 64;
        for (size_t c = capacity; c > 1; c >>= 1)
            --m_shift;
        m_count = 0;
        for (quint64 uid : old) {
            if (uid == 0)
                continue;
            size_t i = home(uid);
            while (m_slots[i] != 0)
                i = (i + 1) & m_mask;
            m_slots[i] = uid;
            ++m_count;
        }
    }

    std::vector<quint64> m_slots; //!< 0 marks a free slot; uid 0 is m_hasZero
    size_t m_mask = 0;
    int m_shift = 63;
    size_t m_count = 0;
    bool m_hasZero = false;
};

} // namespace ZuvEngine

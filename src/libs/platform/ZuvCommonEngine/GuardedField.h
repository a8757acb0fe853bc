#pragma once

#include <mutex>
#include <utility>

// Model objects are shared by pointer between threads and changed in place, so every field sits in the
// object's m_d record behind its own m_mutex. This generates the getter (returns a copy) and the setter of one
// field. The setter copies before taking the lock and swaps under it, so the old value is released after the
// lock (and only inline reference counting runs under it).
#define ZUV_GUARDED_FIELD(Type, getter, setter, field)                                                                 \
    Type getter() const                                                                                                \
    {                                                                                                                  \
        std::lock_guard<std::mutex> locker(m_mutex);                                                                   \
        return m_d.field;                                                                                              \
    }                                                                                                                  \
    void setter(const Type& value)                                                                                     \
    {                                                                                                                  \
        Type copy(value);                                                                                              \
        std::lock_guard<std::mutex> locker(m_mutex);                                                                   \
        std::swap(m_d.field, copy);                                                                                    \
    }

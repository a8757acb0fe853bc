#pragma once

#include <mutex>

// Model objects are shared by pointer between threads and changed in place, so every field sits in the
// object's m_d record behind its own m_mutex. This generates the getter (returns a copy) and the setter of one
// field, each holding the lock only for the copy.
#define ZUV_GUARDED_FIELD(Type, getter, setter, field)                                                           \
    Type getter() const                                                                                          \
    {                                                                                                            \
        std::lock_guard<std::mutex> locker(m_mutex);                                                             \
        return m_d.field;                                                                                        \
    }                                                                                                            \
    void setter(const Type& value)                                                                               \
    {                                                                                                            \
        std::lock_guard<std::mutex> locker(m_mutex);                                                             \
        m_d.field = value;                                                                                       \
    }

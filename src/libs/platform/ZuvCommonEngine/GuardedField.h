#pragma once

#include <QtCore/QMutex>
#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <utility>

namespace ZuvEngine {

//! The lock of one model object. There is one in each user, member, cluster and configuration, hundreds of
//! thousands in a large account, so it is Qt's 8-byte futex mutex rather than std::mutex (40 bytes). Not recursive.
using ModelMutex = QBasicMutex;
using ModelLocker = std::lock_guard<QBasicMutex>;

namespace ModelValues {
    // Qt 5 gives an empty text converted from UTF-8 a block of its own; an account has hundreds of thousands of
    // empty columns, so a model keeps the shared empty string instead (it compares equal and reads the same).
    template <typename T> inline void compact(T&) { }
    inline void compact(QString& text)
    {
        if (text.isEmpty() && !text.isNull())
            text = QString();
    }
} // namespace ModelValues

} // namespace ZuvEngine

// Model objects are shared by pointer between threads and changed in place, so every field sits in the
// object's m_d record behind its own m_mutex (a ModelMutex, or a std::mutex in the classes that are few). This
// generates the getter (returns a copy) and the setter of one field. The setter copies before taking the lock and
// swaps under it, so the old value is released after the lock (and only inline reference counting runs under it).
#define ZUV_GUARDED_FIELD(Type, getter, setter, field) ZUV_GUARDED_FIELD_THEN(Type, getter, setter, field, )

// The same, with a statement run under the lock after the value is set (a member's new change stamp).
#define ZUV_GUARDED_FIELD_THEN(Type, getter, setter, field, then)                                                      \
    Type getter() const                                                                                                \
    {                                                                                                                  \
        std::lock_guard<decltype(m_mutex)> locker(m_mutex);                                                            \
        return m_d.field;                                                                                              \
    }                                                                                                                  \
    void setter(const Type& value)                                                                                     \
    {                                                                                                                  \
        Type copy(value);                                                                                              \
        ZuvEngine::ModelValues::compact(copy);                                                                         \
        std::lock_guard<decltype(m_mutex)> locker(m_mutex);                                                            \
        std::swap(m_d.field, copy);                                                                                    \
        then;                                                                                                          \
    }

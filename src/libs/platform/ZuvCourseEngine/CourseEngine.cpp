/*
 * Keeps shared class records in a hash behind a read-write lock: lookups share the lock, changes
 * take it alone. A lookup hands out a shared pointer, so a record already found stays usable after
 * it is removed or replaced.
 */
#include "CourseEngine.h"

namespace ZuvEngine {

CourseEngine* CourseEngine::instance()
{
    // Never deleted: receivers may still be connected while the process exits.
    static CourseEngine* s_instance = new CourseEngine;
    return s_instance;
}

CourseClassInfoPtr CourseEngine::findClassInfo(quint64 classId) const
{
    QReadLocker locker(&m_lock);
    return m_classes.value(classId);
}

void CourseEngine::setClassInfo(CourseClassInfoPtr info)
{
    // The key is read from the record itself, so null stops here.
    if (!info)
        return;
    QWriteLocker locker(&m_lock);
    m_classes.insert(info->classId(), std::move(info));
}

void CourseEngine::removeClassInfo(quint64 classId)
{
    QWriteLocker locker(&m_lock);
    m_classes.remove(classId);
}

void CourseEngine::clearClassInfos()
{
    QWriteLocker locker(&m_lock);
    m_classes.clear();
}

void CourseEngine::requestGetSchoolSetting(quint64 schoolId) { Q_EMIT signalRequestGetSchoolSetting(schoolId); }

} // namespace ZuvEngine

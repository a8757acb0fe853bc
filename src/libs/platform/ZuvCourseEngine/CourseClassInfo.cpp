/*
 * Stores the four constructor values in a record that offers only getters afterwards.
 */
#include "CourseClassInfo.h"

namespace ZuvEngine {

CourseClassInfo::CourseClassInfo(quint64 classId, quint64 courseId, quint16 classType, const QString& name)
    : m_classId(classId)
    , m_courseId(courseId)
    , m_classType(classType)
    , m_name(name)
{
}

} // namespace ZuvEngine

#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

namespace ZuvEngine {

//! One class of a course as the course library knows it. Immutable once made, so one record may be shared by
//! threads.
class CourseClassInfo {
public:
    CourseClassInfo() = default;
    CourseClassInfo(quint64 classId, quint64 courseId, quint16 classType, const QString& name = QString());

    quint64 classId() const { return m_classId; }
    quint64 courseId() const { return m_courseId; }
    //! The kind of the class; the numbers are the course service's.
    quint16 classType() const { return m_classType; }
    QString name() const { return m_name; }

private:
    quint64 m_classId = 0;
    quint64 m_courseId = 0;
    quint16 m_classType = 0;
    QString m_name;
};

using CourseClassInfoPtr = std::shared_ptr<const CourseClassInfo>;

} // namespace ZuvEngine

Q_DECLARE_METATYPE(ZuvEngine::CourseClassInfoPtr)

#pragma once

#include "CourseClassInfo.h"

#include <QHash>
#include <QObject>
#include <QReadWriteLock>

namespace ZuvEngine {

//! The course library: the classes the signed-in user's courses hold, and its requests to its neighbours.
//! Every function is thread-safe.
class CourseEngine : public QObject {
    Q_OBJECT
public:
    static CourseEngine* instance();

    //! The class with this id, or null when the course library has no such class.
    CourseClassInfoPtr findClassInfo(quint64 classId) const;
    //! Adds the class, replacing an earlier record with the same id. A null record is ignored.
    void setClassInfo(CourseClassInfoPtr info);
    void removeClassInfo(quint64 classId);
    void clearClassInfos();

    //! Asks whoever keeps school settings to fetch this school's settings again (emits the signal below).
    void requestGetSchoolSetting(quint64 schoolId);

Q_SIGNALS:
    //! A school's settings are out of date and should be fetched again.
    void signalRequestGetSchoolSetting(quint64 schoolId);

private:
    CourseEngine() = default;

    mutable QReadWriteLock m_lock;
    QHash<quint64, CourseClassInfoPtr> m_classes;
};

} // namespace ZuvEngine

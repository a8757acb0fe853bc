#pragma once

#include "ContactsEngineExport.h"

#include <QPixmap>
#include <QString>
#include <QtGlobal>

#include <vector>

//! The records of the signed-in user's school chart. They are shared through std::shared_ptr between the
//! manager's caches and every reader, and never change once cached, except an employee's avatar.
namespace SchoolChart {

struct CONTACTSENGINE_EXPORT SchoolInfo {
    quint64 id = 0; //!< "schoolUid" on the wire
    QString name;
    quint64 version = 0; //!< version of the school's department list as last downloaded
};

struct CONTACTSENGINE_EXPORT DepartmentInfo {
    quint64 id = 0; //!< unique within its school
    quint64 sid = 0; //!< the school
    QString name;
    quint64 pid = 0; //!< the parent department
    int pos = 0; //!< position among its siblings ("sequence" on the wire)
    bool hide = false;
    uint time = 0; //!< no answer of the server fills it
};

struct CONTACTSENGINE_EXPORT EmployeeInfo {
    quint64 uid = 0;
    quint64 sid = 0; //!< the school
    quint64 pid = 0; //!< the employee's own id in the school's teacher list ("id" on the wire)
    QString account; //!< his mobile number when the server gives one
    QString name;
    QString logo; //!< address of his picture; kept in memory only
    uint time = 0; //!< when he was added ("addtime" on the wire)
    int status = 0; //!< his state in the school: department lists show only 0; 1 does not count as a teacher
    std::vector<quint64> depts; //!< his departments, in the order received
    QPixmap avatar;
    QString email; //!< office e-mail ("officeEmail" on the wire)
    QString accountEmail; //!< e-mail of his account ("email" on the wire)
    int accountStatus = 0;
    QString leader; //!< the person he reports to ("reportLeader" on the wire)
    bool showSpecificPhone = false; //!< his full phone number may be shown ("showAllPhone" on the wire)
};

} // namespace SchoolChart

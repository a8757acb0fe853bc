#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

//! Records of the organization chart. Always held through std::shared_ptr; a record is never changed after it was
//! read, so the manager's caches and the lists handed to callers share the same objects.
namespace Org {

struct SchoolInfo {
    quint64 Id = 0;
    QString Name;
    //! The user's state in the school; 3 qualifies a member school as the fallback default.
    int Status = 0;
    //! The user's role: 1 member, 2 the school's own account (then Id is the user's id).
    int Identity = 0;
    bool IsDefault = false;
    int ServiceStatus = 0;
    quint64 CloudDiskID = 0;
};

struct DepartmentInfo {
    quint64 SID = 0;
    quint64 Id = 0;
    QString Name;
    quint64 ParentId = 0;
    int Pos = 0;
    uint AddTime = 0;
};

struct EmployeeInfo {
    quint64 SID = 0;
    quint64 Id = 0;
    quint64 Uid = 0;
    QString Account;
    QString Name;
    uint AddTime = 0;
    //! 0 active, 1 left the school.
    int Status = 0;
    std::vector<quint64> Depts;
};

//! One school's settings as the web service gave them; never stored.
struct SchoolSetting {
    quint64 sid = 0;
    int schoolProperty = 0;
    int maxSeatNum = 0;
    int maxMeetingNum = 0;
};

} // namespace Org

// The read interface of the school chart: every function scans the in-memory caches under dataMutex and hands out
// the cached records themselves.
#include "SchoolChartManager.h"

#include "ContactsLogging.h"

#include <algorithm>
#include <unordered_map>

using SchoolChart::DepartmentInfo;
using SchoolChart::EmployeeInfo;
using SchoolChart::SchoolInfo;

bool SchoolChartManager::isEmployee(quint64, quint64) const { return false; }

bool SchoolChartManager::isSchoolTeacher(quint64 uid, quint64 sid) const
{
    std::lock_guard<std::mutex> locker(dataMutex);
    return std::any_of(employees.begin(), employees.end(), [uid, sid](const std::shared_ptr<EmployeeInfo>& employee) {
        return employee->uid == uid && (sid == 0 || employee->sid == sid) && employee->status != 1;
    });
}

std::shared_ptr<SchoolInfo> SchoolChartManager::findSchoolInfo(quint64 id) const
{
    std::lock_guard<std::mutex> locker(dataMutex);
    const auto found = std::find_if(
        schools.begin(), schools.end(), [id](const std::shared_ptr<SchoolInfo>& school) { return school->id == id; });
    return found == schools.end() ? nullptr : *found;
}

std::vector<std::shared_ptr<SchoolInfo>> SchoolChartManager::getSchoolInfos() const
{
    std::lock_guard<std::mutex> locker(dataMutex);
    return schools;
}

std::vector<std::shared_ptr<DepartmentInfo>> SchoolChartManager::getDepartmentInfos(quint64 pid, quint64 sid) const
{
    std::vector<std::shared_ptr<DepartmentInfo>> result;
    std::lock_guard<std::mutex> locker(dataMutex);
    std::copy_if(departments.begin(), departments.end(), std::back_inserter(result),
        [pid, sid](const std::shared_ptr<DepartmentInfo>& department) {
            return department->sid == sid && department->pid == pid;
        });
    return result;
}

std::vector<std::shared_ptr<EmployeeInfo>> SchoolChartManager::getEmployeeInfos(quint64 deptId, quint64 sid) const
{
    std::vector<std::shared_ptr<EmployeeInfo>> result;
    if (deptId == 0)
        return result;
    std::lock_guard<std::mutex> locker(dataMutex);
    std::copy_if(employees.begin(), employees.end(), std::back_inserter(result),
        [deptId, sid](const std::shared_ptr<EmployeeInfo>& employee) {
            return employee->sid == sid && employee->status == 0
                && std::find(employee->depts.begin(), employee->depts.end(), deptId) != employee->depts.end();
        });
    return result;
}

std::shared_ptr<EmployeeInfo> SchoolChartManager::findEmployeeInfo(quint64 uid, quint64 sid) const
{
    std::lock_guard<std::mutex> locker(dataMutex);
    return findEmployeeLocked(uid, sid);
}

std::shared_ptr<EmployeeInfo> SchoolChartManager::findEmployeeLocked(quint64 uid, quint64 sid) const
{
    // The index holds the first such employee of the cache, as a scan would find him.
    const auto found = employeeIndex.find(std::make_pair(sid, uid));
    return found == employeeIndex.end() ? nullptr : found->second;
}

std::vector<quint64> SchoolChartManager::getAllUids() const
{
    std::vector<quint64> uids;
    int zeros = 0;
    {
        std::lock_guard<std::mutex> locker(dataMutex);
        uids.reserve(employees.size());
        for (const std::shared_ptr<EmployeeInfo>& employee : employees) {
            if (employee->uid == 0)
                ++zeros;
            uids.push_back(employee->uid);
        }
    }
    // Logged after the scan: the log handler is the host's code.
    for (int i = 0; i < zeros; ++i)
        qCInfo(lcSchoolChart) << "uid is 0 ";
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

std::vector<std::shared_ptr<EmployeeInfo>> SchoolChartManager::getAllEmployeeInfos()
{
    std::lock_guard<std::mutex> locker(dataMutex);
    return employees;
}

std::vector<std::shared_ptr<DepartmentInfo>> SchoolChartManager::getDepartmentInfoByEmployee(
    QVector<QPair<quint64, quint64>> pairs)
{
    DeptLinks links;
    {
        std::lock_guard<std::mutex> locker(dataMutex);
        for (const QPair<quint64, quint64>& pair : qAsConst(pairs)) {
            const std::shared_ptr<EmployeeInfo> employee = findEmployeeLocked(pair.first, pair.second);
            if (!employee)
                continue;
            for (quint64 dept : employee->depts)
                links.emplace_back(employee->sid, dept);
        }
    }
    return departmentsOfLinks(links);
}

std::vector<std::shared_ptr<DepartmentInfo>> SchoolChartManager::getDepartmentInfoByEmployee(
    std::shared_ptr<EmployeeInfo> employee)
{
    if (!employee)
        return {};
    DeptLinks links;
    for (quint64 dept : employee->depts)
        links.emplace_back(employee->sid, dept);
    return departmentsOfLinks(links);
}

std::vector<std::shared_ptr<DepartmentInfo>> SchoolChartManager::departmentsOfLinks(const DeptLinks& links) const
{
    std::vector<std::shared_ptr<DepartmentInfo>> result;
    if (links.empty())
        return result;
    // How often each (school, department) is linked: one walk over the departments then serves every link, in the
    // order of the cache, each department once per link.
    std::unordered_map<std::pair<quint64, quint64>, size_t, KeyHash> counts;
    counts.reserve(links.size());
    for (const auto& link : links)
        ++counts[link];
    std::lock_guard<std::mutex> locker(dataMutex);
    for (const std::shared_ptr<DepartmentInfo>& department : departments) {
        const auto found = counts.find(std::make_pair(department->sid, department->id));
        if (found != counts.end())
            result.insert(result.end(), found->second, department);
    }
    return result;
}

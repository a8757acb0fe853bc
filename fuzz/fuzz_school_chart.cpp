// School-chart answers of the web service: the department-version answer, then the department-list answer, served
// by a local HTTP server to the school-chart manager, which judges them, stores the chart in its database and
// answers its read functions from it. Input: the version body, a NUL, the chart body.
#include "FuzzSupport.h"

#include <SchoolChartManager.h>

#include <QCoreApplication>
#include <QVector>

#include <atomic>

namespace {

const QString kVersionPath = QStringLiteral("/coreapi/app/getDepartmentUpdateVersion");
const QString kChartPath = QStringLiteral("/coreapi/app/getDepartmentList");

std::atomic<int> s_passes { 0 };

SchoolChartManager* manager()
{
    static SchoolChartManager* instance = [] {
        Fuzz::startDataDir();
        Fuzz::WebService::instance();
        SchoolChartManager* m = SchoolChartManager::instance();
        QObject::connect(m, &SchoolChartManager::syncComplete, m, [] { ++s_passes; }, Qt::DirectConnection);
        m->init();
        return m;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SchoolChartManager* m = manager();
    const auto [version, chart] = Fuzz::split(data, size, QByteArray(1, '\0'));
    Fuzz::WebService::instance().setBody(kVersionPath, version);
    Fuzz::WebService::instance().setBody(kChartPath, chart);

    // Every pass ends with exactly one syncComplete, whatever the answers hold.
    const int before = s_passes.load();
    m->request(true);
    Fuzz::runUntil([&] { return s_passes.load() > before; }, 15000);

    // The read side over whatever was stored.
    for (const auto& school : m->getSchoolInfos()) {
        (void)m->getDepartmentInfos(0, school->id).size();
        (void)m->findSchoolInfo(school->id);
    }
    QVector<QPair<quint64, quint64>> pairs;
    for (const auto& employee : m->getAllEmployeeInfos()) {
        pairs.append({ employee->uid, employee->sid });
        (void)m->isSchoolTeacher(employee->uid, employee->sid);
        for (quint64 dept : employee->depts)
            (void)m->getEmployeeInfos(dept, employee->sid).size();
    }
    (void)m->getDepartmentInfoByEmployee(pairs).size();
    (void)m->getAllUids().size();
    Fuzz::WebService::instance().forgetRequests();
    return 0;
}

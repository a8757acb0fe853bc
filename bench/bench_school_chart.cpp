// The school chart's department lookup for many employees at once, beside the same lookup in bare std::maps.
#include "BenchSupport.h"

#include <SchoolChartManager.h>

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QMetaObject>

#include <map>
#include <random>

using SchoolChart::DepartmentInfo;
using SchoolChart::EmployeeInfo;
using SchoolChart::SchoolInfo;

// The chart is written through the manager's own storage and loaded by a fresh start-up, as a stored chart is.
struct SchoolChartTestAccess {
    // Runs fn on the thread the manager lives on and returns once it has finished, which is why
    // callers may capture locals by reference. That thread must be processing events, and calling
    // this from that same thread would deadlock.
    static void onThread(SchoolChartManager* m, const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(m, fn, Qt::BlockingQueuedConnection);
    }
    static void write(SchoolChartManager* m, const std::vector<std::shared_ptr<SchoolInfo>>& s,
        const std::vector<std::shared_ptr<DepartmentInfo>>& d, const std::vector<std::shared_ptr<EmployeeInfo>>& e)
    {
        // One queued call covers the three updates, so no other event of that thread runs between
        // them.
        onThread(m, [&] {
            m->updateSchoolInfos(s);
            m->updateDepartmentInfos(d);
            m->updateEmployeeInfos(e);
        });
    }
};

namespace {

constexpr quint64 kMe = 10001;
constexpr int kSchools = 10;
// Department ids restart at 1 in each school, giving 1000 departments in total; an id alone is
// ambiguous and needs its school id beside it.
constexpr int kDepartmentsPerSchool = 100;

struct StoredChart {
    // As the first member, the directory exists before the constructor body uses the manager and
    // is removed after the destructor body has released it.
    Bench::DataDir dir { kMe };
    std::vector<std::shared_ptr<SchoolInfo>> schools;
    std::vector<std::shared_ptr<DepartmentInfo>> departments;
    std::vector<std::shared_ptr<EmployeeInfo>> employees;
    // Each pair is (uid, sid), the order in which both benchmarks read it.
    QVector<QPair<quint64, quint64>> pairs;
    SchoolChartManager* manager = nullptr;

    StoredChart()
    {
        const int employeeCount = Bench::scaled(100000);
        const int pairCount = Bench::scaled(5000);
        for (quint64 sid = 1; sid <= kSchools; ++sid) {
            schools.push_back(
                std::make_shared<SchoolInfo>(SchoolInfo { sid, QStringLiteral("School %1").arg(sid), 1 }));
            // These values follow the field order of DepartmentInfo. The integer division id / 10
            // gives 0 for ids 1 to 9, 5 for 57 and 10 for 100.
            for (quint64 id = 1; id <= kDepartmentsPerSchool; ++id)
                departments.push_back(std::make_shared<DepartmentInfo>(
                    DepartmentInfo { id, sid, QStringLiteral("Dept %1").arg(id), id / 10, int(id), false, 0 }));
        }
        // The fixed seed makes each run draw the same departments and pairs, so results stay
        // comparable between runs.
        std::mt19937_64 random(7);
        for (int i = 0; i < employeeCount; ++i) {
            auto employee = std::make_shared<EmployeeInfo>();
            employee->uid = quint64(100000 + i);
            // Employees are dealt to the schools in turn: i = 0 goes to school 1, i = 9 to school
            // 10, i = 10 to school 1 again.
            employee->sid = quint64(1 + i % kSchools);
            employee->name = QStringLiteral("Teacher %1").arg(i);
            // Both draws lie in 1 to 100 and may be equal, in which case the employee lists one
            // department twice.
            employee->depts = { 1 + random() % kDepartmentsPerSchool, 1 + random() % kDepartmentsPerSchool };
            employees.push_back(std::move(employee));
        }
        for (int i = 0; i < pairCount; ++i) {
            // Pairs come from existing employees, so each one has a match, and the same employee
            // may be drawn more than once. The modulo needs at least one employee.
            const auto& employee = employees[random() % employees.size()];
            pairs.append(qMakePair(employee->uid, employee->sid));
        }

        SchoolChartManager* writer = SchoolChartManager::instance();
        writer->init();
        SchoolChartTestAccess::write(writer, schools, departments, employees);
        // Releasing the first manager makes the next instance() start anew and read the chart from
        // storage. The writer pointer must not be used from here on.
        SchoolChartManager::release();
        manager = SchoolChartManager::instance();
        manager->init();
        // Without this wait, the first lookup could run before the chart is loaded.
        SchoolChartTestAccess::onThread(manager, [] {}); // queued behind the start-up
    }
    ~StoredChart() { SchoolChartManager::release(); }
};

StoredChart& storedChart()
{
    // Built by whichever benchmark runs first and shared with the other, so both look up the same
    // pairs. They call this ahead of their loops, leaving the setup untimed.
    static StoredChart chart;
    return chart;
}

void BM_DepartmentsOfEmployees(benchmark::State& state)
{
    StoredChart& chart = storedChart();
    size_t found = 0;
    for (auto _ : state) {
        const auto result = chart.manager->getDepartmentInfoByEmployee(chart.pairs);
        // Overwritten, not summed: the departments counter reports the size of one call's result.
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    // This counts what the manager holds after loading, not what was generated, so an incomplete
    // load would show here.
    state.counters["employees"] = double(chart.manager->getAllEmployeeInfos().size());
    state.counters["pairs"] = double(chart.pairs.size());
    state.counters["departments"] = double(found);
}
BENCHMARK(BM_DepartmentsOfEmployees)->Unit(benchmark::kMillisecond)->UseRealTime();

// Raw baseline: the same pairs looked up in a bare std::map of employees, their departments in a map of departments.
void BM_BareMapDepartmentsOfEmployees(benchmark::State& state)
{
    StoredChart& chart = storedChart();
    std::map<std::pair<quint64, quint64>, std::shared_ptr<EmployeeInfo>> employees;
    for (const auto& employee : chart.employees)
        employees.emplace(std::make_pair(employee->uid, employee->sid), employee);
    // The school id is part of the key because department 1 exists in each of the ten schools;
    // keyed by id alone, emplace would keep just the first.
    std::map<std::pair<quint64, quint64>, std::shared_ptr<DepartmentInfo>> departments;
    for (const auto& department : chart.departments)
        departments.emplace(std::make_pair(department->sid, department->id), department);
    size_t found = 0;
    for (auto _ : state) {
        // The vector starts empty in each iteration, so its growth is timed too. Repeats are kept:
        // 5000 pairs with two departments each give 10000 entries.
        std::vector<std::shared_ptr<DepartmentInfo>> result;
        for (const auto& pair : chart.pairs) {
            const auto employee = employees.find(std::make_pair(pair.first, pair.second));
            if (employee == employees.end())
                continue;
            for (quint64 dept : employee->second->depts) {
                // A department is searched for in the employee's own school, so an id that also
                // exists elsewhere can't match the wrong one.
                const auto department = departments.find(std::make_pair(employee->second->sid, dept));
                if (department != departments.end())
                    result.push_back(department->second);
            }
        }
        found = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["pairs"] = double(chart.pairs.size());
    state.counters["departments"] = double(found);
}
BENCHMARK(BM_BareMapDepartmentsOfEmployees)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object is created before any benchmark runs and outlives them all, as the
    // manager relies on Qt's event delivery.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The course-header catalogue of the web service and its pictures, served by a local HTTP server to the
// course-header manager, which reads the catalogue, checks every picture address, downloads and decodes the
// pictures and stores the result. Input: the catalogue body, a NUL, the bytes every picture answer carries.
#include "FuzzSupport.h"

#include <CourseHeadManager.h>

#include <atomic>

namespace {

const QString kCataloguePath = QStringLiteral("/sysshare/custom/clientCourseHeadImg.json");

std::atomic<int> s_cycles { 0 };

CourseHeadManager* manager()
{
    static CourseHeadManager* instance = [] {
        Fuzz::startDataDir();
        Fuzz::WebService::instance();
        CourseHeadManager* m = CourseHeadManager::instance();
        QObject::connect(m, &CourseHeadManager::signalOver, m, [] { ++s_cycles; }, Qt::DirectConnection);
        return m;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CourseHeadManager* m = manager();
    const auto [catalogue, picture] = Fuzz::split(data, size, QByteArray(1, '\0'));
    Fuzz::WebService::instance().setBody(kCataloguePath, catalogue);
    Fuzz::WebService::instance().setFallbackBody(picture);

    const int before = s_cycles.load();
    Q_EMIT m->request();
    Fuzz::runUntil([&] { return s_cycles.load() > before; }, 15000);

    for (const auto& group : m->getDataInfoList()) {
        for (const auto& item : group.items)
            (void)item.image.size();
    }
    Fuzz::WebService::instance().forgetRequests();
    return 0;
}

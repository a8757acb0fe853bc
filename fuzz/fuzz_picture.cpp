// Pictures from outside: course-header pictures downloaded from the web service and the school chart's stored
// avatars. Input: the picture's bytes. The course-header decoder must refuse a header that announces more pixels
// than its bounds before anything is allocated for them; run with -malloc_limit_mb so a large allocation is a
// finding. The bytes are also decoded the way the school chart loads a stored or downloaded picture, which has
// bounds of its own.
#include "FuzzSupport.h"

#include <CourseHeadSupport_p.h>
#include <SchoolChartSqliteFactory_p.h>

#include <QByteArray>
#include <QImage>
#include <QPixmap>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::startApplication();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const QImage image = CourseHead::decodePicture(bytes);
    if (!image.isNull()
        && (image.width() > CourseHead::kMaxPictureSide || image.height() > CourseHead::kMaxPictureSide
            || qint64(image.width()) * image.height() > CourseHead::kMaxPicturePixels))
        std::abort();
    // The catalogue only ever scales a picture down to the display width, as decodePicture() has done already.
    if (!image.isNull() && image.width() > CourseHead::kDisplayWidth)
        std::abort();

    // The chart allows at most 4096 pixels a side.
    const QPixmap avatar = SchoolChartPictures::decodePicture(bytes);
    if (!avatar.isNull() && (avatar.width() > 4096 || avatar.height() > 4096))
        std::abort();
    return 0;
}

// Pictures from outside: course-header pictures downloaded from the web service and the school chart's stored
// avatars. Input: the picture's bytes. The course-header decoder must refuse a header that announces more pixels
// than its bounds before anything is allocated for them; run with -malloc_limit_mb so a large allocation is a
// finding. With FUZZ_AVATARS=1 the bytes are also decoded the way the school chart loads a stored or downloaded
// avatar (QPixmap::loadFromData); that path has no size bound yet, so a PNG header announcing 100000 x 100000
// pixels makes it allocate 37 GB: off by default until it is bounded.
#include "FuzzSupport.h"

#include <CourseHeadSupport_p.h>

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
    if (!image.isNull())
        (void)image.scaledToWidth(CourseHead::kDisplayWidth, Qt::SmoothTransformation).sizeInBytes();

    static const bool avatars = qEnvironmentVariableIntValue("FUZZ_AVATARS") == 1;
    QPixmap avatar;
    if (avatars && avatar.loadFromData(bytes))
        (void)avatar.size();
    return 0;
}

#pragma once

#include <QByteArray>

namespace ZuvUtils {

//! True for the image formats pictures from the web service come in (PNG and JPEG), as QImageReader names them
//! after reading the header. Other formats are not decoded: Qt's icon and GIF plugins allocate what a header
//! claims (a GIF's screen, an icon's entry) whatever size the reader reported.
inline bool isPublishedPictureFormat(const QByteArray& format)
{
    const QByteArray f = format.toLower();
    return f == "png" || f == "jpeg" || f == "jpg";
}

} // namespace ZuvUtils

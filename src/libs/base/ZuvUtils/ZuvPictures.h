#pragma once

#include <QByteArray>

namespace ZuvUtils {

//! True for the image formats pictures from the web service come in (PNG, JPEG, GIF, BMP), as QImageReader
//! names them after reading the header. Other formats are not decoded: some of Qt's plugins allocate what a
//! header claims before they read it.
inline bool isPublishedPictureFormat(const QByteArray& format)
{
    const QByteArray f = format.toLower();
    return f == "png" || f == "jpeg" || f == "jpg" || f == "gif" || f == "bmp";
}

} // namespace ZuvUtils

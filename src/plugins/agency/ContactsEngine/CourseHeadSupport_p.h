#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

// Helpers of CourseHeadManager shared by its catalogue and database halves; internal to the library.
namespace CourseHead {

//! Display width of the pictures; wider ones are scaled down to it.
constexpr int kDisplayWidth = 354;
//! Pictures larger than these are not decoded (a header picture is a small banner).
constexpr int kMaxPictureBytes = 8 * 1024 * 1024;
constexpr int kMaxPictureSide = 8192;
constexpr qint64 kMaxPicturePixels = 4096LL * 4096LL;
//! A catalogue never holds more pictures than this; further entries are skipped.
constexpr int kMaxCataloguePictures = 2000;

inline const QString& pictureFolder()
{
    static const QString folder = QStringLiteral("/files/materiallib/course/");
    return folder;
}

//! Decodes picture bytes (format guessed from the data) when they are within the bounds above; a null image
//! otherwise, or when they do not decode.
QImage decodePicture(const QByteArray& bytes);

//! The address of a catalogue path on the web service at base: base followed by path, provided the result is an
//! http(s) address on the same scheme, host and port as base, below base's path, without user info, query,
//! fragment or dot segments. An invalid QUrl when it is not.
QUrl serviceUrl(const QString& base, const QString& path);

//! True for a catalogue "imgSrc" that names a file below the picture folder and nothing else.
bool isAcceptablePictureSource(const QString& imgSrc);

//! The interface language code ("zh", "zh-tw", "en", ...).
QString uiLanguage();

} // namespace CourseHead

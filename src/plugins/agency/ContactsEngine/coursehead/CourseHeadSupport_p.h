#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

// Helpers of CourseHeadManager shared by its catalogue and database halves; internal to the library.
namespace CourseHead {

//! Display width of the pictures; wider ones are scaled down to it.
constexpr int kDisplayWidth = 354;
//! A download larger than this fails (a header picture is a small banner).
constexpr int kMaxPictureBytes = 8 * 1024 * 1024;
//! Pictures larger than these are not decoded; the header tells the size before any pixel is allocated.
constexpr int kMaxPictureSide = 8192;
constexpr qint64 kMaxPicturePixels = 4096LL * 4096LL;
//! A catalogue never holds more pictures than this; further entries are skipped.
constexpr int kMaxCataloguePictures = 2000;
//! What the pictures of one catalogue may hold in memory together, decoded images and raw downloads counted; a
//! picture that would go beyond it is refused (a download counts as failed, a stored one is listed without image).
constexpr qint64 kMaxCatalogueBytes = 64LL * 1024 * 1024;
//! Downloads running at once, below the per-host connection limit of the HTTP layer, so that no download waits
//! for a connection while its time-out runs.
constexpr int kMaxDownloadsInFlight = 4;
//! Time-out of one picture download, from its start.
constexpr int kPictureTimeoutMs = 30000;

inline const QString& pictureFolder()
{
    static const QString folder = QStringLiteral("/files/materiallib/course/");
    return folder;
}

//! Decodes picture bytes (format guessed from the data) when they are within the bounds above, scaled to the
//! display width when wider; a null image otherwise, or when they do not decode.
QImage decodePicture(const QByteArray& bytes);

//! What a picture holds in memory: its decoded image and its raw bytes.
inline qint64 heldBytes(const QImage& image, const QByteArray& rawData)
{
    return qint64(image.sizeInBytes()) + rawData.size();
}

//! The address of a catalogue path on the web service at base: base followed by path, provided the result is an
//! http(s) address on the same scheme, host and port as base, below base's path, without user info, query,
//! fragment or dot segments. An invalid QUrl when it is not.
QUrl serviceUrl(const QString& base, const QString& path);

//! True for a catalogue "imgSrc" that names a file below the picture folder, judged as the server reads it (after
//! one percent-decoding): a relative path of non-empty segments, none of them "." or "..", without backslash,
//! query, fragment or control character, and without an encoded separator ("%2f", "%5c"). Percent-encoded names
//! and dots inside a name ("a..b.png") pass.
bool isAcceptablePictureSource(const QString& imgSrc);

//! The interface language code ("zh", "zh-tw", "en", ...).
QString uiLanguage();

} // namespace CourseHead

// The course-header helpers shared by the catalogue (CourseHeadManager.cpp) and the database
// (CourseHeadManagerDatabase.cpp): picture decoding, service addresses, picture sources, the interface language.
#include "CourseHeadLogging.h"
#include "CourseHeadSupport_p.h"

#include <ZuvUtils/ZuvHttp.h>
#include <ZuvUtils/ZuvPictures.h>
#include <ZuvUtils/ZuvSettings.h>

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QVariant>

namespace {
// Setting of the main store that holds the interface language code.
const char kUiLangKey[] = "UiLang";

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// A '%' that starts no escape ("50%.png") stands for itself and is written "%25". Left as it is, QUrl takes the
// whole address for unencoded text and encodes every '%' in it, the base's own escapes too, and the address
// would name another folder than the base.
QString withLonePercentsEncoded(const QString& path)
{
    QString encoded;
    encoded.reserve(path.size());
    for (int i = 0; i < path.size(); ++i) {
        encoded += path.at(i);
        if (path.at(i) == QLatin1Char('%')
            && !(i + 2 < path.size() && isHexDigit(path.at(i + 1)) && isHexDigit(path.at(i + 2))))
            encoded += QLatin1String("25");
    }
    return encoded;
}
} // namespace

namespace CourseHead {

QImage decodePicture(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    if (bytes.size() > kMaxPictureBytes) {
        qCWarning(lcCourseHead) << "course-header picture of" << bytes.size() << "bytes not decoded: too large";
        return {};
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only the formats pictures are published in: other plugins (icons, for one) allocate what their header
    // claims before reading it.
    if (!ZuvUtils::isPublishedPictureFormat(reader.format())) {
        qCWarning(lcCourseHead) << "course-header picture not decoded: format" << reader.format() << "not accepted";
        return {};
    }
    // The header tells the size before anything is allocated for the pixels; one that does not (a BMP with a
    // negative height reads as an invalid size) is not decoded either.
    const QSize size = reader.size();
    if (!size.isValid()
        || (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide
            || qint64(size.width()) * size.height() > kMaxPicturePixels)) {
        qCWarning(lcCourseHead) << "course-header picture of" << size << "pixels not decoded: too large";
        return {};
    }
    // Scaled while decoding where the format can, so a wide picture is never held at full size.
    if (size.isValid() && size.width() > kDisplayWidth)
        reader.setScaledSize(
            QSize(kDisplayWidth, qMax(1, qRound(qreal(size.height()) * kDisplayWidth / size.width()))));
    QImage image;
    if (!reader.read(&image)) {
        qCInfo(lcCourseHead).noquote() << "course-header picture does not decode:" << reader.errorString();
        return {};
    }
    if (image.width() > kDisplayWidth)
        image = image.scaledToWidth(kDisplayWidth, Qt::SmoothTransformation);
    return image;
}

QUrl serviceUrl(const QString& base, const QString& path)
{
    const QUrl baseUrl(base);
    if (!ZuvUtils::ZuvHttp::isFetchableUrl(baseUrl) || !baseUrl.userInfo().isEmpty() || baseUrl.hasQuery()
        || baseUrl.hasFragment())
        return {};
    // A base given with a closing slash ("http://host/") names the same service; joined as it is, the path
    // would start with "//" and fail the segment check below.
    QString joined = base;
    while (joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    const QUrl url(joined + withLonePercentsEncoded(path));
    if (!ZuvUtils::ZuvHttp::isFetchableUrl(url))
        return {};
    if (url.scheme() != baseUrl.scheme() || url.host() != baseUrl.host() || url.port() != baseUrl.port()
        || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return {};
    QString basePath = baseUrl.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    if (!url.path().startsWith(basePath + QLatin1Char('/')))
        return {};
    if (url.adjusted(QUrl::NormalizePathSegments).path() != url.path())
        return {};
    return url;
}

bool isAcceptablePictureSource(const QString& imgSrc)
{
    // The server decodes the path once: an encoded separator becomes a real one there.
    static const QRegularExpression encodedSeparator(
        QStringLiteral("%(2f|5c)"), QRegularExpression::CaseInsensitiveOption);
    if (imgSrc.isEmpty() || imgSrc.contains(encodedSeparator))
        return false;
    const QString decoded = QUrl::fromPercentEncoding(imgSrc.toUtf8());
    for (const QChar c : decoded) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\') || c == QLatin1Char('?')
            || c == QLatin1Char('#'))
            return false;
    }
    // Also refuses a leading '/' and "//", which give empty segments.
    const QStringList segments = decoded.split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QString uiLanguage()
{
    return ZuvSettings::instance()->getSetting(QLatin1String(kUiLangKey), QStringLiteral("zh")).toString();
}

} // namespace CourseHead

// The address check of course-header pictures: a catalogue entry names a picture below the web service's course
// folder and nothing else. Input: the web-service base, a NUL, then the picture source of the catalogue (UTF-8).
// Whatever the check accepts must stay on the base's scheme, host and port and below the course folder, also
// after the address has been written out as text and read back (the network layer parses it again).
#include "FuzzSupport.h"

#include <CourseHeadSupport_p.h>

#include <QString>
#include <QUrl>

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// path lies in folder below basePath (slashes between the two may repeat: the base may end with one).
bool below(const QString& path, const QString& basePath, const QString& folder)
{
    if (!path.startsWith(basePath + QLatin1Char('/')))
        return false;
    int at = basePath.size();
    while (at + 1 < path.size() && path.at(at + 1) == QLatin1Char('/'))
        ++at;
    return path.midRef(at).startsWith(folder);
}

// The same address seen by a second parser: text out, text in.
void checkStaysBelow(const QUrl& url, const QUrl& base, const QString& basePath, const QString& folder)
{
    const QUrl reparsed(url.toString());
    check(reparsed.isValid());
    for (const QUrl& u : { url, reparsed }) {
        check(u.scheme() == base.scheme());
        check(u.host() == base.host());
        check(u.port() == base.port());
        check(u.userInfo().isEmpty());
        check(!u.hasQuery() && !u.hasFragment());
        check(u.adjusted(QUrl::NormalizePathSegments).path() == u.path());
        check(below(u.path(), basePath, folder));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto [baseBytes, sourceBytes] = Fuzz::split(data, size, QByteArray(1, '\0'));
    const QString base = QString::fromUtf8(baseBytes);
    const QString source = QString::fromUtf8(sourceBytes);
    const QUrl baseUrl(base);

    QString basePath = baseUrl.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);

    // Any path below the base.
    const QUrl any = CourseHead::serviceUrl(base, source);
    if (any.isValid())
        checkStaysBelow(any, baseUrl, basePath, QStringLiteral("/"));

    // A catalogue picture, as the manager builds its address.
    if (CourseHead::isAcceptablePictureSource(source)) {
        const QUrl picture = CourseHead::serviceUrl(base, CourseHead::pictureFolder() + source);
        if (picture.isValid())
            checkStaysBelow(picture, baseUrl, basePath, CourseHead::pictureFolder());
    }
    return 0;
}

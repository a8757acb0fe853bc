#include "WebProxyError.h"

namespace {

// The few QNetworkReply::NetworkError values a user can act on; the layer does not link Qt Network for them.
enum NetworkErrorCode {
    ConnectionRefused = 1,
    RemoteHostClosed = 2,
    HostNotFound = 3,
    Timeout = 4,
};

} // namespace

QString WebProxyError::convertGetSchoolSettingError(int networkError, int errorNo)
{
    switch (networkError) {
    case 0:
        break;
    case ConnectionRefused:
    case RemoteHostClosed:
    case HostNotFound:
        return QStringLiteral("The server could not be reached; the school settings were not loaded (network error "
                              "%1).")
            .arg(networkError);
    case Timeout:
        return QStringLiteral("The server did not answer in time; the school settings were not loaded.");
    default:
        return QStringLiteral("The school settings could not be loaded (network error %1).").arg(networkError);
    }

    switch (errorNo) {
    case SchoolSettingOk:
        return QString();
    case SchoolSettingUnreadable:
        return QStringLiteral("The server's answer could not be read; the school settings were not loaded.");
    case SchoolSettingEducationBureau:
        return QStringLiteral("This school is an education bureau and has no school settings.");
    default:
        return QStringLiteral("The school settings could not be loaded (error %1).").arg(errorNo);
    }
}

#include "ZuvPassphrase.h"

#include "ZuvSettings.h"
#include "ZuvUtilsLogging.h"

#include <QRegularExpression>

#include <atomic>

namespace {
// Built-in default; deployments override it with the "DatabasePassphrase" setting.
constexpr const char kDefaultPassphrase[] = "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMDE=";
}

namespace ZuvUtils {

bool isValidDatabasePassphrase(const QString& passphrase)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]{42}(?:[A-Za-z0-9+/]{2}|[A-Za-z0-9+/]=|==)$"));
    return passphrase.size() == 44 && pattern.match(passphrase).hasMatch();
}

QByteArray databasePassphrase()
{
    const QString configured = ZuvSettings::instance()->getSetting(QLatin1String(kDatabasePassphraseKey)).toString();
    if (configured.isEmpty())
        return QByteArray(kDefaultPassphrase);
    if (!isValidDatabasePassphrase(configured)) {
        // Falling back to the public default would write the user's data under a key everyone knows.
        static std::atomic<bool> logged { false };
        if (!logged.exchange(true))
            qCCritical(lcUtils) << "setting" << kDatabasePassphraseKey
                                << "is not a 44-character Base64 text; no local database is opened with it";
        return QByteArray();
    }
    return configured.toLatin1();
}

} // namespace ZuvUtils

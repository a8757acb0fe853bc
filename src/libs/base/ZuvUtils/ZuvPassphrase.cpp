#include "ZuvPassphrase.h"

#include "ZuvSettings.h"
#include "ZuvUtilsLogging.h"

#include <QRegularExpression>

namespace {
// Built-in default; deployments override it with the "DatabasePassphrase" setting.
constexpr const char kDefaultPassphrase[] = "Q29udGFjdHNFbmdpbmVMb2NhbFN0b3JlS2V5MDAwMDE=";
}

namespace ZuvUtils {

bool isValidDatabasePassphrase(const QString& passphrase)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]{43}=$"));
    if (passphrase.size() != 44 || !pattern.match(passphrase).hasMatch())
        return false;
    return QByteArray::fromBase64(passphrase.toLatin1()).size() == 32;
}

QByteArray databasePassphrase()
{
    const QString configured = ZuvSettings::instance()->getSetting(QLatin1String(kDatabasePassphraseKey)).toString();
    if (configured.isEmpty())
        return QByteArray(kDefaultPassphrase);
    if (!isValidDatabasePassphrase(configured)) {
        qCWarning(lcUtils) << "setting" << kDatabasePassphraseKey << "is not a 44-character Base64 text; using the default";
        return QByteArray(kDefaultPassphrase);
    }
    return configured.toLatin1();
}

} // namespace ZuvUtils

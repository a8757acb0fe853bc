#include "ZuvAccountUtils.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace ZuvUtils {

namespace {

enum class AvatarForm { Address, Object, Unusable };

// A text that opens like JSON is read as JSON; only an object is usable then. Anything else is an address.
AvatarForm parseAvatar(const QString& avatar, QJsonObject& object)
{
    const QString trimmed = avatar.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.startsWith(QLatin1Char('[')))
        return AvatarForm::Address;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return AvatarForm::Unusable;
    object = document.object();
    return AvatarForm::Object;
}

QString stringAt(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString().trimmed() : QString();
}

QString withQuery(const QString& address, const QString& extra)
{
    QString query = extra.trimmed();
    while (query.startsWith(QLatin1Char('?')) || query.startsWith(QLatin1Char('&')))
        query.remove(0, 1);
    if (address.isEmpty() || query.isEmpty())
        return address;
    return address + (address.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + query;
}

// splitmix64's finaliser: every input bit affects every output bit.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

bool isAccountCancellation(const QString& telephone)
{
    int start = 0;
    while (start < telephone.size() && telephone.at(start).isSpace())
        ++start;
    return telephone.midRef(start).startsWith(QLatin1String(AccountCancellationMark));
}

QString accountCancellationDesc(bool appended, bool bEmptyACDesc)
{
    if (bEmptyACDesc)
        return QString();
    if (appended)
        return QLatin1Char(' ') + QCoreApplication::translate("ZuvUtils", "(account cancelled)");
    return QCoreApplication::translate("ZuvUtils", "Account cancelled");
}

std::string fakeName(quint64 id)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    quint64 value = mix(id);
    std::string name = "Guest-";
    for (int i = 0; i < 4; ++i) {
        name += digits[value % 36];
        value /= 36;
    }
    return name;
}

QString generateAvatarUrl(const QString& avatar, const QString& extra, int sizeKind)
{
    QJsonObject object;
    switch (parseAvatar(avatar, object)) {
    case AvatarForm::Address:
        return withQuery(avatar.trimmed(), extra);
    case AvatarForm::Unusable:
        return QString();
    case AvatarForm::Object:
        break;
    }

    QString address;
    if (sizeKind != 0) {
        const QJsonValue sizes = object.value(QLatin1String("sizes"));
        if (sizes.isObject())
            address = stringAt(sizes.toObject(), QByteArray::number(sizeKind).constData());
    }
    if (address.isEmpty())
        address = stringAt(object, "url");
    return withQuery(address, extra);
}

QString generateClusterAvatarUrl(const QString& avatar, const QString& extra)
{
    return generateAvatarUrl(avatar, extra, 0);
}

bool generateClusterHeadImageUrl(const QString& avatar, QString& url, QString& text)
{
    QJsonObject object;
    if (parseAvatar(avatar, object) != AvatarForm::Object)
        return false;
    const QJsonValue head = object.value(QLatin1String("head"));
    if (!head.isObject())
        return false;
    const QJsonObject headObject = head.toObject();
    const QString headUrl = stringAt(headObject, "url");
    if (headUrl.isEmpty())
        return false;
    url = headUrl;
    const QJsonValue headText = headObject.value(QLatin1String("text"));
    text = headText.isString() ? headText.toString() : QString();
    return true;
}

} // namespace ZuvUtils

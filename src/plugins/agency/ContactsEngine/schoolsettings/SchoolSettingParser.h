#pragma once

#include "SchoolSettingInfo.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

namespace Org {

//! Reads the data object of a school-settings answer into the records. Every value goes through one of the
//! conversions below, so a missing key reads like a JSON null.
class SchoolSettingParser {
public:
    //! Six hours.
    static constexpr int kDefaultExpiryIntervalMs = 21600000;
    //! The cache-expiry interval a "SchoolSettingInterval" setting gives: a whole number of milliseconds from 1 to
    //! INT_MAX; anything else (zero, negative, too large, not a number) gives the default, and *usable false.
    static int expiryIntervalMs(const QVariant& setting, bool* usable = nullptr);

    //! Fills every field of info from the data object except schoolId, which is the requested school's.
    static void fillSettingInfo(SchoolSettingInfo& info, const QJsonObject& data);

    //! toVariant() then toInt(): numbers, numeric strings and booleans convert; anything else gives 0.
    static int variantInt(const QJsonObject& obj, const QString& key);
    static quint64 variantULongLong(const QJsonObject& obj, const QString& key);
    static bool variantBool(const QJsonObject& obj, const QString& key);
    static QString variantText(const QJsonObject& obj, const QString& key);
    //! JSON numbers only (a numeric string gives 0).
    static int jsonInt(const QJsonObject& obj, const QString& key);
    //! JSON strings only.
    static QString jsonText(const QJsonObject& obj, const QString& key);
    //! A variant integer in hundredths, as units.
    static double cents(const QJsonObject& obj, const QString& key);
};

} // namespace Org

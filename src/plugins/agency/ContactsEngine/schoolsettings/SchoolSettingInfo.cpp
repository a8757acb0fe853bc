/*
 * Reads school settings, seat details, prices and free-plan limits out of JSON objects. The
 * SchoolSettingParser conversions at the top do the reading for everything below: the variant ones
 * also take numbers written as text, the json ones insist on the JSON type itself. A missing key
 * does not raise an error but turns into 0, false or empty text, except where a field has its own
 * default. The integer conversions saturate at the bounds of the type, so an oversized value never
 * wraps into a plausible small one.
 */
#include "SchoolSettingInfo.h"

#include "SchoolSettingParser.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <limits>
#include <type_traits>

namespace Org {

namespace {

    using P = SchoolSettingParser;

    // Rounded to the nearest whole number as QVariant does; outside the type's range the nearer bound.
    template <typename T> T clampedNumber(double value)
    {
        // NaN compares false with everything, so it would slip past both bound tests below and
        // reach the cast, which is undefined for it.
        if (std::isnan(value))
            return 0;
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        value = std::round(value);
        // The bounds are tested before the cast because converting a double outside the type's
        // range is undefined. For int, 3000000000 gives 2147483647; for quint64, -3 gives 0. The
        // comparisons include equality because the largest quint64 rounds up to 2^64 as a double,
        // which no longer fits the type.
        if (value <= double(std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        if (value >= double(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return T(value);
    }

    // The variant reading of an integer, saturating instead of wrapping: numbers and integer texts beyond the
    // type's range give its bound.
    template <typename T> T variantNumber(const QJsonValue& value)
    {
        switch (value.type()) {
        case QJsonValue::Double:
            return clampedNumber<T>(value.toDouble());
        case QJsonValue::String: {
            const QString text = value.toString().trimmed();
            bool ok = false;
            // An ordinary if, so both branches are compiled for each type and only one runs. The
            // signed branch can go through double because a double holds every int exactly.
            if (std::is_signed<T>::value) {
                const qlonglong number = text.toLongLong(&ok, 10);
                if (ok)
                    return clampedNumber<T>(double(number));
            } else {
                // Converted directly and not through double, which is exact only up to 2^53:
                // 9007199254740993 would otherwise come back as 9007199254740992.
                const qulonglong number = text.toULongLong(&ok, 10);
                if (ok)
                    return T(number);
            }
            // Still a whole number, only too long for the type.
            static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
            // Reached only when the parse above failed. For int, "99999999999999999999" is all
            // digits and gives 2147483647, while "12.5" or "abc" does not match and gives 0. The
            // number 12.5, by contrast, is rounded to 13 by the Double case.
            return integer.match(text).hasMatch() ? clampedNumber<T>(text.toDouble()) : T(0);
        }
        default:
            // Booleans give 1 or 0. Null, arrays, objects and a missing key, which arrives as an
            // undefined value, give 0.
            return T(value.toVariant().toLongLong());
        }
    }

    void registerSeatDetailTypes()
    {
        // The initialiser of a local static runs once, even when several threads arrive together,
        // so calling this for every seat detail costs little after the first time.
        static const bool registered = [] {
            qRegisterMetaType<Org::SeatDetailResponsePod>("Org::SeatDetailResponsePod");
            qRegisterMetaType<QSharedPointer<Org::SeatDetailResponsePod>>("QSharedPointer<Org::SeatDetailResponsePod>");
            return true;
        }();
        Q_UNUSED(registered)
    }

} // namespace

// --- conversions ---

int SchoolSettingParser::variantInt(const QJsonObject& obj, const QString& key)
{
    return variantNumber<int>(obj.value(key));
}

quint64 SchoolSettingParser::variantULongLong(const QJsonObject& obj, const QString& key)
{
    return variantNumber<quint64>(obj.value(key));
}

bool SchoolSettingParser::variantBool(const QJsonObject& obj, const QString& key)
{
    // Follows QVariant's rules: a text is false when it is empty, "0" or "false", and true
    // otherwise, so even "no" counts as true.
    return obj.value(key).toVariant().toBool();
}

QString SchoolSettingParser::variantText(const QJsonObject& obj, const QString& key)
{
    // A number is turned into its text, so 12 gives "12"; jsonText gives an empty text for the
    // same value.
    return obj.value(key).toVariant().toString();
}

int SchoolSettingParser::jsonInt(const QJsonObject& obj, const QString& key)
{
    // Stricter than variantInt: the text "5" gives 0 here and 5 there.
    const QJsonValue value = obj.value(key);
    // Whole numbers beyond the range saturate; fractions and anything that is not a number give 0.
    if (value.isDouble() && std::trunc(value.toDouble()) == value.toDouble())
        return clampedNumber<int>(value.toDouble());
    return value.toInt(0);
}

QString SchoolSettingParser::jsonText(const QJsonObject& obj, const QString& key) { return obj.value(key).toString(); }

// The amount is made a whole number of cents before the division, so 1250 and "1250" both give
// 12.5, and 12.6 is first rounded to 13 and gives 0.13.
double SchoolSettingParser::cents(const QJsonObject& obj, const QString& key) { return variantInt(obj, key) / 100.0; }

int SchoolSettingParser::expiryIntervalMs(const QVariant& setting, bool* usable)
{
    bool ok = false;
    // Settings files hand numbers back as text; a value that only fits after wrapping is no interval.
    const qlonglong value = setting.toString().trimmed().toLongLong(&ok, 10);
    // Range-checked while still 64 bits wide, so the cast below cannot wrap. "5000" is accepted;
    // 0, a negative number, "3000000000" and text that is no number all lead to the default.
    ok = ok && value > 0 && value <= std::numeric_limits<int>::max();
    // Written on success and failure alike, so the caller need not preset it. It is also how a
    // caller tells a configured value from the default when both are equal; null means the caller
    // does not care.
    if (usable)
        *usable = ok;
    return ok ? int(value) : kDefaultExpiryIntervalMs;
}

void SchoolSettingParser::fillSettingInfo(SchoolSettingInfo& info, const QJsonObject& data)
{
    using Info = SchoolSettingInfo;
    // The number is cast to the enum as it is, and a missing key gives the enumerator value 0.
    info.schoolProperty = Info::SchoolProperty(variantInt(data, QStringLiteral("schoolProperty")));
    info.maxSeatNumber = variantInt(data, QStringLiteral("maxSeatNum"));
    info.authStatus = Info::SchoolAuthStatus(variantInt(data, QStringLiteral("authStatus")));
    // Schools that predate service versions are on the free plan.
    info.serviceVersion = data.contains(QStringLiteral("serviceVersion"))
        ? Info::SchoolServiceVersion(variantInt(data, QStringLiteral("serviceVersion")))
        : Info::ServiceVersionFree;
    info.allowQuitCourse = variantBool(data, QStringLiteral("allowQuitCourse"));
    info.allowAnyoneJoin = variantBool(data, QStringLiteral("allowAnyoneJoin"));
    info.allowAddFriend = variantBool(data, QStringLiteral("allowAddFriend"));
    info.allowTeacherAddClass = variantBool(data, QStringLiteral("allowTeacherAddClass"));
    // From here on several keys differ from the names of their fields. A key that does not match
    // the response simply reads as false, with no message, so check the spelling when adding or
    // renaming one.
    info.allowClientAddClass = variantBool(data, QStringLiteral("clientAddClass"));
    info.allowAddAssistant = variantBool(data, QStringLiteral("assistant"));
    info.allowRecordClass = variantBool(data, QStringLiteral("recordClass"));
    info.allowRecordTeacherCamera = variantBool(data, QStringLiteral("recordTeacherCamera"));
    info.allowLiveAndPlayback = variantBool(data, QStringLiteral("liveAndPlayback"));
    info.support1v0 = variantBool(data, QStringLiteral("support1v0"));
    // Only the text "1" marks a normal institution; the number 1 does not.
    info.normalInstitution = jsonText(data, QStringLiteral("type")).toInt(nullptr, 10) == 1;
    // Read as a number first, unlike the flags above: the text "2" gives true, but "yes" gives
    // false, where variantBool would give true.
    info.allowWebLiveReplay = variantInt(data, QStringLiteral("webLiveReplay")) != 0;
    info.freeClassroomTimeLength = variantInt(data, QStringLiteral("freeClassroomTimeLength"));
    info.omoStationBroadcastSchool = variantInt(data, QStringLiteral("omoStationBroadcastSchool"));
    info.omoStationBroadcastDefault = variantInt(data, QStringLiteral("omoStationBroadcastDefault"));
    info.courseStudentNum = variantInt(data, QStringLiteral("courseStudentNum"));
    info.courseAuditNum = variantInt(data, QStringLiteral("courseAuditNum"));
    info.classTimeTopLimit = variantInt(data, QStringLiteral("classTimeTopLimit"));
    info.classNumTopLimit = variantInt(data, QStringLiteral("classNumTopLimit"));
    // Without the key the field keeps the value it had, be it the default or one from an earlier
    // fill. The plain reads around it would overwrite it with 0.
    if (data.contains(QStringLiteral("classAssistantNum")))
        info.classAssistantNum = variantInt(data, QStringLiteral("classAssistantNum"));
    // A missing key or a value that is not an array turns into an empty array, which empties the
    // list.
    info.loadSubjectInfos(data.value(QStringLiteral("subjects")).toArray());
    info.serviceState = Info::SchoolServiceState(variantInt(data, QStringLiteral("serviceState")));
    info.loadSeatDetailList(data.value(QStringLiteral("seatDetailList")).toArray());
    info.isDc = variantInt(data, QStringLiteral("isDc"));
    info.isHd = variantInt(data, QStringLiteral("isHd"));

    // toObject gives an empty object when a level is missing, so the nested reads need no checks
    // and end in 0.
    const QJsonObject freeVersion = data.value(QStringLiteral("freeVersionSetting")).toObject();
    const QJsonObject wisdom = freeVersion.value(QStringLiteral("wisdomMode")).toObject();
    const QJsonObject online = freeVersion.value(QStringLiteral("onlineMode")).toObject();
    // These four use the strict reading, so a limit sent as the text "40" gives 0 here.
    // FreeVersionInfo::initData reads the same keys with variantInt and gets 40.
    info.freeVersionWisdomClassTimeLen = jsonInt(wisdom, QStringLiteral("classroomTimeLength"));
    info.freeVersionWisdomSeatNum = jsonInt(wisdom, QStringLiteral("onStageCount"));
    info.freeVersionOnlineClassTimeLen = jsonInt(online, QStringLiteral("classroomTimeLength"));
    info.freeVersionOnlineSeatNum = jsonInt(online, QStringLiteral("onStageCount"));

    info.hideStudentCount = variantBool(data, QStringLiteral("clientHideStudentCount"));
    // Keeps the whole response, so keys not read above stay available. The copy is cheap, as
    // QJsonObject shares its data implicitly.
    info.rawResponse = data;
}

// --- SeatDetailResponsePod ---

SeatDetailResponsePod::SeatDetailResponsePod(int seatNum, int isDc, int isHd, QString name)
    : seatNum(seatNum)
    , isDc(isDc)
    , isHd(isHd)
    , name(std::move(name))
{
    // Registering in this constructor means the types are known to Qt's meta-type system before a
    // pod built here travels through a queued signal.
    registerSeatDetailTypes();
}

QString SeatDetailResponsePod::toString()
{
    // The name is filled in last, so a "%1" inside it is not taken for a placeholder by a later
    // arg call.
    return QStringLiteral("seatNum:%1,isDc:%2,name:%3").arg(seatNum).arg(isDc).arg(name);
}

// --- SchoolSettingInfo ---

void SchoolSettingInfo::loadSubjectInfos(const QJsonArray& array)
{
    // Cleared first, so loading again replaces the list instead of adding to it.
    subjectInfos.clear();
    subjectInfos.reserve(array.size());
    for (const QJsonValue& element : array) {
        // An element that is not an object becomes an empty one and is still appended, with id 0
        // and no name, so the list is as long as the array and the indexes match.
        const QJsonObject obj = element.toObject();
        subjectInfos.append(
            SubjectInfo { P::jsonInt(obj, QStringLiteral("id")), P::jsonText(obj, QStringLiteral("name")) });
    }
}

void SchoolSettingInfo::loadSeatDetailList(const QJsonArray& array)
{
    seatDetailList.clear();
    seatDetailList.reserve(array.size());
    for (const QJsonValue& element : array) {
        const QJsonObject obj = element.toObject();
        // The variant readings accept a seat number sent as 6 or as "6". Elements that are no
        // objects still add an entry, with zeros and an empty name.
        seatDetailList.append(SeatDetailResponsePod(P::variantInt(obj, QStringLiteral("seatNum")),
            P::variantInt(obj, QStringLiteral("isDc")), P::variantInt(obj, QStringLiteral("isHd")),
            P::variantText(obj, QStringLiteral("name"))));
    }
}

// --- SchoolPriceInfo ---

SchoolPriceInfo::SchoolPriceInfo()
    : baseCharge(priceCount, 0.0)
    , hdCharge(priceCount, 0.0)
    , fhdCharge(priceCount, 0.0)
    , dcCharge(priceCount, 0.0)
    , assistantCharge(priceCount, 0.0)
    , hdAssistantCharge(priceCount, 0.0)
    , fhdAssistantCharge(priceCount, 0.0)
    , dcAssistantCharge(priceCount, 0.0)
{
}

void SchoolPriceInfo::initData(const QJsonObject& obj)
{
    // Bounded by the vector's actual size as well, so the writes stay in range if it no longer has
    // the length the constructor gave it.
    const int baseCount = qMin(priceCount, baseCharge.size());
    // The keys count from 1 and the entries from 0: "1v1" goes to entry 0 and "1v6" to entry 5. A
    // missing key sets its entry to 0.
    for (int i = 1; i <= baseCount; ++i)
        baseCharge[i - 1] = P::cents(obj, QStringLiteral("1v%1").arg(i));

    // Unlike the base prices, each of these lists comes as a single comma-separated text under one
    // key.
    fillPriceData(hdCharge, QStringLiteral("hd_charge"), obj);
    fillPriceData(fhdCharge, QStringLiteral("fhd_charge"), obj);
    fillPriceData(dcCharge, QStringLiteral("dc_charge"), obj);
    fillPriceData(assistantCharge, QStringLiteral("assistant_charge"), obj);
    fillPriceData(hdAssistantCharge, QStringLiteral("hd_assistant_charge"), obj);
    fillPriceData(fhdAssistantCharge, QStringLiteral("fhd_assistant_charge"), obj);
    fillPriceData(dcAssistantCharge, QStringLiteral("dc_assistant_charge"), obj);

    classRecord = P::cents(obj, QStringLiteral("class_record"));
    liveStart = P::cents(obj, QStringLiteral("live_start"));
    liveTraffic = P::cents(obj, QStringLiteral("live_traffic"));
    videoStorage = P::cents(obj, QStringLiteral("video_storage"));
    videoTraffic = P::cents(obj, QStringLiteral("video_traffic"));
    arrearsAmount = P::cents(obj, QStringLiteral("arrears_amount"));
    resourceCharge = P::cents(obj, QStringLiteral("resource_charge"));
    voiceSms = P::cents(obj, QStringLiteral("voice_sms"));
    foreignSms = P::cents(obj, QStringLiteral("foreign_sms"));
    domesticSms = P::cents(obj, QStringLiteral("domestic_sms"));
    reminderCharge = P::cents(obj, QStringLiteral("reminder_charge"));
    monitorPictureStorage = P::cents(obj, QStringLiteral("monitor_picture_storage"));
    voiceCallback = P::cents(obj, QStringLiteral("voice_callback"));

    autoPrice = P::variantInt(obj, QStringLiteral("auto_price"));
    autoPriceLower = P::variantInt(obj, QStringLiteral("auto_price_lower"));
    customCharge = P::jsonText(obj, QStringLiteral("custom_charge"));
    // A uid sent as text keeps every digit; one sent as a JSON number passes through a double and
    // is exact only up to 2^53.
    uid = P::variantULongLong(obj, QStringLiteral("uid"));
    priceType = P::variantInt(obj, QStringLiteral("price_type"));
}

void SchoolPriceInfo::fillPriceData(QVector<double>& list, const QString& key, const QJsonObject& obj)
{
    // Empty parts are kept so that each price stays at its position: "100,,250" gives 1.0, 0.0 and
    // 2.5. A missing key still yields one empty part, so the first entry becomes 0 and the rest
    // keep their values. A part that is no whole number also gives 0.
    const QStringList parts = P::jsonText(obj, key).split(QLatin1Char(','), Qt::KeepEmptyParts);
    // Parts past the list's end are ignored; entries past the last part keep their value.
    const int count = qMin(qMin(parts.size(), priceCount), list.size());
    for (int k = 0; k < count; ++k)
        list[k] = parts.at(k).toInt(nullptr, 10) / 100.0;
}

// --- FreeVersionInfo ---

void FreeVersionInfo::initData(const QJsonObject& obj)
{
    if (obj.isEmpty())
        return;
    // The order of this table is the order in which the entries are appended, and mode is the
    // number stored to tell them apart.
    const struct {
        const char* key;
        int mode;
    } modes[] = { { "wisdomMode", 0 }, { "onlineMode", 1 } };
    for (const auto& m : modes) {
        const QJsonObject entry = obj.value(QLatin1String(m.key)).toObject();
        // A mode that is missing or empty adds no entry, so look entries up by their mode and not
        // by their index.
        if (entry.isEmpty())
            continue;
        // Appends without clearing, so entries from an earlier call stay in front of these.
        freeVersionDatas.append(FreeVersionData { m.mode, P::variantInt(entry, QStringLiteral("onStageCount")),
            P::variantInt(entry, QStringLiteral("classroomTimeLength")) });
    }
}

} // namespace Org

// School-settings answers of the web service: the body is judged by the common answer parser, and its data object
// read into the settings, price and free-plan records exactly as the school-settings manager does. Input: the body.
#include "FuzzSupport.h"

#include <SchoolSettingInfo.h>
#include <SchoolSettingParser.h>

#include <ZuvUtils/ZuvHttp.h>
#include <ZuvUtils/ZuvHttpManager.h>
#include <ZuvUtils/ZuvHttpResponseParser.h>

#include <QJsonObject>
#include <QSharedPointer>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::startApplication();
    ZuvUtils::HttpResult result;
    result.httpStatus = 200;
    result.body = QByteArray(reinterpret_cast<const char*>(data), int(size));
    const auto response = QSharedPointer<ResponsePod>::create(result);

    int calls = 0;
    ZuvHttpResponseParser::commonParseDataObjectAndErrors(
        response,
        [&calls](const QJsonObject& dataObject, int networkError, int errorNo, const QString&) {
            ++calls;
            if (networkError != 0 || errorNo != 1)
                return;
            Org::SchoolSettingInfo info;
            Org::SchoolSettingParser::fillSettingInfo(info, dataObject);
            Org::SchoolPriceInfo price;
            price.initData(dataObject.value(QStringLiteral("schoolPrice")).toObject());
            Org::FreeVersionInfo freeVersion;
            freeVersion.initData(dataObject.value(QStringLiteral("freeVersionSetting")).toObject());
        },
        false);
    if (calls != 1)
        std::abort(); // the parser promises exactly one call
    // The response's own readers, which other callers use on the same bodies.
    (void)response->pareseErrorNo();
    (void)response->getDataJsonObject();
    return 0;
}

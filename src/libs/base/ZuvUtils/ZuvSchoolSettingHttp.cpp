#include "ZuvSchoolSettingHttp.h"

QString ZuvSchoolSettingHttp::path() { return QStringLiteral("/coreapi/school/getSchoolSettingV2"); }

void ZuvSchoolSettingHttp::requestGetSchoolSettingV2(
    quint64 id, ZuvHttpManager::ResponseCallback callback, QSharedPointer<CommonPostParamPod> options)
{
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("SID"), QString::number(id));
    ZuvHttpManager::noSetHeaderCommonPost(params, std::move(callback), path(), std::move(options));
}

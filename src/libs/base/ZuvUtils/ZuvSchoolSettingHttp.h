#pragma once

#include "ZuvHttpManager.h"

#include <QSharedPointer>
#include <QString>

//! The web service's school-settings request.
class ZuvSchoolSettingHttp {
public:
    //! Path of the request on the web service.
    static QString path();

    //! POSTs "SID" = id (decimal; 0 asks for the signed-in user's own school) through
    //! ZuvHttpManager::noSetHeaderCommonPost. The callback is called as that function promises.
    static void requestGetSchoolSettingV2(
        quint64 id, ZuvHttpManager::ResponseCallback callback, QSharedPointer<CommonPostParamPod> options);
};

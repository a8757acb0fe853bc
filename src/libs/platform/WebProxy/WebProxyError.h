#pragma once

#include <QString>

//! Message texts for failed answers of the client's web service, for the host to show.
class WebProxyError {
public:
    //! Error numbers of the school-settings answer that have a meaning of their own.
    enum SchoolSettingErrorNo {
        SchoolSettingOk = 1,
        SchoolSettingUnreadable = 0, //!< the answer was no JSON object or carried no error number
        SchoolSettingEducationBureau = 21509, //!< the school is an education bureau and has no settings
    };

    //! The text for a school-settings answer with these numbers (networkError: a QNetworkReply::NetworkError value,
    //! or another non-zero code of the HTTP layer). Empty for a successful answer (networkError 0, errorNo 1).
    static QString convertGetSchoolSettingError(int networkError, int errorNo);
};

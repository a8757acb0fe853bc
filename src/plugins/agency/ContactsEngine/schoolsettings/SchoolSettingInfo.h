#pragma once

#include "ContactsEngineExport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

namespace Org {

class SchoolSettingParser;

//! One seat type of a school.
class CONTACTSENGINE_EXPORT SeatDetailResponsePod {
public:
    //! Also registers the type (and its QSharedPointer) with Qt's meta-type system.
    SeatDetailResponsePod(int seatNum = 0, int isDc = 0, int isHd = 0, QString name = QString());

    //! "seatNum:%1,isDc:%2,name:%3"; isHd is not part of it.
    QString toString();

    int seatNum = 0;
    int isDc = 0;
    int isHd = 0;
    QString name;
};

//! A school's settings as the server reports them: plan, switches, limits, subjects, seat types and free-plan
//! limits. A plain value; the numbers of the enums are the server's.
struct CONTACTSENGINE_EXPORT SchoolSettingInfo {
    enum SchoolProperty : qint32 {};
    enum SchoolAuthStatus : qint32 {};
    enum SchoolServiceVersion : qint32 {
        ServiceVersionFree = 1,
        ServiceVersionProfessional = 2,
        ServiceVersionEnterpriseTrial = 4,
    };
    enum SchoolServiceState : qint32 {};

    struct SubjectInfo {
        int id = 0;
        QString name;
    };

    SchoolSettingInfo() = default;

    SchoolProperty getSchoolProperty() const { return schoolProperty; }
    int getMaxSeatNumber() const { return maxSeatNumber; }
    SchoolAuthStatus getSchoolAuthStatus() const { return authStatus; }
    SchoolServiceVersion getSchoolServiceVersion() const { return serviceVersion; }
    SchoolServiceState getSchoolServiceState() const { return serviceState; }
    bool isAllowQuitCourse() const { return allowQuitCourse; }
    bool isAllowAnyoneJoin() const { return allowAnyoneJoin; }
    bool isAllowAddFriend() const { return allowAddFriend; }
    bool isAllowTeacherAddClass() const { return allowTeacherAddClass; }
    bool isAllowClientAddClass() const { return allowClientAddClass; }
    bool isAllowAddAssistant() const { return allowAddAssistant; }
    bool isAllowRecordClass() const { return allowRecordClass; }
    bool isAllowRecrdTeacherCamera() const { return allowRecordTeacherCamera; }
    bool isAllowLiveAndPlayback() const { return allowLiveAndPlayback; }
    bool isSupport1v0() const { return support1v0; }
    bool isNormalInstitution() const { return normalInstitution; }
    bool isAllowWebLiveReplay() const { return allowWebLiveReplay; }
    bool clientHideStudentCount() const { return hideStudentCount; }
    int getCourseStudentNum() const { return courseStudentNum; }
    int getCourseAuditNum() const { return courseAuditNum; }
    int getClassTimeTopLimit() const { return classTimeTopLimit; }
    int getClassNumTopLimit() const { return classNumTopLimit; }
    int getClassAssistantNum() const { return classAssistantNum; }
    int getOMOStationBroadcastDefault() const { return omoStationBroadcastDefault; }
    int getOMOStationBroadcastSchool() const { return omoStationBroadcastSchool; }
    int getIsDc() const { return isDc; }
    int getIsHd() const { return isHd; }
    quint64 getSchoolId() const { return schoolId; }
    int getFreeClassroomTimeLength() const { return freeClassroomTimeLength; }
    int getFreeVersionWisdomClassTimeLen() const { return freeVersionWisdomClassTimeLen; }
    int getFreeVersionWisdomSeatNum() const { return freeVersionWisdomSeatNum; }
    int getFreeVersionOnlineClassTimeLen() const { return freeVersionOnlineClassTimeLen; }
    int getFreeVersionOnlineSeatNum() const { return freeVersionOnlineSeatNum; }
    QVector<SubjectInfo> getSubjectInfos() const { return subjectInfos; }
    QVector<SeatDetailResponsePod> getSeatDetailList() const { return seatDetailList; }
    QJsonObject getRawResponse() const { return rawResponse; }
    bool isMianFeiBan() const { return serviceVersion == ServiceVersionFree; }
    bool isZhuanYeBan() const { return serviceVersion == ServiceVersionProfessional; }
    bool isQiYeShiYongBan() const { return serviceVersion == ServiceVersionEnterpriseTrial; }

    void setRawResponse(const QJsonObject& response) { rawResponse = response; }

    SchoolProperty schoolProperty = SchoolProperty(0);
    int maxSeatNumber = 0;
    SchoolAuthStatus authStatus = SchoolAuthStatus(0);
    SchoolServiceVersion serviceVersion = SchoolServiceVersion(0);
    bool allowQuitCourse = false;
    bool allowAnyoneJoin = false;
    bool allowAddFriend = false;
    bool allowTeacherAddClass = false;
    bool allowClientAddClass = false;
    bool allowAddAssistant = false;
    bool allowRecordClass = false;
    bool allowRecordTeacherCamera = false;
    bool allowLiveAndPlayback = false;
    bool support1v0 = false;
    bool normalInstitution = true;
    bool allowWebLiveReplay = false;
    int freeClassroomTimeLength = 0;
    int omoStationBroadcastSchool = 0;
    int omoStationBroadcastDefault = 0;
    int courseStudentNum = 0;
    int courseAuditNum = 0;
    int classTimeTopLimit = 0;
    int classNumTopLimit = 0;
    int classAssistantNum = 6;
    QVector<SubjectInfo> subjectInfos;
    SchoolServiceState serviceState = SchoolServiceState(2);
    QVector<SeatDetailResponsePod> seatDetailList;
    int isDc = 0;
    int isHd = 0;
    int freeVersionWisdomClassTimeLen = 0;
    int freeVersionWisdomSeatNum = 0;
    int freeVersionOnlineClassTimeLen = 0;
    int freeVersionOnlineSeatNum = 0;
    //! True in a default record; an answer without "clientHideStudentCount" leaves it false.
    bool hideStudentCount = true;
    QJsonObject rawResponse;
    quint64 schoolId = 0;

private:
    friend class SchoolSettingParser;

    void loadSubjectInfos(const QJsonArray& array);
    void loadSeatDetailList(const QJsonArray& array);
};

//! A school's price list. Amounts are in currency units (the server sends hundredths).
struct CONTACTSENGINE_EXPORT SchoolPriceInfo {
    SchoolPriceInfo();

    //! Fills every field from the answer's "schoolPrice" object.
    void initData(const QJsonObject& obj);

    int priceCount = 15;
    QVector<double> baseCharge;
    QVector<double> hdCharge;
    QVector<double> fhdCharge;
    QVector<double> dcCharge;
    QVector<double> assistantCharge;
    QVector<double> hdAssistantCharge;
    QVector<double> fhdAssistantCharge;
    QVector<double> dcAssistantCharge;
    double classRecord = 0.0;
    double liveStart = 0.0;
    double liveTraffic = 0.0;
    double videoStorage = 0.0;
    double videoTraffic = 0.0;
    double arrearsAmount = 0.0;
    double resourceCharge = 0.0;
    double voiceSms = 0.0;
    double foreignSms = 0.0;
    double domesticSms = 0.0;
    double reminderCharge = 0.0;
    double monitorPictureStorage = 0.0;
    double voiceCallback = 0.0;
    int autoPrice = 0;
    int autoPriceLower = 0;
    QString customCharge;
    quint64 uid = 0;
    int priceType = 0;

private:
    //! Reads one comma-separated list of hundredths into the first priceCount entries of list.
    void fillPriceData(QVector<double>& list, const QString& key, const QJsonObject& obj);
};

//! The limits of the free plan, one entry per class mode present in the answer.
class CONTACTSENGINE_EXPORT FreeVersionInfo {
public:
    struct FreeVersionData {
        int mode = 0; //!< 0 for the "wisdomMode" entry, 1 for the "onlineMode" entry
        int onStageCount = 0;
        int classroomTimeLength = 0;
    };

    FreeVersionInfo() = default;

    //! Appends the entries of a "freeVersionSetting" object (the list is not cleared first).
    void initData(const QJsonObject& obj);
    QList<FreeVersionData> getFreeVersionDatas() { return freeVersionDatas; }

    QList<FreeVersionData> freeVersionDatas;
};

//! What the settings answer's result code said about the school.
struct CONTACTSENGINE_EXPORT SchoolSettingResultCodeInfo {
    SchoolSettingResultCodeInfo() = default;

    //! True when the school's settings answer came back with the education-bureau error number.
    bool isEducationBureau() const { return educationBureau; }

    bool educationBureau = false;
};

} // namespace Org

Q_DECLARE_METATYPE(Org::SeatDetailResponsePod)
Q_DECLARE_METATYPE(QSharedPointer<Org::SeatDetailResponsePod>)

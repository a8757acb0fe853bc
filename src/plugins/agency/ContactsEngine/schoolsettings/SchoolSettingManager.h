#pragma once

#include "ContactsEngineExport.h"
#include "SchoolSettingInfo.h"

#include <QFuture>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <memory>

class QTimer;

namespace Org {

//! The records of one school's last answer. A bundle from a successful answer holds all four; one from an
//! education-bureau answer holds only resultCode. The records are never changed once stored.
struct SchoolSettingBundle {
    std::shared_ptr<SchoolSettingInfo> info;
    std::shared_ptr<SchoolPriceInfo> price;
    std::shared_ptr<FreeVersionInfo> freeVersion;
    std::shared_ptr<SchoolSettingResultCodeInfo> resultCode;
};

//! Fetches, caches and hands out school settings, and the signed-in user's domain host.
//!
//! The singleton lives in the thread of the first getInstance() call; call every public function on that thread
//! (the caches take no lock). Getters answer from memory at once and start a request on a miss; the answer is
//! announced with getSchoolSettingFinished. The current cache is emptied every "SchoolSettingInterval" ms; the
//! last-known settings records stay and getShoolSettingInfo falls back to them.
class CONTACTSENGINE_EXPORT SchoolSettingManager : public QObject {
    Q_OBJECT
public:
    static SchoolSettingManager* getInstance();

    //! The current settings record, else the last known one, else null. A miss starts a request (school id 0 when
    //! isOrdinary) unless one is out.
    std::shared_ptr<SchoolSettingInfo> getShoolSettingInfo(quint64 schoolId, bool isOrdinary);
    //! The current record or null; a miss starts a request as above (isOrdinary false for the price and result code).
    std::shared_ptr<SchoolPriceInfo> getShoolPriceInfo(quint64 schoolId);
    std::shared_ptr<FreeVersionInfo> getFreeVersionInfo(quint64 schoolId, bool isOrdinary);
    std::shared_ptr<SchoolSettingResultCodeInfo> getSchoolSettingResultCodeInfo(quint64 schoolId);

    //! Finishes once with a copy of the settings record, never with a null pointer: at once when a usable record
    //! is cached, else after the school's next answer (a default record when that answer brought none, and at once
    //! for a school whose current answer said it has no settings).
    QFuture<QSharedPointer<SchoolSettingInfo>> getShoolSettingInfoAsync(quint64 schoolId, bool isOrdinary);

    //! Fetches a school again when it is cached or awaited; does nothing for any other school.
    void requestSchoolSetting(quint64 schoolId);

    //! Whether the class may show its student count: true for a class of kind 4, false for a school with no current
    //! settings, true when the signed-in user teaches the class, else the school's setting.
    bool canShowClassCount(quint64 schoolId, const quint64& classId);

    //! The cached domain host of uid for flag 1 or 2; on a miss (nothing asked yet, or only failed answers) an
    //! empty text and a request. Any other flag: empty text, no request.
    QString getUidDomainName(quint64 uid, int flag);
    //! Asks the server for the signed-in user's domain host; every call sends a request. A successful answer is
    //! filed under the user signed in when the request left, in the cache of its flag.
    void requestGetUidDomainName(int flag);

Q_SIGNALS:
    void startRequest(qulonglong schoolId, bool isOrdinary = false);
    //! An answer for the school was handled; errorString is empty on success.
    void getSchoolSettingFinished(qulonglong schoolId, int networkError, int errorNo, QString errorString);
    void signalGetUidDomainNameFinished(
        qlonglong uid, QString url, int flag, int networkError, int errorNo, QString errorString);

private Q_SLOTS:
    void onRecvStartRequest(qulonglong schoolId, bool isOrdinary = false);
    void onSchoolSettingFinished(qulonglong schoolId, QJsonObject dataObject, int networkError, int errorNo);
    void onGetUidDomainNameFinished(
        qlonglong uid, QString url, int flag, int networkError, int errorNo, QString errorString);
    void onSignalRequestGetSchoolSetting(qulonglong schoolId);
    void onTimeout();

private:
    explicit SchoolSettingManager(QObject* parent = nullptr);
    ~SchoolSettingManager() override;

    //! Steps shared by the four getters: the current bundle when there is one, else a request unless one is out.
    bool findCurrent(quint64 schoolId, bool isOrdinary, SchoolSettingBundle& bundle);
    void onUidDomainNameReply(
        quint64 uid, int flag, int networkError, const QString& errorString, const QByteArray& body);
    void warnIfForeignThread(const char* function) const;

    QMap<quint64, SchoolSettingBundle> currentSettings;
    QMap<quint64, SchoolSettingBundle> knownSettings;
    QSet<quint64> pendingSchoolIds;
    QMap<quint64, QString> flagOneHosts;
    QMap<quint64, QString> otherFlagHosts;
    QTimer* expiryTimer = nullptr;
};

} // namespace Org

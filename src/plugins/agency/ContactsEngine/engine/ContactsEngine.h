/*
 * Declares the abstract contacts interface the host works against, together with the singleton
 * behind it. instance() builds the worker thread and the engine under m_lock and publishes the
 * pointer last; release() cuts the server signals off, stops the timers, ends the thread and then
 * deletes both. Calls go in through the pure virtual slots, and results come back as return
 * values, through callbacks or through the signals. TaskSnapshots is the payload of two of those
 * signals, so it is declared to Qt's meta-type system at the end.
 */
#pragma once

#include "ContactsEngineExport.h"

#include <ZuvCommonEngine/Model.h>
#include <ZuvUtils/QtPromise.h>

#include <QAtomicPointer>
#include <QFontMetrics>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// A forward declaration is enough here because only a pointer to the thread is kept;
// ContactsEngine.cpp includes the full class to create and delete it.
class QThread;

namespace ZuvEngine {

//! Task snapshots per cluster: (time tag, version, snapshot bytes).
using TaskSnapshots = std::map<ClusterID, std::tuple<quint64, uint, std::string>>;

//! The contacts engine as the host sees it. Create it with instance(), drive it with init() and request(),
//! listen to its signals, and release() it at shut-down. Interface functions run on the caller's thread;
//! signals are emitted on the engine's own thread ("QThread-ContactsEngineImpl"), so receivers in other
//! threads get them queued.
class CONTACTSENGINE_EXPORT ContactsEngine : public QObject {
    Q_OBJECT
public:
    // Registers TaskSnapshots with Qt at run time, which a queued connection needs before it can
    // copy that argument. The class is abstract, so this runs only as the base part of a concrete
    // engine.
    explicit ContactsEngine(QObject* parent = nullptr);
    // Has to be virtual: release() deletes the engine through a ContactsEngine pointer, and the
    // derived destructor must run to stop the task pool and delete the store.
    ~ContactsEngine() override;

    //! The one engine, created with its worker thread on first use. Safe from any thread.
    static ContactsEngine* instance();
    //! Stops the worker thread and deletes the engine. Must not race with instance() or engine calls.
    static void release();

public Q_SLOTS:
    // Loads the stored contacts and then lets server answers through. An engine made by instance()
    // holds incoming answers until this has run, so without it they pile up unapplied.
    virtual void init() = 0;
    // Starts a sync round, or restarts one that is under way. It may be called from another
    // thread; isSyncAllComplete() already answers false when it returns.
    virtual void request() = 0;
    virtual qulonglong getSnapshotTimeTag() = 0;
    // The answer covers the whole sync; the implementation does not look at id.
    virtual bool isSyncAllComplete(ZuvEngine::ClusterID id) = 0;
    virtual bool curUserIsTeacherInClass(ZuvEngine::ClusterID id) = 0;
    virtual bool hasTeacherInCluster(qulonglong teacherUid, ZuvEngine::ClusterID id) = 0;
    // Two overloads, one by cluster and one by uid, told apart by the argument type alone. Taking
    // the address of either for a connect needs an explicit overload choice.
    virtual bool isAccountCancellation(ZuvEngine::ClusterID id) = 0;
    virtual bool isAccountCancellation(qulonglong uid) = 0;
    virtual void getFakeUserName(ZuvEngine::ClusterID id) = 0;
    virtual bool hasFakeName(ZuvEngine::ClusterID id) = 0;
    virtual QString makeClusterFakeName(ZuvEngine::ClusterID id, QFontMetrics fm, int width) = 0;
    // This overload is picked only when the first argument is a modifiable bool. A literal or
    // const bool converts to a uid instead: getTargetAlias(true, 42) compiles as the overload
    // below, with uid 1 and bEmptyACDesc true.
    virtual QString getTargetAlias(bool& isAccountCancellation, qulonglong uid, bool bEmptyACDesc = false) = 0;
    virtual QString getTargetAlias(qulonglong uid, bool bEmptyACDesc = false) = 0;
    virtual QString getClusterAlias(bool& isAccountCancellation, ZuvEngine::ClusterID id, bool bEmptyACDesc = false) = 0;
    virtual QString getClusterAlias(ZuvEngine::ClusterID id, bool bEmptyACDesc = false) = 0;
    // Results have two ways out with the same map type: the return value and func. The flags are
    // positional, so passing bRequestBeforeSynced means spelling out the four before it. Defaults
    // of a virtual function come from the static type of the call, so an override with other
    // defaults would behave differently when called directly.
    virtual std::map<quint64, QString> getClusterMembersNickname(ZuvEngine::ClusterID id, std::vector<quint64> members,
                                                                 std::function<void(std::map<quint64, QString>)> func,
                                                                 bool bForce = false, bool bOnlyUserInfo = false,
                                                                 bool bEmptyACDesc = false,
                                                                 bool bDisplayNameWhenCancel = false,
                                                                 bool bRequestBeforeSynced = false)
        = 0;
    // Names the group by course and class instead of by cluster id. There is no callback, so the
    // caller gets just what is returned.
    virtual std::map<quint64, QString> getClusterMembersNickname(qulonglong courseId, qulonglong classId,
                                                                 std::vector<quint64> members)
        = 0;
    virtual QString getClassNickName(bool tempClass, qulonglong courseId, qulonglong classId, qulonglong userId,
                                     bool bOnlyUserInfo = false, bool bOnlyCourseDB = false)
        = 0;
    virtual void registerTempClassroom(qulonglong courseId, qulonglong classId, ZuvEngine::ClusterID id) = 0;
    virtual ZuvEngine::ClusterID findClusterIDByTempClass(qulonglong courseId, qulonglong classId) = 0;
    virtual ZuvEngine::UserInfoPtr findUserInfoByDB(qulonglong id) = 0;
    virtual ZuvEngine::UserInfoPtr findUserInfo(qulonglong id, bool bForceRequest = false) = 0;
    virtual std::vector<ZuvEngine::UserInfoPtr> findUserInfos(std::vector<quint64> ids, bool bForceRequest = false) = 0;
    virtual ZuvEngine::UserInfoPtr findTargetUserInfo(ZuvEngine::ClusterID id) = 0;
    virtual ZuvEngine::ClusterInfoPtr findTargetClusterInfo(qulonglong id) = 0;
    virtual ZuvEngine::ClusterInfoPtr findClusterInfo(ZuvEngine::ClusterID id, bool bForceRequest = false) = 0;
    virtual ZuvEngine::ClusterInfoPtr findClusterInfoNew(ZuvEngine::ClusterID id, bool bForceRequest = false) = 0;
    virtual ZuvEngine::ClusterInfoPtr findClusterInfoByDB(ZuvEngine::ClusterID id) = 0;
    virtual void getAllClusterInfo(std::vector<ZuvEngine::ClusterInfoPtr>& vecCluterInfos) = 0;
    virtual bool isFriend(qulonglong id) = 0;
    virtual void addFriend(qulonglong id, QString msg) = 0;
    virtual void delFriend(ZuvEngine::ClusterID id, qulonglong targetUID) = 0;
    virtual void createCluser(ZuvEngine::ClusterInfo::AuthType authType, qulonglong ownerUID, std::string name,
                              std::map<quint64, ZuvEngine::ClusterMemberInfo::Identity> members)
        = 0;
    virtual void addCluserMembers(ZuvEngine::ClusterID target,
                                  std::map<quint64, ZuvEngine::ClusterMemberInfo::Identity> members)
        = 0;
    virtual void delCluserMembers(ZuvEngine::ClusterID target, std::vector<quint64> members) = 0;
    virtual void quitCluster(ZuvEngine::ClusterID target) = 0;
    virtual void modifyClusterStatus(ZuvEngine::ClusterID target, ZuvEngine::ClusterInfo::ClusterStatus status) = 0;
    virtual void setClusterName(ZuvEngine::ClusterID target, QString name) = 0;
    virtual void setClusterBrief(ZuvEngine::ClusterID target, QString brief) = 0;
    virtual void setClusterNotice(ZuvEngine::ClusterID target, QString notice) = 0;
    virtual void setClusterAlias(ZuvEngine::ClusterID id, QString alias) = 0;
    virtual void modifyMemberGroupCard(ZuvEngine::ClusterID id, ZuvEngine::ClusterMemberInfoPtr memberInfo) = 0;
    // This overload takes a callback for a list of cluster ids; the one below takes a single uid
    // and has no callback.
    virtual void createSingleCluster(std::vector<ZuvEngine::ClusterID> targets,
                                     std::function<void(std::vector<ZuvEngine::ClusterID>)> func)
        = 0;
    virtual void createSingleCluster(qulonglong targetUID) = 0;
    virtual void setClusterMuteStatus(ZuvEngine::ClusterID id, bool isClear) = 0;
    virtual void setClusterMemberMuteStatus(ZuvEngine::ClusterID id, std::set<quint64> members, int duration,
                                            bool isClear)
        = 0;
    virtual void tryClearClusterMemberMuteStatus(ZuvEngine::ClusterID id) = 0;
    virtual void setClusterMessageFreeStatus(ZuvEngine::ClusterID id, bool isClear) = 0;
    virtual void setClusterMessageTopStatus(ZuvEngine::ClusterID id, bool isClear) = 0;
    virtual void setClusterMessageHideStatus(ZuvEngine::ClusterID id, bool isClear) = 0;
    virtual void setClusterTaskFreeStatus(ZuvEngine::ClusterID id, bool isClear) = 0;
    virtual void searchUser(uchar type, QString input) = 0;
    // The session and message pointers are non-const references, so an implementation can replace
    // the pointer itself as well as fill the object. Callers need a named variable to pass.
    virtual void fillEventData(std::vector<quint64> members, ZuvEngine::SessionPtr& sessionPtr) = 0;
    virtual void fillEventData(std::vector<quint64> members, ZuvEngine::ChatMsgPtr& msgPtr) = 0;
    virtual void requestUserPrivacyFlag(qulonglong uid) = 0;
    virtual void requestOfficialGroupSnapshot() = 0;
    // The eight checks from here to isNotAllowSearchByEmail() are phrased as restrictions, and
    // defaultValue is true in each. A caller who leaves it out therefore passes the restrictive
    // value; pass false to lean the other way.
    virtual bool isOnlyVisibleToFriends(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isOnlyVisibleToMyself(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isNotAllowSearchByTelepone(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isNotAllowAddByTelepone(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isNotAllowAddByQrCode(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isNotAllowAddByCluster(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isNotAllowScheduling(qulonglong uid, bool defaultValue = true) = 0;
    virtual bool isNotAllowSearchByEmail(qulonglong uid, bool defaultValue = true) = 0;
    virtual void syncFtsTables() = 0;
    // localUid is signed while messageId is unsigned, so swapping the two compiles without an
    // error.
    virtual void setMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId, qlonglong localUid) = 0;
    virtual void cannelMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId, qlonglong localUid) = 0;
    virtual void closeMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId) = 0;
    // Three results travel through the reference parameters, next to the bool that is returned.
    virtual bool getToTopMessageID(ZuvEngine::ClusterID id, quint64& messageId, quint64& operatorUid, bool& needShow) = 0;
    virtual void requestToTopMessageID(ZuvEngine::ClusterID id) = 0;
    virtual void removeToTopMessage(ZuvEngine::ClusterID id, qulonglong messageId) = 0;
    virtual bool needRequestMessageTopInfo(ZuvEngine::ClusterID id) = 0;
    virtual void setAssistantMenuInfo(ZuvEngine::AssistantMenuInfo& menuIndo) = 0;
    virtual ZuvEngine::AssistantMenuInfo getAssistantMenuInfo() = 0;
    virtual void setIsDomesticAssistant(bool isDomestic) = 0;
    virtual bool isDomesticAssistant() = 0;
    // data is a raw pointer whose size travels separately in len; the caller keeps the buffer
    // alive for the duration of the call.
    virtual void updateSessionFromSnapBinary(uint lastMsgCommand, uint len, char* data,
                                             ZuvEngine::SessionPtr& session, bool bFillData = true)
        = 0;
    // The only call here that answers with a promise, so the cluster is to be taken in a handler
    // attached to it.
    virtual QtPromise::Promise<ZuvEngine::ClusterInfoPtr> getClusterName(ZuvEngine::ClusterID id) = 0;
    virtual int getCurrentTabIndex(ZuvEngine::ClusterID id, bool isDefaultIndex = true) = 0;
    virtual void setCurrentTabIndex(ZuvEngine::ClusterID id, int index) = 0;
    virtual void restoreCurrentTabInfo() = 0;

Q_SIGNALS:
    // Emitted at the end of init() by the thread that called it. An automatic connection compares
    // that thread with the receiver's to choose between a direct and a queued call.
    void initComplete();
    void syncComplete();
    void syncAllComplete();
    void syncSnapshotComplete();
    // Argument types carry their namespace because moc stores them as text, and string-based
    // connects and meta-type lookups compare that text.
    void receiveSessions(const ZuvEngine::Sessions& sessions);
    void updateSessions(const ZuvEngine::Sessions& sessions);
    void updateChatMsgs(const std::vector<ZuvEngine::ChatMsgPtr>& msgs);
    void signalAddCluster(const std::vector<ZuvEngine::ClusterID>& clusters);
    // The engine listens to this signal as well, through a queued connection, so its own handler
    // runs after the emitting code has returned to the event loop.
    void signalDelCluster(const std::vector<ZuvEngine::ClusterID>& clusters);
    void signalDelFriend(const ZuvEngine::ClusterID& clusterId);
    void updateUserInfo(const std::vector<quint64>& users);
    void updateClusterInfo(const std::vector<ZuvEngine::ClusterID>& clusters);
    void updateClusterOwner(const std::vector<ZuvEngine::ClusterID>& clusters);
    void updateClusterSetting(const std::vector<ZuvEngine::ClusterID>& clusters);
    void updateClusterInformation(const std::vector<ZuvEngine::ClusterID>& clusters);
    void addClusterMember(const ZuvEngine::ClusterID& id, const std::vector<quint64>& members);
    void deleteClusterMember(const ZuvEngine::ClusterID& id, const std::vector<quint64>& members);
    void updateClusterMemberInfo(const ZuvEngine::ClusterID& id, const std::vector<quint64>& members);
    void updateClusterMemberSetting(const ZuvEngine::ClusterID& id, const std::vector<quint64>& members);
    void updateClusterAlias(const std::vector<ZuvEngine::ClusterID>& clusters);
    void updateClusterMemberNicknames(const ZuvEngine::ClusterID& id, const std::vector<quint64>& members);
    void createClusterFinished(const ZuvEngine::ClusterID& id);
    void createSingleClusterFinished(const ZuvEngine::ClusterID& id, qulonglong targetUID);
    void updateClusterVisibleFlag(const ZuvEngine::ClusterID& id, bool isVisible);
    void responseSearchUser(uint respCode, qulonglong id, qulonglong privacyFlags);
    void updateUserPrivacyFlags(qulonglong uid);
    // For a receiver in another thread Qt copies the whole map, snapshot bytes included, into the
    // queued event, once per connection.
    void syncTaskSnapshot(const ZuvEngine::TaskSnapshots& mapTaskSnapshot);
    void updateTaskSnapshot(const ZuvEngine::TaskSnapshots& mapTaskSnapshot);
    void accountCancellation(const std::vector<quint64>& uids);
    void messageOnToped(const ZuvEngine::ClusterID& id, qulonglong messageId, bool operateTop);

private:
    Q_DISABLE_COPY(ContactsEngine)

    static QReadWriteLock m_lock;
    // Owned by the class. Created under m_lock just before the engine, and deleted in release()
    // once the thread has finished and before the engine goes.
    static QThread* m_pThread;
    // Stored with release order after the engine has been moved and its thread started, so the
    // lock-free acquire load in instance() sees a fully built engine. Just the first callers, who
    // find null, go on to take m_lock.
    static QAtomicPointer<ContactsEngine> m_pInstance;
};

} // namespace ZuvEngine

// Must stay at global scope, because the macro specialises a Qt template that lives outside
// ZuvEngine. The alias is needed too: the commas in the map type would otherwise split the macro's
// argument.
Q_DECLARE_METATYPE(ZuvEngine::TaskSnapshots)

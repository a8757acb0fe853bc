#pragma once

#include "ContactsEngine.h"

#include <ZUVServerProxy/Responses.h>
#include <ZuvUtils/DelayTaskTool.h>
#include <ZuvUtils/TaskPool.h>

#include <QMap>
#include <QMutex>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

class QTimer;

namespace ZuvEngine {

class ContactsDataStore;

//! The one object behind the facade. Lives on the engine thread: every server answer runs there, queued.
//! Interface functions run on the caller's thread. Member functions are spread over one source file per
//! concern (ContactsEngineImpl<Concern>.cpp).
class ContactsEngineImpl : public ContactsEngine {
    Q_OBJECT
public:
    //! Progress bits of one sync: the cluster stage is complete at 31, the whole sync at 63.
    enum SyncFlag : uint {
        SyncClusterSnapshot = 1,
        SyncClusterInfo = 2,
        SyncClusterUserConfig = 4,
        SyncClusterInfoConfig = 8,
        SyncClusterMembers = 16,
        SyncUsersDone = 32,
        SyncUsersRunning = 64,
        SyncClusterStage = 31,
        SyncAll = 63,
    };

    explicit ContactsEngineImpl(QObject* parent = nullptr);
    ~ContactsEngineImpl() override;

    //! The data store; owned by the engine. For tools and tests that inspect state.
    ContactsDataStore* dataStore() const { return m_dataStore; }
    //! Current sync flag word, read under the sync lock.
    uint syncFlags() const;
    //! Sets the flag word directly; for tests that start from a given sync state.
    void setSyncFlagsForTest(uint flags);

public Q_SLOTS:
    // Start-up
    void init() override;
    void request() override;
    qulonglong getSnapshotTimeTag() override;
    bool isSyncAllComplete(ZuvEngine::ClusterID id) override;
    // Lookups
    bool curUserIsTeacherInClass(ZuvEngine::ClusterID id) override;
    bool hasTeacherInCluster(qulonglong teacherUid, ZuvEngine::ClusterID id) override;
    bool isAccountCancellation(ZuvEngine::ClusterID id) override;
    bool isAccountCancellation(qulonglong uid) override;
    // Display names
    void getFakeUserName(ZuvEngine::ClusterID id) override;
    bool hasFakeName(ZuvEngine::ClusterID id) override;
    QString makeClusterFakeName(ZuvEngine::ClusterID id, QFontMetrics fm, int width) override;
    QString getTargetAlias(bool& isAccountCancellation, qulonglong uid, bool bEmptyACDesc = false) override;
    QString getTargetAlias(qulonglong uid, bool bEmptyACDesc = false) override;
    QString getClusterAlias(bool& isAccountCancellation, ZuvEngine::ClusterID id, bool bEmptyACDesc = false) override;
    QString getClusterAlias(ZuvEngine::ClusterID id, bool bEmptyACDesc = false) override;
    std::map<quint64, QString> getClusterMembersNickname(ZuvEngine::ClusterID id, std::vector<quint64> members,
                                                         std::function<void(std::map<quint64, QString>)> func,
                                                         bool bForce = false, bool bOnlyUserInfo = false,
                                                         bool bEmptyACDesc = false, bool bDisplayNameWhenCancel = false,
                                                         bool bRequestBeforeSynced = false) override;
    std::map<quint64, QString> getClusterMembersNickname(qulonglong courseId, qulonglong classId,
                                                         std::vector<quint64> members) override;
    QString getClassNickName(bool tempClass, qulonglong courseId, qulonglong classId, qulonglong userId,
                             bool bOnlyUserInfo = false, bool bOnlyCourseDB = false) override;
    // Lookups
    void registerTempClassroom(qulonglong courseId, qulonglong classId, ZuvEngine::ClusterID id) override;
    ZuvEngine::ClusterID findClusterIDByTempClass(qulonglong courseId, qulonglong classId) override;
    ZuvEngine::UserInfoPtr findUserInfoByDB(qulonglong id) override;
    ZuvEngine::UserInfoPtr findUserInfo(qulonglong id, bool bForceRequest = false) override;
    std::vector<ZuvEngine::UserInfoPtr> findUserInfos(std::vector<quint64> ids, bool bForceRequest = false) override;
    ZuvEngine::UserInfoPtr findTargetUserInfo(ZuvEngine::ClusterID id) override;
    ZuvEngine::ClusterInfoPtr findTargetClusterInfo(qulonglong id) override;
    ZuvEngine::ClusterInfoPtr findClusterInfo(ZuvEngine::ClusterID id, bool bForceRequest = false) override;
    ZuvEngine::ClusterInfoPtr findClusterInfoNew(ZuvEngine::ClusterID id, bool bForceRequest = false) override;
    ZuvEngine::ClusterInfoPtr findClusterInfoByDB(ZuvEngine::ClusterID id) override;
    void getAllClusterInfo(std::vector<ZuvEngine::ClusterInfoPtr>& vecCluterInfos) override;
    bool isFriend(qulonglong id) override;
    // Actions
    void addFriend(qulonglong id, QString msg) override;
    void delFriend(ZuvEngine::ClusterID id, qulonglong targetUID) override;
    void createCluser(ZuvEngine::ClusterInfo::AuthType authType, qulonglong ownerUID, std::string name,
                      std::map<quint64, ZuvEngine::ClusterMemberInfo::Identity> members) override;
    void addCluserMembers(ZuvEngine::ClusterID target,
                          std::map<quint64, ZuvEngine::ClusterMemberInfo::Identity> members) override;
    void delCluserMembers(ZuvEngine::ClusterID target, std::vector<quint64> members) override;
    void quitCluster(ZuvEngine::ClusterID target) override;
    void modifyClusterStatus(ZuvEngine::ClusterID target, ZuvEngine::ClusterInfo::ClusterStatus status) override;
    void setClusterName(ZuvEngine::ClusterID target, QString name) override;
    void setClusterBrief(ZuvEngine::ClusterID target, QString brief) override;
    void setClusterNotice(ZuvEngine::ClusterID target, QString notice) override;
    void setClusterAlias(ZuvEngine::ClusterID id, QString alias) override;
    void modifyMemberGroupCard(ZuvEngine::ClusterID id, ZuvEngine::ClusterMemberInfoPtr memberInfo) override;
    void createSingleCluster(std::vector<ZuvEngine::ClusterID> targets,
                             std::function<void(std::vector<ZuvEngine::ClusterID>)> func) override;
    void createSingleCluster(qulonglong targetUID) override;
    void setClusterMuteStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterMemberMuteStatus(ZuvEngine::ClusterID id, std::set<quint64> members, int duration,
                                    bool isClear) override;
    void tryClearClusterMemberMuteStatus(ZuvEngine::ClusterID id) override;
    void setClusterMessageFreeStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterMessageTopStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterMessageHideStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void setClusterTaskFreeStatus(ZuvEngine::ClusterID id, bool isClear) override;
    void searchUser(uchar type, QString input) override;
    // Event content
    void fillEventData(std::vector<quint64> members, ZuvEngine::SessionPtr& sessionPtr) override;
    void fillEventData(std::vector<quint64> members, ZuvEngine::ChatMsgPtr& msgPtr) override;
    // Actions, start-up
    void requestUserPrivacyFlag(qulonglong uid) override;
    void requestOfficialGroupSnapshot() override;
    // Privacy
    bool isOnlyVisibleToFriends(qulonglong uid, bool defaultValue = true) override;
    bool isOnlyVisibleToMyself(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowSearchByTelepone(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowAddByTelepone(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowAddByQrCode(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowAddByCluster(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowScheduling(qulonglong uid, bool defaultValue = true) override;
    bool isNotAllowSearchByEmail(qulonglong uid, bool defaultValue = true) override;
    void syncFtsTables() override;
    // Pinned messages
    void setMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId, qlonglong localUid) override;
    void cannelMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId, qlonglong localUid) override;
    void closeMessageToTop(ZuvEngine::ClusterID id, qulonglong messageId) override;
    bool getToTopMessageID(ZuvEngine::ClusterID id, quint64& messageId, quint64& operatorUid, bool& needShow) override;
    void requestToTopMessageID(ZuvEngine::ClusterID id) override;
    void removeToTopMessage(ZuvEngine::ClusterID id, qulonglong messageId) override;
    bool needRequestMessageTopInfo(ZuvEngine::ClusterID id) override;
    // Assistant
    void setAssistantMenuInfo(ZuvEngine::AssistantMenuInfo& menuIndo) override;
    ZuvEngine::AssistantMenuInfo getAssistantMenuInfo() override;
    void setIsDomesticAssistant(bool isDomestic) override;
    bool isDomesticAssistant() override;
    // Last-message binary
    void updateSessionFromSnapBinary(uint lastMsgCommand, uint len, char* data, ZuvEngine::SessionPtr& session,
                                     bool bFillData = true) override;
    // Cluster name promise
    QtPromise::Promise<ZuvEngine::ClusterInfoPtr> getClusterName(ZuvEngine::ClusterID id) override;
    // Tab index
    int getCurrentTabIndex(ZuvEngine::ClusterID id, bool isDefaultIndex = true) override;
    void setCurrentTabIndex(ZuvEngine::ClusterID id, int index) override;
    void restoreCurrentTabInfo() override;

public:
    // Batched request senders. Pool senders queue one task per batch of at most 255 ids; direct senders
    // send on the calling thread.
    void requestClusterInfoList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestClusterCfgList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestClusterInfoCfgList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestOfficialClusterInfoCfgList(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestClusterMemberListByTimeTag(int interval, std::vector<ZuvEngine::ClusterID> clusters);
    void requestUserInfoTimeTags(int interval, std::vector<quint64> uids);
    std::vector<uint> requestUsersInfo(std::vector<quint64> uids, bool force);
    void requestClusterMemberList(const ZuvEngine::ClusterID& id, std::vector<quint64> uids);
    void requestClusterMemberListByTimeTag(const ZuvEngine::ClusterID& id);
    void requestClusterSnapshot();

    // Engine internals, one section per concern. Public so tests can drive a single step.
    // ==== sync bookkeeping (ContactsEngineImplSync.cpp) ====
    //! Answered cluster ids strike the first equal entry off the pending list of sync bit 2, 4 or 8; an empty
    //! list then adds its bit. Engine thread.
    void finishClusterInfoRequests(const std::vector<ZuvEngine::ClusterID>& clusters);
    void finishClusterCfgRequests(const std::vector<ZuvEngine::ClusterID>& clusters);
    void finishClusterInfoCfgRequests(const std::vector<ZuvEngine::ClusterID>& clusters);
    //! Strikes one answered member list off the pending member lists; an empty list adds sync bit 16.
    void finishClusterMemberRequests(const ZuvEngine::ClusterID& id);
    //! Adds cluster-stage bits; the fifth starts the user stage.
    void checkSyncStatus(SyncFlag flag);
    //! Notes one answered user-information request of the user stage.
    void checkSyncUserInfo(uint sequence);
    //! Sends the next user batch of the user stage, taking its uids off the list. Sync lock held.
    std::vector<uint> lineRequestUsersInfo(std::vector<quint64>& uids);
    // ==== user information (ContactsEngineImplUsers.cpp) ====
    void downloadUserAvatar(ZuvEngine::UserInfoPtr user);
    void updateUserAvatarJson(quint64 uid, QString json);
    // ==== server record conversion (ContactsEngineImplConversion.cpp) ====
    // Free functions, not members: fillClusterInfo, newClusterInfo, fillClusterUserConfig, newClusterUserConfig,
    // fillClusterMemberInfo, newClusterMemberInfo and cachedIsOlder in ContactsRecordConversion.h; the change-note
    // words (ChangeNote), userNote/clusterNote/memberNote, pushChangeNotes, isHiddenCluster in ContactsChangeNotes.h.
    // ==== snapshots and sessions (ContactsEngineImplSnapshots.cpp) ====
    // ==== last-message binary (ContactsEngineImplSnapBinary.cpp) ====
    //! Event fills started since the last snapshot request.
    int snapshotFillCount() const;
    //! Claims one of the event fills a snapshot request allows; false when they are used up. Any thread.
    bool takeSnapshotFill();
    // ==== cluster information (ContactsEngineImplClusterInfo.cpp) ====
    // ==== per-cluster user configuration (ContactsEngineImplUserConfig.cpp) ====
    // ==== members (ContactsEngineImplMembers.cpp) ====
    // ==== actions (ContactsEngineImplActions.cpp) ====
    //! The creation waiters, for tests that trigger them directly.
    DelayTaskTool<std::vector<ZuvEngine::ClusterID>>& creationWaitersForTest() { return m_creationWaiters; }
    //! The match test of every creation waiter: an empty key matches; otherwise each id of the key strikes the
    //! first equal id off data, and the task matches once data is empty (struck ids stay struck).
    static bool createSingleClusterMatcher(const std::vector<ZuvEngine::ClusterID>& key,
                                           std::vector<ZuvEngine::ClusterID>& data);
    //! Sets (isClear false) or clears the user's message-flag bit mask on a cluster the store holds.
    void sendClusterMessageFlag(const ZuvEngine::ClusterID& id, bool isClear, uint mask);
    // ==== creation and waiters (ContactsEngineImplCreation.cpp) ====
    // ==== friend and invitation pushes (ContactsEngineImplFriendPushes.cpp) ====
    // ==== lookups (ContactsEngineImplLookups.cpp) ====
    //! Sends the uids gathered by findUserInfo in one forced request; engine thread.
    void flushUserLookups();
    //! Asks for a cluster's information configuration and all its members.
    void requestClusterOnDemand(const ZuvEngine::ClusterID& id, bool force);
    bool m_lookupFlushScheduled = false; // lookup lock
    // ==== display names (ContactsEngineImplNames.cpp) ====
    // ==== privacy flags (ContactsEngineImplPrivacy.cpp) ====
    bool checkUserPrivacyFlag(quint64 uid, int mask, bool defaultValue);
    //! Keeps a privacy word stamped with the server time; also used by the user-search answer.
    void storeUserPrivacyFlags(quint64 uid, quint64 flags);
    // ==== tab index (ContactsEngineImplTabIndex.cpp) ====
    QString tabIndexFilePath(quint64 uid) const;
    //! Reads the signed-in user's tab-index file into memory; called by init().
    void loadClusterIndexMap();
    // ==== pinned messages (ContactsEngineImplMessageTop.cpp) ====

private Q_SLOTS:
    void onContactsAddReply(const ContactAddReplyInformResponse& response);
    void onContactsAddConfirm(const ContactAddConfirmInformResponse& response);
    void onNameChangedInform(const NameChangedInformResponse& response);
    void onInfoChangedInform(const InfoChangedInformResponse& response);
    void onMultiUserIntegratedInfoResponse(const GetBatchUserGeneralInfoResponse& response);
    void onGetBatchUserGeneralInfoTime(const GetBatchUserGeneralInfoTimeResponse& response);
    void onUserAvatarURLSyncInform(const UserAvatarURLSyncInformResponse& response);
    void onUserGeneralInfoSyncInform(const UserGeneralInfoSyncInformResponse& response);
    void onGroupSnapshotNewGet(const GetGroupSnapshotNewResponse& response);
    void onGroupSnapshotNew2Get(const GetGroupSnapshotNew2Response& response);
    void onOfficialGroupSnapshotGet(const GetGroupSnapshotNewResponse& response);
    void onGetBatchGroupInfo(const GetBatchGroupInfoResponse& response);
    void onGetBatchGroupInfoCfg(const GetBatchGroupInfoCfgResponse& response);
    void onGetBatchGroupUserCfgInfo(const GetBatchGroupUserCfgInfoResponse& response);
    void onGetBatchOfficalGroupUserCfgInfo(const GetBatchOfficalGroupUserCfgInfoResponse& response);
    void onGroupInfoGet(const GetGroupInfoResponse& response);
    void onClusterAdminListGet(const GetGroupAdminListResponse& response);
    void onGroupMemberListGet(const GetGroupMemberListResponse& response);
    void onGroupStatusChangedInform(const GroupStatusChangedInformResponse& response);
    void onInformGroupInvited(const GroupInvitedInformResponse& response);
    void onGroupOwnerTransferInform(const GroupOwnerTransferInformResponse& response);
    void onGroupAdminChangedInform(const GroupAdminChangedInformResponse& response);
    void onInformAddGroupMemberToAll(const AddGroupMemberInformToAllResponse& response);
    void onInformDeleteGroupMember(const DeleteGroupMemberInformResponse& response);
    void onInformDeleteGroupMemberToAll(const DeleteGroupMemberInformToAllResponse& response);
    void onApplyJoinGroup(const ApplyJoinGroupResponse& response);
    void onApplyJoinGroupReply(const ApplyJoinGroupReplyResponse& response);
    void onGroupCardPermission(const ModifyGroupCardPermissionResponse& response);
    void onModifyMemberGroupCard(const ModifyMemberGroupCardResponse& response);
    void onModifyMemberGroupCardInform(const ModifyMemberGroupCardInformResponse& response);
    void onGroupInfoChangedInform(const GroupInfoChangedInformResponse& response);
    void onSetGroupContactMsgSetting(const SetGroupContactMsgSettingResponse& response);
    void onSetGroupGlobalSetting(const SetGroupGlobalSettingResponse& response);
    void onSetGroupMsgFlagResponse(const SetGroupMsgFlagResponse& response);
    void onSetGroupMsgPersonalReadCursor(const SetGroupMsgPersonalReadCursorResponse& response);
    void onSetGroupMemberSilence(const SetGroupMemberSilenceResponse& response);
    void onApplyCancelGroupMemberSilence(const ApplyCancelGroupMemberSilenceResponse& response);
    void onGetBatchGroupName(const GetBatchGroupNameResponse& response);
    void onModifyGroupAlias(const ModifyGroupAliasResponse& response);
    void onSetGroupContactExternInfo(const SetGroupContactExternInfoResponse& response);
    void onGroupUserCfgChangedInform(const GroupUserCfgChangedInformResponse& response);
    void onGroupCreate(const GroupCreateResponse& response);
    void onCreateSingleChatGroup(const CreateSingleChatGroupResponse& response);
    void onAddGroupMember(const AddGroupMemberResponse& response);
    void onDeleteGroupMember(const DeleteGroupMemberResponse& response);
    void onGroupQuit(const GroupQuitResponse& response);
    void onModifyGroupStatus(const ModifyGroupStatusResponse& response);
    void onGroupRename(const GroupRenameResponse& response);
    void onSetGroupBrief(const SetGroupBriefResponse& response);
    void onSetGroupNotice(const SetGroupNoticeResponse& response);
    void onGetGroupMemberInfoByTimeTag(const GetGroupMemberInfoByTimeTagResponse& response);
    void onGetBatchGroupMemberByTimeTag(const GetBatchGroupMemberByTimeTagResponse& response);
    void onGroupMemberTaskSnapshotChangedInform(const GroupMemberTaskSnapshotChangedInformResponse& response);
    void onSearchUser(const AccurateSearchUserResponse& response);
    void onGetUserPrivacyCfg(const GetUserPrivacyCfgResponse& response);
    void onRerequestUsersInfo(qulonglong uid);
    void onResponseSetChatOnTop(const SetChatOnTopResponse& response);
    void onResponseCloseChatOnTop(const CloseChatOnTopResponse& response);
    void onResponseGetChatOnTopIDList(const GetChatOnTopIDListResponse& response);
    void onChatOnTopChangedInformResponse(const ChatOnTopChangedInformResponse& response);
    void onCloseChatOnTopInformResponse(const CloseChatOnTopInformResponse& response);
    void onDelClusterForMessageTop(const std::vector<ZuvEngine::ClusterID>& clusters);
    void onTimerCheckMuteStatus();
    void onAddClusterForMessageTop(const std::vector<ZuvEngine::ClusterID>& clusters);
    void onContactsDelete(const ContactDeleteResponse& response);

private:
    enum class BatchKind { ClusterInfo, ClusterCfg, ClusterInfoCfg, OfficialClusterInfoCfg, MemberByTimeTag };
    void commitClusterBatches(BatchKind kind, int interval, std::vector<ZuvEngine::ClusterID> clusters);

    using NicknameWait = std::tuple<ZuvEngine::ClusterID, std::vector<quint64>, std::vector<quint64>>;

    ContactsDataStore* m_dataStore = nullptr;
    DelayTaskTool<std::vector<ZuvEngine::ClusterID>> m_creationWaiters;
    DelayTaskTool<NicknameWait> m_nicknameWaiters;
    std::vector<quint64> m_userStageUids;                       // sync lock
    std::vector<uint> m_userStageSequences;                     // sync lock
    std::vector<ZuvEngine::ClusterID> m_priorityMemberClusters; // engine thread
    std::vector<ZuvEngine::ClusterID> m_pendingClusterInfo;     // engine thread, sync bit 2
    std::vector<ZuvEngine::ClusterID> m_pendingUserConfig;      // engine thread, sync bit 4
    std::vector<ZuvEngine::ClusterID> m_pendingInfoConfig;      // engine thread, sync bit 8
    mutable std::mutex m_memberListLock;                        // taken before m_syncLock
    std::vector<ZuvEngine::ClusterID> m_pendingMemberLists;     // member-list lock, sync bit 16
    mutable std::mutex m_fakeNamesLock;
    std::map<ZuvEngine::ClusterID, std::string> m_fakeNames;
    mutable std::mutex m_messageTopLock;
    QMap<ZuvEngine::ClusterID, std::shared_ptr<ZuvEngine::ClusterMessageTopInfo>> m_messageTopInfos;
    mutable std::mutex m_assistantLock;
    bool m_domesticAssistant = true;
    ZuvEngine::AssistantMenuInfo m_assistantMenu;
    mutable std::mutex m_syncLock;
    std::atomic<uint> m_syncFlags { 0 };                        // written under the sync lock
    QTimer* m_muteCheckTimer = nullptr;                         // engine thread
    mutable std::mutex m_lookupLock;
    QTimer* m_userLookupTimer = nullptr;                        // lookup lock
    std::vector<quint64> m_lookupUids;                          // lookup lock
    quint64 m_nextSnapshotTimeTag = 0;                          // engine thread
    std::mutex m_nicknameLock;
    std::vector<ZuvEngine::ClusterID> m_unresolvedNicknameClusters;
    std::map<ZuvEngine::ClusterID, std::vector<quint64>> m_unresolvedNicknameMembers;
    std::vector<quint64> m_unresolvedNicknameUids;
    mutable std::mutex m_classroomLock;
    std::map<std::pair<quint64, quint64>, ZuvEngine::ClusterID> m_tempClassrooms;
    mutable std::mutex m_privacyLock;
    std::map<quint64, std::pair<qint64, quint64>> m_privacyFlags;
    std::shared_ptr<TP::DelayTaskPool> m_taskPool;
    std::mutex m_eventFillLock;
    std::map<ZuvEngine::ClusterID, std::vector<std::function<void()>>> m_eventFills;
    QMutex m_onDemandLock;
    QMap<ZuvEngine::ClusterID, qint64> m_onDemandRequests;
    mutable std::mutex m_tabIndexLock;
    QMap<ZuvEngine::ClusterID, int> m_tabIndexes;               // tab-index lock
    quint64 m_tabFileUid = 0;                                   // tab-index lock
    std::atomic<int> m_snapshotFillCount { 0 };
};

} // namespace ZuvEngine

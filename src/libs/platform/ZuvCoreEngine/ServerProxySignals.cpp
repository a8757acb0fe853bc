/*
 * Provides the one process-wide QObject through which server responses are passed as signals, and
 * registers the response types with Qt's meta-object system. The first call to instance()
 * registers the types, creates the hub and, where an application object exists, places it on that
 * object's thread. Registration comes first, so no receiver can hold the hub before its types are
 * known. Later calls return the same pointer without repeating any of this.
 */
#include "ServerProxySignals.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QThread>

#include <mutex>

ServerProxySignals* ServerProxySignals::instance()
{
    // Created once, thread-safely, and left alive to the end of the process: receivers and emitters on any
    // thread may still use it while statics are being torn down.
    static ServerProxySignals* const hub = [] {
        // Neither this call nor the constructor may call instance(): that would enter the
        // initialisation of the same static again, which is undefined behaviour.
        registerMetaTypes();
        auto* created = new ServerProxySignals();
        // The hub may be made first on a short-lived worker; give it to the main thread so that connections
        // using it as context keep an event loop behind them.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // moveToThread() has to be called from the thread the object currently lives on. That
            // holds here, because the hub was created just above on this same thread. Without an
            // application object the hub stays on the thread that made it.
            if (created->thread() != app->thread())
                created->moveToThread(app->thread());
        }
        return created;
    }();
    return hub;
}

// The hub has no parent, which moveToThread() in instance() depends on, and which also means no
// other object deletes it.
ServerProxySignals::ServerProxySignals()
    : QObject(nullptr)
{
    setObjectName(QStringLiteral("ServerProxySignals"));
}

// Queued delivery across threads copies each argument into an event, and for that Qt must know how
// to copy and destroy the type at run time. Registering the types here gives it that knowledge.
void ServerProxySignals::registerMetaTypes()
{
    // Keeps the registration to a single run even if this static method is also called apart from
    // instance(). Callers that arrive at the same time wait until the first has finished, so all
    // types are known when any of them returns.
    static std::once_flag once;
    std::call_once(once, [] {
        // The string is the name under which Qt looks the type up, for instance when a connection
        // is made with the SIGNAL and SLOT macros. It has to match the spelling used in the
        // signal's declaration, so rename both together.
        qRegisterMetaType<ContactAddReplyInformResponse>("ContactAddReplyInformResponse");
        qRegisterMetaType<ContactAddConfirmInformResponse>("ContactAddConfirmInformResponse");
        qRegisterMetaType<ContactDeleteResponse>("ContactDeleteResponse");
        qRegisterMetaType<NameChangedInformResponse>("NameChangedInformResponse");
        qRegisterMetaType<InfoChangedInformResponse>("InfoChangedInformResponse");
        qRegisterMetaType<GetBatchUserGeneralInfoResponse>("GetBatchUserGeneralInfoResponse");
        qRegisterMetaType<GetBatchUserGeneralInfoTimeResponse>("GetBatchUserGeneralInfoTimeResponse");
        qRegisterMetaType<UserAvatarURLSyncInformResponse>("UserAvatarURLSyncInformResponse");
        qRegisterMetaType<UserGeneralInfoSyncInformResponse>("UserGeneralInfoSyncInformResponse");
        qRegisterMetaType<AccurateSearchUserResponse>("AccurateSearchUserResponse");
        qRegisterMetaType<GetUserPrivacyCfgResponse>("GetUserPrivacyCfgResponse");
        qRegisterMetaType<CustomMessageInformResponse>("CustomMessageInformResponse");

        // The blank lines only group related types; the registrations do not depend on one
        // another, and their order has no effect on delivery.
        qRegisterMetaType<GetGroupSnapshotNewResponse>("GetGroupSnapshotNewResponse");
        qRegisterMetaType<GetGroupSnapshotNew2Response>("GetGroupSnapshotNew2Response");
        qRegisterMetaType<GroupMemberTaskSnapshotChangedInformResponse>("GroupMemberTaskSnapshotChangedInformResponse");

        // A response type newly carried by a signal belongs in this list as well. With a
        // name-based queued connection, a type Qt does not know shows up only at run time, as a
        // warning and a signal that is not delivered.
        qRegisterMetaType<GetBatchGroupInfoResponse>("GetBatchGroupInfoResponse");
        qRegisterMetaType<GetGroupInfoResponse>("GetGroupInfoResponse");
        qRegisterMetaType<GetBatchGroupNameResponse>("GetBatchGroupNameResponse");
        qRegisterMetaType<GroupStatusChangedInformResponse>("GroupStatusChangedInformResponse");
        qRegisterMetaType<GroupOwnerTransferInformResponse>("GroupOwnerTransferInformResponse");
        qRegisterMetaType<GroupInfoChangedInformResponse>("GroupInfoChangedInformResponse");
        qRegisterMetaType<ModifyGroupStatusResponse>("ModifyGroupStatusResponse");
        qRegisterMetaType<GroupRenameResponse>("GroupRenameResponse");
        qRegisterMetaType<SetGroupBriefResponse>("SetGroupBriefResponse");
        qRegisterMetaType<SetGroupNoticeResponse>("SetGroupNoticeResponse");
        qRegisterMetaType<GetBatchGroupInfoCfgResponse>("GetBatchGroupInfoCfgResponse");
        qRegisterMetaType<GetBatchGroupUserCfgInfoResponse>("GetBatchGroupUserCfgInfoResponse");
        qRegisterMetaType<GetBatchOfficalGroupUserCfgInfoResponse>("GetBatchOfficalGroupUserCfgInfoResponse");
        qRegisterMetaType<ModifyGroupAliasResponse>("ModifyGroupAliasResponse");
        qRegisterMetaType<SetGroupContactMsgSettingResponse>("SetGroupContactMsgSettingResponse");
        qRegisterMetaType<SetGroupMsgFlagResponse>("SetGroupMsgFlagResponse");
        qRegisterMetaType<SetGroupMsgPersonalReadCursorResponse>("SetGroupMsgPersonalReadCursorResponse");
        qRegisterMetaType<GroupUserCfgChangedInformResponse>("GroupUserCfgChangedInformResponse");
        qRegisterMetaType<SetGroupGlobalSettingResponse>("SetGroupGlobalSettingResponse");
        qRegisterMetaType<SetGroupContactExternInfoResponse>("SetGroupContactExternInfoResponse");
        qRegisterMetaType<GroupCreateResponse>("GroupCreateResponse");
        qRegisterMetaType<CreateSingleChatGroupResponse>("CreateSingleChatGroupResponse");
        qRegisterMetaType<GroupInvitedInformResponse>("GroupInvitedInformResponse");

        // Registration connects nothing and emits nothing; it only makes the types usable as
        // queued arguments, so a line here has no effect until a signal carries its type.
        qRegisterMetaType<GetGroupMemberListResponse>("GetGroupMemberListResponse");
        qRegisterMetaType<GetGroupMemberInfoByTimeTagResponse>("GetGroupMemberInfoByTimeTagResponse");
        qRegisterMetaType<GetBatchGroupMemberByTimeTagResponse>("GetBatchGroupMemberByTimeTagResponse");
        qRegisterMetaType<GetGroupAdminListResponse>("GetGroupAdminListResponse");
        qRegisterMetaType<AddGroupMemberInformToAllResponse>("AddGroupMemberInformToAllResponse");
        qRegisterMetaType<DeleteGroupMemberInformResponse>("DeleteGroupMemberInformResponse");
        qRegisterMetaType<DeleteGroupMemberInformToAllResponse>("DeleteGroupMemberInformToAllResponse");
        qRegisterMetaType<AddGroupMemberResponse>("AddGroupMemberResponse");
        qRegisterMetaType<DeleteGroupMemberResponse>("DeleteGroupMemberResponse");
        qRegisterMetaType<GroupQuitResponse>("GroupQuitResponse");
        qRegisterMetaType<ApplyJoinGroupResponse>("ApplyJoinGroupResponse");
        qRegisterMetaType<ApplyJoinGroupReplyResponse>("ApplyJoinGroupReplyResponse");
        qRegisterMetaType<GroupAdminChangedInformResponse>("GroupAdminChangedInformResponse");
        qRegisterMetaType<ModifyGroupCardPermissionResponse>("ModifyGroupCardPermissionResponse");
        qRegisterMetaType<ModifyMemberGroupCardResponse>("ModifyMemberGroupCardResponse");
        qRegisterMetaType<ModifyMemberGroupCardInformResponse>("ModifyMemberGroupCardInformResponse");
        qRegisterMetaType<SetGroupMemberSilenceResponse>("SetGroupMemberSilenceResponse");
        qRegisterMetaType<ApplyCancelGroupMemberSilenceResponse>("ApplyCancelGroupMemberSilenceResponse");

        // When this last group is done, call_once marks the run as complete and instance() goes on
        // to create the hub.
        qRegisterMetaType<SetChatOnTopResponse>("SetChatOnTopResponse");
        qRegisterMetaType<CloseChatOnTopResponse>("CloseChatOnTopResponse");
        qRegisterMetaType<CloseChatOnTopInformResponse>("CloseChatOnTopInformResponse");
        qRegisterMetaType<GetChatOnTopIDListResponse>("GetChatOnTopIDListResponse");
        qRegisterMetaType<ChatOnTopChangedInformResponse>("ChatOnTopChangedInformResponse");
    });
}

// The engine's answer slots fed server records with arbitrary fields.
//
// Input: a stream that FuzzedDataProvider turns into up to eight answers or pushes: which one, then every field
// its class has (the envelope, cluster addresses, records, lists, snapshot entries with their last-message
// binaries). Uids and cluster ids come mostly from a small pool, so answers meet the records earlier ones stored.
// Each is emitted on the signal hub, as the transport does, and handled on the engine's thread before the next.
// The fields are found by their getters and setters, so classes that gain or lose fields keep building.
#include "FuzzSupport.h"

#include <ContactsEngineImpl.h>

#include <ZUVServerProxy/Responses.h>
#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/ServerProxySignals.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <QThread>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Turns the raw input into typed values, and is passed by reference through every filler so that
// all of them draw from one provider. Each draw uses up bytes, so the order of calls is in effect
// the input format: moving a draw changes what a saved input means. It holds only a reference, so
// the provider must outlive it.
class Source {
public:
    explicit Source(FuzzedDataProvider& p)
        : m_p(p)
    {
    }

    FuzzedDataProvider& provider() { return m_p; }

    // Three draws in four come from the pool, the rest are any 64-bit value. A first byte of 5
    // gives 5 % 4 = 1, so the pool is used; a second byte of 8 gives index 8 % 8 = 0, hence 10001,
    // the user startDataDir() signs in by default. Once the input is used up the range draw yields
    // 0 and so does the integer, so the result is 0. Cluster ids use this pool too, so a cluster
    // and a user can share a number.
    quint64 uid()
    {
        static const quint64 pool[] = { 10001, 1, 2, 3, 4, 5, 6, 0 };
        if (m_p.ConsumeIntegralInRange(0, 3) != 0)
            return pool[m_p.ConsumeIntegralInRange<size_t>(0, std::size(pool) - 1)];
        return m_p.ConsumeIntegral<quint64>();
    }

    quint16 clusterType()
    {
        // Half the draws stay within 0 to 6, since a plain 16-bit draw would land there only 7
        // times in 65536.
        if (m_p.ConsumeBool())
            return m_p.ConsumeIntegralInRange<quint16>(0, 6);
        return m_p.ConsumeIntegral<quint16>();
    }

    // Up to 48 arbitrary bytes, not necessarily valid UTF-8. FuzzedDataProvider ends the string
    // early at a backslash followed by another character, so short and empty texts occur as well.
    std::string text() { return m_p.ConsumeRandomLengthString(48); }

    // A last-message command: mostly one the decoder knows.
    uint command()
    {
        static const uint known[] = { 0x3060028, 0x3060029, 0x3060022, 0x306003f,
                                      0x3060043, 0x306002b, 0x3060036, 0x306004e };
        // The fourth case takes any 32-bit value, which keeps commands outside the table in play.
        if (m_p.ConsumeIntegralInRange(0, 3) != 0)
            return known[m_p.ConsumeIntegralInRange<size_t>(0, std::size(known) - 1)];
        return m_p.ConsumeIntegral<uint>();
    }

    // Only declared here: list() calls it for its elements, while its definition needs IsVector
    // and calls list() in turn.
    template <typename T> T make();

    // Draws the length first, then the elements in order. With no input left the length is 0, so
    // an exhausted input gives empty lists rather than lists of blank records.
    template <typename T> std::vector<T> list()
    {
        std::vector<T> items(m_p.ConsumeIntegralInRange<size_t>(0, 6));
        for (T& item : items)
            item = make<T>();
        return items;
    }

private:
    FuzzedDataProvider& m_p;
};

// Lets make() recognise a vector and name its element type; every other type falls to the primary
// template and counts as no vector.
template <typename T> struct IsVector : std::false_type { };
template <typename E> struct IsVector<std::vector<E>> : std::true_type {
    using Element = E;
};

using MP = MessageProcessor;

// Picks the branch for T at compile time and discards the others, which is why each can name
// fields that only its own type has. Records build their nested parts by calling make() or list()
// again. Within a branch the assignments run from top to bottom, and that order decides which
// bytes reach which field.
template <typename T> T Source::make()
{
    // Value-initialised, so a field that no branch assigns does not hold an indeterminate value.
    T v {};
    if constexpr (IsVector<T>::value) {
        return list<typename IsVector<T>::Element>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return text();
    } else if constexpr (std::is_integral_v<T>) {
        return m_p.ConsumeIntegral<T>();
    } else if constexpr (std::is_same_v<T, MP::ClusterInfo_s>) {
        v.id = uid();
        v.type = clusterType();
        v.timeTag = m_p.ConsumeIntegral<quint64>();
        v.schoolId = m_p.ConsumeIntegral<quint64>();
        v.status = m_p.ConsumeIntegral<quint8>();
        v.ownerUID = uid();
        v.name = text();
        v.clusterAttribute = m_p.ConsumeIntegral<quint64>();
        v.authType = m_p.ConsumeIntegral<quint8>();
        v.memberCardPermission = m_p.ConsumeIntegral<quint8>();
        v.globalMemberSettings = m_p.ConsumeIntegral<uint>();
        v.notice = text();
        v.brief = text();
        v.avatarURL = text();
    } else if constexpr (std::is_same_v<T, MP::ClusterUserConfig_s>) {
        v.clusterId = uid();
        v.timeTag = m_p.ConsumeIntegral<quint64>();
        v.alias = text();
        v.msgSetting = m_p.ConsumeIntegral<quint8>();
        v.msgFlags = m_p.ConsumeIntegral<uint>();
        v.externInfo = text();
        v.readCursorMsgID = m_p.ConsumeIntegral<quint64>();
    } else if constexpr (std::is_same_v<T, MP::ClusterMemberInfo_s>) {
        v.uid = uid();
        v.clusterId = uid();
        v.timeTag = m_p.ConsumeIntegral<quint64>();
        // Forces 255 in half the draws; a plain byte would give it once in 256. The snapshot
        // branch does the same for its two status fields.
        v.memberStatus = m_p.ConsumeBool() ? quint8(255) : m_p.ConsumeIntegral<quint8>();
        v.identity = m_p.ConsumeIntegral<quint8>();
        v.lessonIdentity = m_p.ConsumeIntegral<quint8>();
        v.nickname = text();
        v.gender = m_p.ConsumeIntegral<quint8>();
        v.telephone = text();
        v.email = text();
        v.comment = text();
        v.memberSettings = m_p.ConsumeIntegral<uint>();
        v.allowSpeakTime = m_p.ConsumeIntegral<uint>();
    } else if constexpr (std::is_same_v<T, MP::GeneralInfo_s>) {
        v.nickname = text();
        v.telephone = text();
        v.email = text();
        v.avatarURL = text();
        v.gender = m_p.ConsumeIntegral<quint8>();
        v.birthday = text();
        v.location = text();
        v.signature = text();
        v.timeTag = m_p.ConsumeIntegral<quint64>();
    } else if constexpr (std::is_same_v<T, MP::OnTopMsgIDs_s>) {
        v.clusterId = uid();
        // Only nine values, so separate draws often name the same message. The cancel records and
        // fillMsgId() use the same range, which lets a later answer refer to a message an earlier
        // one set.
        v.msgID = m_p.ConsumeIntegralInRange<quint64>(0, 8);
        v.time = m_p.ConsumeIntegral<quint64>();
        v.operatorUID = uid();
    } else if constexpr (std::is_same_v<T, MP::FailedMember_s>) {
        v.result = m_p.ConsumeIntegral<uint>();
        v.uid = uid();
    } else if constexpr (std::is_same_v<T, MP::TargetClusterInfo3_s>) {
        // Zero at least half the time. The info after it is filled whatever the result, so an
        // entry with a non-zero result still carries a full record.
        v.result = m_p.ConsumeBool() ? 0 : m_p.ConsumeIntegral<uint>();
        v.info = make<MP::ClusterInfo_s>();
    } else if constexpr (std::is_same_v<T, MP::TargetClusterInfo_s>) {
        v.result = m_p.ConsumeBool() ? 0 : m_p.ConsumeIntegral<uint>();
        v.info = make<MP::ClusterInfo_s>();
        v.config = make<MP::ClusterUserConfig_s>();
    } else if constexpr (std::is_same_v<T, MP::TargetClusterInfo2_s>) {
        v.result = m_p.ConsumeBool() ? 0 : m_p.ConsumeIntegral<uint>();
        v.id = uid();
        v.type = clusterType();
        v.config = make<MP::ClusterUserConfig_s>();
    } else if constexpr (std::is_base_of_v<MP::ClusterSnapDataNew, T>) {
        // is_base_of also holds for the class itself, so this branch serves ClusterSnapDataNew and
        // everything derived from it. Members that a derived class adds are not drawn here.
        v.clusterId = uid();
        v.clusterType = clusterType();
        v.snapFlags = m_p.ConsumeIntegral<quint16>();
        v.infoTimeTag = m_p.ConsumeIntegral<quint64>();
        v.clusterStatus = m_p.ConsumeBool() ? quint8(255) : m_p.ConsumeIntegral<quint8>();
        v.configTimeTag = m_p.ConsumeIntegral<quint64>();
        v.readCursorMsgID = m_p.ConsumeIntegral<quint64>();
        v.lastMsgID = m_p.ConsumeIntegral<quint64>();
        v.unreadCount = m_p.ConsumeIntegral<uint>();
        v.mentionMe = m_p.ConsumeIntegral<quint64>();
        v.msgID = m_p.ConsumeIntegral<quint64>();
        v.talkerUID = uid();
        v.lastMsgCommand = command();
        // Drawn independently of the command before it, so a known command is regularly paired
        // with bytes that do not fit it.
        v.msgData = common::util::Binary(m_p.ConsumeRandomLengthString(96));
        v.msgTime = m_p.ConsumeIntegral<uint>();
        v.memberTimeTag = m_p.ConsumeIntegral<quint64>();
        v.memberStatus = m_p.ConsumeBool() ? quint8(255) : m_p.ConsumeIntegral<quint8>();
        v.taskTimeTag = m_p.ConsumeIntegral<quint64>();
        v.taskVersion = m_p.ConsumeIntegral<uint>();
        v.taskSnapshot = text();
    } else if constexpr (std::is_same_v<T, GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s>) {
        v.result = m_p.ConsumeBool() ? 0 : m_p.ConsumeIntegral<uint>();
        v.id = uid();
        v.type = clusterType();
        // A list within a list: as the element of a list, up to six of these entries with up to
        // six members each give at most 36 members.
        v.members = list<MP::ClusterMemberInfo_s>();
    } else if constexpr (std::is_same_v<T, GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s>) {
        v.result = m_p.ConsumeBool() ? 0 : m_p.ConsumeIntegral<uint>();
        v.uid = uid();
        v.timeTag = m_p.ConsumeIntegral<quint64>();
        v.telephone = text();
        v.nickname = text();
        v.email = text();
        v.avatarURL = text();
        v.birthday = text();
        v.location = text();
        v.signature = text();
        v.gender = m_p.ConsumeIntegral<quint8>();
    } else if constexpr (std::is_same_v<T, GetBatchUserGeneralInfoTimeResponse::BatchIntegratedInfoTime_s>) {
        v.result = m_p.ConsumeBool() ? 0 : m_p.ConsumeIntegral<uint>();
        v.uid = uid();
        v.timeTag = m_p.ConsumeIntegral<quint64>();
    } else if constexpr (std::is_same_v<T, ChatOnTopChangedInformResponse::CancelMsgIDs_s>) {
        v.clusterId = uid();
        v.msgID = m_p.ConsumeIntegralInRange<quint64>(0, 8);
    } else {
        // The condition depends on T, so it fires only when this branch is instantiated for some
        // type. An answer whose field has a type without a maker therefore stops the build instead
        // of going out with that field unfilled.
        static_assert(!sizeof(T), "no maker for this field type");
    }
    return v;
}

// One filler per field name: it sets the field when the answer class has a getter and setter of that name.
#define FUZZ_FIELD(Name)                                                                                           \
    template <typename R>                                                                                          \
    auto fill##Name(R& r, Source& s, int)->decltype(r.Set##Name(std::declval<std::decay_t<decltype(r.Get##Name())>>()), void()) \
    {                                                                                                              \
        r.Set##Name(s.make<std::decay_t<decltype(r.Get##Name())>>());                                              \
    }                                                                                                              \
    template <typename R> void fill##Name(R&, Source&, long) { }

// Each line defines two overloads, and the calls in answer() pass the int 0. The int overload
// matches exactly and wins when the class has both accessors; otherwise its return type fails to
// form, it drops out, and the empty long overload is taken, using no input. A misspelt name thus
// compiles and fills nothing. A new field needs a line here and a call in answer().
FUZZ_FIELD(ClusterType)
FUZZ_FIELD(ClusterInfo)
FUZZ_FIELD(ClusterUserConfig)
FUZZ_FIELD(ClusterMemberInfo)
FUZZ_FIELD(ClusterMemberInfoList)
FUZZ_FIELD(FailedMemberUIDList)
FUZZ_FIELD(GeneralInfo)
FUZZ_FIELD(PrivacyFlags)
FUZZ_FIELD(TargetClusterInfoList)
FUZZ_FIELD(LastSnapTime)
FUZZ_FIELD(NextSnapTime)
FUZZ_FIELD(TopClusterSnap)
FUZZ_FIELD(ClusterSnap)
FUZZ_FIELD(FailedMemberList)
FUZZ_FIELD(SuccessMemberList)
FUZZ_FIELD(MemberList)
FUZZ_FIELD(GroupMemberList)
FUZZ_FIELD(P2PFlag)
FUZZ_FIELD(NickName)
FUZZ_FIELD(Mobile)
FUZZ_FIELD(InfoType)
FUZZ_FIELD(BatchIntegrateInfoList)
FUZZ_FIELD(BatchIntegrateInfoTimeList)
FUZZ_FIELD(AvatarURL)
FUZZ_FIELD(Tag)
FUZZ_FIELD(AppendixData)
FUZZ_FIELD(Operation)
FUZZ_FIELD(Timestamp)
FUZZ_FIELD(MsgIDList)
FUZZ_FIELD(CloseMsgIDList)
FUZZ_FIELD(CancelMsgIDList)
FUZZ_FIELD(TaskSnapshotTimeTag)
FUZZ_FIELD(TaskSnapshotVersion)
FUZZ_FIELD(TaskSnapshot)

// Fields that hold ids: drawn from the pool rather than at random.
template <typename R> auto fillIds(R& r, Source& s, int) -> decltype(r.SetClusterID(0), void()) { r.SetClusterID(s.uid()); }
// Chosen for classes without SetClusterID(), by the same int and long ranking as the macro's
// fillers.
template <typename R> void fillIds(R&, Source&, long) { }
template <typename R> auto fillUid(R& r, Source& s, int) -> decltype(r.SetUID(0), void()) { r.SetUID(s.uid()); }
template <typename R> void fillUid(R&, Source&, long) { }
template <typename R> auto fillMsgId(R& r, Source& s, int) -> decltype(r.SetTargetMsgID(0), void())
{
    // The 0 to 8 range of the on-top records, so that targets coincide with their ids.
    r.SetTargetMsgID(s.provider().ConsumeIntegralInRange<quint64>(0, 8));
}
template <typename R> void fillMsgId(R&, Source&, long) { }
template <typename R> auto fillFragments(R& r, Source& s, int) -> decltype(r.SetFragmentNum(0), void())
{
    // Count and index are independent, so an index at or past the count occurs, such as index 3
    // with count 1, and so does a count of 0.
    r.SetFragmentNum(s.provider().ConsumeIntegralInRange<quint16>(0, 3));
    r.SetFragmentIndex(s.provider().ConsumeIntegralInRange<quint16>(0, 3));
}
template <typename R> void fillFragments(R&, Source&, long) { }

// Builds one answer: the envelope, then the id fields, then whatever fields the class has. A
// filler that does not apply takes no bytes, so the layout of the input differs from class to
// class, and reordering the calls changes it for each class that has the moved fields.
template <typename R> R answer(Source& s)
{
    R r;
    FuzzedDataProvider& p = s.provider();
    // Seven draws in eight give code 0; the eighth takes any value, which may be 0 as well.
    r.SetResponseCode(p.ConsumeIntegralInRange(0, 7) == 0 ? p.ConsumeIntegral<uint>() : 0);
    r.SetSequence(p.ConsumeIntegralInRange<uint>(0, 64));
    r.SetSourceUID(s.uid());
    r.SetTargetUID(s.uid());
    fillIds(r, s, 0);
    fillUid(r, s, 0);
    fillMsgId(r, s, 0);
    fillFragments(r, s, 0);
    fillClusterType(r, s, 0);
    fillClusterInfo(r, s, 0);
    fillClusterUserConfig(r, s, 0);
    fillClusterMemberInfo(r, s, 0);
    fillClusterMemberInfoList(r, s, 0);
    fillFailedMemberUIDList(r, s, 0);
    fillGeneralInfo(r, s, 0);
    fillPrivacyFlags(r, s, 0);
    fillTargetClusterInfoList(r, s, 0);
    fillLastSnapTime(r, s, 0);
    fillNextSnapTime(r, s, 0);
    fillTopClusterSnap(r, s, 0);
    fillClusterSnap(r, s, 0);
    fillFailedMemberList(r, s, 0);
    fillSuccessMemberList(r, s, 0);
    fillMemberList(r, s, 0);
    fillGroupMemberList(r, s, 0);
    fillP2PFlag(r, s, 0);
    fillNickName(r, s, 0);
    fillMobile(r, s, 0);
    fillInfoType(r, s, 0);
    fillBatchIntegrateInfoList(r, s, 0);
    fillBatchIntegrateInfoTimeList(r, s, 0);
    fillAvatarURL(r, s, 0);
    fillTag(r, s, 0);
    fillAppendixData(r, s, 0);
    fillOperation(r, s, 0);
    fillTimestamp(r, s, 0);
    fillMsgIDList(r, s, 0);
    fillCloseMsgIDList(r, s, 0);
    fillCancelMsgIDList(r, s, 0);
    fillTaskSnapshotTimeTag(r, s, 0);
    fillTaskSnapshotVersion(r, s, 0);
    fillTaskSnapshot(r, s, 0);
    return r;
}

using Emitter = std::function<void(Source&)>;

// Deduces R from the signal's parameter, so the answer built always has the type the signal
// carries. The answer is a temporary that lives until the emission returns. The lambda keeps only
// the member pointer and fetches the hub at each call.
template <typename R> Emitter emitter(void (ServerProxySignals::*signal)(const R&))
{
    return [signal](Source& s) { Q_EMIT(ServerProxySignals::instance()->*signal)(answer<R>(s)); };
}

const std::vector<Emitter>& emitters()
{
    using H = ServerProxySignals;
    // The input picks an entry by its position here. The draw is reduced modulo the number of
    // entries, so even appending one can make saved inputs select other signals. The one plain
    // lambda is for a signal that takes a bare uid instead of an answer object.
    static const std::vector<Emitter> all = {
        emitter(&H::responseContactsAddReply),
        emitter(&H::responseContactsAddConfirm),
        emitter(&H::responseContactsDelete),
        emitter(&H::responseNameChangedInform),
        emitter(&H::responseInfoChangedInform),
        emitter(&H::responseMultiUserIntegratedInfoGet),
        emitter(&H::responseGetBatchUserGeneralInfoTime),
        emitter(&H::responseUserAvatarURLSyncInform),
        emitter(&H::responseUserGeneralInfoSyncInform),
        emitter(&H::responseSearchUser),
        emitter(&H::responseGetUserPrivacyCfg),
        [](Source& s) { Q_EMIT ServerProxySignals::instance()->responseRerequestUsersInfo(s.uid()); },
        emitter(&H::responseGroupSnapshotNewGet),
        emitter(&H::responseGroupSnapshotNew2Get),
        emitter(&H::responseOfficialGroupSnapshotGet),
        emitter(&H::responseGroupMemberTaskSnapshotChangedInform),
        emitter(&H::responseGetBatchGroupInfo),
        emitter(&H::responseGroupInfoGet),
        emitter(&H::responseGetBatchGroupName),
        emitter(&H::responseGroupStatusChangedInform),
        emitter(&H::responseGroupOwnerTransferInform),
        emitter(&H::responseGroupInfoChangedInform),
        emitter(&H::responseModifyGroupStatus),
        emitter(&H::responseGroupRename),
        emitter(&H::responseSetGroupBrief),
        emitter(&H::responseSetGroupNotice),
        emitter(&H::responseGetBatchGroupInfoCfg),
        emitter(&H::responseGetBatchGroupUserCfgInfo),
        emitter(&H::responseGetBatchOfficialGroupUserCfgInfo),
        emitter(&H::responseSetGroupContactMsgSetting),
        emitter(&H::responseSetGroupGlobalSetting),
        emitter(&H::responseGroupMsgFlagResponse),
        emitter(&H::responseSetGroupMsgPersonalReadCursor),
        emitter(&H::responseModifyGroupAlias),
        emitter(&H::responseSetGroupContactExternInfo),
        emitter(&H::responseGroupUserCfgChangedInform),
        emitter(&H::responseGroupCreate),
        emitter(&H::responseCreateSingleChatGroup),
        emitter(&H::informGroupInvited),
        emitter(&H::responseGroupAdminListGet),
        emitter(&H::responseGroupMemberListGet),
        emitter(&H::responseGetGroupMemberInfoByTimeTag),
        emitter(&H::responseGetBatchGroupMemberByTimeTag),
        emitter(&H::responseGroupAdminChangedInform),
        emitter(&H::informAddGroupMemberToAll),
        emitter(&H::informDeleteGroupMember),
        emitter(&H::informDeleteGroupMemberToAll),
        emitter(&H::responseApplyJoinGroup),
        emitter(&H::responseApplyJoinGroupReply),
        emitter(&H::responseAddGroupMember),
        emitter(&H::responseDeleteGroupMember),
        emitter(&H::responseGroupQuit),
        emitter(&H::responseGroupCardPermission),
        emitter(&H::responseModifyMemberGroupCard),
        emitter(&H::responseModifyMemberGroupCardInform),
        emitter(&H::responseSetGroupMemberSilence),
        emitter(&H::responseApplyCancelGroupMemberSilence),
        emitter(&H::responseSetChatOnTop),
        emitter(&H::responseCloseChatOnTop),
        emitter(&H::responseGetChatOnTopIDList),
        emitter(&H::responseChatOnTopChangedInform),
        emitter(&H::responseCloseChatOnTopInform),
        emitter(&H::responseOrgChangedInform),
    };
    return all;
}

// The engine on a thread of its own, as the facade runs it; kept for the whole run.
ZuvEngine::ContactsEngineImpl* engine()
{
    // Built on the first input and reused afterwards. The data directory and the signed-in user
    // are in place before the engine is constructed, and downloads are switched off before init()
    // could start one.
    static ZuvEngine::ContactsEngineImpl* instance = [] {
        Fuzz::startDataDir();
        AvatarManager::instance().setDownloadsEnabled(false);
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("QThread-ContactsEngineImpl"));
        auto* e = new ZuvEngine::ContactsEngineImpl;
        // Done from the creating thread, as Qt requires: an object can be pushed to another thread
        // but not pulled from one.
        e->moveToThread(thread);
        thread->start();
        // Runs init() on the engine's thread and waits for it, so no answer is emitted before it
        // has returned. The thread must already be running, or this call would wait forever; the
        // same holds if it were made from the engine's own thread.
        QMetaObject::invokeMethod(e, [e] { e->init(); }, Qt::BlockingQueuedConnection);
        return e;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Comes first because the first call creates the application object, which the event
    // processing further down relies on. The engine carries over between inputs, so what one input
    // does can depend on those before it.
    ZuvEngine::ContactsEngineImpl* e = engine();
    FuzzedDataProvider provider(data, size);
    Source source(provider);
    // Stops after eight answers or when the bytes run out, so an empty input emits nothing. Input
    // that ends in the middle of an answer does not cancel it: the remaining draws return their
    // lowest value or an empty string, and the answer is still emitted.
    for (int i = 0; i < 8 && provider.remaining_bytes() > 0; ++i) {
        const auto& all = emitters();
        all[provider.ConsumeIntegralInRange<size_t>(0, all.size() - 1)](source);
    }
    // Handled in order: a blocking no-op behind the answers marks their end.
    QMetaObject::invokeMethod(e, [] { }, Qt::BlockingQueuedConnection);
    // Work the answers hand to the main thread (none expected, but it must not pile up).
    QCoreApplication::processEvents();
    // What the engine keeps for others to read would grow over millions of inputs.
    ZuvEngine::CommonEngine::instance().reset();
    AvatarManager::instance().clearCalls();
    return 0;
}

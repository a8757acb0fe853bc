// Changes made by others than the signed-in user (another member, another device of the user), for tests and
// the demo. Each changes the world under the lock, collects the pushes the signed-in user receives, and hands
// them to the server's thread, which emits them after the latency like any answer.

#include "SimBinary.h"
#include "SimRandom.h"
#include "SimServer_p.h"

#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCoreEngine/CoreEngine.h>

#include <algorithm>
#include <iterator>
#include <optional>

using ClusterMemberInfo_s = MessageProcessor::ClusterMemberInfo_s;
using ZuvEngine::ClusterID;
using Hub = ServerProxySignals;

namespace {

using Change = std::function<bool(SimWorld& world, SimOutbox& out, uint now)>;

// Runs one change under the world lock and returns its result. Nothing is rolled back when change
// returns false: the collected pushes are dropped, but edits already made to the world stay, so a
// change must test its preconditions before its first write. The lock is a plain std::mutex, so a
// change, or an edit callback run inside one, must not call another SimServer method that comes
// through here.
bool changeWorld(SimServer::Private& d, const Change& change)
{
    SimOutbox out;
    // Read once per change, so an event, a pin record and a mute end made by the same change all
    // count from the same second.
    const uint now = uint(ZuvEngine::CoreEngine::instance()->serverTime());
    bool done = false;
    {
        // The guard ends with this block, so the pushes are posted after the world lock is
        // released.
        std::lock_guard<std::mutex> guard(d.worldMutex);
        done = change(d.world, out, now);
    }
    if (done)
        d.post(out.take());
    return done;
}

//! Who acts when the caller did not say: the owner, or another valid member when the owner is the user.
quint64 actorFor(const SimCluster& c, quint64 me, quint64 byUid)
{
    // A given uid is taken as it is, with no test that it belongs to the cluster.
    if (byUid)
        return byUid;
    // An owner uid of 0 counts as no owner. With owner 7 and user 3 the answer is 7; with owner 3
    // and user 3 the search goes on to the other members.
    if (c.info.ownerUID && c.info.ownerUID != me && c.isMember(c.info.ownerUID))
        return c.info.ownerUID;
    // Records of members who left stay in the list with MemberStatusLeft, so the status has to be
    // tested here. The first match in list order wins, which keeps the choice repeatable.
    for (const ClusterMemberInfo_s& m : c.members) {
        if (m.uid != me && m.memberStatus != ZuvEngine::ClusterMemberInfo::MemberStatusLeft)
            return m.uid;
    }
    // Reached when nobody else is left to act. The result can then be the user, or 0 in a cluster
    // without an owner.
    return c.info.ownerUID;
}

// Builds an answer that no request asked for: the source is whoever acted, the target is the user
// who receives it. Answer can't be deduced from the arguments, so callers name it explicitly.
template <class Answer> Answer pushFrom(quint64 sourceUid, quint64 me)
{
    Answer a;
    a.SetSourceUID(sourceUid);
    a.SetTargetUID(me);
    return a;
}

// For pushes that name the cluster by id and type only; those that call SetClusterInfo carry the
// whole record instead.
template <class Answer> void setAddress(Answer& answer, const SimCluster& c)
{
    answer.SetClusterID(c.info.id);
    answer.SetClusterType(c.info.type);
}

// Call it after the edit and touchInfo, because it reads c.info as it stands at that moment. A
// user who is not a member gets no push, though the change to the world still counts as done.
void pushInfoChanged(SimOutbox& out, const SimCluster& c, quint64 actor, quint64 me)
{
    if (!c.isMember(me))
        return;
    auto push = pushFrom<GroupInfoChangedInformResponse>(actor, me);
    push.SetClusterInfo(c.info);
    out.add(&Hub::responseGroupInfoChangedInform, std::move(push));
}

// Sends a list with just the one changed record, so the caller must have edited and touched the
// member first. Used both for a new card name and for a mute, as both live in the member record.
void pushMemberCards(SimOutbox& out, const SimCluster& c, const ClusterMemberInfo_s& member, quint64 actor, quint64 me)
{
    if (!c.isMember(me))
        return;
    auto push = pushFrom<ModifyMemberGroupCardInformResponse>(actor, me);
    setAddress(push, c);
    push.SetClusterMemberInfoList({ member });
    out.add(&Hub::responseModifyMemberGroupCardInform, std::move(push));
}

// Sends info, the user's config and the full member list together, since the user is new to the
// cluster. Unlike the two helpers above it tests no membership; callers join the user first, so
// that the list already contains them.
void pushInvited(SimOutbox& out, const SimCluster& c, quint64 actor, quint64 me)
{
    auto push = pushFrom<GroupInvitedInformResponse>(actor, me);
    push.SetClusterInfo(c.info);
    push.SetClusterUserConfig(c.config);
    push.SetClusterMemberInfoList(c.members);
    out.add(&Hub::informGroupInvited, std::move(push));
}

} // namespace

// Leaves both a chat event with the new name and an info push. The event is posted even when the
// user is not a member; only the push depends on that. Returns false for an unknown cluster.
bool SimServer::renameCluster(const ClusterID& id, const std::string& name, quint64 byUid)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        const quint64 me = world.signedInUid();
        const quint64 actor = actorFor(*c, me, byUid);
        c->info.name = name;
        world.touchInfo(*c);
        world.postEvent(*c, actor, ZuvEngine::ChatMsg::EventClusterRenamed, {}, QString::fromStdString(name), now);
        pushInfoChanged(out, *c, actor, me);
        return true;
    });
}

// Lets the caller edit any info field except id and type. No chat event is posted, unlike in
// renameCluster, even if edit changes the name.
bool SimServer::changeClusterInfo(
    const ClusterID& id, const std::function<void(MessageProcessor::ClusterInfo_s&)>& edit)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        // The edit works on a copy, and id and type are put back before it is stored, so a
        // callback that overwrites the whole struct can't detach the record from the cluster it
        // belongs to.
        MessageProcessor::ClusterInfo_s info = c->info;
        edit(info);
        info.id = c->info.id;
        info.type = c->info.type;
        c->info = info;
        world.touchInfo(*c);
        const quint64 me = world.signedInUid();
        pushInfoChanged(out, *c, actorFor(*c, me, 0), me);
        return true;
    });
}

// Returns true even when the user is not a member: the status is changed and only the push is left
// out.
bool SimServer::setClusterStatus(const ClusterID& id, quint8 status)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        c->info.status = status;
        world.touchInfo(*c);
        const quint64 me = world.signedInUid();
        if (c->isMember(me)) {
            auto push = pushFrom<GroupStatusChangedInformResponse>(actorFor(*c, me, 0), me);
            push.SetClusterInfo(c->info);
            out.add(&Hub::responseGroupStatusChangedInform, std::move(push));
        }
        return true;
    });
}

bool SimServer::transferOwner(const ClusterID& id, quint64 newOwnerUid)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        SimCluster* c = world.cluster(id);
        // The new owner must already be a valid member, which also makes the unchecked
        // c->member(newOwnerUid) below sound. Handing the cluster to its present owner is refused,
        // so no event is posted for a change that changes nothing.
        if (!c || !c->isMember(newOwnerUid) || c->info.ownerUID == newOwnerUid)
            return false;
        const quint64 me = world.signedInUid();
        // Saved before ownerUID is overwritten, because the event and the push both name the old
        // owner as the one who acted.
        const quint64 oldOwner = c->info.ownerUID;
        // The old owner may have no member record; then there is nobody to demote and the transfer
        // goes on.
        if (ClusterMemberInfo_s* old = c->member(oldOwner)) {
            old->identity = ZuvEngine::ClusterMemberInfo::IdentityMember;
            world.touchMember(*c, *old);
        }
        ClusterMemberInfo_s* next = c->member(newOwnerUid);
        next->identity = ZuvEngine::ClusterMemberInfo::IdentityOwner;
        world.touchMember(*c, *next);
        c->info.ownerUID = newOwnerUid;
        world.touchInfo(*c);
        world.postEvent(*c, oldOwner, ZuvEngine::ChatMsg::EventOwnerChanged, { newOwnerUid }, QString(), now);
        if (c->isMember(me)) {
            auto push = pushFrom<GroupOwnerTransferInformResponse>(oldOwner, me);
            push.SetClusterInfo(c->info);
            out.add(&Hub::responseGroupOwnerTransferInform, std::move(push));
        }
        return true;
    });
}

// With byUid 0 the new member acts for themselves: adding 12 with byUid 0 gives an event in which
// 12 joined by their own act, while byUid 7 names 7 as the one who brought 12 in.
bool SimServer::addMember(const ClusterID& id, quint64 uid, quint8 identity, quint64 byUid)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        const quint64 me = world.signedInUid();
        const quint64 actor = byUid ? byUid : uid;
        // Only class clusters have lesson roles, and everyone added this way comes in as a
        // student; other types get 0.
        const quint8 lesson = c->info.type == ZuvEngine::ClusterTypeClass
            ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityStudent)
            : quint8(0);
        // A null result means the join was refused, and the call ends with no event and no push.
        ClusterMemberInfo_s* m = world.join(*c, uid, identity, lesson);
        if (!m)
            return false;
        // Copied so that the push below does not depend on the pointer into the member list still
        // being good after postEvent.
        const ClusterMemberInfo_s record = *m;
        world.postEvent(*c, actor, ZuvEngine::ChatMsg::EventMembersJoined, { uid }, QString(), now);
        // The user joining needs the whole cluster; when someone else joins, a user who is a
        // member gets only the new record.
        if (uid == me) {
            pushInvited(out, *c, actor, me);
        } else if (c->isMember(me)) {
            auto push = pushFrom<AddGroupMemberInformToAllResponse>(actor, me);
            setAddress(push, *c);
            push.SetClusterMemberInfoList({ record });
            out.add(&Hub::informAddGroupMemberToAll, std::move(push));
        }
        return true;
    });
}

bool SimServer::removeMember(const ClusterID& id, quint64 uid, quint64 byUid)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        const quint64 me = world.signedInUid();
        // Settled before leave, because actorFor looks at who is a valid member and the removed
        // one may be the owner. If owner 7 is removed with byUid 0 and the user is 3, the actor is
        // 7 itself.
        const quint64 actor = byUid ? byUid : actorFor(*c, me, 0);
        ClusterMemberInfo_s* m = world.leave(*c, uid);
        if (!m)
            return false;
        const ClusterMemberInfo_s record = *m;
        // A member who is their own actor quit; anyone else as actor means removal. In the case of
        // owner 7 above, the event is therefore EventMembersQuit.
        world.postEvent(*c, actor,
            actor == uid ? ZuvEngine::ChatMsg::EventMembersQuit : ZuvEngine::ChatMsg::EventMembersRemoved, { uid },
            QString(), now);
        // The user's own removal is told by uid and not by membership, as leave has already run;
        // this push carries the cluster info and the single record.
        if (uid == me) {
            auto push = pushFrom<DeleteGroupMemberInformResponse>(actor, me);
            push.SetClusterInfo(c->info);
            push.SetClusterMemberInfo(record);
            out.add(&Hub::informDeleteGroupMember, std::move(push));
        } else if (c->isMember(me)) {
            auto push = pushFrom<DeleteGroupMemberInformToAllResponse>(actor, me);
            setAddress(push, *c);
            push.SetClusterMemberInfoList({ record });
            out.add(&Hub::informDeleteGroupMemberToAll, std::move(push));
        }
        return true;
    });
}

// Seconds is a duration, but the record holds the end of the mute as a server time: 600 at time
// 1000 stores 1600. Zero lifts the mute by storing 0. The member must be valid, otherwise nothing
// changes.
bool SimServer::muteMember(const ClusterID& id, quint64 uid, uint seconds)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        SimCluster* c = world.cluster(id);
        if (!c || !c->isMember(uid))
            return false;
        const quint64 me = world.signedInUid();
        ClusterMemberInfo_s* m = c->member(uid);
        m->allowSpeakTime = seconds ? now + seconds : 0;
        world.touchMember(*c, *m);
        pushMemberCards(out, *c, *m, actorFor(*c, me, 0), me);
        return true;
    });
}

// The member counts as the one who changed their own card, so the push has uid as its source. No
// chat event is posted.
bool SimServer::changeMemberCard(const ClusterID& id, quint64 uid, const std::string& nickname)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimCluster* c = world.cluster(id);
        if (!c || !c->isMember(uid))
            return false;
        ClusterMemberInfo_s* m = c->member(uid);
        m->nickname = nickname;
        world.touchMember(*c, *m);
        pushMemberCards(out, *c, *m, uid, world.signedInUid());
        return true;
    });
}

// The short form, which announces the change with the full profile.
bool SimServer::changeUser(quint64 uid, const std::function<void(MessageProcessor::GeneralInfo_s&)>& edit)
{
    return changeUser(uid, edit, UserPush::GeneralInfo);
}

// The profile is changed in the same way for each kind; kind only chooses which signal tells the
// client about it, so tests can check every route by which a client may learn of a change.
bool SimServer::changeUser(
    quint64 uid, const std::function<void(MessageProcessor::GeneralInfo_s&)>& edit, UserPush kind)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimUser* u = world.user(uid);
        if (!u)
            return false;
        MessageProcessor::GeneralInfo_s profile = u->profile;
        edit(profile);
        // Set after edit, so that the stored profile gets a fresh tag whatever the callback wrote
        // there.
        profile.timeTag = world.nextTimeTag();
        u->profile = profile;
        const quint64 me = world.signedInUid();
        switch (kind) {
        case UserPush::GeneralInfo: {
            // The profile's own uid is both source and target here and in AvatarChanged;
            // NameChanged and InfoChanged are addressed to the signed-in user.
            auto push = pushFrom<UserGeneralInfoSyncInformResponse>(uid, uid);
            push.SetGeneralInfo(profile);
            out.add(&Hub::responseUserGeneralInfoSyncInform, std::move(push));
            break;
        }
        case UserPush::NameChanged: {
            auto push = pushFrom<NameChangedInformResponse>(uid, me);
            push.SetUID(uid);
            push.SetNickName(profile.nickname);
            push.SetMobile(profile.telephone);
            out.add(&Hub::responseNameChangedInform, std::move(push));
            break;
        }
        // Carries no new values, only whose info changed, so the receiver has to ask for the
        // profile itself.
        case UserPush::InfoChanged: {
            auto push = pushFrom<InfoChangedInformResponse>(uid, me);
            push.SetUID(uid);
            push.SetInfoType(0);
            out.add(&Hub::responseInfoChangedInform, std::move(push));
            break;
        }
        case UserPush::AvatarChanged: {
            auto push = pushFrom<UserAvatarURLSyncInformResponse>(uid, uid);
            push.SetAvatarURL(profile.avatarURL);
            out.add(&Hub::responseUserAvatarURLSyncInform, std::move(push));
            break;
        }
        case UserPush::Rerequest:
            // This signal takes a bare uid instead of an answer object, hence addEmission. The uid
            // is captured by value because the lambda runs later, when this call has returned.
            out.addEmission([uid] { Q_EMIT ServerProxySignals::instance()->responseRerequestUsersInfo(uid); });
            break;
        }
        return true;
    });
}

// Another device of the user closes a pinned message for this user only: the pin stays in
// c->pinned and its id is added to closedPins. Returns false if the message is not pinned.
bool SimServer::closePinnedElsewhere(const ClusterID& id, quint64 msgId)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimCluster* c = world.cluster(id);
        if (!c || std::none_of(c->pinned.begin(), c->pinned.end(), [&](const MessageProcessor::OnTopMsgIDs_s& p) {
                return p.msgID == msgId;
            }))
            return false;
        // Keeps each id in closedPins once. Closing the same pin again adds nothing but still
        // touches the pins and sends the push.
        if (std::find(c->closedPins.begin(), c->closedPins.end(), msgId) == c->closedPins.end())
            c->closedPins.push_back(msgId);
        world.touchPinned(*c);
        const quint64 me = world.signedInUid();
        // Source and target are both the user, as the act comes from their own account on another
        // device.
        auto push = pushFrom<CloseChatOnTopInformResponse>(me, me);
        setAddress(push, *c);
        push.SetTargetMsgID(msgId);
        out.add(&Hub::responseCloseChatOnTopInform, std::move(push));
        return true;
    });
}

// The other side, uid, accepts the contact. It must be a known user and not the signed-in one; the
// push needs no fields beyond source and target.
bool SimServer::confirmContact(quint64 uid)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        const quint64 me = world.signedInUid();
        if (!world.user(uid) || uid == me)
            return false;
        world.addFriend(uid);
        out.add(&Hub::responseContactsAddConfirm, pushFrom<ContactAddConfirmInformResponse>(uid, me));
        return true;
    });
}

// Changes the user's own settings for a cluster, as if done on another device. It needs a cluster
// that has a config, and clusterId is put back after edit so the settings stay tied to their
// cluster.
bool SimServer::changeConfigElsewhere(
    const ClusterID& id, const std::function<void(MessageProcessor::ClusterUserConfig_s&)>& edit)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimCluster* c = world.cluster(id);
        if (!c || !c->hasConfig)
            return false;
        MessageProcessor::ClusterUserConfig_s config = c->config;
        edit(config);
        config.clusterId = c->info.id;
        c->config = config;
        world.touchConfig(*c);
        const quint64 me = world.signedInUid();
        auto push = pushFrom<GroupUserCfgChangedInformResponse>(me, me);
        setAddress(push, *c);
        push.SetClusterUserConfig(c->config);
        out.add(&Hub::responseGroupUserCfgChangedInform, std::move(push));
        return true;
    });
}

// Adds nothing to the outbox itself. The talker must be a known user, since the message body takes
// the nickname from the profile.
bool SimServer::postMessage(const ClusterID& id, quint64 talkerUid, const QString& text)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox&, uint now) {
        SimCluster* c = world.cluster(id);
        const SimUser* talker = world.user(talkerUid);
        if (!c || !talker)
            return false;
        // The body needs its id before the message is posted, so the next one is worked out from
        // the larger of the two ids kept: with 41 and 40 the new message gets 42.
        const quint64 msgId = std::max(c->lastMessage.lastMsgID, c->lastMessage.msgID) + 1;
        world.postMessage(*c, talkerUid, SimBinary::CommandText,
            SimBinary::text(msgId, QString::fromStdString(talker->profile.nickname), text), now);
        return true;
    });
}

bool SimServer::pinMessage(const ClusterID& id, quint64 msgId, bool pin, quint64 byUid)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        const quint64 me = world.signedInUid();
        const quint64 actor = actorFor(*c, me, byUid);
        auto it = std::find_if(c->pinned.begin(), c->pinned.end(),
            [&](const MessageProcessor::OnTopMsgIDs_s& p) { return p.msgID == msgId; });
        if (pin) {
            // Pinning a pinned message again moves it to the front with a new time and operator
            // instead of listing it twice: with 5, 9 pinned, pinning 9 gives 9, 5.
            if (it != c->pinned.end())
                c->pinned.erase(it);
            MessageProcessor::OnTopMsgIDs_s record;
            record.clusterId = c->info.id;
            record.msgID = msgId;
            record.time = now;
            record.operatorUID = actor;
            c->pinned.insert(c->pinned.begin(), record);
        } else {
            // Unpinning something that is not pinned fails before anything is touched, so no push
            // goes out.
            if (it == c->pinned.end())
                return false;
            c->pinned.erase(it);
            // The closed mark goes with the pin; if it stayed, the same message pinned again later
            // would still be listed as closed by the user.
            c->closedPins.erase(std::remove(c->closedPins.begin(), c->closedPins.end(), msgId), c->closedPins.end());
        }
        world.touchPinned(*c);
        if (c->isMember(me)) {
            auto push = pushFrom<ChatOnTopChangedInformResponse>(actor, me);
            setAddress(push, *c);
            // The push carries the complete list of pins and the complete list of closed ones, not
            // just the message that changed, so the receiver can replace what it holds.
            push.SetMsgIDList(c->pinned);
            std::vector<ChatOnTopChangedInformResponse::CancelMsgIDs_s> closed;
            for (quint64 closedId : c->closedPins)
                closed.push_back(ChatOnTopChangedInformResponse::CancelMsgIDs_s { c->info.id, closedId });
            push.SetCancelMsgIDList(std::move(closed));
            out.add(&Hub::responseChatOnTopChangedInform, std::move(push));
        }
        return true;
    });
}

bool SimServer::changeTaskSnapshot(const ClusterID& id, const std::string& snapshot)
{
    return changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint) {
        SimCluster* c = world.cluster(id);
        if (!c)
            return false;
        c->taskSnapshot = snapshot;
        // Goes up by one on each call, even if the snapshot text is the same. The push is filled
        // after touchTask, so it reads the time tag as that call left it.
        ++c->taskVersion;
        world.touchTask(*c);
        const quint64 me = world.signedInUid();
        if (c->isMember(me)) {
            auto push = pushFrom<GroupMemberTaskSnapshotChangedInformResponse>(actorFor(*c, me, 0), me);
            setAddress(push, *c);
            push.SetTaskSnapshotTimeTag(c->taskTimeTag);
            push.SetTaskSnapshotVersion(c->taskVersion);
            push.SetTaskSnapshot(c->taskSnapshot);
            out.add(&Hub::responseGroupMemberTaskSnapshotChangedInform, std::move(push));
        }
        return true;
    });
}

// Another user, byUid, creates a cluster and brings the signed-in user in. Returns a default
// ClusterID when byUid is unknown or is the user, and in that case no cluster is created.
ClusterID SimServer::inviteSignedInUser(
    ZuvEngine::ClusterType type, const std::string& name, const std::vector<quint64>& members, quint64 byUid)
{
    ClusterID created;
    changeWorld(*d, [&](SimWorld& world, SimOutbox& out, uint now) {
        const quint64 me = world.signedInUid();
        if (!world.user(byUid) || byUid == me)
            return false;
        SimCluster& c = world.createCluster(type, name, byUid);
        const bool isClass = type == ZuvEngine::ClusterTypeClass;
        // The creator joins first, as owner and, in a class, as teacher; everyone after them is a
        // plain member and, in a class, a student.
        world.join(c, byUid, ZuvEngine::ClusterMemberInfo::IdentityOwner,
            isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityTeacher) : quint8(0));
        std::vector<quint64> joined;
        for (quint64 uid : members) {
            // Only uids whose join succeeded are collected, so the event below does not name
            // someone who was refused.
            if (world.join(c, uid, ZuvEngine::ClusterMemberInfo::IdentityMember,
                    isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityStudent) : quint8(0)))
                joined.push_back(uid);
        }
        if (world.join(c, me, ZuvEngine::ClusterMemberInfo::IdentityMember,
                isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityStudent) : quint8(0)))
            joined.push_back(me);
        world.postEvent(c, byUid, ZuvEngine::ChatMsg::EventMembersJoined, joined, QString(), now);
        world.touchInfo(c);
        // Comes last, so the info, config and member list it sends include all the joins and the
        // touch above.
        pushInvited(out, c, byUid, me);
        created = c.id();
        return true;
    });
    return created;
}

// Makes one random change picked by draw. The generator is seeded with draw, so the same draw on
// the same world gives the same change; adding or reordering rng calls changes what each draw
// leads to. Some picks do not fit the chosen cluster, and then nothing happens.
void simRandomChange(SimServer& server, quint64 draw)
{
    SimRandom rng(draw);
    const quint64 me = server.signedInUid();
    std::vector<ClusterID> ids;
    for (const ClusterID& id : server.memberClusters()) {
        if (id.type() != ZuvEngine::ClusterTypeAssistant)
            ids.push_back(id);
    }
    if (ids.empty())
        return;
    const ClusterID id = rng.pick(ids);
    const std::optional<SimCluster> c = server.cluster(id);
    std::vector<quint64> others;
    for (const ClusterMemberInfo_s& m : c->validMembers()) {
        if (m.uid != me)
            others.push_back(m.uid);
    }
    // Zero stands for no other valid member.
    const quint64 other = others.empty() ? 0 : rng.pick(others);
    const std::string mark = "~" + std::to_string(rng.below(1000));
    // Cases 0 to 2 need no second person, so a cluster without others draws among those three;
    // with others all nine are open, the ninth being the default branch.
    switch (rng.below(other ? 9 : 3)) {
    case 0:
        server.changeConfigElsewhere(id, [&](MessageProcessor::ClusterUserConfig_s& cfg) { cfg.alias += mark; });
        break;
    case 1:
        server.changeClusterInfo(id, [&](MessageProcessor::ClusterInfo_s& info) { info.notice += mark; });
        break;
    case 2:
        server.changeUser(me, [&](MessageProcessor::GeneralInfo_s& p) { p.signature += mark; });
        break;
    case 3:
        if (id.type() != ZuvEngine::ClusterTypeFriend)
            server.renameCluster(id, c->info.name + mark, other);
        break;
    case 4:
        server.changeMemberCard(id, other, "card" + mark);
        break;
    case 5:
        server.muteMember(id, other, 600);
        break;
    case 6:
        // With two or more others, one remains after the removal, so random changes don't leave
        // the user alone in a cluster.
        if (id.type() != ZuvEngine::ClusterTypeFriend && others.size() > 1)
            server.removeMember(id, other, 0);
        break;
    case 7: {
        if (id.type() == ZuvEngine::ClusterTypeFriend)
            break;
        // The uid drawn from the world in place: a copy of every user costs more than the change.
        quint64 uid = 0;
        // Only the uid leaves the callback, and addMember is called after readWorld has returned,
        // because addMember takes the world lock itself.
        server.readWorld([&](const SimWorld& world) {
            auto it = world.users().begin();
            std::advance(it, qint64(rng.below(world.users().size())));
            if (it != world.users().end())
                uid = it->first;
        });
        // Zero means no user was found. The user is left out because they are already in this
        // cluster.
        if (uid && uid != me)
            server.addMember(id, uid, 0, other);
        break;
    }
    default:
        server.changeUser(
            other, [&](MessageProcessor::GeneralInfo_s& p) { p.nickname += mark; }, SimServer::UserPush(rng.below(5)));
        break;
    }
}

// The answers of the simulated server: one handler per request class. Each runs on the server's thread with
// the world lock held, changes the world and queues its answers (and the pushes a member receives) in the
// exchange's outbox; nothing is emitted here.

#include "SimBinary.h"
#include "SimRandom.h"
#include "SimServer_p.h"

#include <ZUVServerProxy/Requests.h>
#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

using ClusterMemberInfo_s = MessageProcessor::ClusterMemberInfo_s;
using ZuvEngine::ClusterID;
using Hub = ServerProxySignals;

namespace {

// --- Shared pieces ----------------------------------------------------------------------------------------

SimCluster* findCluster(SimWorld& world, quint64 id, ushort type) { return world.cluster(ClusterID(id, type)); }

//! A random order of values, from the draw of a switch.
template <class T> void shuffle(std::vector<T>& values, quint64 draw)
{
    // The draw seeds the generator, so one draw stands for one whole order. The loop runs from the
    // back: with three values it first picks a partner for the third place, then for the second,
    // and the first is left with what remains.
    SimRandom rng(draw);
    for (size_t i = values.size(); i > 1; --i)
        std::swap(values[i - 1], values[size_t(rng.below(i))]);
}

//! The records changed after memberTimeTag, oldest first (the cluster's order among equal tags), or in any
//! order when MembersShuffled fires.
std::vector<ClusterMemberInfo_s> membersSince(SimExchange& x, const SimCluster& cluster, quint64 memberTimeTag)
{
    // Ordered as pointers, so that each record is copied once, into the answer.
    std::vector<const ClusterMemberInfo_s*> order;
    order.reserve(cluster.members.size());
    for (const ClusterMemberInfo_s& m : cluster.members) {
        // The comparison is strict: a caller that passes the highest tag it holds does not get
        // that record again, and a tag of 0 asks for every record with a non-zero tag.
        if (m.timeTag > memberTimeTag)
            order.push_back(&m);
    }
    const auto older
        = [](const ClusterMemberInfo_s* a, const ClusterMemberInfo_s* b) { return a->timeTag < b->timeTag; };
    // The check saves the sort when the records already stand in tag order. The sort must be
    // stable: tags 5, 3, 5 become 3, 5, 5 with the first 5 still ahead of the other.
    if (!std::is_sorted(order.begin(), order.end(), older))
        std::stable_sort(order.begin(), order.end(), older);
    quint64 draw = 0;
    // The size is tested first, so the switch is not asked when there is nothing to reorder.
    if (order.size() > 1 && x.fire(SimSwitch::MembersShuffled, &draw)) {
        const quint64 newest = order.back()->timeTag;
        shuffle(order, draw);
        // A shuffle may leave the newest tag at the end, where a reader that trusts the last
        // record would still be right. Swapping the ends moves it away: 5, 3, 9 becomes 9, 3, 5.
        if (order.back()->timeTag == newest)
            std::swap(order.front(), order.back());
    }
    std::vector<ClusterMemberInfo_s> result;
    result.reserve(order.size());
    for (const ClusterMemberInfo_s* m : order)
        result.push_back(*m);
    return result;
}

// StaleRecord: an older time tag and other content, as from a server replica that lags behind.
void stale(SimExchange& x, MessageProcessor::ClusterInfo_s& info)
{
    // The guard keeps the lowered tag at 1 or more: 2 becomes 1, while a record at 1 stays as it
    // is and the switch is not asked. Callers pass the copy in their answer, so the world's own
    // record keeps its tag and text.
    if (info.timeTag > 1 && x.fire(SimSwitch::StaleRecord)) {
        --info.timeTag;
        info.notice += " (stale)";
    }
}

void stale(SimExchange& x, MessageProcessor::ClusterUserConfig_s& config)
{
    if (config.timeTag > 1 && x.fire(SimSwitch::StaleRecord)) {
        --config.timeTag;
        config.alias += " (stale)";
    }
}

template <class Answer> void setAddress(Answer& answer, quint64 id, ushort type)
{
    answer.SetClusterID(id);
    answer.SetClusterType(type);
}

// The key of a batch item, and an item of the world nobody asked for (EntryAdded).
std::pair<quint64, ushort> keyOf(const IRequest::BatchGroupInfo_s& b) { return { b.clusterId, b.clusterType }; }
std::pair<quint64, ushort> keyOf(const IRequest::GroupMemberByTimeTag_s& b) { return { b.clusterId, b.clusterType }; }
// Uids get the type 0, so that user batches and cluster batches can share the same key type in
// entriesOf().
std::pair<quint64, ushort> keyOf(quint64 uid) { return { uid, 0 }; }

template <class Item> std::vector<std::pair<quint64, ushort>> keysOf(const std::vector<Item>& items)
{
    std::vector<std::pair<quint64, ushort>> keys;
    keys.reserve(items.size());
    for (const Item& item : items)
        keys.push_back(keyOf(item));
    return keys;
}

std::vector<ClusterID> unaskedClusters(const SimWorld& world, const std::vector<std::pair<quint64, ushort>>& asked)
{
    std::vector<ClusterID> result;
    for (const ClusterID& id : world.memberClusters()) {
        // Id and type are compared together, so a cluster whose id was asked for with another type
        // still counts as unasked.
        if (std::find(asked.begin(), asked.end(), std::make_pair(id.id(), ushort(id.type()))) == asked.end())
            result.push_back(id);
    }
    return result;
}

bool extraItem(const SimWorld& world, const std::vector<IRequest::BatchGroupInfo_s>& items, quint64 draw,
    IRequest::BatchGroupInfo_s& extra)
{
    const std::vector<ClusterID> ids = unaskedClusters(world, keysOf(items));
    if (ids.empty())
        return false;
    // The draw is reduced to an index: a draw of 7 over 3 clusters picks index 1. When every
    // cluster was asked for, the function has already returned false and left extra untouched.
    const ClusterID& id = ids[size_t(draw % ids.size())];
    extra = { id.id(), ushort(id.type()) };
    return true;
}

bool extraItem(const SimWorld& world, const std::vector<IRequest::GroupMemberByTimeTag_s>& items, quint64 draw,
    IRequest::GroupMemberByTimeTag_s& extra)
{
    const std::vector<ClusterID> ids = unaskedClusters(world, keysOf(items));
    if (ids.empty())
        return false;
    const ClusterID& id = ids[size_t(draw % ids.size())];
    // The time tag 0 makes membersSince() treat the added cluster as one of which the client holds
    // no members yet.
    extra = { id.id(), ushort(id.type()), 0 };
    return true;
}

bool extraItem(const SimWorld& world, const std::vector<quint64>& items, quint64 draw, quint64& extra)
{
    // The same choice for uid batches, made among the world's users instead of its clusters.
    std::vector<quint64> uids;
    for (const auto& entry : world.users()) {
        if (std::find(items.begin(), items.end(), entry.first) == items.end())
            uids.push_back(entry.first);
    }
    if (uids.empty())
        return false;
    extra = uids[size_t(draw % uids.size())];
    return true;
}

//! One entry per item of the batch, spoilt as the switches say: ids asked twice merged, an entry nobody asked
//! for added, entries left out, reordered, or the first duplicated.
template <class Entry, class Item, class Fill>
std::vector<Entry> entriesOf(const SimWorld& world, SimExchange& x, const std::vector<Item>& batch, Fill fill)
{
    // The batch as asked, unless a switch changes the items.
    std::vector<Item> changed;
    // Points at the caller's batch until a switch changes the items, then at the local copy, so
    // the usual case copies nothing. Each step below works on what the step before it left.
    const std::vector<Item>* items = &batch;
    std::vector<std::pair<quint64, ushort>> keys = keysOf(batch);
    // Sorting puts equal keys side by side for adjacent_find. Only the keys are sorted; the batch
    // keeps its order, which the answer follows.
    std::sort(keys.begin(), keys.end());
    const bool repeated = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    if (repeated && x.fire(SimSwitch::EntriesMerged)) {
        std::set<std::pair<quint64, ushort>> seen;
        for (const Item& item : batch) {
            // insert() reports whether the key is new, so the first of several equal items is
            // kept: 7, 8, 7 becomes 7, 8.
            if (seen.insert(keyOf(item)).second)
                changed.push_back(item);
        }
        items = &changed;
    }
    quint64 draw = 0;
    Item extra {};
    // The extra item is chosen against the items as they stand now. If nothing is left to add,
    // extraItem() returns false and the list stays unchanged although the switch fired.
    if (x.fire(SimSwitch::EntryAdded, &draw) && extraItem(world, *items, draw, extra)) {
        // Copies the batch only when no merge took place; otherwise changed already holds the
        // merged list, and the copy would bring the repeated items back.
        if (items == &batch)
            changed = batch;
        changed.push_back(extra);
        items = &changed;
    }
    std::vector<Entry> list;
    list.reserve(items->size() + (x.duplicateEntries ? 1 : 0));
    for (const Item& item : *items) {
        // Asked once per item, so one answer can lack several entries. fill() is not run for an
        // item that is left out.
        if (x.fire(SimSwitch::EntryLeftOut))
            continue;
        list.push_back(fill(item));
    }
    if (list.size() > 1 && x.fire(SimSwitch::EntriesReordered, &draw))
        shuffle(list, draw);
    x.duplicate(list);
    return list;
}

//! The reason the signed-in user may not act on a cluster, or 0.
uint actingRefusal(const SimWorld& world, const SimCluster* cluster)
{
    // The null test has to come first, since the membership test dereferences the cluster. Callers
    // may use the pointer once this function has returned 0.
    if (!cluster)
        return SimCode::NotFound;
    if (!cluster->isMember(world.signedInUid()))
        return SimCode::NotMember;
    return 0;
}

// --- Users ------------------------------------------------------------------------------------------------

void onUserInfoTimes(SimWorld& world, SimExchange& x, const GetBatchUserGeneralInfoTimeRequest& r)
{
    // The handlers share this course: make the answer, do the work unless x.refused(), then send.
    // The send stands outside the condition, so a refused request is answered as well, here
    // without a list.
    auto answer = x.answer<GetBatchUserGeneralInfoTimeResponse>();
    using Entry = GetBatchUserGeneralInfoTimeResponse::BatchIntegratedInfoTime_s;
    if (!x.refused()) {
        answer.SetBatchIntegrateInfoTimeList(entriesOf<Entry>(world, x, r.uids(), [&](quint64 uid) {
            Entry e;
            e.uid = uid;
            const SimUser* u = world.user(uid);
            // entryResult() gets the true result and may put another in its place. The profile is
            // read when the result is 0, so this relies on a NotFound never being turned into 0.
            e.result = x.entryResult(uid, u ? 0 : SimCode::NotFound);
            if (e.result == 0)
                e.timeTag = u->profile.timeTag;
            return e;
        }));
    }
    x.send(&Hub::responseGetBatchUserGeneralInfoTime, std::move(answer));
}

void onUserInfos(SimWorld& world, SimExchange& x, const GetBatchUserGeneralInfoRequest& r)
{
    auto answer = x.answer<GetBatchUserGeneralInfoResponse>();
    using Entry = GetBatchUserGeneralInfoResponse::BatchIntegratedInfo_s;
    if (!x.refused()) {
        // An unknown uid still gets an entry, with its uid and the result code but no profile
        // data, so the client can tell which of its ids failed.
        answer.SetBatchIntegrateInfoList(entriesOf<Entry>(world, x, r.uids(), [&](quint64 uid) {
            Entry e;
            e.uid = uid;
            const SimUser* u = world.user(uid);
            e.result = x.entryResult(uid, u ? 0 : SimCode::NotFound);
            if (e.result == 0) {
                const MessageProcessor::GeneralInfo_s& p = u->profile;
                e.timeTag = p.timeTag;
                e.telephone = p.telephone;
                e.nickname = p.nickname;
                e.email = p.email;
                e.avatarURL = p.avatarURL;
                e.birthday = p.birthday;
                e.location = p.location;
                e.signature = p.signature;
                e.gender = p.gender;
                // Spelled out here because the entry holds the profile's fields one by one and
                // neither overload of stale() takes it. The change touches the entry, not the
                // user's profile.
                if (e.timeTag > 1 && x.fire(SimSwitch::StaleRecord)) {
                    --e.timeTag;
                    e.signature += " (stale)";
                }
            }
            return e;
        }));
    }
    x.send(&Hub::responseMultiUserIntegratedInfoGet, std::move(answer));
}

void onSearchUser(SimWorld& world, SimExchange& x, const AccurateSearchUserRequest& r)
{
    auto answer = x.answer<AccurateSearchUserResponse>();
    if (!x.refused()) {
        // Any exact key finds the user: the uid in decimal, the telephone, the e-mail or the nickname.
        const SimUser* found = nullptr;
        // The first user that matches in the order of world.users() ends the search, so a nickname
        // shared by two users finds just one of them. The uid is compared as text: the input
        // "1001" matches uid 1001.
        for (const auto& entry : world.users()) {
            const SimUser& u = entry.second;
            if (std::to_string(u.uid) == r.input() || u.profile.telephone == r.input() || u.profile.email == r.input()
                || u.profile.nickname == r.input()) {
                found = &u;
                break;
            }
        }
        if (found) {
            answer.SetUID(found->uid);
            answer.SetGeneralInfo(found->profile);
            answer.SetPrivacyFlags(found->privacyFlags);
        } else {
            answer.SetResponseCode(SimCode::NotFound);
        }
    }
    x.send(&Hub::responseSearchUser, std::move(answer));
}

void onPrivacy(SimWorld& world, SimExchange& x, const GetUserPrivacyCfgRequest& r)
{
    auto answer = x.answer<GetUserPrivacyCfgResponse>();
    // Set before the refusal is looked at, so that a refused or failed answer still names the user
    // it is about.
    answer.SetTargetUID(r.uid());
    if (!x.refused()) {
        const SimUser* u = world.user(r.uid());
        if (u)
            answer.SetPrivacyFlags(u->privacyFlags);
        else
            answer.SetResponseCode(SimCode::NotFound);
    }
    x.send(&Hub::responseGetUserPrivacyCfg, std::move(answer));
}

void onContactAdd(SimWorld& world, SimExchange& x, const ContactAddRequest& r)
{
    auto answer = x.answer<ContactAddReplyInformResponse>();
    answer.SetSourceUID(r.uid());
    if (!x.refused()) {
        // An unknown uid and the user's own uid get the same code. Otherwise the friendship is
        // made at once, with no step in which the other side accepts.
        if (!world.user(r.uid()) || r.uid() == world.signedInUid())
            answer.SetResponseCode(SimCode::NotFound);
        else
            world.addFriend(r.uid());
    }
    x.send(&Hub::responseContactsAddReply, std::move(answer));
}

void onContactDelete(SimWorld& world, SimExchange& x, const ContactDeleteRequest& r)
{
    auto answer = x.answer<ContactDeleteResponse>();
    answer.SetTargetUID(r.uid());
    // Looked up before anything changes, because the answer carries the chat's address even when
    // the request is refused or the uid is not a friend.
    SimCluster* chat = world.oneToOneWith(r.uid());
    if (chat)
        setAddress(answer, chat->info.id, chat->info.type);
    if (!x.refused()) {
        if (!world.friends().count(r.uid())) {
            answer.SetResponseCode(SimCode::NotFound);
        } else {
            // Only the signed-in user leaves the chat; the partner stays in it. onCreateSingle()
            // depends on this when it finds the old chat through oneToOneWith() and lets the user
            // join again.
            world.removeFriend(r.uid());
            // The one-to-one chat goes away for the signed-in user; the next snapshot tells of it.
            if (chat)
                world.leave(*chat, world.signedInUid());
        }
    }
    x.send(&Hub::responseContactsDelete, std::move(answer));
}

// --- Cluster information and configuration ----------------------------------------------------------------

void onBatchGroupInfo(SimWorld& world, SimExchange& x, const GetBatchGroupInfoRequest& r)
{
    auto answer = x.answer<GetBatchGroupInfoResponse>();
    using Entry = MessageProcessor::TargetClusterInfo3_s;
    if (!x.refused()) {
        answer.SetTargetClusterInfoList(entriesOf<Entry>(world, x, r.batch(), [&](const IRequest::BatchGroupInfo_s& b) {
            Entry e;
            // Id and type come from the request, so an entry that fails still says which cluster
            // it means. On success the whole record replaces them.
            e.info.id = b.clusterId;
            e.info.type = b.clusterType;
            const SimCluster* c = findCluster(world, b.clusterId, b.clusterType);
            e.result = x.entryResult(b.clusterId, c ? 0 : SimCode::NotFound);
            if (e.result == 0) {
                e.info = c->info;
                stale(x, e.info);
            }
            return e;
        }));
    }
    x.send(&Hub::responseGetBatchGroupInfo, std::move(answer));
}

std::vector<MessageProcessor::TargetClusterInfo2_s> configEntries(
    SimWorld& world, SimExchange& x, const std::vector<IRequest::BatchGroupInfo_s>& batch)
{
    using Entry = MessageProcessor::TargetClusterInfo2_s;
    // Used for ordinary and official clusters alike; the two callers differ in their request,
    // their answer type and their signal.
    return entriesOf<Entry>(world, x, batch, [&](const IRequest::BatchGroupInfo_s& b) {
        Entry e;
        e.id = b.clusterId;
        e.type = b.clusterType;
        e.config.clusterId = b.clusterId;
        const SimCluster* c = findCluster(world, b.clusterId, b.clusterType);
        // Three outcomes: NotFound for an unknown cluster, NotMember for a known one without a
        // configuration, and 0 otherwise. The order matters, as hasConfig can be read only when
        // the cluster exists.
        e.result = x.entryResult(b.clusterId, !c ? SimCode::NotFound : c->hasConfig ? 0 : SimCode::NotMember);
        if (e.result == 0) {
            e.config = c->config;
            stale(x, e.config);
        }
        return e;
    });
}

void onBatchUserCfg(SimWorld& world, SimExchange& x, const GetBatchGroupUserCfgInfoRequest& r)
{
    auto answer = x.answer<GetBatchGroupUserCfgInfoResponse>();
    if (!x.refused())
        answer.SetTargetClusterInfoList(configEntries(world, x, r.batch()));
    x.send(&Hub::responseGetBatchGroupUserCfgInfo, std::move(answer));
}

void onBatchOfficialUserCfg(SimWorld& world, SimExchange& x, const GetBatchOfficalGroupUserCfgInfoRequest& r)
{
    auto answer = x.answer<GetBatchOfficalGroupUserCfgInfoResponse>();
    if (!x.refused())
        answer.SetTargetClusterInfoList(configEntries(world, x, r.batch()));
    x.send(&Hub::responseGetBatchOfficialGroupUserCfgInfo, std::move(answer));
}

void onBatchInfoCfg(SimWorld& world, SimExchange& x, const GetBatchGroupInfoCfgRequest& r)
{
    auto answer = x.answer<GetBatchGroupInfoCfgResponse>();
    using Entry = MessageProcessor::TargetClusterInfo_s;
    if (!x.refused()) {
        answer.SetTargetClusterInfoList(entriesOf<Entry>(world, x, r.batch(), [&](const IRequest::BatchGroupInfo_s& b) {
            Entry e;
            e.info.id = b.clusterId;
            e.info.type = b.clusterType;
            e.config.clusterId = b.clusterId;
            const SimCluster* c = findCluster(world, b.clusterId, b.clusterType);
            // Unlike in configEntries(), a missing configuration is no failure here: the result
            // depends on the cluster alone.
            e.result = x.entryResult(b.clusterId, c ? 0 : SimCode::NotFound);
            if (e.result == 0) {
                e.info = c->info;
                stale(x, e.info);
                // A cluster the user has no configuration of comes with an empty one.
                if (c->hasConfig) {
                    e.config = c->config;
                    // The switch is asked separately for the information and for the
                    // configuration, so one entry can pair a stale record with a fresh one.
                    stale(x, e.config);
                }
            }
            return e;
        }));
    }
    x.send(&Hub::responseGetBatchGroupInfoCfg, std::move(answer));
}

void onGroupInfo(SimWorld& world, SimExchange& x, const GetGroupInfoRequest& r)
{
    auto answer = x.answer<GetGroupInfoResponse>();
    if (!x.refused()) {
        // Membership is not checked: a user can read the information of a cluster without
        // belonging to it, whereas changes go through actingRefusal().
        const SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
        if (c)
            answer.SetClusterInfo(c->info);
        else
            answer.SetResponseCode(SimCode::NotFound);
    }
    x.send(&Hub::responseGroupInfoGet, std::move(answer));
}

//! The shape of the four information changes the user makes: refuse, change, answer with the record.
template <class Answer>
void changeInfo(SimWorld& world, SimExchange& x, const ClusterRequestBase& r, void (Hub::*signal)(const Answer&),
    const std::function<void(SimCluster&)>& change)
{
    auto answer = x.answer<Answer>();
    // Found before the refusal is tested, because the refused branch below needs the cluster too.
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        if (uint refusal = actingRefusal(world, c)) {
            answer.SetResponseCode(refusal);
        } else {
            change(*c);
            // The order is change, touch, copy. Copied any earlier, the record in the answer would
            // lack what touchInfo() does to it.
            world.touchInfo(*c);
            answer.SetClusterInfo(c->info);
        }
    } else if (c) {
        // A refused change still answers with the record as it stands, so the client sees the old
        // values. The refusals from actingRefusal() above carry only a code.
        answer.SetClusterInfo(c->info);
    }
    x.send(signal, std::move(answer));
}

void onRename(SimWorld& world, SimExchange& x, const GroupRenameRequest& r)
{
    changeInfo(world, x, r, &Hub::responseGroupRename, [&](SimCluster& c) {
        c.info.name = r.text();
        // Posted from inside the change, so a refused rename leaves no event. The uid list is
        // empty because a rename concerns no particular member; the event's text is the new name.
        world.postEvent(c, x.me, ZuvEngine::ChatMsg::EventClusterRenamed, {}, QString::fromStdString(r.text()), x.now);
    });
}

void onBrief(SimWorld& world, SimExchange& x, const SetGroupBriefRequest& r)
{
    changeInfo(world, x, r, &Hub::responseSetGroupBrief, [&](SimCluster& c) { c.info.brief = r.text(); });
}

void onNotice(SimWorld& world, SimExchange& x, const SetGroupNoticeRequest& r)
{
    changeInfo(world, x, r, &Hub::responseSetGroupNotice, [&](SimCluster& c) { c.info.notice = r.text(); });
}

void onModifyStatus(SimWorld& world, SimExchange& x, const ModifyGroupStatusRequest& r)
{
    changeInfo(world, x, r, &Hub::responseModifyGroupStatus, [&](SimCluster& c) { c.info.status = r.status(); });
}

void onGlobalSetting(SimWorld& world, SimExchange& x, const SetGroupGlobalSettingRequest& r)
{
    auto answer = x.answer<SetGroupGlobalSettingResponse>();
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        if (uint refusal = actingRefusal(world, c)) {
            answer.SetResponseCode(refusal);
        } else {
            // The operation says whether the bits of the mask are set or cleared; the other bits
            // keep their value. From binary 0101, setting 0010 gives 0111, and clearing 0001 gives
            // 0100.
            if (r.operation())
                c->info.globalMemberSettings |= r.mask();
            else
                c->info.globalMemberSettings &= ~r.mask();
            world.touchInfo(*c);
        }
    }
    // Read before the send, since the answer is moved away there. The push below dereferences the
    // cluster, so a code of 0 must mean that the change was made; this relies on a refused answer
    // carrying a code other than 0.
    const bool changed = answer.GetResponseCode() == 0;
    x.send(&Hub::responseSetGroupGlobalSetting, std::move(answer));
    if (changed) {
        // The answer carries nothing; every member, the user included, hears of the new setting by push.
        GroupInfoChangedInformResponse push;
        push.SetSourceUID(x.me);
        push.SetTargetUID(x.me);
        push.SetClusterInfo(c->info);
        x.push(&Hub::responseGroupInfoChangedInform, std::move(push));
    }
}

//! The shape of the configuration changes: refuse, change, answer with the configuration.
template <class Answer>
void changeConfig(SimWorld& world, SimExchange& x, const ClusterRequestBase& r, void (Hub::*signal)(const Answer&),
    const std::function<void(MessageProcessor::ClusterUserConfig_s&)>& change)
{
    auto answer = x.answer<Answer>();
    // The address is set first, so every outcome names the cluster. A refused request gets no
    // configuration back, unlike changeInfo(), which returns the current record.
    setAddress(answer, r.clusterId(), r.clusterType());
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        if (!c) {
            answer.SetResponseCode(SimCode::NotFound);
        } else if (!c->hasConfig) {
            // Whether the user may change the configuration is decided by its existence, not by
            // isMember(): what is edited is the user's own record for this cluster.
            answer.SetResponseCode(SimCode::NotMember);
        } else {
            change(c->config);
            // Before the copy into the answer, for the same reason as in changeInfo().
            world.touchConfig(*c);
            answer.SetClusterUserConfig(c->config);
        }
    }
    x.send(signal, std::move(answer));
}

void onAlias(SimWorld& world, SimExchange& x, const ModifyGroupAliasRequest& r)
{
    changeConfig(world, x, r, &Hub::responseModifyGroupAlias,
        [&](MessageProcessor::ClusterUserConfig_s& cfg) { cfg.alias = r.text(); });
}

void onMsgFlag(SimWorld& world, SimExchange& x, const SetGroupMsgFlagRequest& r)
{
    // Setting and clearing by mask work as in onGlobalSetting(), but on the user's own flags, so
    // no push follows.
    changeConfig(world, x, r, &Hub::responseGroupMsgFlagResponse, [&](MessageProcessor::ClusterUserConfig_s& cfg) {
        if (r.operation())
            cfg.msgFlags |= r.mask();
        else
            cfg.msgFlags &= ~r.mask();
    });
}

// --- Members ----------------------------------------------------------------------------------------------

void onBatchMembersByTimeTag(SimWorld& world, SimExchange& x, const GetBatchGroupMemberByTimeTagRequest& r)
{
    auto answer = x.answer<GetBatchGroupMemberByTimeTagResponse>();
    using Entry = GetBatchGroupMemberByTimeTagResponse::GroupMemberByTimeTag_s;
    if (!x.refused()) {
        answer.SetGroupMemberList(entriesOf<Entry>(world, x, r.batch(), [&](const IRequest::GroupMemberByTimeTag_s& b) {
            Entry e;
            e.id = b.clusterId;
            e.type = b.clusterType;
            const SimCluster* c = findCluster(world, b.clusterId, b.clusterType);
            e.result = x.entryResult(b.clusterId, c ? 0 : SimCode::NotFound);
            // Each item brings its own time tag. A result of 0 with an empty member list is a
            // valid answer: nothing has changed since that tag.
            if (e.result == 0)
                e.members = membersSince(x, *c, b.memberTimeTag);
            return e;
        }));
    }
    x.send(&Hub::responseGetBatchGroupMemberByTimeTag, std::move(answer));
}

void onMembersByTimeTag(SimWorld& world, SimExchange& x, const GetGroupMemberInfoByTimeTagRequest& r)
{
    auto answer = x.answer<GetGroupMemberInfoByTimeTagResponse>();
    setAddress(answer, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        const SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
        // With a single cluster there is no entry to carry a result, so an unknown cluster fails
        // the whole answer.
        if (c)
            answer.SetMemberList(membersSince(x, *c, r.memberTimeTag()));
        else
            answer.SetResponseCode(SimCode::NotFound);
    }
    x.send(&Hub::responseGetGroupMemberInfoByTimeTag, std::move(answer));
}

void onMemberList(SimWorld& world, SimExchange& x, const GetGroupMemberListRequest& r)
{
    auto answer = x.answer<GetGroupMemberListResponse>();
    setAddress(answer, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        const SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
        if (!c) {
            answer.SetResponseCode(SimCode::NotFound);
            // For an unknown cluster every uid asked for is reported back as failed, next to the
            // code for the whole answer.
            answer.SetFailedMemberList(r.uids());
        } else if (r.uids().empty()) {
            // Scope 0, or scope 1 without uids: the whole list.
            answer.SetSuccessMemberList(membersSince(x, *c, 0));
        } else {
            std::vector<ClusterMemberInfo_s> found;
            std::vector<quint64> failed;
            // Found and failed uids keep the order of the request, and a uid asked twice is listed
            // twice. A missing uid does not set the answer's code.
            for (quint64 uid : r.uids()) {
                // Asks member(), not isMember(), so the record of someone who has left counts as
                // found as long as the cluster keeps it.
                if (const ClusterMemberInfo_s* m = c->member(uid))
                    found.push_back(*m);
                else
                    failed.push_back(uid);
            }
            answer.SetSuccessMemberList(std::move(found));
            answer.SetFailedMemberList(std::move(failed));
        }
    }
    x.send(&Hub::responseGroupMemberListGet, std::move(answer));
}

void onAddMembers(SimWorld& world, SimExchange& x, const AddGroupMemberRequest& r)
{
    auto answer = x.answer<AddGroupMemberResponse>();
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    // Declared outside the branch because the event and the push after the send need it. It stays
    // empty when the request is refused.
    std::vector<ClusterMemberInfo_s> added;
    if (!x.refused()) {
        if (uint refusal = actingRefusal(world, c)) {
            answer.SetResponseCode(refusal);
        } else {
            std::vector<MessageProcessor::FailedMember_s> failed;
            for (const IRequest::AddMember_s& m : r.members()) {
                // Worked out per member, after the joins of those before it: in a request for uid
                // 5 twice, the first joins and the second gets AlreadyMember. Such failures go
                // into the list and leave the answer's code alone.
                const uint result = !world.user(m.uid) ? SimCode::NotFound
                    : c->isMember(m.uid)               ? SimCode::AlreadyMember
                                                       : 0;
                if (result) {
                    failed.push_back(MessageProcessor::FailedMember_s { result, m.uid });
                    continue;
                }
                // Only classes have lesson identities, and anyone added to one this way comes in
                // as a student.
                const quint8 lesson = c->info.type == ZuvEngine::ClusterTypeClass
                    ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityStudent)
                    : quint8(0);
                // join() gives no record for someone who is already a member, so the dereference
                // depends on the check above. The record is copied at once instead of keeping a
                // pointer into the cluster while others join.
                added.push_back(*world.join(*c, m.uid, m.identity, lesson));
            }
            answer.SetFailedMemberUIDList(std::move(failed));
        }
    }
    x.send(&Hub::responseAddGroupMember, std::move(answer));
    // Doubles as the null test for the cluster: a member can have been added only if the cluster
    // was found. The answer is already queued, so it precedes the push.
    if (!added.empty()) {
        std::vector<quint64> uids;
        for (const ClusterMemberInfo_s& m : added)
            uids.push_back(m.uid);
        // The uids were gathered into a list of their own because the records are moved into the
        // push a few lines below.
        world.postEvent(*c, x.me, ZuvEngine::ChatMsg::EventMembersJoined, uids, QString(), x.now);
        AddGroupMemberInformToAllResponse push;
        push.SetSourceUID(x.me);
        push.SetTargetUID(x.me);
        setAddress(push, c->info.id, c->info.type);
        push.SetClusterMemberInfoList(std::move(added));
        x.push(&Hub::informAddGroupMemberToAll, std::move(push));
    }
}

void onDeleteMembers(SimWorld& world, SimExchange& x, const DeleteGroupMemberRequest& r)
{
    auto answer = x.answer<DeleteGroupMemberResponse>();
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    std::vector<ClusterMemberInfo_s> removed;
    bool removedMe = false;
    if (!x.refused()) {
        if (uint refusal = actingRefusal(world, c)) {
            answer.SetResponseCode(refusal);
        } else {
            std::vector<MessageProcessor::FailedMember_s> failed;
            // The right to act was checked once, before the loop. A user whose own uid comes first
            // in the list therefore still removes the others after it.
            for (quint64 uid : r.uids()) {
                // A null result means that the uid is not a member at this point, which also
                // covers a uid named twice: the first removal succeeds and the second is listed as
                // failed.
                ClusterMemberInfo_s* m = world.leave(*c, uid);
                if (!m) {
                    failed.push_back(MessageProcessor::FailedMember_s { SimCode::NotMember, uid });
                    continue;
                }
                removedMe = removedMe || uid == x.me;
                removed.push_back(*m);
            }
            answer.SetFailedMemberUIDList(std::move(failed));
        }
    }
    x.send(&Hub::responseDeleteGroupMember, std::move(answer));
    // Past this line the cluster is known to exist, since an unknown one leaves the list empty.
    if (removed.empty())
        return;
    std::vector<quint64> uids;
    for (const ClusterMemberInfo_s& m : removed)
        uids.push_back(m.uid);
    world.postEvent(*c, x.me, ZuvEngine::ChatMsg::EventMembersRemoved, uids, QString(), x.now);
    // A user who was among those removed gets the push about their own removal and no other; the
    // push with the list of removed members is for users who are still in the cluster.
    if (removedMe) {
        DeleteGroupMemberInformResponse push;
        push.SetSourceUID(x.me);
        push.SetTargetUID(x.me);
        push.SetClusterInfo(c->info);
        // Relies on leave() keeping the member's record in the cluster. If it erased the record,
        // this lookup would have nothing to return.
        push.SetClusterMemberInfo(*c->member(x.me));
        x.push(&Hub::informDeleteGroupMember, std::move(push));
        return;
    }
    DeleteGroupMemberInformToAllResponse push;
    push.SetSourceUID(x.me);
    push.SetTargetUID(x.me);
    setAddress(push, c->info.id, c->info.type);
    push.SetClusterMemberInfoList(std::move(removed));
    x.push(&Hub::informDeleteGroupMemberToAll, std::move(push));
}

//! The shape of the member actions: address the answer, refuse or act, send.
template <class Answer>
void actAsMember(SimWorld& world, SimExchange& x, const ClusterRequestBase& r, void (Hub::*signal)(const Answer&),
    const std::function<void(SimCluster&, Answer&)>& act)
{
    auto answer = x.answer<Answer>();
    setAddress(answer, r.clusterId(), r.clusterType());
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        if (uint refusal = actingRefusal(world, c))
            answer.SetResponseCode(refusal);
        else
            act(*c, answer);
    }
    x.send(signal, std::move(answer));
}

void onQuit(SimWorld& world, SimExchange& x, const GroupQuitRequest& r)
{
    // The answer type is written out because the compiler cannot deduce it from a lambda passed
    // for a std::function whose signature contains it. changeInfo() and changeConfig() do without,
    // as their functions do not mention the answer type.
    actAsMember<GroupQuitResponse>(world, x, r, &Hub::responseGroupQuit, [&](SimCluster& c, GroupQuitResponse& answer) {
        // The membership check in actAsMember() is what allows the dereference: leave() returns
        // null for someone who is not in the cluster.
        answer.SetClusterMemberInfo(*world.leave(c, x.me));
        world.postEvent(c, x.me, ZuvEngine::ChatMsg::EventMembersQuit, { x.me }, QString(), x.now);
    });
}

void onMemberCard(SimWorld& world, SimExchange& x, const ModifyMemberGroupCardRequest& r)
{
    actAsMember<ModifyMemberGroupCardResponse>(
        world, x, r, &Hub::responseModifyMemberGroupCard, [&](SimCluster& c, ModifyMemberGroupCardResponse& answer) {
            // isMember() has to be asked before member(), which can still return the record of
            // someone who has left; without the check such a record would be edited.
            if (!c.isMember(r.uid())) {
                answer.SetResponseCode(SimCode::NotMember);
                return;
            }
            ClusterMemberInfo_s* m = c.member(r.uid());
            // All five fields are overwritten with what the request holds, so a client that wants
            // to change one of them has to send the others along.
            m->nickname = r.nickname();
            m->gender = r.gender();
            m->telephone = r.telephone();
            m->email = r.email();
            m->comment = r.comment();
            world.touchMember(c, *m);
            answer.SetClusterMemberInfo(*m);
        });
}

void onSilence(SimWorld& world, SimExchange& x, const SetGroupMemberSilenceRequest& r)
{
    actAsMember<SetGroupMemberSilenceResponse>(
        world, x, r, &Hub::responseSetGroupMemberSilence, [&](SimCluster& c, SetGroupMemberSilenceResponse& answer) {
            if (!c.isMember(r.uid())) {
                // The code differs from the NotMember of onMemberCard(): here the client is told
                // that its member list is out of date.
                answer.SetResponseCode(SimCode::MembersOutdated);
                return;
            }
            ClusterMemberInfo_s* m = c.member(r.uid());
            // Stored as the moment the silence ends, not as its length: at time 1000 a duration of
            // 60 gives 1060. 0 means no silence, and cancelling goes back to it.
            m->allowSpeakTime = r.operation() ? x.now + r.duration() : 0;
            world.touchMember(c, *m);
            answer.SetClusterMemberInfo(*m);
        });
}

void onCancelSilence(SimWorld& world, SimExchange& x, const ApplyCancelGroupMemberSilenceRequest& r)
{
    actAsMember<ApplyCancelGroupMemberSilenceResponse>(world, x, r, &Hub::responseApplyCancelGroupMemberSilence,
        [&](SimCluster& c, ApplyCancelGroupMemberSilenceResponse& answer) {
            ClusterMemberInfo_s* m = c.member(x.me);
            // The comparison is strict, so a silence until 1060 is still refused at 1059 and can
            // be lifted at 1060 itself.
            if (m->allowSpeakTime > x.now) {
                answer.SetResponseCode(SimCode::StillMuted);
                return;
            }
            // The record is touched only if there was a silence to lift. Asking again returns the
            // record as it is and does not make it look changed.
            if (m->allowSpeakTime != 0) {
                m->allowSpeakTime = 0;
                world.touchMember(c, *m);
            }
            answer.SetClusterMemberInfo(*m);
        });
}

// --- Creation ---------------------------------------------------------------------------------------------

void onCreate(SimWorld& world, SimExchange& x, const GroupCreateRequest& r)
{
    auto answer = x.answer<GroupCreateResponse>();
    const ushort type = r.clusterType();
    if (!x.refused()) {
        // One-to-one chats are not made here; they have a request of their own, handled by
        // onCreateSingle().
        if (type != ZuvEngine::ClusterTypeClass && type != ZuvEngine::ClusterTypeGroup
            && type != ZuvEngine::ClusterTypeOfficial) {
            answer.SetResponseCode(SimCode::BadParameter);
        } else {
            // An owner unknown to the world is replaced by the signed-in user, so the new cluster
            // has an owner who exists.
            const quint64 owner = world.user(r.ownerUid()) ? r.ownerUid() : x.me;
            SimCluster& c = world.createCluster(type, r.clusterName(), owner);
            c.info.authType = r.authType();
            const bool isClass = type == ZuvEngine::ClusterTypeClass;
            // The owner joins before the listed members. An entry for the owner in that list then
            // finds them already in and cannot give them another identity.
            world.join(c, owner, ZuvEngine::ClusterMemberInfo::IdentityOwner,
                isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityTeacher) : quint8(0));
            std::vector<MessageProcessor::FailedMember_s> failed;
            std::vector<quint64> joined;
            for (const IRequest::AddMember_s& m : r.members()) {
                if (!world.user(m.uid)) {
                    failed.push_back(MessageProcessor::FailedMember_s { SimCode::NotFound, m.uid });
                    continue;
                }
                if (!world.join(c, m.uid, m.identity,
                        isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityStudent) : quint8(0))) {
                    // The owner may well appear in the list, so that case is passed over in
                    // silence, while others who repeat are reported. With owner 1 and members 1,
                    // 2, 2, uid 2 joins once and is once listed as failed.
                    if (m.uid != owner)
                        failed.push_back(MessageProcessor::FailedMember_s { SimCode::AlreadyMember, m.uid });
                    continue;
                }
                joined.push_back(m.uid);
            }
            // The creator is always in the cluster it made.
            world.join(c, x.me, ZuvEngine::ClusterMemberInfo::IdentityMember);
            // The event names those who joined from the list. The owner is not among them, nor is
            // the creator unless the list held them.
            world.postEvent(c, x.me, ZuvEngine::ChatMsg::EventMembersJoined, joined, QString(), x.now);
            world.touchInfo(c);
            // The address can be set only now, because the cluster gets its id on creation; a
            // refused or failed answer has none.
            setAddress(answer, c.info.id, c.info.type);
            answer.SetFailedMemberUIDList(std::move(failed));
        }
    }
    x.send(&Hub::responseGroupCreate, std::move(answer));
}

void onCreateSingle(SimWorld& world, SimExchange& x, const CreateSingleChatGroupRequest& r)
{
    auto answer = x.answer<CreateSingleChatGroupResponse>();
    const quint64 partner = r.uid();
    answer.SetTargetUID(partner);
    if (!x.refused()) {
        SimCluster* c = world.oneToOneWith(partner);
        if (partner == x.me || !world.user(partner)) {
            answer.SetResponseCode(SimCode::NotFound);
        } else if (c && c->isMember(x.me)) {
            // Leaving a chat does not delete it, so the existence of the cluster alone is not
            // enough: the user must also still be a member of it.
            answer.SetResponseCode(SimCode::SingleChatExists);
        } else if (c) {
            // The user left the chat earlier: it comes back.
            world.join(*c, x.me, ZuvEngine::ClusterMemberInfo::IdentityMember);
        } else {
            // A one-to-one chat has neither a name nor an owner; both sides join below as ordinary
            // members.
            c = &world.createCluster(ZuvEngine::ClusterTypeFriend, std::string(), 0);
            // The attribute is settled before touchInfo() runs below, so the touched record
            // already shows whether the partner was a stranger.
            if (!world.friends().count(partner))
                c->info.clusterAttribute = ZuvEngine::ClusterInfo::ClusterAttributeStranger;
            world.join(*c, x.me, ZuvEngine::ClusterMemberInfo::IdentityMember);
            world.join(*c, partner, ZuvEngine::ClusterMemberInfo::IdentityMember);
            world.touchInfo(*c);
        }
        // This also runs after SingleChatExists, so that failure still tells the client which chat
        // is already there.
        if (c) {
            setAddress(answer, c->info.id, c->info.type);
            answer.SetP2PFlag(world.friends().count(partner) ? 1 : 0);
        }
    }
    x.send(&Hub::responseCreateSingleChatGroup, std::move(answer));
}

// --- Pinned messages --------------------------------------------------------------------------------------

std::vector<MessageProcessor::OnTopMsgIDs_s> closedRecords(const SimCluster& c)
{
    std::vector<MessageProcessor::OnTopMsgIDs_s> result;
    for (quint64 id : c.closedPins) {
        // Starts as a bare record with cluster and message id, and is replaced by the full pin,
        // with its time and operator, if the message is still pinned.
        MessageProcessor::OnTopMsgIDs_s record;
        record.clusterId = c.info.id;
        record.msgID = id;
        for (const MessageProcessor::OnTopMsgIDs_s& pin : c.pinned) {
            if (pin.msgID == id)
                record = pin;
        }
        result.push_back(record);
    }
    return result;
}

void onSetOnTop(SimWorld& world, SimExchange& x, const SetChatOnTopRequest& r)
{
    auto answer = x.answer<SetChatOnTopResponse>();
    setAddress(answer, r.clusterId(), r.clusterType());
    answer.SetTargetMsgID(r.messageId());
    answer.SetOperation(r.operation());
    answer.SetSourceUID(x.me);
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        if (uint refusal = actingRefusal(world, c)) {
            answer.SetResponseCode(refusal);
        } else {
            // Searched once for both directions: pinning uses the position to remove an older pin,
            // unpinning to tell whether there is one at all.
            auto it = std::find_if(c->pinned.begin(), c->pinned.end(),
                [&](const MessageProcessor::OnTopMsgIDs_s& pin) { return pin.msgID == r.messageId(); });
            // Operation 1 pins; any other value unpins.
            if (r.operation() == 1) {
                // Pinning a message again moves it to the front with a new time and operator,
                // rather than listing it twice: pins 5, 6, 7 become 7, 5, 6 when 7 is pinned once
                // more. The erase invalidates the iterator, which is not used again in this
                // branch.
                if (it != c->pinned.end())
                    c->pinned.erase(it);
                MessageProcessor::OnTopMsgIDs_s pin;
                pin.clusterId = c->info.id;
                pin.msgID = r.messageId();
                pin.time = x.now;
                pin.operatorUID = x.me;
                c->pinned.insert(c->pinned.begin(), pin);
                world.touchPinned(*c);
                answer.SetTimestamp(x.now);
            } else if (it == c->pinned.end()) {
                answer.SetResponseCode(SimCode::NotFound);
            } else {
                c->pinned.erase(it);
                // Unpinning also forgets that the user closed the message. Otherwise
                // closedRecords() would go on listing it, and a later pin of the same message
                // would start out closed.
                c->closedPins.erase(
                    std::remove(c->closedPins.begin(), c->closedPins.end(), r.messageId()), c->closedPins.end());
                world.touchPinned(*c);
                answer.SetTimestamp(x.now);
            }
        }
    }
    x.send(&Hub::responseSetChatOnTop, std::move(answer));
}

void onCloseOnTop(SimWorld& world, SimExchange& x, const CloseChatOnTopRequest& r)
{
    auto answer = x.answer<CloseChatOnTopResponse>();
    setAddress(answer, r.clusterId(), r.clusterType());
    answer.SetTargetMsgID(r.messageId());
    SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        // False for an unknown cluster too, because the null test cuts the search short.
        const bool pinned = c
            && std::any_of(c->pinned.begin(), c->pinned.end(),
                [&](const MessageProcessor::OnTopMsgIDs_s& pin) { return pin.msgID == r.messageId(); });
        if (!c) {
            answer.SetResponseCode(SimCode::NotFound);
        } else if (!pinned) {
            answer.SetResponseCode(SimCode::NotFound);
        } else {
            // Closing a message twice records it once. The pin itself stays in the pinned list;
            // closing is a separate mark next to it.
            if (std::find(c->closedPins.begin(), c->closedPins.end(), r.messageId()) == c->closedPins.end())
                c->closedPins.push_back(r.messageId());
            world.touchPinned(*c);
        }
    }
    x.send(&Hub::responseCloseChatOnTop, std::move(answer));
}

void onOnTopList(SimWorld& world, SimExchange& x, const GetChatOnTopIDListRequest& r)
{
    auto answer = x.answer<GetChatOnTopIDListResponse>();
    setAddress(answer, r.clusterId(), r.clusterType());
    if (!x.refused()) {
        const SimCluster* c = findCluster(world, r.clusterId(), r.clusterType());
        if (c) {
            // A closed pin appears in both lists, as onCloseOnTop() leaves it among the pinned
            // ones. The client has to combine the two.
            answer.SetMsgIDList(c->pinned);
            answer.SetCloseMsgIDList(closedRecords(*c));
        } else {
            answer.SetResponseCode(SimCode::NotFound);
        }
    }
    x.send(&Hub::responseGetChatOnTopIDList, std::move(answer));
}

// --- Snapshots --------------------------------------------------------------------------------------------

void spoilBinaries(std::vector<SimSnapEntry>& entries, SimExchange& x)
{
    if (x.binaryFault == SimBinaryFault::None)
        return;
    for (size_t i = 0; i < entries.size(); ++i) {
        MessageProcessor::ClusterSnapDataNew& e = entries[i].data;
        // The index counts all entries, including those without a message, which are passed over.
        // With a step of 3 the candidates are entries 0, 3, 6 and so on. The step must not be 0,
        // as it is the divisor.
        if (!(e.snapFlags & SnapMessage) || i % x.binaryFaultEvery != 0)
            continue;
        x.count(SimSwitch::SpoiltBinary);
        if (x.binaryFault == SimBinaryFault::Truncated) {
            e.msgData = common::util::Binary(SimBinary::truncated(e.msgData.bytes()));
        } else {
            // The same garbage for the same message, so runs can be compared.
            SimRandom noise(e.clusterId * 1000003u ^ e.msgID);
            e.msgData = common::util::Binary(noise.bytes(size_t(noise.between(1, 64))));
        }
    }
}

template <class Entry> Entry toEntry(MessageProcessor::ClusterSnapDataNew&& data)
{
    Entry entry;
    // Moves the common part into the entry type the answer wants. Fields that a derived entry adds
    // keep their defaults; when the entry type is the base itself, this is a plain move.
    static_cast<MessageProcessor::ClusterSnapDataNew&>(entry) = std::move(data);
    return entry;
}

//! Cuts n entries into fragments: [begin, end) each. The fragment count is 16 bits wide, so a huge snapshot
//! gets larger fragments; FragmentSizesVary cuts at random sizes up to twice the fragment size.
std::vector<std::pair<size_t, size_t>> fragmentRanges(SimExchange& x, size_t n)
{
    // A size of 0 or less is raised to 1; with a step of 0 the loop below would never advance.
    size_t perFragment = size_t(std::max(1, x.fragmentSize));
    // A division that rounds up, giving the smallest size that keeps the count within 65535. For
    // 65535 entries it yields 1; for 65536 it yields 2, which makes 32768 fragments.
    perFragment = std::max(perFragment, (n + 65534) / 65535);
    std::vector<std::pair<size_t, size_t>> ranges;
    quint64 draw = 0;
    if (n > 1 && perFragment < 32768 && x.fire(SimSwitch::FragmentSizesVary, &draw)) {
        SimRandom rng(draw);
        for (size_t begin = 0; begin < n;) {
            const size_t size = size_t(rng.between(1, qint64(2 * perFragment)));
            ranges.emplace_back(begin, std::min(n, begin + size));
            // The next range starts where the last one ended, so the ranges cover the entries
            // without gap or overlap. Sizes of at least 1 make the loop end.
            begin = ranges.back().second;
        }
        // Random cuts can come out small and exceed what 16 bits can count. They are then thrown
        // away in favour of the even cuts below.
        if (ranges.size() <= 65535)
            return ranges;
        ranges.clear();
    }
    // The last range takes what is left: 5 entries at 2 per fragment give [0, 2), [2, 4) and [4,
    // 5).
    for (size_t begin = 0; begin < n; begin += perFragment)
        ranges.emplace_back(begin, std::min(n, begin + perFragment));
    // An empty snapshot still makes one empty fragment, so the client gets an answer.
    // sendSnapshot() also counts on at least one, since it divides by the number of fragments.
    if (ranges.empty())
        ranges.emplace_back(0, 0);
    return ranges;
}

template <class Answer, class Entry>
void sendSnapshot(
    SimWorld& world, SimExchange& x, quint64 since, SimWorld::SnapshotScope scope, void (Hub::*signal)(const Answer&))
{
    // A refusal is a single answer that repeats the time asked for and carries no next time and no
    // entries.
    if (x.refused()) {
        auto answer = x.answer<Answer>();
        answer.SetLastSnapTime(since);
        x.send(signal, std::move(answer));
        return;
    }
    std::vector<SimSnapEntry> entries = world.snapshot(since, scope);
    // Done before the cutting, so which entries are spoilt does not depend on the size of the
    // fragments.
    spoilBinaries(entries, x);
    const std::vector<std::pair<size_t, size_t>> ranges = fragmentRanges(x, entries.size());
    const size_t fragments = ranges.size();
    const bool countZero = x.fire(SimSwitch::FragmentCountZero);
    quint64 draw = 0;
    // Without the switch this equals the fragment count, which the loop index never reaches, so no
    // index is altered. With it, 3 fragments and a draw of 4 make fragment 1 go out with the index
    // 3.
    const size_t pastCount = x.fire(SimSwitch::FragmentIndexPastCount, &draw) ? size_t(draw % fragments) : fragments;
    std::vector<Answer> answers;
    answers.reserve(fragments);
    for (size_t f = 0; f < fragments; ++f) {
        auto answer = x.answer<Answer>();
        answer.SetLastSnapTime(since);
        // The same in every fragment, so the client can take it from whichever arrives first.
        answer.SetNextSnapTime(world.timeTag());
        answer.SetFragmentIndex(quint16(f == pastCount ? fragments : f));
        answer.SetFragmentNum(quint16(countZero ? 0 : fragments));
        std::vector<Entry> top;
        std::vector<Entry> rest;
        // Splits the range into top and other entries, each in snapshot order. The data is moved
        // out, which is sound because the ranges do not overlap and no entry is visited twice.
        for (size_t i = ranges[f].first; i < ranges[f].second; ++i)
            (entries[i].top ? top : rest).push_back(toEntry<Entry>(std::move(entries[i].data)));
        // The duplicate goes into the ordinary entries, or into the top ones when the fragment has
        // no others.
        x.duplicate(rest.empty() ? top : rest);
        answer.SetTopClusterSnap(std::move(top));
        answer.SetClusterSnap(std::move(rest));
        answers.push_back(std::move(answer));
    }

    // The switches below rearrange this list of indexes, not the answers, so a fragment can be
    // moved, dropped or repeated without copying it.
    std::vector<size_t> order(fragments);
    for (size_t f = 0; f < fragments; ++f)
        order[f] = f;
    if (fragments > 1 && x.fire(SimSwitch::FragmentsShuffled, &draw)) {
        shuffle(order, draw);
        // A shuffle can happen to return the original order. Swapping the ends then makes the
        // switch show: 0, 1, 2 becomes 2, 1, 0.
        if (std::is_sorted(order.begin(), order.end()))
            std::swap(order.front(), order.back());
    }
    // Brings the last fragment to the front and keeps the others in order: 0, 1, 2 becomes 2, 0,
    // 1.
    if (fragments > 1 && x.fire(SimSwitch::FragmentsLastFirst))
        std::rotate(order.begin(), order.end() - 1, order.end());
    // The list has at least one element here, so the division is sound. Dropping the fragment of a
    // one-fragment snapshot leaves nothing to send, which is why the next step tests for an empty
    // list.
    if (x.fire(SimSwitch::FragmentDropped, &draw))
        order.erase(order.begin() + qint64(draw % order.size()));
    if (!order.empty() && x.fire(SimSwitch::FragmentRepeated, &draw)) {
        // The repeat comes somewhere after the original.
        const size_t original = size_t(draw % order.size());
        // Higher bits of the same draw choose the place, from just behind the original up to the
        // end of the list. With 3 fragments and the original at 1, the copy lands at 2 or 3.
        const size_t at = original + 1 + size_t((draw >> 20) % (order.size() - original));
        order.insert(order.begin() + qint64(at), order[original]);
    }
    // Spread out, the fragments of the two snapshots (asked for together) interleave.
    const int spread = x.fire(SimSwitch::SnapshotsInterleaved) ? 3 : 0;
    // A fragment is copied only when it is sent again later.
    std::vector<size_t> sendsLeft(fragments, 0);
    // Counts how often each fragment will go out: 0 if dropped, 2 if repeated.
    for (size_t f : order)
        ++sendsLeft[f];
    for (size_t k = 0; k < order.size(); ++k) {
        Answer& answer = answers[order[k]];
        // The count falls with each send. While sends remain the answer is copied; the last one
        // moves it. Moving on the first send would leave the repeat empty.
        if (--sendsLeft[order[k]] > 0)
            x.send(signal, Answer(answer), int(k) * spread);
        else
            x.send(signal, std::move(answer), int(k) * spread);
    }
}

void onSnapshotNew2(SimWorld& world, SimExchange& x, const GetGroupSnapshotNew2Request& r)
{
    // Answers with the older answer type through that type's own signal. Time and scope are the
    // same in both forms, so the content does not depend on the form.
    if (x.fire(SimSwitch::OlderSnapshotForm)) {
        sendSnapshot<GetGroupSnapshotNewResponse, MessageProcessor::ClusterSnapDataNew>(
            world, x, r.lastSnapTime(), SimWorld::SnapshotScope::Sync, &Hub::responseGroupSnapshotNewGet);
        return;
    }
    sendSnapshot<GetGroupSnapshotNew2Response, MessageProcessor::ClusterSnapDataNew2>(
        world, x, r.lastSnapTime(), SimWorld::SnapshotScope::Sync, &Hub::responseGroupSnapshotNew2Get);
}

void onSnapshotOfficial(SimWorld& world, SimExchange& x, const GetGroupSnapshotNewRequest& r)
{
    // The answer type is the one the older form above uses; the scope and the signal are what mark
    // the official snapshot.
    sendSnapshot<GetGroupSnapshotNewResponse, MessageProcessor::ClusterSnapDataNew>(
        world, x, r.lastSnapTime(), SimWorld::SnapshotScope::Official, &Hub::responseOfficialGroupSnapshotGet);
}

// --- The table --------------------------------------------------------------------------------------------

using Handler = std::function<void(SimWorld&, SimExchange&)>;

template <class Request>
void add(std::unordered_map<std::string, Handler>& table, void (*handler)(SimWorld&, SimExchange&, const Request&))
{
    // The table key is the name of a default-constructed request, so each request class needs a
    // default constructor. emplace() keeps the first handler if two requests share a name.
    table.emplace(Request().name(), [handler](SimWorld& world, SimExchange& x) {
        // The table stores handlers without their request type; the lambda restores it here before
        // the typed handler is called.
        if (const Request* request = x.request.as<Request>())
            handler(world, x, *request);
    });
}

const std::unordered_map<std::string, Handler>& handlers()
{
    // Built on the first call and only read afterwards. The language makes the initialization of a
    // local static thread-safe.
    static const std::unordered_map<std::string, Handler> table = [] {
        std::unordered_map<std::string, Handler> t;
        // A handler takes part only when it is listed here; for a request without an entry
        // simDispatch() returns false.
        add(t, &onSnapshotNew2);
        add(t, &onSnapshotOfficial);
        add(t, &onBatchGroupInfo);
        add(t, &onBatchUserCfg);
        add(t, &onBatchInfoCfg);
        add(t, &onBatchOfficialUserCfg);
        add(t, &onBatchMembersByTimeTag);
        add(t, &onUserInfoTimes);
        add(t, &onUserInfos);
        add(t, &onMemberList);
        add(t, &onMembersByTimeTag);
        add(t, &onGroupInfo);
        add(t, &onContactAdd);
        add(t, &onContactDelete);
        add(t, &onCreate);
        add(t, &onAddMembers);
        add(t, &onDeleteMembers);
        add(t, &onQuit);
        add(t, &onModifyStatus);
        add(t, &onRename);
        add(t, &onBrief);
        add(t, &onNotice);
        add(t, &onAlias);
        add(t, &onMemberCard);
        add(t, &onCreateSingle);
        add(t, &onGlobalSetting);
        add(t, &onSilence);
        add(t, &onCancelSilence);
        add(t, &onMsgFlag);
        add(t, &onSearchUser);
        add(t, &onPrivacy);
        add(t, &onSetOnTop);
        add(t, &onCloseOnTop);
        add(t, &onOnTopList);
        return t;
    }();
    return table;
}

} // namespace

namespace {

std::string batchRefusal(size_t size)
{
    // An empty text means that the size is acceptable; a batch of exactly MaxBatchSize still
    // passes.
    if (size == 0)
        return "an empty batch";
    if (size > IRequest::MaxBatchSize)
        return "a batch of " + std::to_string(size) + " ids, at most 255 allowed";
    return std::string();
}

std::string optionRefusal(uint option, uint expected)
{
    if (option == expected)
        return std::string();
    return "option " + std::to_string(option) + ", not " + std::to_string(expected);
}

} // namespace

std::string simMalformed(const IRequest& request)
{
    // Returns the first objection found, or an empty text for a well-formed request. Testing for
    // the base class covers the requests derived from it in one place.
    if (const auto* r = request.as<ClusterBatchRequestBase>()) {
        const std::string size = batchRefusal(r->batch().size());
        // The size is judged before the option, so a request wrong in both is reported for its
        // size.
        return size.empty() ? optionRefusal(r->option(), 2) : size;
    }
    if (const auto* r = request.as<UidBatchRequestBase>()) {
        const std::string size = batchRefusal(r->uids().size());
        return size.empty() ? optionRefusal(r->option(), 0) : size;
    }
    if (const auto* r = request.as<GetBatchGroupMemberByTimeTagRequest>()) {
        const std::string size = batchRefusal(r->batch().size());
        return size.empty() ? optionRefusal(r->option(), 10) : size;
    }
    // The official snapshot has to be asked for in full, with the time tag 0.
    if (const auto* r = request.as<GetGroupSnapshotNewRequest>())
        return r->lastSnapTime() == 0 ? std::string() : "an official snapshot asked since a time tag";
    if (const auto* r = request.as<GetGroupMemberListRequest>()) {
        if (r->option())
            return "option true";
        if (r->scope() > 1)
            return "scope " + std::to_string(r->scope());
        // Scope 0 asks for the whole list, so uids next to it contradict the request.
        if (r->scope() == 0 && !r->uids().empty())
            return "uids with scope 0";
        // Scope 1 normally names its uids. Leaving them out is accepted for clusters of type 1
        // alone, and onMemberList() then answers with the whole list.
        if (r->scope() == 1 && r->uids().empty() && r->clusterType() != 1)
            return "scope 1 without uids for a cluster of type " + std::to_string(r->clusterType());
        // Only the upper limit is applied. batchRefusal() would object to an empty list, which is
        // legitimate for this request.
        if (r->uids().size() > IRequest::MaxBatchSize)
            return batchRefusal(r->uids().size());
    }
    return std::string();
}

bool simDispatch(SimWorld& world, SimExchange& exchange)
{
    // The request's name selects the handler, which queues its answers in the exchange. False
    // means that no handler is known and nothing was changed or queued. The form of the request is
    // not checked here; that is the task of simMalformed().
    auto it = handlers().find(exchange.request.name());
    if (it == handlers().end())
        return false;
    it->second(world, exchange);
    return true;
}

/*
 * Keeps the simulated server's data in memory, hands out the changes a client asks for, and builds
 * a whole account from a seed. Every change to a cluster goes through a touch step that takes a
 * fresh tag from nextTimeTag() and records it in the cluster's changed stamps. snapshot() compares
 * those stamps with the caller's since value to decide which parts to send, so a field changed
 * without its touch stays unseen by later snapshots. The generator uses the same createCluster(),
 * join() and touch steps as live changes, and the order of its calls matters because later steps
 * read what earlier ones wrote.
 */
#include "SimWorld.h"

#include "SimBinary.h"
#include "SimRandom.h"

#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCommonEngine/ClusterInfo.h>
#include <ZuvCommonEngine/ClusterMemberInfo.h>
#include <ZuvCommonEngine/ClusterUserConfig.h>

#include <algorithm>
#include <cmath>
#include <functional>

using ClusterMemberInfo_s = MessageProcessor::ClusterMemberInfo_s;
using ZuvEngine::ClusterID;

// --- SimCluster -------------------------------------------------------------------------------------------

const ClusterMemberInfo_s* SimCluster::member(quint64 uid) const
{
    // A member who left still has a record here, so a non-null result does not mean current
    // membership; isMember() checks that. The pointer refers into the members vector and goes
    // stale when join() appends to it.
    for (const ClusterMemberInfo_s& m : members) {
        if (m.uid == uid)
            return &m;
    }
    return nullptr;
}

ClusterMemberInfo_s* SimCluster::member(quint64 uid)
{
    // Casting the const away is legal because this overload runs only on a non-const cluster; it
    // keeps the search in one place.
    return const_cast<ClusterMemberInfo_s*>(static_cast<const SimCluster*>(this)->member(uid));
}

bool SimCluster::isMember(quint64 uid) const
{
    // Someone who was never in the cluster and someone who left both give false.
    const ClusterMemberInfo_s* m = member(uid);
    return m && m->memberStatus != ZuvEngine::ClusterMemberInfo::MemberStatusLeft;
}

std::vector<ClusterMemberInfo_s> SimCluster::validMembers() const
{
    // Returns copies in list order, so changing them does not change the cluster.
    std::vector<ClusterMemberInfo_s> result;
    for (const ClusterMemberInfo_s& m : members) {
        if (m.memberStatus != ZuvEngine::ClusterMemberInfo::MemberStatusLeft)
            result.push_back(m);
    }
    return result;
}

quint64 SimCluster::memberTimeTag() const
{
    // Records of members who left count too, so a departure also raises the result. A cluster
    // without members gives 0.
    quint64 newest = 0;
    for (const ClusterMemberInfo_s& m : members)
        newest = std::max(newest, m.timeTag);
    return newest;
}

// --- SimWorld: lookups and changes ------------------------------------------------------------------------

SimWorld::SimWorld(quint64 signedInUid)
    : m_signedInUid(signedInUid)
{
}

// A memberwise copy would leave m_userIndex pointing at the users of the other world, so the index
// is left out of the list above and rebuilt from this object's own m_users.
SimWorld::SimWorld(const SimWorld& other)
    : m_signedInUid(other.m_signedInUid)
    , m_tick(other.m_tick)
    , m_nextClusterId(other.m_nextClusterId)
    , m_users(other.m_users)
    , m_clusters(other.m_clusters)
    , m_friends(other.m_friends)
{
    m_userIndex.reserve(m_users.size());
    for (auto& entry : m_users)
        m_userIndex.emplace(entry.first, &entry.second);
}

SimWorld& SimWorld::operator=(const SimWorld& other)
{
    // The temporary has its index rebuilt by the copy constructor and is then moved in. As an
    // rvalue it selects the move assignment; without one, this line would call this same function
    // again without end. The index stays right after the move only because node-based maps keep
    // their entries at the same address.
    if (this != &other)
        *this = SimWorld(other);
    return *this;
}

const SimUser* SimWorld::user(quint64 uid) const
{
    // Looks in the index rather than in m_users, so a user stored without putUser() would not be
    // found.
    auto it = m_userIndex.find(uid);
    return it == m_userIndex.end() ? nullptr : it->second;
}

SimUser* SimWorld::user(quint64 uid)
{
    auto it = m_userIndex.find(uid);
    return it == m_userIndex.end() ? nullptr : it->second;
}

void SimWorld::putUser(SimUser user)
{
    // Read first, because the next line moves from user. Storing a uid that already exists
    // replaces that user's data, and the index entry is set again to the stored object.
    const quint64 uid = user.uid;
    SimUser& stored = m_users[uid] = std::move(user);
    m_userIndex[uid] = &stored;
}

const SimCluster* SimWorld::cluster(const ClusterID& id) const
{
    // The key is the id together with the type, so two clusters of different types may carry the
    // same number.
    auto it = m_clusters.find(id);
    return it == m_clusters.end() ? nullptr : &it->second;
}

SimCluster* SimWorld::cluster(const ClusterID& id)
{
    auto it = m_clusters.find(id);
    return it == m_clusters.end() ? nullptr : &it->second;
}

SimCluster* SimWorld::oneToOneWith(quint64 partner)
{
    // Tests with member(), not isMember(), so a chat that one side has left is still found and can
    // be used again. The first match in map order wins.
    for (auto& entry : m_clusters) {
        SimCluster& c = entry.second;
        if (c.info.type == ZuvEngine::ClusterTypeFriend && c.member(partner) && c.member(m_signedInUid))
            return &c;
    }
    return nullptr;
}

std::vector<ClusterID> SimWorld::memberClusters() const
{
    // Clusters the signed-in user has left are skipped, although their records stay in the world.
    std::vector<ClusterID> ids;
    for (const auto& entry : m_clusters) {
        if (entry.second.isMember(m_signedInUid))
            ids.push_back(entry.first);
    }
    return ids;
}

// Stores an empty cluster and returns a reference to the stored object. No one is a member yet,
// not even ownerUid: callers add people with join(), which also creates the signed-in user's
// configuration.
SimCluster& SimWorld::createCluster(ZuvEngine::ClusterType type, const std::string& name, quint64 ownerUid)
{
    SimCluster c;
    // Assistant ids are the signed-in uid; every other cluster gets the next free id.
    c.info.id = type == ZuvEngine::ClusterTypeAssistant ? m_signedInUid : m_nextClusterId++;
    // Skips ids already taken for this type: if the counter gives 500 and 500 exists, 501 is tried
    // next. The assistant is left out since its id is fixed, so creating it twice would replace
    // the first one.
    while (type != ZuvEngine::ClusterTypeAssistant && m_clusters.count(ClusterID(c.info.id, type)))
        c.info.id = m_nextClusterId++;
    c.info.type = type;
    c.info.name = name;
    c.info.ownerUID = ownerUid;
    // std::move() is only a cast here, so c.id() still reads the intact id and type before the
    // assignment empties c.
    SimCluster& stored = m_clusters[c.id()] = std::move(c);
    touchInfo(stored);
    return stored;
}

// Adds a user or brings back one who left. Returns nullptr and changes nothing when the user is
// unknown or is already a current member.
ClusterMemberInfo_s* SimWorld::join(SimCluster& cluster, quint64 uid, quint8 identity, quint8 lessonIdentity)
{
    if (!user(uid) || cluster.isMember(uid))
        return nullptr;
    ClusterMemberInfo_s* m = cluster.member(uid);
    // A returning member gets the old record back, with its nickname and other card fields, so a
    // uid appears once in the list. Appending may reallocate the vector and invalidate member
    // pointers taken earlier.
    if (!m) {
        cluster.members.emplace_back();
        m = &cluster.members.back();
        m->uid = uid;
        m->clusterId = cluster.info.id;
    }
    m->memberStatus = ZuvEngine::ClusterMemberInfo::MemberStatusNormal;
    m->identity = identity;
    m->lessonIdentity = lessonIdentity;
    // A mute from an earlier stay does not survive rejoining.
    m->allowSpeakTime = 0;
    touchMember(cluster, *m);
    // The configuration is created on the signed-in user's first join, with the read cursor at the
    // current last message, so older messages count as read. On a later rejoin the existing
    // settings are kept.
    if (uid == m_signedInUid && !cluster.hasConfig) {
        cluster.hasConfig = true;
        cluster.config = MessageProcessor::ClusterUserConfig_s();
        cluster.config.clusterId = cluster.info.id;
        cluster.config.readCursorMsgID = cluster.lastMessage.lastMsgID;
        touchConfig(cluster);
    }
    return m;
}

ClusterMemberInfo_s* SimWorld::leave(SimCluster& cluster, quint64 uid)
{
    if (!cluster.isMember(uid))
        return nullptr;
    // The record is marked and not erased: snapshot() needs it to report the departure, and join()
    // reuses it.
    ClusterMemberInfo_s* m = cluster.member(uid);
    m->memberStatus = ZuvEngine::ClusterMemberInfo::MemberStatusLeft;
    touchMember(cluster, *m);
    return m;
}

// The same tag goes into the data sent to the client and into the stamp snapshot() compares, so
// the two cannot drift apart.
void SimWorld::touchInfo(SimCluster& cluster) { cluster.info.timeTag = cluster.changed.info = nextTimeTag(); }

void SimWorld::touchConfig(SimCluster& cluster) { cluster.config.timeTag = cluster.changed.config = nextTimeTag(); }

void SimWorld::touchMember(SimCluster& cluster, ClusterMemberInfo_s& member)
{
    // Any member's change stamps the whole list; only the signed-in user's own change also stamps
    // ownMember, which makes snapshot() send that user's tag and status.
    member.timeTag = cluster.changed.memberList = nextTimeTag();
    if (member.uid == m_signedInUid)
        cluster.changed.ownMember = member.timeTag;
}

// Pins have no tag of their own in the cluster, just the change stamp.
void SimWorld::touchPinned(SimCluster& cluster) { cluster.changed.pinned = nextTimeTag(); }

void SimWorld::touchTask(SimCluster& cluster) { cluster.taskTimeTag = cluster.changed.task = nextTimeTag(); }

void SimWorld::postMessage(SimCluster& cluster, quint64 talkerUid, uint command, std::string binary, uint msgTime)
{
    SimLastMessage& msg = cluster.lastMessage;
    // Takes the larger of the two ids so that the new one lies above both: with lastMsgID 1000 and
    // msgID 1000 the message becomes 1001, and both fields then hold it.
    msg.lastMsgID = std::max(msg.lastMsgID, msg.msgID) + 1;
    msg.msgID = msg.lastMsgID;
    msg.talkerUID = talkerUid;
    msg.command = command;
    msg.data = std::move(binary);
    msg.msgTime = msgTime;
    // The signed-in user's own messages do not count as unread, nor do they reset a count that is
    // already there. The mention mark is left as it was.
    if (talkerUid != m_signedInUid)
        ++msg.unreadCount;
    cluster.hasMessage = true;
    cluster.changed.message = nextTimeTag();
}

void SimWorld::postEvent(SimCluster& cluster, quint64 operatorUid, quint16 eventType, const std::vector<quint64>& uids,
    const QString& text, uint msgTime)
{
    // The operator is also the talker, so an event caused by the signed-in user leaves the unread
    // count alone.
    postMessage(
        cluster, operatorUid, SimBinary::CommandEvent, SimBinary::event(eventType, operatorUid, uids, text), msgTime);
}

// --- Snapshots --------------------------------------------------------------------------------------------

std::vector<SimSnapEntry> SimWorld::snapshot(quint64 since, SnapshotScope scope) const
{
    // Two lists keep the clusters flagged as top ahead of the rest, each in map order. since == 0
    // asks for a first, full snapshot; any other value asks for what changed after that tag.
    std::vector<SimSnapEntry> top;
    std::vector<SimSnapEntry> rest;
    // The comparison is strict: with since 500, a part stamped 500 is taken as known and one
    // stamped 501 is sent. This relies on tags that keep growing.
    const auto changedSince = [since](quint64 stamp) { return since == 0 || stamp > since; };

    for (const auto& entry : m_clusters) {
        const SimCluster& c = entry.second;
        const bool official
            = c.info.type == ZuvEngine::ClusterTypeOfficial || c.info.type == ZuvEngine::ClusterTypeAssistant;
        // The Official scope lists official clusters and the assistant. The other scope leaves out
        // only the assistant, so official clusters appear in both.
        if (scope == SnapshotScope::Official ? !official : c.info.type == ZuvEngine::ClusterTypeAssistant)
            continue;
        // Uses member() so that a cluster the user has left is still considered, while one never
        // joined is skipped.
        const ClusterMemberInfo_s* me = c.member(m_signedInUid);
        if (!me)
            continue;
        // A first snapshot lists current memberships only; later ones also tell of leaving.
        if (since == 0 && me->memberStatus == ZuvEngine::ClusterMemberInfo::MemberStatusLeft)
            continue;

        // Only the parts whose flag is set are filled in below; the other fields keep their
        // defaults, so a reader has to check snapFlags before using them.
        MessageProcessor::ClusterSnapDataNew e;
        e.clusterId = c.info.id;
        e.clusterType = c.info.type;
        quint16 flags = 0;
        if (changedSince(c.changed.info)) {
            flags |= SnapInformation;
            e.infoTimeTag = c.info.timeTag;
            e.clusterStatus = c.info.status;
        }
        if (c.hasConfig && changedSince(c.changed.config)) {
            flags |= SnapConfiguration;
            e.configTimeTag = c.config.timeTag;
            e.readCursorMsgID = c.config.readCursorMsgID;
        }
        if (c.hasMessage && changedSince(c.changed.message)) {
            flags |= SnapMessage;
            const SimLastMessage& m = c.lastMessage;
            e.lastMsgID = m.lastMsgID;
            e.unreadCount = m.unreadCount;
            e.mentionMe = m.mentionMe;
            e.msgID = m.msgID;
            e.talkerUID = m.talkerUID;
            e.lastMsgCommand = m.command;
            e.msgData = common::util::Binary(m.data);
            e.msgTime = m.msgTime;
        }
        if (changedSince(c.changed.ownMember)) {
            flags |= SnapOwnMember;
            e.memberTimeTag = me->timeTag;
            e.memberStatus = me->memberStatus;
        }
        if (!c.taskSnapshot.empty() && changedSince(c.changed.task)) {
            flags |= SnapTask;
            e.taskTimeTag = c.taskTimeTag;
            e.taskVersion = c.taskVersion;
            e.taskSnapshot = c.taskSnapshot;
        }
        // A first snapshot flags pins only if there are some. Later ones go by the stamp alone, so
        // that removing the last pin is also announced. The entry carries just the flag, not the
        // pins, and the member list below works the same way.
        if (since == 0 ? !c.pinned.empty() : c.changed.pinned > since)
            flags |= SnapPinned;
        if (since == 0 ? !c.members.empty() : c.changed.memberList > since)
            flags |= SnapMemberList;
        // Happens only for since > 0, because a first snapshot always includes the information
        // part.
        if (flags == 0)
            continue;
        // Added after the check for no flags, so being hidden does not by itself bring an
        // unchanged cluster into the snapshot.
        const bool hidden = c.hasConfig && (c.config.msgFlags & ZuvEngine::ClusterUserConfig::MsgFlagHide);
        if (hidden)
            flags |= SnapHidden;
        e.snapFlags = flags;

        // Read from the current settings whether or not they changed, so an entry sent for another
        // reason still lands in the right list.
        const bool onTop = c.hasConfig && (c.config.msgFlags & ZuvEngine::ClusterUserConfig::MsgFlagTop);
        (onTop ? top : rest).push_back(SimSnapEntry { std::move(e), onTop });
    }
    top.insert(top.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return top;
}

// --- The generator ----------------------------------------------------------------------------------------

namespace {

// Some entries are not ASCII, so byte and character counts differ once stored as UTF-8: "晓明" is 2
// characters but 6 bytes. Adding or removing entries in any of these tables can change what a
// given seed produces.
const std::vector<QString> kGivenNames = {
    QStringLiteral("Mira"),
    QStringLiteral("Jonas"),
    QStringLiteral("Ayla"),
    QStringLiteral("Tomas"),
    QStringLiteral("Lena"),
    QStringLiteral("Kofi"),
    QStringLiteral("Sora"),
    QStringLiteral("Ines"),
    QStringLiteral("Ravi"),
    QStringLiteral("Noor"),
    QStringLiteral("Elif"),
    QStringLiteral("Mateo"),
    QStringLiteral("Zoë"),
    QStringLiteral("Łukasz"),
    QStringLiteral("Ngozi"),
    QStringLiteral("Yuki"),
    QStringLiteral("Farah"),
    QStringLiteral("Otto"),
    QStringLiteral("Priya"),
    QStringLiteral("Sven"),
    QStringLiteral("晓明"),
    QStringLiteral("Dara"),
    QStringLiteral("Anaïs"),
    QStringLiteral("Omar"),
};
const std::vector<QString> kFamilyNames = {
    QStringLiteral("Kovan"),
    QStringLiteral("Alder"),
    QStringLiteral("Brenner"),
    QStringLiteral("Castell"),
    QStringLiteral("Duarte"),
    QStringLiteral("Eklund"),
    QStringLiteral("Farrow"),
    QStringLiteral("Gallo"),
    QStringLiteral("Haddad"),
    QStringLiteral("Ivers"),
    QStringLiteral("Jansen"),
    QStringLiteral("Kaur"),
    QStringLiteral("Lindqvist"),
    QStringLiteral("Moreau"),
    QStringLiteral("Nakamura"),
    QStringLiteral("Okafor"),
    QStringLiteral("Petrov"),
    QStringLiteral("Quinn"),
    QStringLiteral("Rossi"),
    QStringLiteral("Sato"),
    QStringLiteral("王"),
    QStringLiteral("Müller"),
    QStringLiteral("Nowak"),
    QStringLiteral("Varga"),
};
const std::vector<QString> kSubjects = {
    QStringLiteral("Physics"),
    QStringLiteral("Algebra"),
    QStringLiteral("Biology"),
    QStringLiteral("History"),
    QStringLiteral("Chemistry"),
    QStringLiteral("Literature"),
    QStringLiteral("Geography"),
    QStringLiteral("Music"),
    QStringLiteral("Art"),
    QStringLiteral("Computing"),
    QStringLiteral("French"),
    QStringLiteral("Geometry"),
};
const std::vector<QString> kGroupTopics = {
    QStringLiteral("Hiking club"),
    QStringLiteral("Parents"),
    QStringLiteral("Chess"),
    QStringLiteral("Robotics"),
    QStringLiteral("Choir"),
    QStringLiteral("Staff room"),
    QStringLiteral("Exam prep"),
    QStringLiteral("Book circle"),
    QStringLiteral("Football"),
    QStringLiteral("Science fair"),
    QStringLiteral("Drama"),
    QStringLiteral("学习小组"),
};
// Picks are independent, so two official clusters can share a name; the id tells them apart.
const std::vector<QString> kOfficialNames = {
    QStringLiteral("School news"),
    QStringLiteral("Library"),
    QStringLiteral("Canteen"),
    QStringLiteral("Timetable office"),
    QStringLiteral("Sports office"),
    QStringLiteral("IT help desk"),
};
// Shared by messages, signatures, member comments, notices and the text of pinned-message
// commands, so an edit here shows up in all of them.
const std::vector<QString> kLines = {
    QStringLiteral("See you tomorrow"),
    QStringLiteral("Homework is on page 42"),
    QStringLiteral("Who has the notes?"),
    QStringLiteral("Thanks!"),
    QStringLiteral("The bus leaves at 8"),
    QStringLiteral("Don't forget the permission slips"),
    QStringLiteral("Great work today 👍"),
    QStringLiteral("明天见"),
    QStringLiteral("Can we move the meeting?"),
    QStringLiteral("Room 204, not 210"),
};
const std::vector<QString> kLocations = {
    QStringLiteral("Lisbon"),
    QStringLiteral("Accra"),
    QStringLiteral("Osaka"),
    QStringLiteral("Tartu"),
    QStringLiteral("Valparaíso"),
    QStringLiteral("Pune"),
    QStringLiteral("杭州"),
    QStringLiteral(""),
};

// Draws one account's content from a single random source, so adding, removing or reordering a
// draw shifts everything generated after it. It only refers to the shape and the world, which must
// outlive it, and generate() fills others while it creates the users.
struct Generator {
    const SimAccountSpec& shape;
    SimRandom rng;
    SimWorld& world;
    std::vector<quint64> others; // every uid but the signed-in one

    QString personName() { return rng.pick(kGivenNames) + QLatin1Char(' ') + rng.pick(kFamilyNames); }

    SimUser makeUser(quint64 uid)
    {
        SimUser u;
        u.uid = uid;
        MessageProcessor::GeneralInfo_s& p = u.profile;
        const QString name = personName();
        p.nickname = name.toStdString();
        // Gives 11 digits: a draw of 3000000000 becomes "13000000000".
        p.telephone = "1" + std::to_string(rng.between(3000000000LL, 8999999999LL));
        // The .invalid ending is reserved and never resolves, so no real mailbox can be meant.
        if (rng.chance(0.7))
            p.email = "user" + std::to_string(uid) + "@school.sim.invalid";
        if (rng.chance(0.8))
            p.avatarURL = shape.avatarBase + "/u/" + std::to_string(uid) + ".png";
        p.gender = quint8(rng.below(3));
        if (rng.chance(0.6)) {
            // Month and day are padded to two digits, as in "2001-03-07", and days stop at 28 so
            // that the date exists in every month.
            p.birthday = QStringLiteral("%1-%2-%3")
                             .arg(rng.between(1960, 2015))
                             .arg(rng.between(1, 12), 2, 10, QLatin1Char('0'))
                             .arg(rng.between(1, 28), 2, 10, QLatin1Char('0'))
                             .toStdString();
        }
        p.location = rng.pick(kLocations).toStdString();
        if (rng.chance(0.3))
            p.signature = rng.pick(kLines).toStdString();
        // A few accounts were cancelled; the server marks them in the telephone.
        if (uid != shape.signedInUid && rng.chance(0.02))
            p.telephone = "#cancelled#" + p.telephone;
        p.timeTag = world.nextTimeTag();
        // Zero fills three of the seven slots, so an even pick gives it in about 43 of 100 cases.
        static const std::vector<quint64> privacy = { 0, 0, 0, 1, 2, 3, 4 };
        u.privacyFlags = rng.pick(privacy);
        return u;
    }

    // Some moment in the 30 days (2,592,000 seconds) before baseTime. The arithmetic is unsigned,
    // so baseTime has to be at least that large.
    uint pastTime() { return shape.baseTime - uint(rng.below(30 * 24 * 3600)); }

    void addMembers(SimCluster& c, const std::vector<quint64>& uids, quint64 owner, bool isClass)
    {
        // An owner of 0 matches no uid, which is how one-to-one chats and the assistant get no
        // member with the owner identity. isClass decides whether lesson identities are given at
        // all.
        for (quint64 uid : uids) {
            quint8 identity = ZuvEngine::ClusterMemberInfo::IdentityMember;
            quint8 lesson = isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityStudent) : quint8(0);
            if (uid == owner) {
                identity = ZuvEngine::ClusterMemberInfo::IdentityOwner;
                lesson = isClass ? quint8(ZuvEngine::ClusterMemberInfo::LessonIdentityTeacher) : quint8(0);
            } else if (rng.chance(0.05)) {
                identity = ZuvEngine::ClusterMemberInfo::IdentityAdmin;
                if (isClass)
                    lesson = ZuvEngine::ClusterMemberInfo::LessonIdentityAssistantTeacher;
            }
            // An unknown or repeated uid yields nullptr and is skipped. The pointer is used only
            // until the next turn, since another join() may move the records.
            ClusterMemberInfo_s* m = world.join(c, uid, identity, lesson);
            if (!m)
                continue;
            if (c.info.type != ZuvEngine::ClusterTypeFriend && rng.chance(0.3))
                m->nickname = (rng.pick(kGivenNames) + QStringLiteral(" (card)")).toStdString();
            if (rng.chance(0.05))
                m->comment = rng.pick(kLines).toStdString();
            // The member card's own contact fields, which members fill in now and then.
            if (rng.chance(0.4))
                m->gender = quint8(1 + rng.below(2));
            if (rng.chance(0.2))
                m->telephone = "1" + std::to_string(rng.between(3000000000LL, 8999999999LL));
            if (rng.chance(0.15))
                m->email = "card" + std::to_string(uid) + "@class.sim.invalid";
            if (rng.chance(0.1))
                m->memberSettings = uint(1 + rng.below(7));
            // A mute that ends between ten minutes and seven days after baseTime; the other
            // members keep the 0 set by join().
            if (rng.chance(0.03))
                m->allowSpeakTime = shape.baseTime + uint(rng.between(600, 7 * 24 * 3600));
        }
    }

    void addLastMessage(SimCluster& c)
    {
        // Needs the members in place, as the talker is one of them; with none the talker is 0 and
        // the name empty. Fills the message directly instead of using postMessage(), so that the
        // id and unread count can start at random values.
        const std::vector<ClusterMemberInfo_s> valid = c.validMembers();
        const quint64 talker = valid.empty() ? 0 : valid[size_t(rng.below(valid.size()))].uid;
        const SimUser* u = world.user(talker);
        const QString talkerName = u ? QString::fromStdString(u->profile.nickname) : QString();
        SimLastMessage& m = c.lastMessage;
        m.lastMsgID = quint64(rng.between(1000, 900000));
        m.msgID = m.lastMsgID;
        m.talkerUID = talker;
        m.msgTime = pastTime();
        m.unreadCount = rng.chance(0.6) ? 0 : uint(rng.between(1, 50));
        m.mentionMe = rng.chance(0.05) ? m.lastMsgID : 0;

        const QString line = rng.pick(kLines);
        // The bounds below are cumulative percentages: 50 text, 12 typed, 8 quotes, 12 events, 5
        // undone, 4 shielded, 3 sensitive, 3 message to top and 3 voice calls.
        const quint64 kind = rng.below(100);
        if (kind < 50) {
            m.command = SimBinary::CommandText;
            m.data = SimBinary::text(m.msgID, talkerName, line);
        } else if (kind < 62) {
            m.command = SimBinary::CommandTyped;
            m.data = SimBinary::typed(m.msgID, quint16(1 + rng.below(6)), talkerName, QStringLiteral("[Picture]"));
        } else if (kind < 70) {
            m.command = SimBinary::CommandTypedQuote;
            // Quotes an earlier message. Ids start at 1000, so going back by at most 50 gives 950
            // or more and cannot wrap below zero.
            m.data = SimBinary::typedQuote(m.msgID, 0, m.msgID - 1 - rng.below(50), talkerName, line);
        } else if (kind < 82) {
            std::vector<quint64> about;
            // The same number of draws as before, a repeated member dropped: an event names each member once.
            for (size_t i = 0, n = size_t(1 + rng.below(3)); i < n && !valid.empty(); ++i) {
                const quint64 uid = valid[size_t(rng.below(valid.size()))].uid;
                if (std::find(about.begin(), about.end(), uid) == about.end())
                    about.push_back(uid);
            }
            m.command = SimBinary::CommandEvent;
            m.data = SimBinary::event(ZuvEngine::ChatMsg::EventMembersJoined, talker, about);
        } else if (kind < 87) {
            // This kind carries no data.
            m.command = SimBinary::CommandUndone;
        } else if (kind < 91) {
            m.command = SimBinary::CommandShielding;
            m.data = SimBinary::shielding(m.msgID, 1, QStringLiteral("message shielded"));
        } else if (kind < 94) {
            m.command = SimBinary::CommandShieldingSensitive;
            m.data = SimBinary::shielding(m.msgID, 2, QStringLiteral("sensitive content"));
        } else if (kind < 97) {
            m.command = SimBinary::CommandMessageToTop;
            m.data = SimBinary::messageToTop(m.msgID - 1, 1, line);
        } else {
            m.command = SimBinary::CommandVoiceCall;
            // These bytes are random, with no structure a reader could rely on.
            m.data = rng.bytes(size_t(rng.between(4, 40)));
        }
        c.hasMessage = true;
        c.changed.message = world.nextTimeTag();
    }

    void configure(SimCluster& c)
    {
        // Only clusters the signed-in user has joined have a configuration. Must run after
        // addLastMessage(), because the read cursor below is derived from its id and unread count.
        if (!c.hasConfig)
            return;
        MessageProcessor::ClusterUserConfig_s& cfg = c.config;
        if (rng.chance(0.1))
            cfg.alias = (QStringLiteral("My ") + QString::fromStdString(c.info.name)).toStdString();
        cfg.msgSetting = quint8(rng.chance(0.1) ? 1 : 0);
        // The top and hide bits decide the order and the hidden mark in snapshot().
        uint flags = 0;
        if (rng.chance(0.1))
            flags |= ZuvEngine::ClusterUserConfig::MsgFlagMessageFree;
        if (rng.chance(0.05))
            flags |= ZuvEngine::ClusterUserConfig::MsgFlagTop;
        if (rng.chance(0.03))
            flags |= ZuvEngine::ClusterUserConfig::MsgFlagHide;
        if (rng.chance(0.05))
            flags |= ZuvEngine::ClusterUserConfig::MsgFlagTaskFree;
        cfg.msgFlags = flags;
        if (rng.chance(0.05))
            cfg.externInfo = "{\"color\":\"teal\"}";
        // Places the cursor just before the unread messages: last id 5000 with 12 unread gives
        // 4988. The minimum keeps the unsigned subtraction from wrapping, and without a message
        // the result is 0.
        cfg.readCursorMsgID
            = c.lastMessage.lastMsgID - std::min<quint64>(c.lastMessage.unreadCount, c.lastMessage.lastMsgID);
        world.touchConfig(c);
    }

    void addPins(SimCluster& c)
    {
        // Pin ids are counted back from the last message, so a cluster without one gets no pins.
        if (!c.hasMessage || !rng.chance(0.15))
            return;
        for (quint64 i = 0, n = 1 + rng.below(2); i < n; ++i) {
            MessageProcessor::OnTopMsgIDs_s pin;
            pin.clusterId = c.info.id;
            // The step of 7 is wider than the random part of 0 to 4, so two pins never share an
            // id: for last id 5000 the first falls in 4995 to 4999 and the second in 4988 to 4992.
            pin.msgID = c.lastMessage.lastMsgID - 1 - i * 7 - rng.below(5);
            pin.time = pastTime();
            pin.operatorUID = c.info.ownerUID;
            c.pinned.push_back(pin);
        }
        // The closed id is taken from the pins just made, so it always names an existing pin.
        if (rng.chance(0.3))
            c.closedPins.push_back(c.pinned.front().msgID);
        world.touchPinned(c);
    }

    void describe(SimCluster& c)
    {
        // One-to-one chats skip the descriptive fields and can end up frozen but not dismissed.
        MessageProcessor::ClusterInfo_s& info = c.info;
        if (info.type != ZuvEngine::ClusterTypeFriend) {
            info.schoolId = 3001 + rng.below(3);
            info.authType = quint8(rng.below(3));
            info.memberCardPermission = quint8(rng.below(2));
            if (rng.chance(0.05))
                info.globalMemberSettings = 1;
            if (rng.chance(0.4))
                info.notice = rng.pick(kLines).toStdString();
            if (rng.chance(0.4))
                info.brief = (QStringLiteral("About ") + QString::fromStdString(info.name)).toStdString();
            const std::string avatar = shape.avatarBase + "/c/" + std::to_string(info.id) + ".png";
            // Half get a plain address, two in ten the same address wrapped in a JSON object, and
            // three in ten none, so readers meet all three forms.
            const quint64 kind = rng.below(10);
            if (kind < 5)
                info.avatarURL = avatar;
            else if (kind < 7)
                info.avatarURL = "{\"url\":\"" + avatar + "\"}";
        }
        if (rng.chance(0.02))
            info.status = ZuvEngine::ClusterInfo::ClusterStatusFrozen;
        else if (info.type != ZuvEngine::ClusterTypeFriend && rng.chance(0.02))
            info.status = ZuvEngine::ClusterInfo::ClusterStatusDismissed;
        // Takes a new tag after the edits, replacing the one from createCluster().
        world.touchInfo(c);
    }

    std::vector<quint64> pickMembers(size_t count)
    {
        // Indexes into others, so the signed-in user is never in the result and callers add that
        // uid themselves.
        std::vector<quint64> uids;
        for (quint64 index : rng.sample(others.size(), count))
            uids.push_back(others[size_t(index)]);
        return uids;
    }

    void makeGroup(bool isClass)
    {
        const int average = std::max(2, shape.membersPerCluster);
        // The size varies by half around the average: 5 gives 2 to 7. It includes the signed-in
        // user, hence one fewer is picked below.
        const size_t count = size_t(rng.between(std::max(1, average / 2), average + average / 2));
        std::vector<quint64> uids = pickMembers(count ? count - 1 : 0);
        // The signed-in user sits somewhere in the list; now and then it owns the cluster.
        uids.insert(uids.begin() + qint64(rng.below(uids.size() + 1)), shape.signedInUid);
        // In the remaining 85 of 100 cases the owner is drawn from the whole list, which can again
        // be the signed-in user.
        const quint64 owner = rng.chance(0.15) ? shape.signedInUid : uids[size_t(rng.below(uids.size()))];
        const QString name = isClass ? QStringLiteral("%1 %2%3")
                                           .arg(rng.pick(kSubjects))
                                           .arg(rng.between(1, 12))
                                           .arg(QChar(char16_t(u'A' + rng.below(4))))
                                     : QStringLiteral("%1 %2").arg(rng.pick(kGroupTopics)).arg(rng.between(1, 99));
        // Now and then a cluster was never given a name.
        const bool unnamed = rng.chance(0.03);
        // The name is drawn even if it goes unused, so an unnamed cluster uses up the same draws
        // as a named one.
        SimCluster& c = world.createCluster(isClass ? ZuvEngine::ClusterTypeClass : ZuvEngine::ClusterTypeGroup,
            unnamed ? std::string() : name.toStdString(), owner);
        // The order counts: joining creates the configuration and supplies the talkers, and the
        // last message must exist before configure() derives the cursor and addPins() derives the
        // pin ids.
        addMembers(c, uids, owner, isClass);
        describe(c);
        if (rng.chance(0.9))
            addLastMessage(c);
        configure(c);
        addPins(c);
        // Only classes carry a task, and just about half of them; snapshot() leaves the part out
        // while taskSnapshot is empty. A value looks like {"pending":3,"done":12}.
        if (isClass && rng.chance(0.5)) {
            c.taskVersion = uint(rng.between(1, 5));
            c.taskSnapshot = QStringLiteral("{\"pending\":%1,\"done\":%2}")
                                 .arg(rng.between(0, 9))
                                 .arg(rng.between(0, 30))
                                 .toStdString();
            world.touchTask(c);
        }
    }

    void makeOneToOne(quint64 partner)
    {
        // The partner is recorded as the cluster's owner, yet addMembers() below gets owner 0, so
        // neither side has the owner identity.
        SimCluster& c = world.createCluster(ZuvEngine::ClusterTypeFriend, std::string(), partner);
        // About one chat in ten is with a stranger; only the other partners are entered as
        // friends, so a one-to-one chat does not imply friendship.
        const bool stranger = rng.chance(0.1);
        if (stranger)
            c.info.clusterAttribute = ZuvEngine::ClusterInfo::ClusterAttributeStranger;
        else
            world.addFriend(partner);
        const bool partnerFirst = rng.chance(0.5);
        addMembers(c,
            partnerFirst ? std::vector<quint64> { partner, shape.signedInUid }
                         : std::vector<quint64> { shape.signedInUid, partner },
            0, false);
        describe(c);
        if (rng.chance(0.9))
            addLastMessage(c);
        configure(c);
    }

    void makeOfficial()
    {
        // With no other users the signed-in user becomes the owner, and the list below then names
        // that uid once instead of twice.
        const quint64 owner = others.empty() ? shape.signedInUid : others[size_t(rng.below(others.size()))];
        SimCluster& c
            = world.createCluster(ZuvEngine::ClusterTypeOfficial, rng.pick(kOfficialNames).toStdString(), owner);
        addMembers(c,
            owner == shape.signedInUid ? std::vector<quint64> { owner }
                                       : std::vector<quint64> { owner, shape.signedInUid },
            owner, false);
        describe(c);
        addLastMessage(c);
        configure(c);
    }

    //! Every account of some size holds at least one of each rare case the engine must store right: a
    //! dismissed cluster, a class or group chat without a name, a cancelled account.
    void ensureRareCases()
    {
        // Runs on the finished world. The loop sees const entries, so each cluster is looked up
        // again by id to get a pointer that can be changed.
        std::vector<SimCluster*> groups;
        for (const auto& entry : world.clusters()) {
            const ushort type = entry.second.info.type;
            if (type == ZuvEngine::ClusterTypeClass || type == ZuvEngine::ClusterTypeGroup)
                groups.push_back(world.cluster(entry.first));
        }
        // With fewer than four groups nothing is forced. The threshold also ensures that the first
        // and last are different clusters, so the forced dismissal and the forced empty name never
        // land on the same one.
        if (groups.size() >= 4) {
            const auto any = [&](const std::function<bool(const SimCluster*)>& test) {
                return std::any_of(groups.begin(), groups.end(), test);
            };
            if (!any([](const SimCluster* c) {
                    return c->info.status == ZuvEngine::ClusterInfo::ClusterStatusDismissed;
                })) {
                groups.back()->info.status = ZuvEngine::ClusterInfo::ClusterStatusDismissed;
                world.touchInfo(*groups.back());
            }
            if (!any([](const SimCluster* c) { return c->info.name.empty(); })) {
                groups.front()->info.name.clear();
                world.touchInfo(*groups.front());
            }
        }
        if (others.size() >= 10) {
            // rfind() with position 0 tests for the prefix only. The lookup cannot give null,
            // since every uid in others was stored with putUser().
            const bool cancelled = std::any_of(others.begin(), others.end(),
                [&](quint64 uid) { return world.user(uid)->profile.telephone.rfind("#cancelled#", 0) == 0; });
            if (!cancelled) {
                // The number is kept behind the marker, and the profile gets a new tag because its
                // content changed.
                SimUser* u = world.user(others.back());
                u->profile.telephone = "#cancelled#" + u->profile.telephone;
                u->profile.timeTag = world.nextTimeTag();
            }
        }
    }

    void makeAssistant()
    {
        // The info names the signed-in user as owner, but the owner of 0 passed below keeps the
        // owner identity off the member record.
        SimCluster& c = world.createCluster(ZuvEngine::ClusterTypeAssistant, "Assistant", shape.signedInUid);
        addMembers(c, { shape.signedInUid }, 0, false);
        // Written by hand instead of with addLastMessage(), since the text and its command are
        // fixed. The talker and unread count keep their defaults, and configure() comes last
        // because it reads the message id.
        c.lastMessage.lastMsgID = quint64(rng.between(100, 5000));
        c.lastMessage.msgID = c.lastMessage.lastMsgID;
        c.lastMessage.command = SimBinary::CommandText;
        c.lastMessage.data = SimBinary::text(
            c.lastMessage.msgID, QStringLiteral("Assistant"), QStringLiteral("Your timetable for next week is ready"));
        c.lastMessage.msgTime = pastTime();
        c.hasMessage = true;
        c.changed.message = world.nextTimeTag();
        configure(c);
    }
};

} // namespace

// Builds the users first, then the clusters that draw members from them, then the assistant, and
// finally fills in the rare cases that chance did not produce.
SimWorld SimWorld::generate(const SimAccountSpec& shape)
{
    SimWorld world(shape.signedInUid);
    // Both counters must be set before the first user or cluster is made, because each of them
    // takes a tag or an id.
    world.m_tick = shape.firstTimeTag;
    world.m_nextClusterId = shape.firstClusterId;
    Generator gen { shape, SimRandom(shape.seed), world, {} };
    world.m_userIndex.reserve(size_t(std::max(1, shape.users)));

    world.putUser(gen.makeUser(shape.signedInUid));
    // The extra 1 stands for the signed-in user, whose uid the loop skips: three users with
    // firstUid 100 and signed-in uid 101 give 100, 101 and 102. A count of 1 or less leaves only
    // the signed-in user.
    for (quint64 uid = shape.firstUid; gen.others.size() + 1 < size_t(std::max(1, shape.users)); ++uid) {
        if (uid == shape.signedInUid)
            continue;
        world.putUser(gen.makeUser(uid));
        gen.others.push_back(uid);
    }

    // Exact counts per type; the rounding leftovers become group chats.
    const int total = std::max(0, shape.clusters);
    // The shares are weights and need not add up to 1; a negative one counts as 0.
    const double sum = std::max(0.0, shape.classShare) + std::max(0.0, shape.groupShare)
        + std::max(0.0, shape.oneToOneShare) + std::max(0.0, shape.officialShare);
    // Rounds down: 10 clusters with equal class, group and one-to-one weights give 3 classes and 3
    // one-to-one chats, and the 4 left over become groups. If all weights are 0, every cluster is
    // a group.
    const auto share = [&](double part) { return sum > 0 ? int(std::floor(total * std::max(0.0, part) / sum)) : 0; };
    const int classes = share(shape.classShare);
    // There can be no more one-to-one chats than other users, as each needs its own partner; the
    // excess goes to the groups.
    const int oneToOne = std::min<int>(share(shape.oneToOneShare), int(gen.others.size()));
    const int official = share(shape.officialShare);
    const int groups = total - classes - oneToOne - official;

    enum Kind { Class, Group, OneToOne, Official };
    std::vector<Kind> kinds;
    kinds.insert(kinds.end(), size_t(classes), Class);
    kinds.insert(kinds.end(), size_t(groups), Group);
    kinds.insert(kinds.end(), size_t(oneToOne), OneToOne);
    kinds.insert(kinds.end(), size_t(official), Official);
    // A Fisher-Yates shuffle. Ids are handed out in creation order, so without it each type would
    // occupy its own block of ids.
    for (size_t i = kinds.size(); i > 1; --i)
        std::swap(kinds[i - 1], kinds[size_t(gen.rng.below(i))]);

    // One partner per chat: kinds holds exactly oneToOne entries of that kind, and nextPartner
    // advances only for them, so the list has to contain that many.
    std::vector<quint64> partners = gen.pickMembers(size_t(oneToOne));
    size_t nextPartner = 0;
    for (Kind kind : kinds) {
        switch (kind) {
        case Class:
            gen.makeGroup(true);
            break;
        case Group:
            gen.makeGroup(false);
            break;
        case OneToOne:
            gen.makeOneToOne(partners[nextPartner++]);
            break;
        case Official:
            gen.makeOfficial();
            break;
        }
    }
    // The assistant comes on top of the requested number, so 10 clusters give 11 in the world.
    gen.makeAssistant();
    // Has to come last, since it looks at the finished clusters and users and a later step could
    // undo or duplicate what it adds.
    gen.ensureRareCases();
    return world;
}

/*
 * Turns server records into cluster, configuration and member objects and decides which records
 * are let in. Each fill and new function goes through one shared helper per kind, so an updated
 * object and a fresh one carry the same fields. The accept checks look at a record's key, and the
 * cachedIsOlder overloads compare time tags; no conversion calls either, so both have to run
 * before it. The functions keep no state of their own.
 */
#include "ContactsRecordConversion.h"

#include "ContactsLogging.h"

#include <QString>

#include <algorithm>

namespace ZuvEngine {

namespace {

// Shared by fill and new, so both set the same fields in the same order.
void setClusterFields(ClusterInfo& target, const MessageProcessor::ClusterInfo_s& info)
{
    // The tag is copied along with the data, so once a record has been written, cachedIsOlder
    // answers false for the same record. The id and type are left out on purpose: they form the
    // ClusterID, which only newClusterInfo sets.
    target.setTimeTag(info.timeTag);
    target.setSchoolId(info.schoolId);
    target.setStatus(info.status);
    target.setOwnerUID(info.ownerUID);
    target.setName(QString::fromStdString(info.name));
    target.setClusterAttribute(info.clusterAttribute);
    target.setAuthType(info.authType);
    target.setMemberCardPermission(info.memberCardPermission);
    target.setGlobalMemberSettings(info.globalMemberSettings);
    target.setNotice(QString::fromStdString(info.notice));
    target.setBrief(QString::fromStdString(info.brief));
    target.setAvatarURL(QString::fromStdString(info.avatarURL));
}

void setConfigFields(ClusterUserConfig& target, const MessageProcessor::ClusterUserConfig_s& config)
{
    target.setTimeTag(config.timeTag);
    target.setAlias(QString::fromStdString(config.alias));
    target.setMsgSetting(config.msgSetting);
    target.setMsgFlags(config.msgFlags);
    target.setReadCursorMsgID(config.readCursorMsgID);
    target.setExternInfo(QString::fromStdString(config.externInfo));
}

// The length comes from the string and not from a search for a terminator, so an embedded zero
// byte does not shorten the text here.
Utf8Text utf8Of(const std::string& text) { return { text.data(), int(text.size()) }; }

// Every field but the uid at once, the texts straight from the record's UTF-8: one text block built instead of one
// per text setter, and no QString made on the way.
void setMemberFields(ClusterMemberInfo& target, quint64 uid, const MessageProcessor::ClusterMemberInfo_s& member)
{
    // Gathers the values first and hands them over in one setData call. The texts are taken from
    // member's own strings, so member has to stay alive and unchanged until that call returns.
    ClusterMemberInfo::Utf8Data d;
    // The uid is a separate parameter because the two callers differ: a fill passes the id the
    // target already has, a new member gets the record's uid.
    d.id = uid;
    d.timeTag = member.timeTag;
    d.memberStatus = static_cast<ClusterMemberInfo::MemberStatus>(member.memberStatus);
    d.identity = static_cast<ClusterMemberInfo::Identity>(member.identity);
    d.lessonIdentity = static_cast<ClusterMemberInfo::LessonIdentity>(member.lessonIdentity);
    d.nickname = utf8Of(member.nickname);
    d.gender = member.gender;
    d.telephone = utf8Of(member.telephone);
    d.email = utf8Of(member.email);
    d.comment = utf8Of(member.comment);
    d.memberSettings = member.memberSettings;
    d.allowSpeakTime = member.allowSpeakTime;
    target.setData(d);
}

} // namespace

void fillClusterInfo(ClusterInfoPtr target, const MessageProcessor::ClusterInfo_s& info)
{
    // The helper takes a reference, so a null pointer has to be stopped before it is dereferenced.
    if (!target) {
        return;
    }
    setClusterFields(*target, info);
}

ClusterInfoPtr newClusterInfo(const MessageProcessor::ClusterInfo_s& info)
{
    auto cluster = std::make_shared<ClusterInfo>();
    // Id and type make up the key together. They are used as they come, without a call to
    // acceptClusterKey.
    cluster->setId(ClusterID(info.id, info.type));
    setClusterFields(*cluster, info);
    return cluster;
}

void fillClusterUserConfig(ClusterUserConfigPtr target, const MessageProcessor::ClusterUserConfig_s& config)
{
    if (!target) {
        return;
    }
    setConfigFields(*target, config);
}

ClusterUserConfigPtr newClusterUserConfig(const MessageProcessor::ClusterUserConfig_s& config)
{
    auto result = std::make_shared<ClusterUserConfig>();
    setConfigFields(*result, config);
    return result;
}

void fillClusterMemberInfo(const ClusterInfoPtr& cluster, const ClusterMemberInfoPtr& target,
                           const MessageProcessor::ClusterMemberInfo_s& member)
{
    if (!target) {
        return;
    }
    Q_UNUSED(cluster);
    // Passing the target's own id keeps its identity even if the record carries another uid, so a
    // list keyed by uid stays valid.
    setMemberFields(*target, target->id(), member);
}

ClusterMemberInfoPtr newClusterMemberInfo(const ClusterInfoPtr& cluster, const MessageProcessor::ClusterMemberInfo_s& member)
{
    auto result = std::make_shared<ClusterMemberInfo>();
    Q_UNUSED(cluster);
    setMemberFields(*result, member.uid, member);
    return result;
}

std::vector<ClusterMemberInfoPtr> newClusterMemberInfos(
    const std::vector<const MessageProcessor::ClusterMemberInfo_s*>& members)
{
    std::vector<ClusterMemberInfoPtr> result;
    if (members.empty())
        return result;
    result.reserve(members.size());
    // One allocation each: a member shared with the host must not keep others of its list alive, nor live on as
    // long as they do.
    for (const MessageProcessor::ClusterMemberInfo_s* record : members) {
        auto member = std::make_shared<ClusterMemberInfo>();
        setMemberFields(*member, record->uid, *record);
        result.push_back(std::move(member));
    }
    return result;
}

quint64 completeMemberTimeTag(
    const ClusterInfoPtr& cluster, const std::vector<MessageProcessor::ClusterMemberInfo_s>& records)
{
    // Only computes the tag; storing it is left to the caller. With a cluster tag of 50 and
    // records tagged 40, 70 and 60 the result is 70; without records it stays 50, and a null
    // cluster without records gives 0.
    quint64 tag = cluster ? cluster->memberInfoTimeTag() : 0;
    for (const MessageProcessor::ClusterMemberInfo_s& record : records)
        tag = std::max(tag, record.timeTag);
    return tag;
}

bool isKnownClusterType(quint16 type)
{
    // A cluster type missing from this list is refused by acceptClusterKey, so a new type has to
    // be added here before its records get through.
    switch (type) {
    case ClusterTypeClass:
    case ClusterTypeFriend:
    case ClusterTypeGroup:
    case ClusterTypeOfficial:
    case ClusterTypeAssistant:
        return true;
    default:
        return false;
    }
}

bool acceptClusterKey(quint64 id, quint16 type, const char* where)
{
    if (id != 0 && isKnownClusterType(type))
        return true;
    qCWarning(lcEngine).noquote()
        << QStringLiteral("%1: cluster record refused (id %2, type %3)").arg(QLatin1String(where)).arg(id).arg(type);
    return false;
}

bool acceptMemberRecord(const MessageProcessor::ClusterMemberInfo_s& member, const char* where)
{
    if (member.uid != 0)
        return true;
    qCWarning(lcEngine).noquote() << QStringLiteral("%1: member record with uid 0 refused").arg(QLatin1String(where));
    return false;
}

bool acceptUserUid(quint64 uid, const char* where)
{
    if (uid != 0)
        return true;
    qCWarning(lcEngine).noquote() << QStringLiteral("%1: user record with uid 0 refused").arg(QLatin1String(where));
    return false;
}

bool cachedIsOlder(const ClusterInfoPtr& cached, const MessageProcessor::ClusterInfo_s& info)
{
    // With a cached tag of 5, a record tagged 6 gives true and one tagged 5 gives false. Because
    // null also gives false, a false result alone does not mean that the cache is current.
    return cached && cached->timeTag() < info.timeTag;
}

bool cachedIsOlder(const ClusterUserConfigPtr& cached, const MessageProcessor::ClusterUserConfig_s& config)
{
    return cached && cached->timeTag() < config.timeTag;
}

bool cachedIsOlder(const ClusterMemberInfoPtr& cached, const MessageProcessor::ClusterMemberInfo_s& member)
{
    return cached && cached->timeTag() < member.timeTag;
}

} // namespace ZuvEngine

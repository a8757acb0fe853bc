#include "ContactsTables_p.h"

#include "DataBaseLogging_p.h"
#include "SqlValues_p.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Savepoint.h>

#include <unordered_map>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

namespace {

void bindClusterId(SQLite::Statement& statement, const ClusterID& id)
{
    bindU64(statement, 1, id.id());
    bindU32(statement, 2, id.type());
}

ClusterID clusterIdOf(SQLite::Statement& row)
{
    return ClusterID(toU64(row.getColumn(0)), static_cast<ClusterType>(row.getColumn(1).getInt64()));
}

// Every statement of a cluster save, prepared once for the whole batch.
struct ClusterStatements {
    explicit ClusterStatements(SQLite::Database& db)
        : upsertCluster(db,
                        "INSERT OR REPLACE INTO clusters (cluster_id, cluster_type, name, status, auth_type, "
                        "owner_uid, school_id, brief, notice, avatar_url, cluster_attribute, global_member_settings, "
                        "member_card_permission, time_tag, member_info_time_tag) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
        , deleteMembers(db, "DELETE FROM cluster_members WHERE cluster_id = ?1 AND cluster_type = ?2")
        , insertMember(db,
                       "INSERT INTO cluster_members (cluster_id, cluster_type, position, uid, time_tag, member_status, "
                       "identity, lesson_identity, nickname, gender, telephone, email, comment, member_settings, "
                       "allow_speak_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
        , upsertConfig(db,
                       "INSERT OR REPLACE INTO cluster_user_configs (cluster_id, cluster_type, time_tag, alias, "
                       "msg_setting, msg_flags, extern_info, read_cursor_msg_id) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        , deleteConfig(db, "DELETE FROM cluster_user_configs WHERE cluster_id = ?1 AND cluster_type = ?2")
    {
    }

    SQLite::Statement upsertCluster;
    SQLite::Statement deleteMembers;
    SQLite::Statement insertMember;
    SQLite::Statement upsertConfig;
    SQLite::Statement deleteConfig;
};

void writeCluster(ClusterStatements& s, const ClusterInfo& cluster)
{
    const ClusterInfo::Data d = cluster.data();
    bindClusterId(s.upsertCluster, d.id);
    bindText(s.upsertCluster, 3, d.name);
    bindU32(s.upsertCluster, 4, d.status);
    bindU32(s.upsertCluster, 5, d.authType);
    bindU64(s.upsertCluster, 6, d.ownerUID);
    bindU64(s.upsertCluster, 7, d.schoolId);
    bindText(s.upsertCluster, 8, d.brief);
    bindText(s.upsertCluster, 9, d.notice);
    bindText(s.upsertCluster, 10, d.avatarURL);
    bindU64(s.upsertCluster, 11, d.clusterAttribute);
    bindU32(s.upsertCluster, 12, d.globalMemberSettings);
    bindU32(s.upsertCluster, 13, d.memberCardPermission);
    bindU64(s.upsertCluster, 14, d.timeTag);
    bindU64(s.upsertCluster, 15, d.memberInfoTimeTag);
    s.upsertCluster.exec();
    s.upsertCluster.reset();

    // The member rows are the cluster's current members, nothing else: earlier rows go first.
    bindClusterId(s.deleteMembers, d.id);
    s.deleteMembers.exec();
    s.deleteMembers.reset();
    int position = 0;
    for (const ClusterMemberInfoPtr& member : cluster.members()) {
        if (!member)
            continue;
        const ClusterMemberInfo::Data m = member->data();
        bindClusterId(s.insertMember, d.id);
        s.insertMember.bind(3, position++);
        bindU64(s.insertMember, 4, m.id);
        bindU64(s.insertMember, 5, m.timeTag);
        bindU32(s.insertMember, 6, m.memberStatus);
        bindU32(s.insertMember, 7, m.identity);
        bindU32(s.insertMember, 8, m.lessonIdentity);
        bindText(s.insertMember, 9, m.nickname);
        bindU32(s.insertMember, 10, m.gender);
        bindText(s.insertMember, 11, m.telephone);
        bindText(s.insertMember, 12, m.email);
        bindText(s.insertMember, 13, m.comment);
        bindU32(s.insertMember, 14, m.memberSettings);
        bindU32(s.insertMember, 15, m.allowSpeakTime);
        s.insertMember.exec();
        s.insertMember.reset();
    }

    const ClusterUserConfigPtr config = cluster.userConfig();
    if (!config) {
        bindClusterId(s.deleteConfig, d.id);
        s.deleteConfig.exec();
        s.deleteConfig.reset();
        return;
    }
    const ClusterUserConfig::Data c = config->data();
    bindClusterId(s.upsertConfig, d.id);
    bindU64(s.upsertConfig, 3, c.timeTag);
    bindText(s.upsertConfig, 4, c.alias);
    bindU32(s.upsertConfig, 5, c.msgSetting);
    bindU32(s.upsertConfig, 6, c.msgFlags);
    bindText(s.upsertConfig, 7, c.externInfo);
    bindU64(s.upsertConfig, 8, c.readCursorMsgID);
    s.upsertConfig.exec();
    s.upsertConfig.reset();
}

void attachMembers(const std::unordered_map<ClusterID, ClusterInfoPtr>& byId, const ClusterID& id,
                   std::vector<ClusterMemberInfoPtr>& members)
{
    if (members.empty())
        return;
    const auto it = byId.find(id);
    if (it != byId.end())
        it->second->setMembers(members);
    else
        qCWarning(lcDataBase) << "contacts database holds" << members.size() << "members of missing cluster" << id;
    members.clear();
}

} // namespace

void saveClusters(SQLite::Database& db, const std::vector<ClusterInfoPtr>& clusters)
{
    // A savepoint: all of this save or none of it, inside the transaction that writes a batch of saves.
    SQLite::Savepoint transaction(db, "save");
    ClusterStatements statements(db);
    int skipped = 0;
    for (const ClusterInfoPtr& cluster : clusters) {
        if (cluster)
            writeCluster(statements, *cluster);
        else
            ++skipped;
    }
    transaction.release();
    if (skipped > 0)
        qCWarning(lcDataBase) << "saveClusters skipped" << skipped << "null clusters";
}

std::vector<ClusterInfoPtr> loadClusters(SQLite::Database& db)
{
    std::vector<ClusterInfoPtr> clusters;
    std::unordered_map<ClusterID, ClusterInfoPtr> byId;

    SQLite::Statement clusterQuery(db,
                                   "SELECT cluster_id, cluster_type, name, status, auth_type, owner_uid, school_id, "
                                   "brief, notice, avatar_url, cluster_attribute, global_member_settings, "
                                   "member_card_permission, time_tag, member_info_time_tag FROM clusters "
                                   "ORDER BY cluster_id, cluster_type");
    while (clusterQuery.executeStep()) {
        ClusterInfo::Data d;
        d.id = clusterIdOf(clusterQuery);
        d.name = toText(clusterQuery.getColumn(2));
        d.status = static_cast<ClusterInfo::ClusterStatus>(toU8(clusterQuery.getColumn(3)));
        d.authType = static_cast<ClusterInfo::AuthType>(toU8(clusterQuery.getColumn(4)));
        d.ownerUID = toU64(clusterQuery.getColumn(5));
        d.schoolId = toU64(clusterQuery.getColumn(6));
        d.brief = toText(clusterQuery.getColumn(7));
        d.notice = toText(clusterQuery.getColumn(8));
        d.avatarURL = toText(clusterQuery.getColumn(9));
        d.clusterAttribute = toU64(clusterQuery.getColumn(10));
        d.globalMemberSettings = toU32(clusterQuery.getColumn(11));
        d.memberCardPermission = toU8(clusterQuery.getColumn(12));
        d.timeTag = toU64(clusterQuery.getColumn(13));
        d.memberInfoTimeTag = toU64(clusterQuery.getColumn(14));
        auto cluster = std::make_shared<ClusterInfo>(d.id);
        cluster->setData(d);
        byId.emplace(d.id, cluster);
        clusters.push_back(std::move(cluster));
    }

    // Rows come grouped by cluster and in position order; each group becomes that cluster's member list.
    SQLite::Statement memberQuery(db,
                                  "SELECT cluster_id, cluster_type, uid, time_tag, member_status, identity, "
                                  "lesson_identity, nickname, gender, telephone, email, comment, member_settings, "
                                  "allow_speak_time FROM cluster_members ORDER BY cluster_id, cluster_type, position");
    ClusterID groupId;
    std::vector<ClusterMemberInfoPtr> group;
    while (memberQuery.executeStep()) {
        const ClusterID id = clusterIdOf(memberQuery);
        if (id != groupId) {
            attachMembers(byId, groupId, group);
            groupId = id;
        }
        ClusterMemberInfo::Data m;
        m.id = toU64(memberQuery.getColumn(2));
        m.timeTag = toU64(memberQuery.getColumn(3));
        m.memberStatus = static_cast<ClusterMemberInfo::MemberStatus>(toU8(memberQuery.getColumn(4)));
        m.identity = static_cast<ClusterMemberInfo::Identity>(toU8(memberQuery.getColumn(5)));
        m.lessonIdentity = static_cast<ClusterMemberInfo::LessonIdentity>(toU8(memberQuery.getColumn(6)));
        m.nickname = toText(memberQuery.getColumn(7));
        m.gender = toU8(memberQuery.getColumn(8));
        m.telephone = toText(memberQuery.getColumn(9));
        m.email = toText(memberQuery.getColumn(10));
        m.comment = toText(memberQuery.getColumn(11));
        m.memberSettings = toU32(memberQuery.getColumn(12));
        m.allowSpeakTime = toU32(memberQuery.getColumn(13));
        auto member = std::make_shared<ClusterMemberInfo>(m.id);
        member->setData(m);
        group.push_back(std::move(member));
    }
    attachMembers(byId, groupId, group);

    SQLite::Statement configQuery(db,
                                  "SELECT cluster_id, cluster_type, time_tag, alias, msg_setting, msg_flags, "
                                  "extern_info, read_cursor_msg_id FROM cluster_user_configs");
    while (configQuery.executeStep()) {
        const auto it = byId.find(clusterIdOf(configQuery));
        if (it == byId.end())
            continue;
        ClusterUserConfig::Data c;
        c.timeTag = toU64(configQuery.getColumn(2));
        c.alias = toText(configQuery.getColumn(3));
        c.msgSetting = toU8(configQuery.getColumn(4));
        c.msgFlags = toU32(configQuery.getColumn(5));
        c.externInfo = toText(configQuery.getColumn(6));
        c.readCursorMsgID = toU64(configQuery.getColumn(7));
        auto config = std::make_shared<ClusterUserConfig>();
        config->setData(c);
        it->second->setUserConfig(config);
    }
    return clusters;
}

} // namespace ZuvEngine::ContactsTables

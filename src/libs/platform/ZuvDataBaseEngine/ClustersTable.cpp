/*
 * Writes clusters, their members and the user's settings for them to the contacts database, and
 * loads them all back. A write takes a copy of one cluster and, if the caller has them, the
 * ClusterRows returned by the previous write; it compares the two and touches only rows that
 * differ. Without those rows it uses statements that work whatever is stored for the cluster. It
 * returns new ClusterRows, a valid base for the next write only once the transaction has been
 * committed. Loading reads the three tables in turn and joins them in memory by ClusterID.
 */
#include "ContactsTables_p.h"

#include "DataBaseLogging_p.h"
#include "SqlQuery_p.h"

#include <SQLiteCpp/Database.h>

#include <memory>
#include <unordered_map>

namespace ZuvEngine::ContactsTables {

using namespace SqlValues;

namespace {

    // Statements passed here must keep ?1 for the id and ?2 for the type, which together form the
    // key.
    void bindClusterId(Query& statement, const ClusterID& id)
    {
        statement.bindU64(1, id.id());
        statement.bind(2, int64_t(id.type()));
    }

    // The UTF-8 forms of a row's texts, kept until the row is written: Query binds them without a copy.
    template <std::size_t N> class RowTexts {
    public:
        // Each text of a row needs its own slot: reusing one would replace bytes that an earlier
        // binding still points to. insertOrUpdate refills the slots for its second statement, but
        // only after the first has run.
        void bind(Query& row, int index, std::size_t slot, const QString& text)
        {
            m_utf8[slot] = text.toUtf8();
            row.bind(index, Utf8Text { m_utf8[slot].constData(), m_utf8[slot].size() });
        }

    private:
        QByteArray m_utf8[N];
    };

    // The SELECT must begin with cluster_id and cluster_type. Result columns count from 0, whereas
    // bound parameters count from 1.
    ClusterID clusterIdOf(const Query& row) { return ClusterID(row.u64(0), static_cast<ClusterType>(row.int64(1))); }

    // Decides whether the cluster row is written again. A stored field left out here would not be
    // saved when it is the only one that changed.
    bool sameInfo(const ClusterInfo::Data& a, const ClusterInfo::Data& b)
    {
        return a.id == b.id && a.name == b.name && a.status == b.status && a.authType == b.authType
            && a.ownerUID == b.ownerUID && a.schoolId == b.schoolId && a.brief == b.brief && a.notice == b.notice
            && a.avatarURL == b.avatarURL && a.clusterAttribute == b.clusterAttribute
            && a.globalMemberSettings == b.globalMemberSettings && a.memberCardPermission == b.memberCardPermission
            && a.timeTag == b.timeTag && a.memberInfoTimeTag == b.memberInfoTimeTag;
    }

    bool sameConfig(const ClusterUserConfig::Data& a, const ClusterUserConfig::Data& b)
    {
        return a.timeTag == b.timeTag && a.alias == b.alias && a.msgSetting == b.msgSetting && a.msgFlags == b.msgFlags
            && a.externInfo == b.externInfo && a.readCursorMsgID == b.readCursorMsgID;
    }

    // The row bound into insert is added when its key is new, else the existing row is given its values.
    template <typename Bind> void insertOrUpdate(Query& insert, Query& update, const Bind& bind)
    {
        // INSERT OR IGNORE changes no row when the key exists, so a result of 0 leads on to the
        // update. The same bind function serves both statements because they number their
        // parameters alike.
        bind(insert);
        if (insert.execute() != 0)
            return;
        bind(update);
        update.execute();
    }

} // namespace

namespace {

    // A statement prepared when it is first needed.
    class Prepared {
    public:
        // Keeps only the pointer to the SQL text and a reference to the database, so both must
        // outlive this object; the texts used here are string literals.
        Prepared(SQLite::Database& db, const char* sql)
            : m_db(db)
            , m_sql(sql)
        {
        }
        Query& operator*()
        {
            // Later calls return the same Query, so a reference to it stays valid for the life of
            // this object.
            if (!m_statement)
                m_statement = std::make_unique<Query>(m_db.getHandle(), m_sql);
            return *m_statement;
        }
        Query* operator->() { return &**this; }

    private:
        SQLite::Database& m_db;
        const char* m_sql;
        std::unique_ptr<Query> m_statement;
    };

} // namespace

// Every statement of a cluster write, each prepared on its first use in a transaction (one that writes a single
// small save needs few of them). All go through the C interface: SQLiteCpp copies every text it binds.
struct ClusterWriter::Statements {
    // The insert and update of one table share their parameter numbers: the key comes first and
    // the update uses it in its WHERE clause. Renumbering one means changing the other and the
    // code that binds them.
    explicit Statements(SQLite::Database& db)
        : insertCluster(db,
            "INSERT OR IGNORE INTO clusters (cluster_id, cluster_type, name, status, auth_type, "
            "owner_uid, school_id, brief, notice, avatar_url, cluster_attribute, global_member_settings, "
            "member_card_permission, time_tag, member_info_time_tag) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
        , updateCluster(db,
              "UPDATE clusters SET name = ?3, status = ?4, auth_type = ?5, owner_uid = ?6, school_id = ?7, "
              "brief = ?8, notice = ?9, avatar_url = ?10, cluster_attribute = ?11, global_member_settings = ?12, "
              "member_card_permission = ?13, time_tag = ?14, member_info_time_tag = ?15 "
              "WHERE cluster_id = ?1 AND cluster_type = ?2")
        , deleteMembers(db, "DELETE FROM cluster_members WHERE cluster_id = ?1 AND cluster_type = ?2")
        , deleteMembersFrom(
              db, "DELETE FROM cluster_members WHERE cluster_id = ?1 AND cluster_type = ?2 AND position >= ?3")
        , insertMember(db,
              "INSERT INTO cluster_members (cluster_id, cluster_type, position, uid, time_tag, "
              "member_status, identity, lesson_identity, gender, member_settings, allow_speak_time, "
              "nickname, telephone, email, comment) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
        , updateMember(db,
              "UPDATE cluster_members SET uid = ?4, time_tag = ?5, member_status = ?6, identity = ?7, "
              "lesson_identity = ?8, gender = ?9, member_settings = ?10, allow_speak_time = ?11, "
              "nickname = ?12, telephone = ?13, email = ?14, comment = ?15 "
              "WHERE cluster_id = ?1 AND cluster_type = ?2 AND position = ?3")
        , insertConfig(db,
              "INSERT OR IGNORE INTO cluster_user_configs (cluster_id, cluster_type, time_tag, alias, "
              "msg_setting, msg_flags, extern_info, read_cursor_msg_id) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        , updateConfig(db,
              "UPDATE cluster_user_configs SET time_tag = ?3, alias = ?4, msg_setting = ?5, msg_flags = ?6, "
              "extern_info = ?7, read_cursor_msg_id = ?8 WHERE cluster_id = ?1 AND cluster_type = ?2")
        , deleteConfig(db, "DELETE FROM cluster_user_configs WHERE cluster_id = ?1 AND cluster_type = ?2")
    {
    }

    // A row that may exist is inserted if new, else updated: INSERT OR REPLACE runs with a statement journal into
    // which SQLCipher encrypts every page it changes once more. Member rows are either new or at a known place.
    Prepared insertCluster;
    Prepared updateCluster;
    Prepared deleteMembers;
    // Cuts off the end of a list that became shorter.
    Prepared deleteMembersFrom;
    // A plain INSERT fails if the position is already taken, so write() uses it only after
    // deleting the cluster's rows or beyond the old end of the list.
    Prepared insertMember;
    Prepared updateMember;
    Prepared insertConfig;
    Prepared updateConfig;
    Prepared deleteConfig;
};

ClusterWriter::ClusterWriter(SQLite::Database& db)
    : m_s(std::make_unique<Statements>(db))
{
}

// Defined here because the unique_ptr needs the complete Statements type to delete it.
ClusterWriter::~ClusterWriter() = default;

// Pass as written the rows from the last committed write of this same cluster, or null when what
// is stored is unknown. Rows that don't match the table do harm silently: an update of a missing
// row changes nothing, and an equal stamp skips a row. Several statements may run and no
// transaction is opened here, so the caller has to provide one.
ClusterRows ClusterWriter::write(const ClusterInfo::SaveCopy& copy, const ClusterRows* written)
{
    Statements& s = *m_s;
    const ClusterInfo::Data& d = copy.info;
    ClusterRows rows;
    rows.info = d;
    rows.hasConfig = copy.hasConfig;
    rows.config = copy.config;

    if (!written || !sameInfo(written->info, d)) {
        // Declared outside the lambda so that the bytes live until the statement has been
        // executed.
        RowTexts<4> texts;
        const auto bindInfo = [&d, &texts](Query& row) {
            bindClusterId(row, d.id);
            texts.bind(row, 3, 0, d.name);
            row.bind(4, int64_t(d.status));
            row.bind(5, int64_t(d.authType));
            row.bindU64(6, d.ownerUID);
            row.bindU64(7, d.schoolId);
            texts.bind(row, 8, 1, d.brief);
            texts.bind(row, 9, 2, d.notice);
            texts.bind(row, 10, 3, d.avatarURL);
            row.bindU64(11, d.clusterAttribute);
            row.bind(12, int64_t(d.globalMemberSettings));
            row.bind(13, int64_t(d.memberCardPermission));
            row.bindU64(14, d.timeTag);
            row.bindU64(15, d.memberInfoTimeTag);
        };
        if (written) {
            // Known to be stored: this process committed it.
            bindInfo(*s.updateCluster);
            s.updateCluster->execute();
        } else {
            insertOrUpdate(*s.insertCluster, *s.updateCluster, bindInfo);
        }
    }

    // The member rows are the cluster's current members, nothing else. Without the rows as last written, every
    // earlier row goes first.
    if (!written) {
        // The inserts below start again at position 0 and would clash with rows left from before.
        bindClusterId(*s.deleteMembers, d.id);
        s.deleteMembers->execute();
    }
    constexpr int kMemberTexts = 4;
    std::string converted[kMemberTexts]; // texts that are not ASCII, as UTF-8 until the row is written
    rows.memberStamps.reserve(copy.members.size());
    for (std::size_t position = 0; position < copy.members.size(); ++position) {
        const ClusterInfo::SavedMember& saved = copy.members[position];
        // Recorded before the skip below, so that the index of a stamp equals the member's
        // position for unchanged rows too.
        rows.memberStamps.push_back(saved.stamp);
        // Equal stamps are taken to mean equal contents. With stamps a, b, c stored and a, c to
        // save, position 0 is skipped, position 1 is updated to c, and position 2 is deleted after
        // the loop. Removing an early member therefore rewrites the members that move up.
        if (written && position < written->memberStamps.size() && written->memberStamps[position] == saved.stamp)
            continue;
        const ClusterMemberInfo::Numbers& m = saved.data->numbers;
        // Positions below the old count have a row to update; later ones are new. Going from 2
        // members to 4 can update 0 and 1 and inserts 2 and 3.
        Query& row = written && position < written->memberStamps.size() ? *s.updateMember : *s.insertMember;
        row.bindU64(1, d.id.id());
        row.bind(2, int64_t(d.id.type()));
        row.bind(3, int64_t(position));
        row.bindU64(4, m.id);
        row.bindU64(5, m.timeTag);
        row.bind(6, int64_t(m.memberStatus));
        row.bind(7, int64_t(m.identity));
        row.bind(8, int64_t(m.lessonIdentity));
        row.bind(9, int64_t(m.gender));
        row.bind(10, int64_t(m.memberSettings));
        row.bind(11, int64_t(m.allowSpeakTime));
        // Text i goes to parameter 12 + i, so the order of the texts must match parameters 12 to
        // 15 in both member statements. Each has its own buffer because all four stay bound until
        // the row is executed.
        for (int i = 0; i < kMemberTexts; ++i) // nickname, telephone, email, comment
            row.bind(12 + i, saved.data->texts.utf8(std::size_t(i), converted[i]));
        row.execute();
    }
    // With 5 rows stored and 3 members left, this deletes from position 3 on, which removes
    // positions 3 and 4. When written is null the old rows are already gone.
    if (written && written->memberStamps.size() > copy.members.size()) {
        bindClusterId(*s.deleteMembersFrom, d.id);
        s.deleteMembersFrom->bind(3, int64_t(copy.members.size()));
        s.deleteMembersFrom->execute();
    }

    // Nothing to do if neither side has a configuration or both have the same one; the contents
    // are compared only when both exist.
    if (written && written->hasConfig == copy.hasConfig
        && (!copy.hasConfig || sameConfig(written->config, copy.config)))
        return rows;
    // Also runs when written is null, since a row from an earlier time may still be stored.
    if (!copy.hasConfig) {
        bindClusterId(*s.deleteConfig, d.id);
        s.deleteConfig->execute();
        return rows;
    }
    const ClusterUserConfig::Data& c = copy.config;
    RowTexts<2> configTexts;
    const auto bindConfig = [&d, &c, &configTexts](Query& row) {
        bindClusterId(row, d.id);
        row.bindU64(3, c.timeTag);
        configTexts.bind(row, 4, 0, c.alias);
        row.bind(5, int64_t(c.msgSetting));
        row.bind(6, int64_t(c.msgFlags));
        configTexts.bind(row, 7, 1, c.externInfo);
        row.bindU64(8, c.readCursorMsgID);
    };
    if (written && written->hasConfig) {
        bindConfig(*s.updateConfig);
        s.updateConfig->execute();
    } else {
        insertOrUpdate(*s.insertConfig, *s.updateConfig, bindConfig);
    }
    return rows;
}

namespace {

    void attachMembers(const std::unordered_map<ClusterID, ClusterInfoPtr>& byId, const ClusterID& id,
        std::vector<ClusterMemberInfoPtr>& members)
    {
        // The group is still empty at the first change of cluster, and at the end if the table has
        // no rows.
        if (members.empty())
            return;
        const auto it = byId.find(id);
        if (it != byId.end())
            it->second->setMembers(members);
        else
            qCWarning(lcDataBase) << "contacts database holds" << members.size() << "members of missing cluster" << id;
        // Emptied even when the cluster is missing, or its members would be added to the next
        // cluster's list.
        members.clear();
    }

} // namespace

// Clusters must be loaded first, because members and configurations are attached by looking them
// up in byId.
std::vector<ClusterInfoPtr> loadClusters(SQLite::Database& db)
{
    std::vector<ClusterInfoPtr> clusters;
    std::unordered_map<ClusterID, ClusterInfoPtr> byId;

    Query clusterQuery(db.getHandle(),
        "SELECT cluster_id, cluster_type, name, status, auth_type, owner_uid, school_id, "
        "brief, notice, avatar_url, cluster_attribute, global_member_settings, "
        "member_card_permission, time_tag, member_info_time_tag FROM clusters "
        "ORDER BY cluster_id, cluster_type");
    while (clusterQuery.step()) {
        ClusterInfo::Data d;
        d.id = clusterIdOf(clusterQuery);
        d.name = clusterQuery.string(2);
        d.status = static_cast<ClusterInfo::ClusterStatus>(clusterQuery.u8(3));
        d.authType = static_cast<ClusterInfo::AuthType>(clusterQuery.u8(4));
        d.ownerUID = clusterQuery.u64(5);
        d.schoolId = clusterQuery.u64(6);
        d.brief = clusterQuery.string(7);
        d.notice = clusterQuery.string(8);
        d.avatarURL = clusterQuery.string(9);
        d.clusterAttribute = clusterQuery.u64(10);
        d.globalMemberSettings = clusterQuery.u32(11);
        d.memberCardPermission = clusterQuery.u8(12);
        d.timeTag = clusterQuery.u64(13);
        d.memberInfoTimeTag = clusterQuery.u64(14);
        auto cluster = std::make_shared<ClusterInfo>(d.id);
        cluster->setData(d);
        // The map and the result share one object, so what is attached through the map later shows
        // up in the returned clusters. The pointer is copied here before the next line moves it
        // away.
        byId.emplace(d.id, cluster);
        clusters.push_back(std::move(cluster));
    }

    // Rows come grouped by cluster and in position order; each group becomes that cluster's member list.
    Query memberQuery(db.getHandle(),
        "SELECT cluster_id, cluster_type, uid, time_tag, member_status, identity, "
        "lesson_identity, nickname, gender, telephone, email, comment, member_settings, "
        "allow_speak_time FROM cluster_members ORDER BY cluster_id, cluster_type, position");
    // Grouping needs only that rows of one cluster are adjacent. Ids from 2^63 up are stored as
    // negative integers and sort first, which does no harm to it.
    ClusterID groupId;
    std::vector<ClusterMemberInfoPtr> group;
    while (memberQuery.step()) {
        const ClusterID id = clusterIdOf(memberQuery);
        // A new id means the previous cluster's list is complete, so it is handed over before this
        // row's member is added.
        if (id != groupId) {
            attachMembers(byId, groupId, group);
            groupId = id;
        }
        ClusterMemberInfo::Utf8Data m;
        m.id = memberQuery.u64(2);
        m.timeTag = memberQuery.u64(3);
        m.memberStatus = static_cast<ClusterMemberInfo::MemberStatus>(memberQuery.u8(4));
        m.identity = static_cast<ClusterMemberInfo::Identity>(memberQuery.u8(5));
        m.lessonIdentity = static_cast<ClusterMemberInfo::LessonIdentity>(memberQuery.u8(6));
        m.nickname = memberQuery.text(7);
        m.gender = memberQuery.u8(8);
        m.telephone = memberQuery.text(9);
        m.email = memberQuery.text(10);
        m.comment = memberQuery.text(11);
        m.memberSettings = memberQuery.u32(12);
        m.allowSpeakTime = memberQuery.u32(13);
        auto member = std::make_shared<ClusterMemberInfo>(m.id);
        member->setData(m);
        group.push_back(std::move(member));
    }
    // No further row follows the last group to trigger its hand-over, so it is done here.
    attachMembers(byId, groupId, group);

    Query configQuery(db.getHandle(),
        "SELECT cluster_id, cluster_type, time_tag, alias, msg_setting, msg_flags, "
        "extern_info, read_cursor_msg_id FROM cluster_user_configs");
    while (configQuery.step()) {
        // Found through the map, so this query needs no ORDER BY. A configuration whose cluster is
        // missing is skipped without a warning.
        const auto it = byId.find(clusterIdOf(configQuery));
        if (it == byId.end())
            continue;
        ClusterUserConfig::Data c;
        c.timeTag = configQuery.u64(2);
        c.alias = configQuery.string(3);
        c.msgSetting = configQuery.u8(4);
        c.msgFlags = configQuery.u32(5);
        c.externInfo = configQuery.string(6);
        c.readCursorMsgID = configQuery.u64(7);
        auto config = std::make_shared<ClusterUserConfig>();
        config->setData(c);
        it->second->setUserConfig(config);
    }
    return clusters;
}

} // namespace ZuvEngine::ContactsTables

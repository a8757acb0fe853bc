// The signed-in user's per-cluster configuration from the server: what is stored, announced and noted.
#include "support/EngineHarness.h"

#include <ZuvCommonEngine/CommonEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace ZuvEngine;
using Config = MessageProcessor::ClusterUserConfig_s;
using Entry2 = MessageProcessor::TargetClusterInfo2_s;
using Entry = MessageProcessor::TargetClusterInfo_s;
using Lines = std::vector<std::string>;

namespace {

const ClusterID kCluster(2001, 2);
const uint kHide = ClusterUserConfig::MsgFlagHide;

// The stored configuration of every case is record(10, "A").
Config record(quint64 tag, const char* alias, uint flags = 0, quint64 cursor = 100, quint8 setting = 1)
{
    Config c;
    c.clusterId = kCluster.id();
    c.timeTag = tag;
    c.alias = alias;
    c.msgSetting = setting;
    c.msgFlags = flags;
    c.externInfo = "x";
    c.readCursorMsgID = cursor;
    return c;
}

// How the cluster stands before the answer.
struct Seed {
    bool cached = true;
    bool withConfig = true;
    uint storedFlags = 0;
    bool dismissed = false; // status 255: the cluster itself is not valid
    bool meMember = true;
};

void seed(EngineHarness& h, const ClusterID& id, const Seed& s, quint64 infoTag = 10)
{
    if (!s.cached)
        return;
    auto ci = std::make_shared<ClusterInfo>(id);
    ci->setName(QStringLiteral("cluster"));
    ci->setTimeTag(infoTag);
    if (s.dismissed)
        ci->setStatus(ClusterInfo::ClusterStatusDismissed);
    if (s.meMember)
        ci->addMember(std::make_shared<ClusterMemberInfo>(h.me()));
    if (s.withConfig) {
        auto config = std::make_shared<ClusterUserConfig>();
        const Config stored = record(10, "A", s.storedFlags);
        config->setTimeTag(stored.timeTag);
        config->setAlias(QString::fromStdString(stored.alias));
        config->setMsgSetting(stored.msgSetting);
        config->setMsgFlags(stored.msgFlags);
        config->setExternInfo(QString::fromStdString(stored.externInfo));
        config->setReadCursorMsgID(stored.readCursorMsgID);
        ci->setUserConfig(config);
    }
    h.store()->saveClusters({ ci });
}

std::string ids(const std::vector<ClusterID>& list)
{
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i)
        out += (i ? " " : "") + list[i].toString().toStdString();
    return out + "]";
}

// One line per signal: its name and arguments.
Lines signalLines(const EngineHarness& h)
{
    Lines out;
    for (const EngineSignalLog::Entry& e : h.signalLog().entries()) {
        std::string line = e.name.toStdString();
        for (const QVariant& arg : e.args) {
            if (arg.canConvert<std::vector<ClusterID>>())
                line += " " + ids(arg.value<std::vector<ClusterID>>());
            else if (arg.canConvert<ClusterID>())
                line += " " + arg.value<ClusterID>().toString().toStdString();
            else if (arg.type() == QVariant::Bool)
                line += arg.toBool() ? " true" : " false";
        }
        out.push_back(line);
    }
    return out;
}

// One line per pushUpdateMisc call since the case began: its notes as "cluster uid flags".
Lines noteLines()
{
    Lines out;
    for (const UpdateMiscList& batch : CommonEngine::instance().pushedBatches()) {
        std::ostringstream line;
        line << '[';
        for (size_t i = 0; i < batch.size(); ++i)
            line << (i ? " " : "") << std::get<0>(batch[i]).toString().toStdString() << ' ' << std::get<1>(batch[i])
                 << " 0x" << std::hex << std::get<2>(batch[i]) << std::dec;
        line << ']';
        out.push_back(line.str());
    }
    return out;
}

std::string configText(const ClusterUserConfigPtr& c)
{
    if (!c)
        return "none";
    std::ostringstream out;
    out << "tag=" << c->timeTag() << " alias=" << c->alias().toStdString() << " setting=" << int(c->msgSetting())
        << " flags=" << c->msgFlags() << " extern=" << c->externInfo().toStdString()
        << " cursor=" << c->readCursorMsgID();
    return out.str();
}

std::string cachedConfig(EngineHarness& h, const ClusterID& id)
{
    const ClusterInfoPtr ci = h.store()->getCluster(id);
    return ci ? configText(ci->userConfig()) : "no cluster";
}

// What the contacts database holds, so a change that was never saved shows up as a difference.
std::string storedConfig(const ClusterID& id)
{
    std::vector<ClusterInfoPtr> all;
    DataBaseEngine::instance()->loadAllClusters(all);
    for (const ClusterInfoPtr& ci : all) {
        if (ci && ci->id() == id)
            return configText(ci->userConfig());
    }
    return "no cluster";
}

const std::string kStored = "tag=10 alias=A setting=1 flags=0 extern=x cursor=100";
const std::string kStoredHidden = "tag=10 alias=A setting=1 flags=4 extern=x cursor=100";
const std::string kInfo = "updateClusterInformation [2001:2]";
const std::string kAlias = "updateClusterAlias [2001:2]";
const std::string kClusterInfo = "updateClusterInfo [2001:2]";
const std::string kAliasNote = "[2001:2 0 0x100202]";
const std::string kHiddenNote = "[2001:2 0 0x204]";

// One engine per case, with the sync between its snapshot and its configuration answers.
struct Case {
    Case()
    {
        CommonEngine::instance().reset();
        h.engine()->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterSnapshot);
    }
    void begin()
    {
        h.signalLog().clear();
        CommonEngine::instance().reset();
    }
    void pending(std::vector<ClusterID> userConfig, std::vector<ClusterID> infoConfig)
    {
        h.onEngineThread([&] { h.engine()->setPendingConfigRequestsForTest(userConfig, infoConfig); });
    }
    uint flags() const { return h.engine()->syncFlags(); }

    EngineHarness h;
};

Entry2 entry2(const ClusterID& id, const Config& config, uint result = 0)
{
    Entry2 e;
    e.result = result;
    e.id = id.id();
    e.type = id.type();
    e.config = config;
    return e;
}

// The two batched configuration answers; only the sync's own one finishes sync bit 4.
struct BatchVariant {
    const char* name;
    std::function<void(EngineHarness&, uint code, std::vector<Entry2>)> send;
    bool syncAnswer;
};

const BatchVariant kBatchVariants[] = {
    { "sync configuration answer",
        [](EngineHarness& h, uint code, std::vector<Entry2> entries) {
            GetBatchGroupUserCfgInfoResponse r;
            r.SetResponseCode(code);
            r.SetTargetClusterInfoList(std::move(entries));
            h.answer(&ServerProxySignals::responseGetBatchGroupUserCfgInfo, r);
        },
        true },
    { "official configuration answer",
        [](EngineHarness& h, uint code, std::vector<Entry2> entries) {
            GetBatchOfficalGroupUserCfgInfoResponse r;
            r.SetResponseCode(code);
            r.SetTargetClusterInfoList(std::move(entries));
            h.answer(&ServerProxySignals::responseGetBatchOfficialGroupUserCfgInfo, r);
        },
        false },
};

TEST(UserConfigBatch, OneEntryShapes)
{
    const Seed plain;
    Seed noConfig;
    noConfig.withConfig = false;
    Seed dismissed;
    dismissed.dismissed = true;
    Seed hidden = dismissed;
    hidden.storedFlags = kHide;
    Seed absent;
    absent.cached = false;

    const struct {
        const char* label;
        Seed seed;
        uint result;
        Config rec;
        Lines signals;
        Lines notes;
        std::string config;
    } rows[] = {
        { "only the read cursor moves: saved, not announced, not noted", plain, 0, record(11, "A", 0, 200), {},
            { "[]" }, "tag=11 alias=A setting=1 flags=0 extern=x cursor=200" },
        { "equal in every field with a newer tag is still announced", plain, 0, record(11, "A"), { kInfo }, { "[]" },
            "tag=11 alias=A setting=1 flags=0 extern=x cursor=100" },
        { "message setting changes", plain, 0, record(11, "A", 0, 100, 2), { kInfo }, { "[]" },
            "tag=11 alias=A setting=2 flags=0 extern=x cursor=100" },
        { "alias changes", plain, 0, record(11, "B"), { kInfo, kAlias }, { kAliasNote },
            "tag=11 alias=B setting=1 flags=0 extern=x cursor=100" },
        { "alias and cursor change together", plain, 0, record(11, "B", 0, 200), { kInfo, kAlias }, { kAliasNote },
            "tag=11 alias=B setting=1 flags=0 extern=x cursor=200" },
        { "older record is dropped", plain, 0, record(9, "B", 0, 200), {}, { "[]" }, kStored },
        { "equal tag keeps the stored configuration", plain, 0, record(10, "B"), {}, { "[]" }, kStored },
        { "first configuration with an empty alias", noConfig, 0, record(11, ""), { kInfo }, { "[]" },
            "tag=11 alias= setting=1 flags=0 extern=x cursor=100" },
        { "first configuration with an alias", noConfig, 0, record(11, "B"), { kInfo, kAlias }, { kAliasNote },
            "tag=11 alias=B setting=1 flags=0 extern=x cursor=100" },
        { "hidden cluster: 0x204 replaces the alias note", dismissed, 0, record(11, "B", kHide), { kInfo, kAlias },
            { kHiddenNote }, "tag=11 alias=B setting=1 flags=4 extern=x cursor=100" },
        { "hidden cluster is noted also when the record is older", hidden, 0, record(9, "B"), {}, { kHiddenNote },
            kStoredHidden },
        { "hidden cluster, only the cursor moves", hidden, 0, record(11, "A", kHide, 200), {}, { kHiddenNote },
            "tag=11 alias=A setting=1 flags=4 extern=x cursor=200" },
        { "dismissed but visible is not hidden", dismissed, 0, record(11, "B"), { kInfo, kAlias }, { kAliasNote },
            "tag=11 alias=B setting=1 flags=0 extern=x cursor=100" },
        { "cluster not cached: the configuration is dropped", absent, 0, record(11, "B"), {}, { "[]" }, "no cluster" },
        { "failed entry leaves the cluster alone", plain, 7, record(11, "B"), {}, { "[]" }, kStored },
    };

    for (const BatchVariant& variant : kBatchVariants) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(variant.name) + ": " + row.label);
            Case c;
            seed(c.h, kCluster, row.seed);
            c.begin();
            variant.send(c.h, 0, { entry2(kCluster, row.rec, row.result) });

            EXPECT_EQ(signalLines(c.h), row.signals);
            EXPECT_EQ(noteLines(), row.notes);
            EXPECT_EQ(cachedConfig(c.h, kCluster), row.config);
            EXPECT_EQ(storedConfig(kCluster), row.config);
            const uint expectedFlags = ContactsEngineImpl::SyncClusterSnapshot
                | (variant.syncAnswer ? ContactsEngineImpl::SyncClusterUserConfig : 0u);
            EXPECT_EQ(c.flags(), expectedFlags);
        }
    }
}

TEST(UserConfigBatch, FailedAndUnknownEntriesCountAsAnswered)
{
    const ClusterID failed(2001, 2), changed(2002, 2), cursorOnly(2003, 2), unknown(2004, 2), last(2005, 2);
    Case c;
    seed(c.h, failed, {});
    seed(c.h, changed, {});
    seed(c.h, cursorOnly, {});
    c.pending({ failed, changed, cursorOnly, unknown, last }, {});
    c.begin();

    kBatchVariants[0].send(c.h, 0,
        { entry2(failed, record(11, "F"), 3), entry2(changed, record(11, "B")),
            entry2(cursorOnly, record(11, "A", 0, 300)), entry2(unknown, record(11, "U")) });
    EXPECT_EQ(signalLines(c.h), Lines({ "updateClusterInformation [2002:2]", "updateClusterAlias [2002:2]" }));
    EXPECT_EQ(noteLines(), Lines({ "[2002:2 0 0x100202]" }));
    EXPECT_EQ(c.flags(), uint(ContactsEngineImpl::SyncClusterSnapshot)) << "one cluster is still pending";

    kBatchVariants[0].send(c.h, 0, { entry2(last, record(11, "L"), 5) });
    EXPECT_EQ(c.flags(), uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterUserConfig));
}

TEST(UserConfigBatch, ResponseFaultEndsOnlyTheSyncWait)
{
    for (const BatchVariant& variant : kBatchVariants) {
        SCOPED_TRACE(variant.name);
        Case c;
        seed(c.h, kCluster, {});
        c.pending({ kCluster, ClusterID(2002, 2) }, {});
        c.begin();
        variant.send(c.h, 4, { entry2(kCluster, record(11, "B")) });

        EXPECT_TRUE(signalLines(c.h).empty());
        EXPECT_EQ(CommonEngine::instance().pushCount(), 0u);
        EXPECT_EQ(cachedConfig(c.h, kCluster), kStored);
        const uint expectedFlags = ContactsEngineImpl::SyncClusterSnapshot
            | (variant.syncAnswer ? ContactsEngineImpl::SyncClusterUserConfig : 0u);
        EXPECT_EQ(c.flags(), expectedFlags);
    }
}

// --- information with configuration -----------------------------------------------------------------------

Entry infoEntry(const ClusterID& id, quint64 infoTag, uint settings, const Config& config, uint result = 0)
{
    Entry e;
    e.result = result;
    e.info.id = id.id();
    e.info.type = id.type();
    e.info.timeTag = infoTag;
    e.info.name = "name " + std::to_string(infoTag);
    e.info.globalMemberSettings = settings;
    e.config = config;
    return e;
}

void sendInfoCfg(EngineHarness& h, uint code, std::vector<Entry> entries)
{
    GetBatchGroupInfoCfgResponse r;
    r.SetResponseCode(code);
    r.SetTargetClusterInfoList(std::move(entries));
    h.answer(&ServerProxySignals::responseGetBatchGroupInfoCfg, r);
}

TEST(UserConfigInfoCfg, MixedBatchDuringTheClusterStage)
{
    const ClusterID failed(3001, 2), olderInfo(3002, 2), newSettings(3003, 2), newerInfo(3004, 2), made(3005, 2);
    Case c;
    for (const ClusterID& id : { failed, olderInfo, newSettings, newerInfo })
        seed(c.h, id, {});
    c.pending({}, { failed, olderInfo, newSettings, newerInfo, made });
    c.begin();

    sendInfoCfg(c.h, 0,
        { infoEntry(failed, 20, 0, record(20, "F"), 6),
            // Older information is kept, but the configuration is overwritten even by an older record.
            infoEntry(olderInfo, 5, 0, record(3, "old")), infoEntry(newSettings, 11, 4, record(11, "S")),
            infoEntry(newerInfo, 11, 0, record(12, "N")),
            // Not cached and not a member: still announced while the cluster stage runs.
            infoEntry(made, 1, 0, record(2, "M")) });

    EXPECT_EQ(signalLines(c.h), Lines({ "updateClusterInfo [3003:2 3004:2 3005:2]", "updateClusterSetting [3003:2]" }));
    EXPECT_EQ(CommonEngine::instance().pushCount(), 0u) << "this answer pushes no notes";
    EXPECT_EQ(c.flags(), uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfoConfig));

    EXPECT_EQ(cachedConfig(c.h, failed), kStored);
    EXPECT_EQ(c.h.store()->getCluster(olderInfo)->name(), QStringLiteral("cluster"));
    EXPECT_EQ(cachedConfig(c.h, olderInfo), "tag=3 alias=old setting=1 flags=0 extern=x cursor=100");
    EXPECT_EQ(c.h.store()->getCluster(newSettings)->name(), QStringLiteral("name 11"));
    ASSERT_TRUE(c.h.store()->getCluster(made));
    EXPECT_EQ(c.h.store()->getCluster(made)->name(), QStringLiteral("name 1"));
    for (const ClusterID& id : { olderInfo, newSettings, newerInfo, made })
        EXPECT_EQ(storedConfig(id), cachedConfig(c.h, id)) << id.toString();
}

TEST(UserConfigInfoCfg, AfterTheClusterStageNonMembersAreNotAnnounced)
{
    const ClusterID member(3101, 2), leftCached(3102, 2), madeNonMember(3103, 2);
    Case c;
    seed(c.h, member, {});
    Seed notMine;
    notMine.meMember = false;
    seed(c.h, leftCached, notMine);
    c.h.engine()->setSyncFlagsForTest(ContactsEngineImpl::SyncClusterStage);
    c.begin();

    sendInfoCfg(c.h, 0,
        { infoEntry(member, 11, 0, record(11, "A")), infoEntry(leftCached, 11, 0, record(11, "A")),
            infoEntry(madeNonMember, 11, 0, record(11, "A")) });

    EXPECT_EQ(signalLines(c.h), Lines({ "updateClusterInfo [3101:2]" }));
    // Left out of the signal, yet stored like the others.
    ASSERT_TRUE(c.h.store()->getCluster(madeNonMember));
    EXPECT_EQ(storedConfig(madeNonMember), "tag=11 alias=A setting=1 flags=0 extern=x cursor=100");
    EXPECT_EQ(c.h.store()->getCluster(leftCached)->name(), QStringLiteral("name 11"));

    c.begin();
    sendInfoCfg(c.h, 0, { infoEntry(leftCached, 12, 0, record(12, "A")) });
    EXPECT_TRUE(signalLines(c.h).empty()) << "an emptied list is not announced";
}

TEST(UserConfigInfoCfg, ResponseFaultEndsTheSyncWait)
{
    Case c;
    seed(c.h, kCluster, {});
    c.pending({}, { kCluster });
    c.begin();
    sendInfoCfg(c.h, 2, { infoEntry(kCluster, 11, 0, record(11, "B")) });

    EXPECT_TRUE(signalLines(c.h).empty());
    EXPECT_EQ(cachedConfig(c.h, kCluster), kStored);
    EXPECT_EQ(c.flags(), uint(ContactsEngineImpl::SyncClusterSnapshot | ContactsEngineImpl::SyncClusterInfoConfig));
}

// --- single answers and the push -----------------------------------------------------------------------------

using Sender = std::function<void(EngineHarness&, uint code, const Config&)>;

template <class Answer> Sender single(void (ServerProxySignals::*signal)(const Answer&))
{
    return [signal](EngineHarness& h, uint code, const Config& rec) {
        Answer a;
        a.SetResponseCode(code);
        a.SetClusterID(kCluster.id());
        a.SetClusterType(kCluster.type());
        a.SetClusterUserConfig(rec);
        h.answer(signal, a);
    };
}

TEST(UserConfigSingle, AnswersAndPush)
{
    const Sender alias = single(&ServerProxySignals::responseModifyGroupAlias);
    const Sender setting = single(&ServerProxySignals::responseSetGroupContactMsgSetting);
    const Sender msgFlag = single(&ServerProxySignals::responseGroupMsgFlagResponse);
    const Sender cursor = single(&ServerProxySignals::responseSetGroupMsgPersonalReadCursor);
    const Sender push = single(&ServerProxySignals::responseGroupUserCfgChangedInform);
    const Sender global = [](EngineHarness& h, uint code, const Config&) {
        SetGroupGlobalSettingResponse r;
        r.SetResponseCode(code);
        h.answer(&ServerProxySignals::responseSetGroupGlobalSetting, r);
    };
    const Sender externInfo = [](EngineHarness& h, uint code, const Config&) {
        SetGroupContactExternInfoResponse r;
        r.SetResponseCode(code);
        h.answer(&ServerProxySignals::responseSetGroupContactExternInfo, r);
    };

    const Seed plain;
    Seed noConfig;
    noConfig.withConfig = false;
    Seed absent;
    absent.cached = false;
    Seed notMine;
    notMine.meMember = false;
    Seed hiddenFlag;
    hiddenFlag.storedFlags = kHide;
    Seed dismissed;
    dismissed.dismissed = true;
    Seed hidden = dismissed;
    hidden.storedFlags = kHide;

    const std::string newB = "tag=11 alias=B setting=1 flags=0 extern=x cursor=100";
    const struct {
        const char* label;
        Sender send;
        Seed seed;
        uint code;
        Config rec;
        Lines signals;
        Lines notes;
        std::string config;
    } rows[] = {
        { "alias: newer record with a new alias", alias, plain, 0, record(11, "B"), { kClusterInfo, kAlias, kInfo },
            { kAliasNote }, newB },
        { "alias: older record saves nothing but is announced and noted", alias, plain, 0, record(9, "B"), { kInfo },
            { kAliasNote }, kStored },
        { "alias: newer record with the same alias", alias, plain, 0, record(11, "A"), { kInfo }, { kAliasNote },
            "tag=11 alias=A setting=1 flags=0 extern=x cursor=100" },
        { "alias: first configuration", alias, noConfig, 0, record(11, "B"), { kAlias, kInfo }, { kAliasNote }, newB },
        { "alias: first configuration without alias", alias, noConfig, 0, record(11, ""), { kInfo }, { kAliasNote },
            "tag=11 alias= setting=1 flags=0 extern=x cursor=100" },
        { "alias: the user is no longer a member", alias, notMine, 0, record(11, "B"),
            { kClusterInfo, kAlias, "signalDelCluster [2001:2]" }, { kAliasNote }, newB },
        { "alias: cluster not cached", alias, absent, 0, record(11, "B"), {}, {}, "no cluster" },
        { "alias: response fault", alias, plain, 5, record(11, "B"), {}, {}, kStored },

        { "message setting: newer record", setting, plain, 0, record(11, "A", 0, 100, 3), { kInfo }, {},
            "tag=11 alias=A setting=3 flags=0 extern=x cursor=100" },
        { "message setting: older record", setting, plain, 0, record(9, "A", 0, 100, 3), {}, {}, kStored },
        { "message setting: no configuration", setting, noConfig, 0, record(11, "B"), {}, {}, "none" },
        { "message setting: cluster not cached", setting, absent, 0, record(11, "B"), {}, {}, "no cluster" },
        { "message setting: response error", setting, plain, 5, record(11, "B"), {}, {}, kStored },

        { "message flags: newer record", msgFlag, plain, 0, record(11, "A", 2), { kInfo }, {},
            "tag=11 alias=A setting=1 flags=2 extern=x cursor=100" },
        { "message flags: an older record still wins", msgFlag, plain, 0, record(9, "A", 2), { kInfo }, {},
            "tag=9 alias=A setting=1 flags=2 extern=x cursor=100" },
        { "message flags: first configuration", msgFlag, noConfig, 0, record(11, "A", 2), { kInfo }, {},
            "tag=11 alias=A setting=1 flags=2 extern=x cursor=100" },
        { "message flags: cluster not cached", msgFlag, absent, 0, record(11, "A", 2), {}, {}, "no cluster" },
        { "message flags: response error", msgFlag, plain, 5, record(11, "A", 2), {}, {}, kStored },

        { "read cursor: newer record is saved quietly", cursor, plain, 0, record(11, "A", 0, 200), {}, {},
            "tag=11 alias=A setting=1 flags=0 extern=x cursor=200" },
        { "read cursor: older record", cursor, plain, 0, record(9, "A", 0, 200), {}, {}, kStored },
        { "read cursor: first configuration", cursor, noConfig, 0, record(11, "A", 0, 200), {}, {},
            "tag=11 alias=A setting=1 flags=0 extern=x cursor=200" },
        { "read cursor: cluster not cached", cursor, absent, 0, record(11, "A", 0, 200), {}, {}, "no cluster" },
        { "read cursor: response error", cursor, plain, 5, record(11, "A", 0, 200), {}, {}, kStored },

        { "push: alias changes", push, plain, 0, record(11, "B"), { kClusterInfo, kAlias, kInfo }, { kAliasNote },
            newB },
        { "push: older record", push, plain, 0, record(9, "B"), { kInfo }, { "[]" }, kStored },
        { "push: only the visibility changes", push, plain, 0, record(11, "A", kHide),
            { "updateClusterVisibleFlag 2001:2 false", kInfo }, { "[]" },
            "tag=11 alias=A setting=1 flags=4 extern=x cursor=100" },
        { "push: visible again", push, hiddenFlag, 0, record(11, "A"),
            { "updateClusterVisibleFlag 2001:2 true", kInfo }, { "[]" },
            "tag=11 alias=A setting=1 flags=0 extern=x cursor=100" },
        { "push: a flag that keeps the visibility", push, plain, 0, record(11, "A", 1), { kInfo }, { "[]" },
            "tag=11 alias=A setting=1 flags=1 extern=x cursor=100" },
        { "push: hidden cluster, 0x204 replaces the alias note", push, dismissed, 0, record(11, "B", kHide),
            { kClusterInfo, kAlias, "updateClusterVisibleFlag 2001:2 false", kInfo }, { kHiddenNote },
            "tag=11 alias=B setting=1 flags=4 extern=x cursor=100" },
        { "push: hidden cluster, older record", push, hidden, 0, record(9, "B"), { kInfo }, { kHiddenNote },
            kStoredHidden },
        { "push: first configuration, hidden, with alias", push, noConfig, 0, record(11, "B", kHide),
            { kAlias, "updateClusterVisibleFlag 2001:2 false", kInfo }, { kAliasNote },
            "tag=11 alias=B setting=1 flags=4 extern=x cursor=100" },
        { "push: first configuration, visible, no alias", push, noConfig, 0, record(11, ""), { kInfo }, { "[]" },
            "tag=11 alias= setting=1 flags=0 extern=x cursor=100" },
        { "push: cluster not cached is still announced", push, absent, 0, record(11, "B"), { kInfo }, { "[]" },
            "no cluster" },
        { "push: response error", push, plain, 5, record(11, "B"), {}, {}, kStored },

        { "global setting: answered", global, plain, 0, {}, {}, {}, kStored },
        { "global setting: response error", global, plain, 5, {}, {}, {}, kStored },
        { "extension text: ignored", externInfo, plain, 0, {}, {}, {}, kStored },
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Case c;
        seed(c.h, kCluster, row.seed);
        c.begin();
        row.send(c.h, row.code, row.rec);

        EXPECT_EQ(signalLines(c.h), row.signals);
        EXPECT_EQ(noteLines(), row.notes);
        EXPECT_EQ(cachedConfig(c.h, kCluster), row.config);
        EXPECT_EQ(storedConfig(kCluster), row.config);
        EXPECT_EQ(c.flags(), uint(ContactsEngineImpl::SyncClusterSnapshot)) << "no single answer moves a sync bit";
    }
}

} // namespace

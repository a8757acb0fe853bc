#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsRecordConversion.h"

#include <ZuvCoreEngine/CoreEngine.h>

#include <algorithm>
#include <set>

namespace ZuvEngine {

namespace {

    // "<text> <cluster id> type: <type> MsgFlags: <flags>", the tail the batched answers log per entry.
    void logClusterTail(const char* text, quint64 id, quint16 type, const MessageProcessor::ClusterUserConfig_s& config)
    {
        qCInfo(lcEngine) << text << id << "type:" << type << "MsgFlags:" << config.msgFlags;
    }

    void logCluster(const char* text, const ClusterID& cid) { qCInfo(lcEngine).noquote() << text << cid.toString(); }

    // The log line in front of every fill of a single answer.
    void logConfigFill(const char* text, const ClusterID& cid, const MessageProcessor::ClusterUserConfig_s& config)
    {
        qCInfo(lcEngine).noquote() << text << cid.toString() << "MsgFlags:" << config.msgFlags;
    }

    void logFailedEntry(const ClusterID& cid, uint result)
    {
        qCWarning(lcEngine).noquote()
            << QStringLiteral("request cluster(%1) info failed %2.").arg(cid.toString()).arg(result);
    }

    // Everything but the read cursor is as stored, and the cursor moved: nothing the host shows has changed.
    bool onlyReadCursorMoves(const ClusterUserConfigPtr& stored, const MessageProcessor::ClusterUserConfig_s& record)
    {
        return stored->alias() == QString::fromStdString(record.alias) && stored->msgSetting() == record.msgSetting
            && stored->msgFlags() == record.msgFlags
            && stored->externInfo() == QString::fromStdString(record.externInfo)
            && stored->readCursorMsgID() != record.readCursorMsgID;
    }

    // A hidden cluster is noted as hidden whatever else moved; otherwise only a moved alias is noted.
    void noteConfigChange(UpdateMiscList& notes, const ClusterInfoPtr& ci, const ClusterID& cid, bool aliasChanged)
    {
        if (isHiddenCluster(ci))
            notes.push_back(clusterNote(cid, NoteClusterHidden));
        else if (aliasChanged)
            notes.push_back(clusterNote(cid, NoteClusterAliasChanged));
    }

    // The opening every single configuration answer shares: its info line, then a refusal is logged with the
    // answer's own fault word and ends it. True when the answer may be taken in.
    template <class Answer> bool openConfigAnswer(const Answer& response, const char* opening, const char* faultWord)
    {
        qCInfo(lcEngine) << opening;
        if (response.GetResponseCode() == 0)
            return true;
        qCWarning(lcEngine) << faultWord << response.GetResponseCode();
        return false;
    }

    // The cached cluster an answer names, for the answers that log a missing one as "not found:".
    ClusterInfoPtr cachedOrLogMissing(ContactsDataStore* store, const ClusterID& cid)
    {
        ClusterInfoPtr ci = store->getCluster(cid);
        if (!ci)
            qCWarning(lcEngine).noquote() << "not found:" << cid.toString();
        return ci;
    }

    // What a single configuration answer did to the configuration of a cached cluster.
    struct ConfigOutcome {
        enum Kind { Kept, Filled, Made };
        Kind kind = Kept;
        bool aliasChanged = false; // for Made: the new configuration has an alias
        bool visibleChanged = false; // for Made: the new configuration is hidden
    };

    // The stored configuration is filled from a newer record, or one is made from the record where the cluster
    // has none; the cluster is saved when either happened. An older record changes nothing.
    ConfigOutcome takeNewerConfig(ContactsDataStore* store, const ClusterInfoPtr& ci, const ClusterID& cid,
        const MessageProcessor::ClusterUserConfig_s& rec, const char* fillText)
    {
        ConfigOutcome outcome;
        const ClusterUserConfigPtr stored = ci->userConfig();
        if (stored && !cachedIsOlder(stored, rec))
            return outcome;
        // A made configuration counts against an empty alias and a visible cluster.
        QString oldAlias;
        bool wasVisible = true;
        ClusterUserConfigPtr config = stored;
        if (stored) {
            oldAlias = stored->alias();
            wasVisible = stored->isVisible();
            logConfigFill(fillText, cid, rec);
            fillClusterUserConfig(stored, rec);
            outcome.kind = ConfigOutcome::Filled;
        } else {
            config = newClusterUserConfig(rec);
            ci->setUserConfig(config);
            outcome.kind = ConfigOutcome::Made;
        }
        store->saveClusters({ ci });
        outcome.aliasChanged = config->alias() != oldAlias;
        outcome.visibleChanged = config->isVisible() != wasVisible;
        return outcome;
    }

    struct ConfigBatchTexts {
        const char* entry;
        const char* found;
        const char* fill;
    };

    // What one batched configuration answer produced; the caller saves, pushes, finishes and emits.
    struct ConfigBatchResult {
        std::vector<ClusterID> answered;
        std::vector<ClusterInfoPtr> toSave;
        UpdateMiscList notes;
        std::vector<ClusterID> informationChanged;
        std::vector<ClusterID> aliasChanged;
    };

    // Configurations only reach clusters the cache holds; the answer never makes a cluster.
    ConfigBatchResult applyConfigBatch(ContactsEngineImpl& engine, ContactsDataStore* store,
        const std::vector<MessageProcessor::TargetClusterInfo2_s>& entries, const ConfigBatchTexts& texts, bool inSync)
    {
        ConfigBatchResult out;
        for (const MessageProcessor::TargetClusterInfo2_s& entry : entries) {
            if (!acceptClusterKey(entry.id, entry.type, texts.entry))
                continue;
            const ClusterID cid(entry.id, entry.type);
            logClusterTail(texts.entry, entry.id, entry.type, entry.config);
            out.answered.push_back(cid);
            if (entry.result != 0) {
                logFailedEntry(cid, entry.result);
                if (inSync)
                    engine.noteSyncFailure(QStringLiteral("GetBatchGroupUserCfgInfoResponse: cluster(%1) failed %2")
                                               .arg(cid.toString())
                                               .arg(entry.result));
                continue;
            }

            bool aliasChanged = false;
            const ClusterInfoPtr ci = store->getCluster(cid);
            if (!ci)
                continue;
            logClusterTail(texts.found, entry.id, entry.type, entry.config);

            const ClusterUserConfigPtr stored = ci->userConfig();
            if (!stored) {
                const ClusterUserConfigPtr config = newClusterUserConfig(entry.config);
                ci->setUserConfig(config);
                aliasChanged = !config->alias().isEmpty();
                out.informationChanged.push_back(cid);
            } else if (cachedIsOlder(stored, entry.config)) {
                const QString oldAlias = stored->alias();
                const bool cursorOnly = onlyReadCursorMoves(stored, entry.config);
                logClusterTail(texts.fill, entry.id, entry.type, entry.config);
                fillClusterUserConfig(stored, entry.config);
                aliasChanged = stored->alias() != oldAlias;
                if (!cursorOnly)
                    out.informationChanged.push_back(cid);
            }
            if (aliasChanged)
                out.aliasChanged.push_back(cid);

            if (inSync)
                engine.checkAnnouncedTags("GetBatchGroupUserCfgInfoResponse", ci, false, true);
            out.toSave.push_back(ci);
            noteConfigChange(out.notes, ci, cid, aliasChanged);
        }
        return out;
    }

    void emitConfigBatch(ContactsEngineImpl& engine, const ConfigBatchResult& result)
    {
        if (!result.informationChanged.empty())
            Q_EMIT engine.updateClusterInformation(result.informationChanged);
        if (!result.aliasChanged.empty())
            Q_EMIT engine.updateClusterAlias(result.aliasChanged);
    }

} // namespace

void ContactsEngineImpl::setPendingConfigRequestsForTest(
    std::vector<ClusterID> userConfig, std::vector<ClusterID> infoConfig)
{
    m_pendingUserConfig = std::move(userConfig);
    m_pendingInfoConfig = std::move(infoConfig);
}

void ContactsEngineImpl::onGetBatchGroupInfoCfg(const GetBatchGroupInfoCfgResponse& response)
{
    qCInfo(lcEngine) << "GetBatchGroupInfoCfgResponse processGetBatchGroupInfoCfg";
    const char* answer = "GetBatchGroupInfoCfgResponse";
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        failRefusedBatch(answer, response.GetSequence(), response.GetResponseCode(), SyncClusterInfoConfig,
            &ContactsEngineImpl::finishClusterInfoCfgRequests);
        return;
    }

    const quint64 me = CoreEngine::instance()->currentUid();
    std::vector<ClusterID> answered;
    std::vector<ClusterInfoPtr> toSave;
    std::vector<ClusterID> updated;
    std::vector<ClusterID> settingsChanged;
    std::set<ClusterID> removed;

    // This answer is the server's word on the configuration: it overwrites whatever is cached, older or not.
    const auto takeConfig
        = [](const ClusterInfoPtr& ci, const MessageProcessor::TargetClusterInfo_s& entry, const char* fillText) {
              if (const ClusterUserConfigPtr stored = ci->userConfig()) {
                  logClusterTail(fillText, entry.info.id, entry.info.type, entry.config);
                  fillClusterUserConfig(stored, entry.config);
              } else {
                  ci->setUserConfig(newClusterUserConfig(entry.config));
              }
          };

    for (const MessageProcessor::TargetClusterInfo_s& entry : response.GetTargetClusterInfoList()) {
        if (!acceptClusterKey(entry.info.id, entry.info.type, answer))
            continue;
        const ClusterID cid(entry.info.id, entry.info.type);
        logClusterTail(
            "onGetBatchGroupInfoCfg, config info, cluster id:", entry.info.id, entry.info.type, entry.config);
        answered.push_back(cid);
        if (entry.result != 0) {
            logFailedEntry(cid, entry.result);
            noteSyncFailure(QStringLiteral("%1: cluster(%2) failed %3")
                                .arg(QLatin1String(answer))
                                .arg(cid.toString())
                                .arg(entry.result));
            continue;
        }

        ClusterInfoPtr ci = m_dataStore->getCluster(cid);
        if (ci) {
            logClusterTail("finded ClusterInfo cluster id:", entry.info.id, entry.info.type, entry.config);
            if (entry.info.timeTag <= ci->timeTag()) {
                qCInfo(lcEngine).noquote()
                    << QStringLiteral("cluster(%1) info local time tag newer than svr time tag, don`t update.")
                           .arg(cid.toString());
            } else {
                const uint settings = ci->globalMemberSettings();
                fillClusterInfo(ci, entry.info);
                if (ci->globalMemberSettings() != settings)
                    settingsChanged.push_back(ci->id());
                updated.push_back(cid);
            }
            takeConfig(ci, entry, "updateSvrUserConfigInfo via onGetBatchGroupInfoCfg find, cluster id:");
        } else {
            logClusterTail("ClusterInfo not find cluster id:", entry.info.id, entry.info.type, entry.config);
            ci = newClusterInfo(entry.info);
            takeConfig(ci, entry, "updateSvrUserConfigInfo via onGetBatchGroupInfoCfg not find, cluster id:");
            updated.push_back(cid);
        }

        // Once the cluster stage is through, clusters the user has left are not announced as updates.
        if ((m_syncFlags.load() & SyncClusterStage) == SyncClusterStage && !ci->isValid(me))
            removed.insert(cid);

        checkAnnouncedTags(answer, ci, true, true);
        toSave.push_back(ci);
        downloadClusterAvatar(ci);
    }

    m_dataStore->saveClusters(toSave);
    finishClusterInfoCfgRequests(settleBatchAnswer(answer, response.GetSequence(), answered));

    if (!removed.empty()) {
        updated.erase(std::remove_if(updated.begin(), updated.end(),
                          [&removed](const ClusterID& id) { return removed.count(id) != 0; }),
            updated.end());
    }
    if (!updated.empty())
        Q_EMIT updateClusterInfo(updated);
    if (!settingsChanged.empty())
        Q_EMIT updateClusterSetting(settingsChanged);
}

void ContactsEngineImpl::onGetBatchGroupUserCfgInfo(const GetBatchGroupUserCfgInfoResponse& response)
{
    qCInfo(lcEngine) << "GetBatchGroupUserCfgInfoResponse processGetBatchGroupUserCfgInfo";
    const char* answer = "GetBatchGroupUserCfgInfoResponse";
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        failRefusedBatch(answer, response.GetSequence(), response.GetResponseCode(), SyncClusterUserConfig,
            &ContactsEngineImpl::finishClusterCfgRequests);
        return;
    }

    const ConfigBatchResult result = applyConfigBatch(*this, m_dataStore, response.GetTargetClusterInfoList(),
        { "onGetBatchGroupUserCfgInfo, config info, cluster id:", "finded ClusterInfo cluster id:",
            "updateSvrUserConfigInfo via onGetBatchGroupUserCfgInfo cluster config info, cluster id:" },
        true);

    m_dataStore->saveClusters(result.toSave);
    pushChangeNotes(result.notes);
    finishClusterCfgRequests(settleBatchAnswer(answer, response.GetSequence(), result.answered));
    emitConfigBatch(*this, result);
}

void ContactsEngineImpl::onGetBatchOfficalGroupUserCfgInfo(const GetBatchOfficalGroupUserCfgInfoResponse& response)
{
    qCInfo(lcEngine) << "GetBatchOfficalGroupUserCfgInfoResponse processGetBatchOfficalGroupUserCfgInfo";
    // Official clusters are not part of the sync: neither a failure nor an answer moves a sync bit.
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine) << "response fault: " << response.GetResponseCode();
        return;
    }

    const ConfigBatchResult result = applyConfigBatch(*this, m_dataStore, response.GetTargetClusterInfoList(),
        { "onGetBatchOfficalGroupUserCfgInfo, config info, cluster id:",
            "finded ClusterInfo via onGetBatchOfficalGroupUserCfgInfo cluster id:",
            "updateSvrUserConfigInfo via onGetBatchOfficalGroupUserCfgInfo find, cluster id:" },
        false);

    m_dataStore->saveClusters(result.toSave);
    pushChangeNotes(result.notes);
    emitConfigBatch(*this, result);
}

void ContactsEngineImpl::onSetGroupContactMsgSetting(const SetGroupContactMsgSettingResponse& response)
{
    if (!openConfigAnswer(
            response, "SetGroupContactMsgSettingResponse processSetGroupContactMsgSetting", "response error: "))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const MessageProcessor::ClusterUserConfig_s& rec = response.GetClusterUserConfig();
    const ClusterInfoPtr ci = m_dataStore->getCluster(cid);
    if (!ci)
        return;
    logCluster("onGetBatchGroupInfoCfg,  cluster:", cid);

    const ClusterUserConfigPtr stored = ci->userConfig();
    if (!stored || !cachedIsOlder(stored, rec))
        return;
    logConfigFill("updateSvrUserConfigInfo via onSetGroupContactMsgSetting find, cluster:", cid, rec);
    fillClusterUserConfig(stored, rec);
    m_dataStore->saveClusters({ ci });
    Q_EMIT updateClusterInformation({ cid });
}

void ContactsEngineImpl::onSetGroupGlobalSetting(const SetGroupGlobalSettingResponse& response)
{
    if (response.GetResponseCode() != 0)
        qCWarning(lcEngine) << "response error: " << response.GetResponseCode();
}

void ContactsEngineImpl::onSetGroupMsgFlagResponse(const SetGroupMsgFlagResponse& response)
{
    if (!openConfigAnswer(response, "SetGroupMsgFlagResponse processSetGroupMsgFlagResponse", "response error: "))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const MessageProcessor::ClusterUserConfig_s& rec = response.GetClusterUserConfig();
    const ClusterInfoPtr ci = cachedOrLogMissing(m_dataStore, cid);
    if (!ci)
        return;
    logCluster("onSetGroupMsgFlagResponse, cluster:", cid);

    // The answer to the user's own flag change: the record wins whatever the stored time tag says.
    if (const ClusterUserConfigPtr stored = ci->userConfig()) {
        logConfigFill("updateSvrUserConfigInfo via onSetGroupMsgFlagResponse find, cluster:", cid, rec);
        fillClusterUserConfig(stored, rec);
    } else {
        ci->setUserConfig(newClusterUserConfig(rec));
    }
    m_dataStore->saveClusters({ ci });
    Q_EMIT updateClusterInformation({ cid });
}

void ContactsEngineImpl::onSetGroupMsgPersonalReadCursor(const SetGroupMsgPersonalReadCursorResponse& response)
{
    if (!openConfigAnswer(
            response, "SetGroupMsgPersonalReadCursorResponse processSetGroupMsgPersonalReadCursor", "response error: "))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const MessageProcessor::ClusterUserConfig_s& rec = response.GetClusterUserConfig();
    logCluster("onSetGroupMsgPersonalReadCursor, cluster:", cid);
    const ClusterInfoPtr ci = m_dataStore->getCluster(cid);
    if (!ci)
        return;
    logCluster("finded ClusterInfo cluster id:", cid);

    // A moved read cursor is kept quietly: the host learns nothing from it.
    takeNewerConfig(
        m_dataStore, ci, cid, rec, "updateSvrUserConfigInfo via onSetGroupMsgPersonalReadCursor find, cluster:");
}

void ContactsEngineImpl::onModifyGroupAlias(const ModifyGroupAliasResponse& response)
{
    if (!openConfigAnswer(response, "ModifyGroupAliasResponse processModifyGroupAlias", "response fault: "))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    const MessageProcessor::ClusterUserConfig_s& rec = response.GetClusterUserConfig();
    logCluster("onModifyGroupAlias cluster:", cid);
    const ClusterInfoPtr ci = cachedOrLogMissing(m_dataStore, cid);
    if (!ci)
        return;
    logCluster("finded ClusterInfo cluster:", cid);

    const ConfigOutcome outcome
        = takeNewerConfig(m_dataStore, ci, cid, rec, "updateSvrUserConfigInfo via onModifyGroupAlias find, cluster:");
    if (outcome.aliasChanged) {
        if (outcome.kind == ConfigOutcome::Filled)
            Q_EMIT updateClusterInfo({ cid });
        Q_EMIT updateClusterAlias({ cid });
    }

    if (ci->isValid(CoreEngine::instance()->currentUid()))
        Q_EMIT updateClusterInformation({ cid });
    else
        Q_EMIT signalDelCluster({ cid });
    // The user asked for a new alias: the note goes out whether or not the stored one moved.
    pushChangeNotes({ clusterNote(cid, NoteClusterAliasChanged) });
}

void ContactsEngineImpl::onSetGroupContactExternInfo(const SetGroupContactExternInfoResponse& response)
{
    Q_UNUSED(response);
}

void ContactsEngineImpl::onGroupUserCfgChangedInform(const GroupUserCfgChangedInformResponse& response)
{
    if (!openConfigAnswer(
            response, "GroupUserCfgChangedInformResponse processGroupUserCfgChangedInform", "response error: "))
        return;
    const ClusterID cid(response.GetClusterID(), response.GetClusterType());
    logCluster("onGroupUserCfgChangedInform cluster:", cid);
    const MessageProcessor::ClusterUserConfig_s& rec = response.GetClusterUserConfig();
    UpdateMiscList notes;
    const ClusterInfoPtr ci = m_dataStore->getCluster(cid);

    if (ci) {
        logCluster("onGroupUserCfgChangedInform, cluster:", cid);
        const ConfigOutcome outcome = takeNewerConfig(
            m_dataStore, ci, cid, rec, "updateSvrUserConfigInfo via onGroupUserCfgChangedInform find, cluster:");
        if (outcome.aliasChanged) {
            if (outcome.kind == ConfigOutcome::Filled)
                Q_EMIT updateClusterInfo({ cid });
            Q_EMIT updateClusterAlias({ cid });
        }
        if (outcome.visibleChanged)
            Q_EMIT updateClusterVisibleFlag(cid, ci->userConfig()->isVisible());
        noteConfigChange(notes, ci, cid, outcome.aliasChanged);
    }

    Q_EMIT updateClusterInformation({ cid });
    pushChangeNotes(notes);
}

} // namespace ZuvEngine

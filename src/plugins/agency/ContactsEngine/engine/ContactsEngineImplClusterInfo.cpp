/*
 * Turns the server's cluster records into cached clusters, change notes, avatar downloads and
 * signals to the host. Answers and pushes carrying a single record go through one shared routine,
 * steered by a shape that says which side effects the caller wants. The batched answer has its own
 * loop, which collects results per entry and then saves, pushes notes, settles the pending
 * requests and signals once for the whole answer. Both paths refuse unacceptable keys and
 * overwrite a cached cluster only if it is older than the record. Saving comes before the signals,
 * so receivers are told about clusters already handed to the store.
 */
#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsRecordConversion.h"

#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvAccountUtils.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <algorithm>
#include <set>

namespace ZuvEngine {

namespace {

// The server's avatar texts end up as download addresses; only absolute web addresses may leave the client,
// whatever else a text names (local files, other schemes, relative paths).
bool isDownloadableUrl(const QUrl& url)
{
    // The host test catches what the others let through: "http:pic.png" has a scheme and so is not
    // relative, but it names no host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Says whether an address may be downloaded, logging the ones that may not. An empty address is no avatar at all.
bool acceptAvatarUrl(const ClusterID& id, const char* what, const QString& address)
{
    if (address.isEmpty()) {
        qCDebug(lcEngine).noquote() << QStringLiteral("cluster(%1) has no %2").arg(id.toString(), QLatin1String(what));
        return false;
    }
    const QUrl url(address);
    if (isDownloadableUrl(url))
        return true;
    // The scheme only: the text is the server's and may be long.
    qCWarning(lcEngine).noquote()
        << QStringLiteral("cluster(%1) %2 skipped: not an absolute http(s) url (scheme \"%3\")")
               .arg(id.toString(), QLatin1String(what), url.scheme().left(16));
    return false;
}

// Takes the signal as a member pointer so the batch answer's three signals share one rule: an
// empty list emits nothing.
void emitIfAny(ContactsEngineImpl* engine, void (ContactsEngine::*signal)(const std::vector<ClusterID>&),
               const std::vector<ClusterID>& clusters)
{
    if (!clusters.empty())
        Q_EMIT(engine->*signal)(clusters);
}

} // namespace

// Fetches up to two pictures, the avatar and a head image with its text. Each address is checked
// separately, so a refused avatar does not hold back the head image. A null cluster is ignored.
void ContactsEngineImpl::downloadClusterAvatar(ClusterInfoPtr cluster)
{
    if (!cluster)
        return;
    const ClusterID id = cluster->id();
    const QString avatar = cluster->avatarURL();
    QString url = avatar;
    QString headUrl;
    QString headText;
    bool head = false;

    // A JSON text describes the avatar; anything else is taken as the address itself.
    QJsonParseError error;
    QJsonDocument::fromJson(avatar.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError) {
        url = ZuvUtils::generateClusterAvatarUrl(avatar, QString());
        head = ZuvUtils::generateClusterHeadImageUrl(avatar, headUrl, headText);
    }

    if (acceptAvatarUrl(id, "avatar", url))
        AvatarManager::instance().downloadClusterAvatar(id, QUrl(url), {});
    if (head && acceptAvatarUrl(id, "head image", headUrl))
        AvatarManager::instance().downloadHeadImage(id, QUrl(headUrl), headText);
}

// Common path for answers and pushes that carry one cluster record. It updates or creates the
// cached cluster, saves it, and then does the optional parts the shape asks for: change notes,
// avatar download, settings comparison and owner signal.
void ContactsEngineImpl::takeClusterRecord(uint responseCode, const MessageProcessor::ClusterInfo_s& record,
                                           const ClusterRecordShape& shape)
{
    // A failed answer changes nothing and emits nothing. The log is written without added spaces,
    // so faultText brings its own separator: "response fault: " and code 5 give "response fault:
    // 5".
    if (responseCode != 0) {
        qCWarning(lcEngine).nospace() << shape.faultText << responseCode;
        return;
    }

    // Checked before the key is used, so a refused record reaches neither the store nor the
    // signals.
    if (!acceptClusterKey(record.id, record.type, "cluster answer"))
        return;
    const ClusterID cid(record.id, record.type);
    uint noteFlags = NoteBitKindCluster;
    bool changed = false;
    bool settingsChanged = false;

    ClusterInfoPtr ci = m_dataStore->getCluster(cid);
    if (ci) {
        // Equal or newer cached tags keep the cached cluster as it is; it is still saved and announced.
        if (cachedIsOlder(ci, record)) {
            // The old values have to be copied first, because fillClusterInfo writes into the same
            // object and nothing would be left to compare with.
            const QString oldName = ci->name();
            const uint oldSettings = ci->globalMemberSettings();
            fillClusterInfo(ci, record);
            settingsChanged = ci->globalMemberSettings() != oldSettings;
            // For a cached cluster only a different name earns a note. Other new values are still
            // saved and reported through updateClusterInfo.
            if (shape.changeNotes && ci->name() != oldName) {
                noteFlags |= NoteBitClusterName;
                changed = true;
            }
            if (changed)
                noteFlags |= NoteBitChanged;
        }
    } else {
        ci = newClusterInfo(record);
        // There are no earlier settings to compare with, so a new cluster counts as having changed
        // ones.
        settingsChanged = true;
        noteFlags |= NoteBitNew;
        changed = true;
        // In this mode a cluster that was cached already gets no download, even if the record was
        // newer.
        if (shape.avatar == ClusterRecordShape::AvatarWhenMade)
            downloadClusterAvatar(ci);
    }

    m_dataStore->saveClusters({ ci });

    if (shape.changeNotes) {
        UpdateMiscList notes;
        if (changed)
            notes.push_back(clusterNote(cid, noteFlags));
        pushChangeNotes(notes);
    }
    // Runs even when the cached cluster was kept as it is; the address used is the one ci holds
    // after the steps above.
    if (shape.avatar == ClusterRecordShape::AvatarAlways)
        downloadClusterAvatar(ci);

    const std::vector<ClusterID> clusters { cid };
    // Judged on the cluster as it now stands. One that is not valid for the signed-in user is
    // reported as deleted instead of updated, and its settings are not announced, though its
    // record has been saved above.
    if (ci->isValid(CoreEngine::instance()->currentUid())) {
        Q_EMIT updateClusterInfo(clusters);
        if (shape.compareSettings && settingsChanged)
            Q_EMIT updateClusterSetting(clusters);
    } else {
        Q_EMIT signalDelCluster(clusters);
    }
    // Comes after the update or delete signal and does not depend on which of the two was sent.
    if (shape.ownerSignal)
        Q_EMIT updateClusterOwner(clusters);
}

// Handles many clusters in one answer. The loop sorts each entry into the lists of answered,
// saved, updated, removed and settings-changed clusters; the steps after it work once on the whole
// lists, so the host gets at most one signal of each kind per answer.
void ContactsEngineImpl::onGetBatchGroupInfo(const GetBatchGroupInfoResponse& response)
{
    const char* answer = "GetBatchGroupInfoResponse";
    if (response.GetResponseCode() != 0) {
        qCWarning(lcEngine).nospace() << "response fault: " << response.GetResponseCode();
        // The sync must not wait for an answer that will not come: what it asked for counts as answered (failed).
        failRefusedBatch(answer, response.GetSequence(), response.GetResponseCode(), SyncClusterInfo,
            &ContactsEngineImpl::finishClusterInfoRequests);
        return;
    }

    std::vector<ClusterID> answered;
    std::vector<ClusterInfoPtr> toSave;
    UpdateMiscList notes;
    std::vector<ClusterID> updated;
    std::vector<ClusterID> settingsChanged;
    std::vector<ClusterID> removed;

    const quint64 me = CoreEngine::instance()->currentUid();
    const auto& entries = response.GetTargetClusterInfoList();
    answered.reserve(entries.size());
    toSave.reserve(entries.size());
    for (const MessageProcessor::TargetClusterInfo3_s& entry : entries) {
        const MessageProcessor::ClusterInfo_s& info = entry.info;
        if (!acceptClusterKey(info.id, info.type, answer))
            continue;
        const ClusterID cid(info.id, info.type);
        // Added before the entry's result is looked at, so a cluster the server failed on is
        // settled as answered too. An entry with a refused key never gets here.
        answered.push_back(cid);
        if (entry.result != 0) {
            qCWarning(lcEngine).noquote()
                << QStringLiteral("request cluster(%1) info failed %2.").arg(cid.toString()).arg(entry.result);
            noteSyncFailure(QStringLiteral("%1: cluster(%2) failed %3")
                                .arg(QLatin1String(answer))
                                .arg(cid.toString())
                                .arg(entry.result));
            continue;
        }

        uint noteFlags = NoteBitKindCluster;
        bool changed = false;
        ClusterInfoPtr ci = m_dataStore->getCluster(cid);
        // A cached cluster that is not older keeps its values and is left out of updated, but it
        // still passes the validity check, the save and the avatar download below.
        if (ci && !cachedIsOlder(ci, info)) {
            qCInfo(lcEngine).noquote()
                << QStringLiteral("cluster(%1) info local time tag newer than svr time tag, don`t update.")
                       .arg(cid.toString());
        } else if (ci) {
            // Copied before fillClusterInfo overwrites them in place; both comparisons below
            // depend on it.
            const QString oldName = ci->name();
            const uint oldSettings = ci->globalMemberSettings();
            fillClusterInfo(ci, info);
            if (ci->globalMemberSettings() != oldSettings)
                settingsChanged.push_back(ci->id());
            if (ci->name() != oldName) {
                noteFlags |= NoteBitClusterName;
                changed = true;
            }
            if (changed)
                noteFlags |= NoteBitChanged;
            // Listed even when name and settings came out the same: that the cached copy was older
            // is enough.
            updated.push_back(cid);
        } else {
            // Unlike in takeClusterRecord, a cluster made here is not listed among those with
            // changed settings.
            ci = newClusterInfo(info);
            updated.push_back(cid);
            noteFlags |= NoteBitNew;
            changed = true;
        }
        if (changed)
            notes.push_back(clusterNote(cid, noteFlags));
        // Applies to kept, refreshed and new clusters alike, so one whose cached copy was not
        // older can still be reported as removed.
        if (!ci->isValid(me))
            removed.push_back(cid);
        checkAnnouncedTags(answer, ci, true, false);
        toSave.push_back(ci);
        downloadClusterAvatar(ci);
    }

    // The list is moved away here and must not be used afterwards; the signals below work from the
    // lists of ids instead.
    m_dataStore->saveClusters(std::move(toSave));
    pushChangeNotes(notes);
    // The pending requests are settled after the save and before the host hears of the clusters.
    finishClusterInfoRequests(settleBatchAnswer(answer, response.GetSequence(), answered));

    // A cluster the user left is reported as removed only, not as updated as well.
    if (!removed.empty()) {
        // With updated holding A, B, C and removed holding B, remove_if moves C into B's place and
        // erase cuts the tail, leaving A, C in their old order.
        const std::set<ClusterID> gone(removed.begin(), removed.end());
        updated.erase(std::remove_if(updated.begin(), updated.end(),
                                     [&gone](const ClusterID& id) { return gone.count(id) != 0; }),
                      updated.end());
    }

    // Removals are signalled first, then updates, then settings.
    emitIfAny(this, &ContactsEngine::signalDelCluster, removed);
    emitIfAny(this, &ContactsEngine::updateClusterInfo, updated);
    emitIfAny(this, &ContactsEngine::updateClusterSetting, settingsChanged);
}

void ContactsEngineImpl::onGroupInfoGet(const GetGroupInfoResponse&)
{
    // Ignored: cluster information is taken from the batched answer and the pushes.
}

// A status push leaves no change note and no settings signal. Its visible result is the update or
// delete signal, depending on whether the cluster is still valid for the user.
void ContactsEngineImpl::onGroupStatusChangedInform(const GroupStatusChangedInformResponse& response)
{
    ClusterRecordShape shape;
    shape.faultText = "response fault: ";
    shape.changeNotes = false;
    shape.compareSettings = false;
    shape.avatar = ClusterRecordShape::AvatarWhenMade;
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), shape);
}

// Handled like a status push, with updateClusterOwner sent in addition, after the update or delete
// signal.
void ContactsEngineImpl::onGroupOwnerTransferInform(const GroupOwnerTransferInformResponse& response)
{
    ClusterRecordShape shape;
    shape.faultText = "response fault: ";
    shape.changeNotes = false;
    shape.compareSettings = false;
    shape.avatar = ClusterRecordShape::AvatarWhenMade;
    shape.ownerSignal = true;
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), shape);
}

void ContactsEngineImpl::onGroupInfoChangedInform(const GroupInfoChangedInformResponse& response)
{
    ClusterRecordShape shape;
    // The avatar is requested again with every successful push of this kind, not just for clusters
    // seen for the first time.
    shape.avatar = ClusterRecordShape::AvatarAlways;
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), shape);
}

void ContactsEngineImpl::onGetBatchGroupName(const GetBatchGroupNameResponse&)
{
    // Ignored: names are taken with the rest of the cluster information.
}

void ContactsEngineImpl::onModifyGroupStatus(const ModifyGroupStatusResponse& response)
{
    ClusterRecordShape shape;
    // Without change notes the name comparison in takeClusterRecord is skipped as well; a new name
    // is still stored.
    shape.changeNotes = false;
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), shape);
}

void ContactsEngineImpl::onGroupRename(const GroupRenameResponse& response)
{
    // Passes the shape with its defaults untouched, so changing a default in ClusterRecordShape
    // changes what a rename does.
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), ClusterRecordShape());
}

void ContactsEngineImpl::onSetGroupBrief(const SetGroupBriefResponse& response)
{
    // Same choice as for a status change: the record is stored and signalled, but no note is
    // pushed.
    ClusterRecordShape shape;
    shape.changeNotes = false;
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), shape);
}

void ContactsEngineImpl::onSetGroupNotice(const SetGroupNoticeResponse& response)
{
    ClusterRecordShape shape;
    shape.changeNotes = false;
    // The whole record is taken, not just the notice, so other fields that are newer on the server
    // arrive with it.
    takeClusterRecord(response.GetResponseCode(), response.GetClusterInfo(), shape);
}

} // namespace ZuvEngine

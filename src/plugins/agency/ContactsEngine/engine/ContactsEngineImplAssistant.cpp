/*
 * Creates the assistant cluster's local record and fills it from an HTTP answer. Creation saves
 * the cluster under a translated placeholder name, announces it and then sends the request. The
 * answer arrives later through a callback, is parsed into name, avatar and a two-level menu, and
 * is applied to the cached cluster, which is saved and announced a second time. Until then, or if
 * the request fails, the placeholder stays in use.
 */
#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsTrId.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvHttpManager.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSharedPointer>

// The assistant cluster (type 4, id the signed-in uid) takes its name, avatar and menu from the web service
// rather than from the messaging server.

namespace ZuvEngine {

namespace {

    const QString kAssistantInfoPath = QStringLiteral("/useroperating/api/v1/assistant/info");

    QString textOf(const QJsonObject& object, const char* key)
    {
        // Going through QVariant turns numbers into text as well, so a value of 2 gives "2", where
        // QJsonValue::toString() would give an empty string. A missing key also ends as an empty
        // string.
        return object.value(QLatin1String(key)).toVariant().toString();
    }

    QJsonArray arrayOf(const QJsonObject& object, const char* key)
    {
        // Not an array (or missing): no elements.
        return object.value(QLatin1String(key)).toArray();
    }

    // Reads exactly two levels: each entry of "menuList" with its own name and address, then the
    // entries of its "sub" array. Anything nested deeper is not read, and an entry without "sub"
    // gets an empty list.
    AssistantMenuInfo menuOf(const QJsonObject& data)
    {
        AssistantMenuInfo menu;
        for (const QJsonValue& item : arrayOf(data, "menuList")) {
            const QJsonObject entry = item.toObject();
            std::vector<AssistantMenuEntry> subs;
            for (const QJsonValue& subItem : arrayOf(entry, "sub")) {
                const QJsonObject sub = subItem.toObject();
                subs.emplace_back(textOf(sub, "name"), textOf(sub, "url"));
            }
            menu.emplace_back(AssistantMenuEntry(textOf(entry, "name"), textOf(entry, "url")), std::move(subs));
        }
        return menu;
    }

} // namespace

void ContactsEngineImpl::createAssistantCluster(const ClusterID& id)
{
    auto ci = std::make_shared<ClusterInfo>(id);
    ci->setName(trId("ID_Assistant_DefaultName"));
    // Saved before the request goes out, because applyAssistantInfo gives up when the store does
    // not hold the cluster. Without a store the note and the request still go ahead.
    if (m_dataStore)
        m_dataStore->saveClusters({ ci });
    pushChangeNotes({ clusterNote(id, NoteClusterNewWithName) });
    requestAssistantInfo();
    qCInfo(lcEngine, "assistant cluster not exist");
}

void ContactsEngineImpl::requestAssistantInfo()
{
    const quint64 me = CoreEngine::instance()->currentUid();
    // Built once here and captured by the callback, so the answer is applied to the account that
    // asked even if the current uid is another one by then.
    const ClusterID cid(me, ClusterTypeAssistant);
    const QString path = kAssistantInfoPath;
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QVariant::fromValue<quint64>(me));

    // With the engine as context the answer is handled on the engine thread, and dropped if the engine is gone.
    ZuvHttpManager::noSetHeaderCommonPost(
        params,
        [this, cid, path](QSharedPointer<ResponsePod> pod) {
            qCInfo(lcEngine).noquote() << "request assistant info, pod" << pod->toString() << "  path" << path;
            // Here 1 is the number for success, so 0 is refused like any other value. -1 is
            // treated below as an answer without a readable number.
            const int errorNo = pod->pareseErrorNo();
            // Taking a missing payload as empty would rename the assistant to nothing.
            if (!pod->isOk() || errorNo != 1 || !pod->hasDataObject()) {
                // The answer's own error text wins; a substitute is made up only when that text is
                // empty, so the log line still tells an unreadable number from a missing data
                // object.
                QString errorString = pod->errorString();
                if (errorString.isEmpty() && errorNo == -1)
                    errorString = QStringLiteral("unreadable answer, no error number");
                else if (errorString.isEmpty() && errorNo == 1)
                    errorString = QStringLiteral("unreadable answer, no data object");
                qCInfo(lcEngine).noquote() << QStringLiteral("url:%1, errorNo=%2, errorString:%3")
                                                  .arg(pod->url().toString())
                                                  .arg(errorNo)
                                                  .arg(errorString);
                // Leaves the cached name, avatar and menu as they were.
                return;
            }
            const QJsonObject data = pod->getDataJsonObject();
            // Read for completeness; the engine has no use for the menu's language or kind.
            const QString menuLanguage = textOf(data, "menuLanguage");
            const QString menuKind = textOf(data, "menuKind");
            Q_UNUSED(menuLanguage)
            Q_UNUSED(menuKind)
            applyAssistantInfo(cid, textOf(data, "name"), textOf(data, "avatar"), menuOf(data));
        },
        path, QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(this), false, false));
}

void ContactsEngineImpl::applyAssistantInfo(const ClusterID& cid, const QString& name, const QString& avatar,
                                             AssistantMenuInfo menu)
{
    // Set ahead of the cluster lookup, so the menu is taken over even when the cluster is not in
    // the store and the rest is skipped.
    setAssistantMenuInfo(menu);

    const ClusterInfoPtr ci = m_dataStore ? m_dataStore->getCluster(cid) : ClusterInfoPtr();
    if (!ci)
        return;
    const QString oldName = ci->name();
    ci->setName(name);
    ci->setAvatarURL(avatar);
    // No second check of m_dataStore is needed: ci can be non-null only if the store was there to
    // return it.
    m_dataStore->saveClusters({ ci });
    qCInfo(lcEngine).noquote() << "oldName:" << oldName << "currentName:" << name << "avatarUrl:" << avatar;

    // Must follow setAvatarURL, since the download reads its address from the cluster record.
    downloadClusterAvatar(ci);
    // Pushed whether or not the name differs from the old one; oldName serves the log line alone.
    pushChangeNotes({ clusterNote(cid, NoteClusterNameChanged) });
    Q_EMIT updateClusterInfo({ cid });
}

} // namespace ZuvEngine

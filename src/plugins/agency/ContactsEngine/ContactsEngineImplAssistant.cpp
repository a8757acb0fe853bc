/*
 * Creates the assistant cluster locally under a default name, then replaces its name, avatar and
 * menu with what the web service answers. The request is a form post whose answer comes back later
 * on the engine thread, is checked in one place and is applied only if it passes. Applying needs
 * the cluster to be in the data store already, which is why creation saves it before asking. A
 * failed answer is logged and leaves the earlier values standing.
 */
#include "ContactsEngineImpl.h"

#include "ContactsChangeNotes.h"
#include "ContactsDataStore.h"
#include "ContactsLogging.h"
#include "ContactsTrId.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvHttp.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

// The assistant cluster (type 4, id the signed-in uid) takes its name, avatar and menu from the web service
// rather than from the messaging server.

namespace ZuvEngine {

namespace {

    const QString kAssistantInfoPath = QStringLiteral("/useroperating/api/v1/assistant/info");

    // A web-service answer judged the house way: transfer fine, "error_info"."errno" 1, payload "data".
    struct WebAnswer {
        // Set last, after all checks have passed, so a default-built answer counts as failed.
        bool ok = false;
        int errorNo = 0;
        QString errorString;
        QJsonObject data;
    };

    // Checks run from the outside in: transfer, JSON syntax, errno, payload. The first failure
    // returns with errorString filled and data empty, so callers need to test only ok.
    WebAnswer judgeWebAnswer(const ZuvUtils::HttpResult& result)
    {
        WebAnswer answer;
        if (!result.isOk()) {
            answer.errorString = result.errorString.isEmpty()
                ? QStringLiteral("http status %1").arg(result.httpStatus)
                : result.errorString;
            return answer;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(result.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            // A body such as [1] parses without error yet is no object, so it needs its own text;
            // parseError would report no error there.
            answer.errorString = parseError.error != QJsonParseError::NoError
                ? QStringLiteral("broken body: %1").arg(parseError.errorString())
                : QStringLiteral("broken body: not an object");
            return answer;
        }
        const QJsonObject body = document.object();
        // A missing error_info or errno falls through the empty values to 0 and is rejected below.
        // Going through QVariant accepts both the number 1 and the string "1".
        answer.errorNo = body.value(QLatin1String("error_info")).toObject().value(QLatin1String("errno"))
                             .toVariant().toInt();
        if (answer.errorNo != 1) {
            answer.errorString = QStringLiteral("errno is not 1");
            return answer;
        }
        const QJsonValue data = body.value(QLatin1String("data"));
        if (!data.isObject()) {
            // Taking a missing payload as empty would rename the assistant to nothing.
            answer.errorString = QStringLiteral("broken body: no data object");
            return answer;
        }
        answer.data = data.toObject();
        answer.ok = true;
        return answer;
    }

    // The QVariant step turns numbers into text as well; a missing key gives an empty string.
    QString textOf(const QJsonObject& object, const char* key)
    {
        return object.value(QLatin1String(key)).toVariant().toString();
    }

    QJsonArray arrayOf(const QJsonObject& object, const char* key)
    {
        // Not an array (or missing): no elements.
        return object.value(QLatin1String(key)).toArray();
    }

    // Keeps the server's order on both levels: one menuList entry with two sub items becomes one
    // menu element holding two sub entries. An element that is not an object is not skipped but
    // yields an entry with empty name and url.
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

    // Logs the size of the body, not its content.
    QString describe(const ZuvUtils::HttpResult& result)
    {
        return QStringLiteral("url=%1, networkError=%2, httpStatus=%3, body=%4 bytes")
            .arg(result.url.toString())
            .arg(result.networkError)
            .arg(result.httpStatus)
            .arg(result.body.size());
    }

} // namespace

// The id is not handed to requestAssistantInfo, which builds its own from the signed-in uid, so it
// must be that user's assistant cluster for the answer to reach it.
void ContactsEngineImpl::createAssistantCluster(const ClusterID& id)
{
    auto ci = std::make_shared<ClusterInfo>(id);
    ci->setName(trId("ID_Assistant_DefaultName"));
    if (m_dataStore)
        m_dataStore->saveClusters({ ci });
    pushChangeNotes({ clusterNote(id, NoteClusterNewWithName) });
    requestAssistantInfo();
    qCInfo(lcEngine, "assistant cluster not exist");
}

void ContactsEngineImpl::requestAssistantInfo()
{
    const quint64 me = CoreEngine::instance()->currentUid();
    const ClusterID cid(me, ClusterTypeAssistant);
    QString base = CoreEngine::instance()->webServiceBase();
    // The path starts with a slash, so all trailing ones are cut from the base; a base ending in
    // "//" still joins with exactly one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString path = kAssistantInfoPath;
    QMap<QString, QVariant> params;
    params.insert(QStringLiteral("UID"), QVariant::fromValue<quint64>(me));

    // With the engine as context the answer is handled on the engine thread, and dropped if the engine is gone.
    ZuvUtils::ZuvHttp::postForm(QUrl(base + path), params, this,
                                [this, cid, path](const ZuvUtils::HttpResult& result) {
        qCInfo(lcEngine).noquote() << "request assistant info, pod" << describe(result) << "  path" << path;
        const WebAnswer answer = judgeWebAnswer(result);
        if (!answer.ok) {
            qCInfo(lcEngine).noquote() << QStringLiteral("url:%1, errorNo=%2, errorString:%3")
                                              .arg(result.url.toString())
                                              .arg(answer.errorNo)
                                              .arg(answer.errorString);
            return;
        }
        // Read for completeness; the engine has no use for the menu's language or kind.
        const QString menuLanguage = textOf(answer.data, "menuLanguage");
        const QString menuKind = textOf(answer.data, "menuKind");
        Q_UNUSED(menuLanguage)
        Q_UNUSED(menuKind)
        applyAssistantInfo(cid, textOf(answer.data, "name"), textOf(answer.data, "avatar"), menuOf(answer.data));
    });
}

void ContactsEngineImpl::applyAssistantInfo(const ClusterID& cid, const QString& name, const QString& avatar,
                                             AssistantMenuInfo menu)
{
    // Done before the cluster lookup, so the menu is kept even when the cluster is not in the
    // store.
    setAssistantMenuInfo(menu);

    // A non-null ci also proves that m_dataStore is set, so the save below needs no check of its
    // own.
    const ClusterInfoPtr ci = m_dataStore ? m_dataStore->getCluster(cid) : ClusterInfoPtr();
    if (!ci)
        return;
    // Read before setName overwrites it; used only for the log line.
    const QString oldName = ci->name();
    ci->setName(name);
    ci->setAvatarURL(avatar);
    // Saved before the note and the signal go out, so whoever reacts by reading the store finds
    // the new values.
    m_dataStore->saveClusters({ ci });
    qCInfo(lcEngine).noquote() << "oldName:" << oldName << "currentName:" << name << "avatarUrl:" << avatar;

    downloadClusterAvatar(ci);
    pushChangeNotes({ clusterNote(cid, NoteClusterNameChanged) });
    Q_EMIT updateClusterInfo({ cid });
}

} // namespace ZuvEngine

#include "ContactsEngineImpl.h"

#include "ContactsLogging.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPaths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

namespace ZuvEngine {

namespace {
constexpr int kDefaultTabIndex = 4;
}

QString ContactsEngineImpl::tabIndexFilePath(quint64 uid) const
{
    return QStringLiteral("%1/ClusterTabIndex/ClusterTabIndex_%2.data").arg(ZuvUtils::getServer2path()).arg(uid);
}

int ContactsEngineImpl::getCurrentTabIndex(ClusterID id, bool isDefaultIndex)
{
    if (id.type() != 0)
        return 0;
    std::lock_guard<std::mutex> locker(m_tabIndexLock);
    const auto it = m_tabIndexes.constFind(id);
    if (it == m_tabIndexes.constEnd())
        return kDefaultTabIndex;
    if (isDefaultIndex && it.value() != 0)
        return kDefaultTabIndex;
    return it.value();
}

void ContactsEngineImpl::setCurrentTabIndex(ClusterID id, int index)
{
    if (id.type() != 0)
        return;
    std::lock_guard<std::mutex> locker(m_tabIndexLock);
    m_tabIndexes.insert(id, index);
}

void ContactsEngineImpl::loadClusterIndexMap()
{
    const quint64 uid = CoreEngine::instance()->currentUid();
    {
        std::lock_guard<std::mutex> locker(m_tabIndexLock);
        m_tabFileUid = uid;
    }
    const QString path = tabIndexFilePath(uid);
    if (!QFileInfo::exists(path))
        return;

    QString text;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream stream(&file);
        stream >> text;
        file.close();
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCInfo(lcEngine) << "tab index file" << path << "not loaded:" << error.error << error.errorString();
        return;
    }

    const QJsonArray entries = document.object().value(QStringLiteral("tabInfo")).toArray();
    std::lock_guard<std::mutex> locker(m_tabIndexLock);
    for (const QJsonValue& entry : entries) {
        const QJsonObject object = entry.toObject();
        bool ok = false;
        quint64 clusterId = object.value(QStringLiteral("clusterId")).toString().toULongLong(&ok, 10);
        if (!ok)
            clusterId = 0;
        m_tabIndexes.insert(ClusterID(clusterId, 0), object.value(QStringLiteral("index")).toInt());
    }
}

void ContactsEngineImpl::restoreCurrentTabInfo()
{
    QJsonArray entries;
    quint64 uid = 0;
    {
        std::lock_guard<std::mutex> locker(m_tabIndexLock);
        if (m_tabIndexes.isEmpty())
            return;
        for (auto it = m_tabIndexes.constBegin(); it != m_tabIndexes.constEnd(); ++it) {
            QJsonObject entry;
            entry.insert(QStringLiteral("clusterId"), QString::number(it.key().id()));
            entry.insert(QStringLiteral("index"), it.value());
            entries.append(entry);
        }
        uid = m_tabFileUid;
    }
    QJsonObject root;
    root.insert(QStringLiteral("uid"), QString::number(uid));
    root.insert(QStringLiteral("tabInfo"), entries);
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Compact);

    const QString path = tabIndexFilePath(uid);
    if (!ZuvUtils::makePrivateDirectory(QFileInfo(path).absolutePath()))
        return;
    // Replaced in one step, so a crash mid-write leaves the previous file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The owner's only; set on the new file before it takes the old one's place.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text);
    file.commit();
}

} // namespace ZuvEngine

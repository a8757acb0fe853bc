#include "CourseHeadManager.h"

#include "CourseHeadLogging.h"
#include "CourseHeadSupport_p.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ConnectionPool.h>
#include <ZuvUtils/ZuvHttp.h>
#include <ZuvUtils/ZuvNetworkUtil.h>
#include <ZuvUtils/ZuvSettings.h>

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMap>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <exception>

namespace {

const char kCataloguePath[] = "/sysshare/custom/clientCourseHeadImg.json";
const char* const kLanguageCodes[] = { "zh", "tw", "en", "ko", "ja", "fr", "vi", "es", "ar", "ru", "id", "pt" };

} // namespace


QReadWriteLock CourseHeadManager::m_lock;
QThread* CourseHeadManager::m_pThread = nullptr;
std::atomic<CourseHeadManager*> CourseHeadManager::m_pInstance { nullptr };

CourseHeadManager::CourseHeadManager(QObject* parent)
    : QObject(parent)
    , m_maxDownloadsInFlight(CourseHead::kMaxDownloadsInFlight)
    , m_pictureTimeoutMs(CourseHead::kPictureTimeoutMs)
{
    connect(this, &CourseHeadManager::request, this, &CourseHeadManager::onRequest);
}

CourseHeadManager::~CourseHeadManager() = default;

CourseHeadManager* CourseHeadManager::instance()
{
    if (CourseHeadManager* manager = m_pInstance.load())
        return manager;
    QWriteLocker locker(&m_lock);
    if (!m_pInstance.load()) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QStringLiteral("QThread-CourseHeadManager"));
        auto* manager = new CourseHeadManager;
        manager->moveToThread(m_pThread);
        m_pThread->start(QThread::InheritPriority);
        m_pInstance.store(manager);
    }
    return m_pInstance.load();
}

QList<CourseHeadManager::CourseHeadInfo> CourseHeadManager::getDataInfoList() const
{
    QMutexLocker locker(&m_catalogueMutex);
    return m_catalogue;
}

bool CourseHeadManager::isOver() const { return m_over; }

void CourseHeadManager::onRequest()
{
    init();

    const QString base = ZuvEngine::CoreEngine::instance()->webServiceBase();
    const QUrl url = CourseHead::serviceUrl(base, QLatin1String(kCataloguePath));
    if (!url.isValid()) {
        qCWarning(lcCourseHead).noquote() << "no usable web-service address for the course-header catalogue:" << base;
        Q_EMIT signalOver();
        return;
    }
    try {
        auto task = ZuvNetworkUtil::instance().getGetTask(url.toString(), {});
        task->run().then(
            QPointer<QObject>(this), [this](std::shared_ptr<ZuvNetworkResult> result) { onCatalogueReply(result); });
    } catch (const std::exception& e) {
        qCWarning(lcCourseHead) << "course-header catalogue request not started:" << e.what();
        Q_EMIT signalOver();
    }
}

void CourseHeadManager::onCatalogueReply(const std::shared_ptr<ZuvNetworkResult>& result)
{
    if (!result || !result->networkSuccess()) {
        qCInfo(lcCourseHead) << "course-header catalogue request failed";
        Q_EMIT signalOver();
        return;
    }

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(result->getBytesData()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcCourseHead).noquote()
            << "course-header catalogue is not a JSON object:"
            << (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("no object")) << "at"
            << error.offset;
        Q_EMIT signalOver();
        return;
    }
    // Without its update time and groups the answer cannot replace anything: keep what is held.
    const QJsonObject obj = doc.object();
    bool hasTime = false;
    obj.value(QLatin1String("updateTime")).toVariant().toULongLong(&hasTime);
    if (!hasTime || !obj.value(QLatin1String("groups")).isArray()) {
        qCWarning(lcCourseHead) << "course-header catalogue lacks \"updateTime\" or \"groups\"; ignored";
        Q_EMIT signalOver();
        return;
    }

    if (processJsonData(obj)) {
        Q_EMIT signalOver();
        return;
    }
    requestImages();
}

bool CourseHeadManager::processJsonData(const QJsonObject& obj)
{
    const QString base = ZuvEngine::CoreEngine::instance()->webServiceBase();
    QMutexLocker locker(&m_catalogueMutex);
    m_receivedUpdateTime = obj.value(QLatin1String("updateTime")).toVariant().toULongLong();
    if (!m_storedUpdateTime.isNull()
        && m_storedUpdateTime.toSecsSinceEpoch() >= static_cast<qint64>(m_receivedUpdateTime)) {
        qCInfo(lcCourseHead) << "course-header catalogue is current";
        m_over = true;
        return true;
    }

    startNewCycle();
    m_catalogue.clear();
    m_heldBytes = 0;
    int pictures = 0;
    bool truncated = false;
    const QJsonArray groups = obj.value(QLatin1String("groups")).toArray();
    for (const QJsonValue& groupValue : groups) {
        if (!groupValue.isObject()) {
            qCWarning(lcCourseHead) << "course-header group that is not an object skipped";
            continue;
        }
        const QJsonObject groupObj = groupValue.toObject();
        CourseHeadInfo group;
        group.groupId = groupObj.value(QLatin1String("groupId")).toVariant().toInt();
        group.classifySort = groupObj.value(QLatin1String("classifySort")).toVariant().toInt();
        group.isEnable = groupObj.value(QLatin1String("delivery")).toVariant().toBool();
        group.displayName = processGroupName(groupObj, group.groupName);

        const QJsonArray itemValues = groupObj.value(QLatin1String("imgItem")).toVariant().toJsonArray();
        for (const QJsonValue& itemValue : itemValues) {
            const QJsonObject itemObj = itemValue.toObject();
            const QString imgSrc = itemObj.value(QLatin1String("imgSrc")).toVariant().toString();
            const QString url = CourseHead::pictureFolder() + imgSrc;
            // Pictures are fetched from the web service's course folder only; an entry that would point anywhere
            // else is not the catalogue's to ask for.
            if (!CourseHead::isAcceptablePictureSource(imgSrc) || !CourseHead::serviceUrl(base, url).isValid()) {
                qCWarning(lcCourseHead).noquote()
                    << "course-header picture of group" << group.groupId << "refused, its source leaves the picture"
                    << "folder:" << imgSrc.left(200);
                continue;
            }
            if (pictures >= CourseHead::kMaxCataloguePictures) {
                if (!truncated)
                    qCWarning(lcCourseHead) << "course-header catalogue holds more than"
                                            << CourseHead::kMaxCataloguePictures << "pictures; the rest are skipped";
                truncated = true;
                break;
            }
            CourseHeadImageItem item;
            item.itemId = itemObj.value(QLatin1String("id")).toVariant().toInt();
            item.url = url;
            item.sort = itemObj.value(QLatin1String("imgSort")).toVariant().toInt();
            item.isEnable = itemObj.value(QLatin1String("imgDelivery")).toVariant().toBool();
            item.textColor = itemObj.value(QLatin1String("imgTextColor")).toVariant().toString();
            group.items.append(item);
            ++pictures;
        }
        std::sort(group.items.begin(), group.items.end(),
            [](const CourseHeadImageItem& a, const CourseHeadImageItem& b) { return a.sort < b.sort; });
        m_catalogue.append(group);
    }
    std::sort(m_catalogue.begin(), m_catalogue.end(),
        [](const CourseHeadInfo& a, const CourseHeadInfo& b) { return a.classifySort < b.classifySort; });
    qCInfo(lcCourseHead) << "course-header catalogue of" << m_receivedUpdateTime << "has" << m_catalogue.size()
                         << "groups and" << pictures << "pictures";
    return false;
}

QString CourseHeadManager::processGroupName(const QJsonObject& group, QString& namesJson) const
{
    QJsonObject names;
    QMap<QString, QString> byCode;
    for (const char* code : kLanguageCodes) {
        const QString key = QLatin1String(code);
        if (!group.contains(key))
            continue;
        const QString name = group.value(key).toVariant().toString();
        names.insert(key, name);
        byCode.insert(key, name);
    }
    namesJson = QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));

    QString lang = CourseHead::uiLanguage();
    if (lang == QLatin1String("zh-tw"))
        lang = QStringLiteral("tw");
    if (byCode.contains(lang))
        return byCode.value(lang);
    return byCode.value(QStringLiteral("zh"));
}

void CourseHeadManager::startNewCycle()
{
    ++m_cycle;
    // Downloads already running finish on their own and are dropped on arrival; the waiting ones never start.
    m_downloadQueue.clear();
}

void CourseHeadManager::requestImages()
{
    const QString base = ZuvEngine::CoreEngine::instance()->webServiceBase();
    bool ended = false;
    {
        QMutexLocker locker(&m_catalogueMutex);
        for (int g = 0; g < m_catalogue.size(); ++g) {
            CourseHeadInfo& group = m_catalogue[g];
            for (int i = 0; i < group.items.size(); ++i) {
                CourseHeadImageItem& item = group.items[i];
                const QUrl url = CourseHead::serviceUrl(base, item.url);
                if (!url.isValid()) {
                    item.state = 3;
                    continue;
                }
                item.state = 1;
                m_downloadQueue.append({ m_cycle, g, i, url });
            }
        }
        // No picture to wait for (none in the catalogue, or none fetchable): the cycle ends here.
        if (m_downloadQueue.isEmpty())
            ended = checkOver();
    }
    if (ended) {
        Q_EMIT signalOver();
        return;
    }
    startDownloads();
}

void CourseHeadManager::startDownloads()
{
    // An answer that is already there is handled inside then(), which comes back here; the outer call goes on.
    if (m_startingDownloads)
        return;
    m_startingDownloads = true;
    while (m_downloadsInFlight < m_maxDownloadsInFlight && !m_downloadQueue.isEmpty()) {
        const PendingDownload download = m_downloadQueue.takeFirst();
        ++m_downloadsInFlight;
        try {
            auto task = ZuvNetworkUtil::instance().getGetTask(download.url.toString(), {});
            // The time-out runs from the start of this download, not from the start of the cycle.
            task->options().timeoutMs = m_pictureTimeoutMs;
            task->options().maxBodyBytes = CourseHead::kMaxPictureBytes;
            task->run().then(QPointer<QObject>(this), [this, download](std::shared_ptr<ZuvNetworkResult> result) {
                onImageReply(download.cycle, download.group, download.item, result);
            });
        } catch (const std::exception& e) {
            qCWarning(lcCourseHead) << "course-header picture request not started:" << e.what();
            onImageReply(download.cycle, download.group, download.item, nullptr);
        }
    }
    m_startingDownloads = false;
}

void CourseHeadManager::onImageReply(
    quint64 cycle, int group, int item, const std::shared_ptr<ZuvNetworkResult>& result)
{
    --m_downloadsInFlight;
    QByteArray bytes;
    if (!result) {
        // not started: failed
    } else if (!result->networkSuccess()) {
        qCInfo(lcCourseHead).noquote() << "course-header picture download failed:" << result->errorString();
    } else if (result->getBytesData().size() > CourseHead::kMaxPictureBytes) {
        qCWarning(lcCourseHead) << "course-header picture of" << result->getBytesData().size()
                                << "bytes refused: larger than" << CourseHead::kMaxPictureBytes;
    } else {
        bytes = result->getBytesData();
        if (bytes.isNull())
            bytes = QByteArray("", 0); // answered, but empty: downloaded, not failed
    }
    const QImage image = bytes.isNull() ? QImage() : CourseHead::decodePicture(bytes);

    bool ended = false;
    {
        QMutexLocker locker(&m_catalogueMutex);
        if (cycle != m_cycle || group >= m_catalogue.size() || item >= m_catalogue.at(group).items.size()) {
            qCInfo(lcCourseHead) << "course-header picture answer of an earlier catalogue dropped";
        } else {
            processImageData(m_catalogue[group].items[item], bytes, image);
            ended = checkOver();
        }
    }
    if (ended)
        Q_EMIT signalOver();
    startDownloads();
}

void CourseHeadManager::processImageData(CourseHeadImageItem& item, const QByteArray& bytes, const QImage& image)
{
    if (bytes.isNull()) {
        item.state = 3;
        qCInfo(lcCourseHead).noquote() << "course-header picture download failed:" << item.url;
        return;
    }
    const qint64 cost = CourseHead::heldBytes(image, bytes);
    if (m_heldBytes + cost > CourseHead::kMaxCatalogueBytes) {
        item.state = 3;
        qCWarning(lcCourseHead).noquote() << "course-header picture refused:" << item.url << "would take the"
                                          << "catalogue beyond" << CourseHead::kMaxCatalogueBytes << "bytes held";
        return;
    }
    item.state = 2;
    item.rawData = bytes;
    item.image = image;
    m_heldBytes += cost;
}

bool CourseHeadManager::checkOver()
{
    bool failed = false;
    for (const CourseHeadInfo& group : qAsConst(m_catalogue)) {
        for (const CourseHeadImageItem& item : group.items) {
            if (item.state == 0 || item.state == 1)
                return false;
            if (item.state == 3)
                failed = true;
        }
    }
    if (failed) {
        // Nothing is stored, so the next request downloads the whole catalogue again.
        qCInfo(lcCourseHead) << "course-header pictures incomplete; the catalogue is not stored";
        m_over = true;
        return true;
    }
    const QDateTime previous = m_storedUpdateTime;
    m_storedUpdateTime = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(m_receivedUpdateTime));
    if (!syncToDB()) {
        // The file keeps its catalogue; this one is not dated current, so the next request fetches it again.
        m_storedUpdateTime = previous;
    }
    scaleAllImage();
    m_over = true;
    return true;
}

void CourseHeadManager::scaleAllImage()
{
    // Pictures are scaled as they are decoded; this catches any that came in wider all the same.
    for (CourseHeadInfo& group : m_catalogue) {
        for (CourseHeadImageItem& item : group.items) {
            if (!item.image.isNull() && item.image.width() > CourseHead::kDisplayWidth) {
                m_heldBytes -= item.image.sizeInBytes();
                item.image = item.image.scaledToWidth(CourseHead::kDisplayWidth, Qt::SmoothTransformation);
                m_heldBytes += item.image.sizeInBytes();
            }
        }
    }
}

#include "DemoHost.h"

#include <CourseHeadManager.h>
#include <SchoolChartManager.h>

#include <ZuvCommonEngine/ChatMsg.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvDataBaseEngine/DataBaseEngine.h>
#include <ZuvUtils/ZuvPaths.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLinearGradient>
#include <QThread>

#include <set>

#include <cstdio>

using namespace ZuvEngine;

namespace {

const QString kDeptVersionPath = QStringLiteral("/coreapi/app/getDepartmentUpdateVersion");
const QString kDeptListPath = QStringLiteral("/coreapi/app/getDepartmentList");
const QString kCourseCataloguePath = QStringLiteral("/sysshare/custom/clientCourseHeadImg.json");
const QString kCoursePictureFolder = QStringLiteral("/files/materiallib/course/");
// Fixed, so that a later run finds the catalogue it stored current.
constexpr qint64 kCourseCatalogueTime = 1700000000;

QByteArray webAnswer(const QJsonValue& data)
{
    const QJsonObject root { { QStringLiteral("error_info"),
                               QJsonObject { { QStringLiteral("errno"), 1 }, { QStringLiteral("error"), QString() } } },
                             { QStringLiteral("data"), data } };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct DemoSchool {
    quint64 sid = 0;
    quint64 version = 0;
    QString name;
    QJsonArray departments;
    QJsonArray teachers;
};

//! The departments below parent in school sid, and theirs, counted.
size_t countDepartments(SchoolChartManager* chart, quint64 sid, quint64 parent, int depth = 0)
{
    if (depth > 16)
        return 0;
    size_t count = 0;
    for (const auto& department : chart->getDepartmentInfos(parent, sid)) {
        if (!department || department->id == parent)
            continue;
        count += 1 + countDepartments(chart, sid, department->id, depth + 1);
    }
    return count;
}

void say(const QString& text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString clusterList(const std::vector<ClusterID>& ids)
{
    QStringList parts;
    for (size_t i = 0; i < ids.size() && i < 4; ++i)
        parts << ids[i].toString();
    if (ids.size() > 4)
        parts << QStringLiteral("... (%1 in all)").arg(ids.size());
    return parts.join(QStringLiteral(", "));
}

QString uidList(const std::vector<quint64>& uids)
{
    QStringList parts;
    for (size_t i = 0; i < uids.size() && i < 4; ++i)
        parts << QString::number(uids[i]);
    if (uids.size() > 4)
        parts << QStringLiteral("... (%1 in all)").arg(uids.size());
    return parts.join(QStringLiteral(", "));
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& tick = {})
{
    QDeadlineTimer deadline(timeoutMs);
    QElapsedTimer sinceTick;
    sinceTick.start();
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (tick && sinceTick.elapsed() >= 250) {
            tick();
            sinceTick.restart();
        }
    }
    return true;
}

} // namespace

DemoHost::DemoHost(Options options)
    : m_options(std::move(options))
{
}

DemoHost::~DemoHost() = default;

int DemoHost::run()
{
    if (!ZuvUtils::ensureWritableDirectory(m_options.dataDir)) {
        std::fprintf(stderr, "contacts-demo: the data directory %s cannot be created or written.\n"
                             "Choose another with --data DIR.\n",
                     qPrintable(m_options.dataDir));
        return 2;
    }
    ZuvUtils::setDataDirectory(m_options.dataDir);
    const quint64 me = m_options.account.signedInUid;
    CoreEngine::instance()->setCurrentUid(me);
    m_secondRun = QFileInfo::exists(DataBaseEngine::instance()->databasePath(me));

    say(QStringLiteral("contacts-demo: data directory %1").arg(m_options.dataDir));
    say(QStringLiteral("simulated server: seed %1, %2 clusters, %3 users, %4 members per cluster, latency %5 ms")
            .arg(m_options.account.seed)
            .arg(m_options.account.clusters)
            .arg(m_options.account.users)
            .arg(m_options.account.membersPerCluster)
            .arg(m_options.latencyMs));
    startWebServer();
    m_options.account.avatarBase = m_web->baseUrl().toStdString();
    m_server = SimServer::install(m_options.account);
    m_server->setLatency(m_options.latencyMs);
    serveSchoolChart();
    serveCourseHeaders();
    if (m_secondRun) {
        say(QStringLiteral("this data directory holds an earlier run: the sync starts from what it stored"));
        applyChangesSinceLastRun();
    }

    m_engine = ContactsEngine::instance();
    connectSignals();

    // The account's configuration: its school chart is pulled.
    CoreEngine::instance()->setFeatureValue(QStringLiteral("isPullDept"), 1);

    m_clock.start();
    m_engine->init();
    m_initMs = m_clock.elapsed();
    std::vector<ClusterInfoPtr> stored;
    m_engine->getAllClusterInfo(stored);
    say(QStringLiteral("init(): %1 clusters loaded from the contacts database in %2 ms, snapshot time tag %3")
            .arg(stored.size())
            .arg(m_initMs)
            .arg(m_engine->getSnapshotTimeTag()));
    startSideSyncs();

    const bool synced = sync();
    if (synced) {
        waitSideSyncs(15000);
        settle(); // lookups the sync's own answers started (member names, for instance)
        printSummary();
        performActions();
    }
    m_engine->restoreCurrentTabInfo();
    AvatarManager::instance().waitIdle(QDeadlineTimer(10000));
    ContactsEngine::release();
    m_engine = nullptr;
    ServerTransport::install(nullptr);
    m_server.reset();
    say(synced ? QStringLiteral("released the engine; run again to see an incremental sync")
               : QStringLiteral("released the engine"));
    return synced ? 0 : 1;
}

void DemoHost::startWebServer()
{
    m_web = std::make_unique<Sim::LocalHttpServer>();
    CoreEngine::instance()->setWebServiceBase(m_web->baseUrl());
    // Every avatar is a small picture of its own colour.
    m_web->setFallback([](const Sim::LocalHttpServer::Request& request) {
        Sim::LocalHttpServer::Route route;
        if (!request.path.startsWith(QLatin1String("/u/")) && !request.path.startsWith(QLatin1String("/c/"))) {
            route.status = 404;
            return route;
        }
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(int(qHash(request.path) % 360), 160, 220));
        QBuffer buffer(&route.body);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        route.contentType = "image/png";
        return route;
    });
    QJsonObject menu { { QStringLiteral("name"), QStringLiteral("Help") },
                       { QStringLiteral("url"), m_web->baseUrl() + QStringLiteral("/help") } };
    QJsonObject data { { QStringLiteral("name"), QStringLiteral("Class assistant") },
                       { QStringLiteral("avatar"), m_web->baseUrl() + QStringLiteral("/c/assistant.png") },
                       { QStringLiteral("menuList"), QJsonArray { menu } } };
    QJsonObject answer { { QStringLiteral("error_info"), QJsonObject { { QStringLiteral("errno"), 1 } } },
                         { QStringLiteral("data"), data } };
    m_web->setRoute(QStringLiteral("/useroperating/api/v1/assistant/info"), 200,
                    QJsonDocument(answer).toJson(QJsonDocument::Compact), "application/json");
}

void DemoHost::serveSchoolChart()
{
    const quint64 me = m_options.account.signedInUid;
    std::vector<SimUser> others;
    for (const SimUser& user : m_server->users()) {
        if (user.uid != me)
            others.push_back(user);
    }
    struct Plan {
        QString name;
        int teachers;
    };
    const std::vector<Plan> plans { { QStringLiteral("Northfield Primary School"), 14 },
                                    { QStringLiteral("Riverside Middle School"), 12 },
                                    { QStringLiteral("Hillcrest Language Academy"), 8 } };
    // Teaching holds three subject departments; Administration stands beside it.
    const QStringList departmentNames { QStringLiteral("Teaching"), QStringLiteral("Mathematics"),
                                        QStringLiteral("Languages"), QStringLiteral("Sciences"),
                                        QStringLiteral("Administration") };
    int totalTeachers = 0;
    for (const Plan& plan : plans)
        totalTeachers += plan.teachers;
    const size_t stride = std::max<size_t>(1, others.size() / size_t(totalTeachers + 1));

    auto schools = std::make_shared<std::vector<DemoSchool>>();
    size_t next = 0;
    for (size_t s = 0; s < plans.size(); ++s) {
        DemoSchool school;
        school.sid = 880001 + s;
        // The second school reorganised itself since the last run, so a later run fetches that one again.
        school.version = (s == 1 && m_secondRun) ? 2 : 1;
        school.name = plans[s].name;
        const quint64 base = school.sid * 100;
        for (int d = 0; d < departmentNames.size(); ++d) {
            const quint64 parent = (d >= 1 && d <= 3) ? base + 1 : 0;
            school.departments.append(QJsonObject { { QStringLiteral("id"), QString::number(base + 1 + quint64(d)) },
                                                    { QStringLiteral("name"), departmentNames[d] },
                                                    { QStringLiteral("parentId"), QString::number(parent) },
                                                    { QStringLiteral("sequence"), d },
                                                    { QStringLiteral("isHide"), 0 } });
        }
        std::set<quint64> taken;
        for (int t = 0; t < plans[s].teachers && !others.empty(); ++t, next += stride) {
            const SimUser& user = others[next % others.size()];
            if (!taken.insert(user.uid).second)
                continue;
            // Everyone teaches a subject or works in Administration; every fifth also heads Teaching.
            QJsonArray depts { QString::number(base + 2 + quint64(t % 4)) };
            if (t % 5 == 0)
                depts.append(QString::number(base + 1));
            school.teachers.append(QJsonObject {
                { QStringLiteral("id"), QString::number(base * 1000 + quint64(t)) },
                { QStringLiteral("uid"), QString::number(user.uid) },
                { QStringLiteral("name"), QString::fromStdString(user.profile.nickname) },
                { QStringLiteral("account"), QStringLiteral("t%1").arg(user.uid) },
                { QStringLiteral("dept"), depts },
                { QStringLiteral("status"), 0 },
                { QStringLiteral("addtime"), 1600000000 + t } });
        }
        schools->push_back(school);
    }

    using Http = Sim::LocalHttpServer;
    m_web->setHandler(kDeptVersionPath, [schools](const Http::Request&) {
        QJsonArray list;
        for (const DemoSchool& school : *schools)
            list.append(QJsonObject { { QStringLiteral("schoolUid"), QString::number(school.sid) },
                                      { QStringLiteral("version"), QString::number(school.version) },
                                      { QStringLiteral("schoolName"), school.name } });
        Http::Route route;
        route.body = webAnswer(list);
        route.contentType = "application/json";
        return route;
    });
    m_web->setHandler(kDeptListPath, [schools](const Http::Request& request) {
        QJsonArray list;
        for (const QString& sid : request.param(QStringLiteral("sids")).split(QLatin1Char(','))) {
            for (const DemoSchool& school : *schools) {
                if (school.sid != sid.toULongLong())
                    continue;
                list.append(QJsonObject { { QStringLiteral("schoolUid"), QString::number(school.sid) },
                                          { QStringLiteral("schoolName"), school.name },
                                          { QStringLiteral("departmentList"), school.departments },
                                          { QStringLiteral("teacherList"), school.teachers } });
            }
        }
        Http::Route route;
        route.body = webAnswer(list);
        route.contentType = "application/json";
        return route;
    });
}

void DemoHost::serveCourseHeaders()
{
    struct Plan {
        int id;
        QString zh;
        QString en;
        int hue;
    };
    const std::vector<Plan> plans { { 1, QStringLiteral("语文"), QStringLiteral("Languages"), 10 },
                                    { 2, QStringLiteral("数学"), QStringLiteral("Mathematics"), 130 },
                                    { 3, QStringLiteral("科学"), QStringLiteral("Science"), 220 } };
    constexpr int kPicturesPerGroup = 3;
    QJsonArray groups;
    for (const Plan& plan : plans) {
        QJsonArray items;
        for (int i = 0; i < kPicturesPerGroup; ++i) {
            const QString source = QStringLiteral("header-%1-%2.png").arg(plan.id).arg(i + 1);
            // A banner wider than the display width, so the manager scales it down.
            QImage image(480, 120, QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient gradient(0, 0, image.width(), image.height());
            gradient.setColorAt(0, QColor::fromHsv(plan.hue, 120, 250));
            gradient.setColorAt(1, QColor::fromHsv((plan.hue + 40 * (i + 1)) % 360, 200, 180));
            painter.fillRect(image.rect(), gradient);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 90));
            painter.drawEllipse(QPoint(360 + 20 * i, 60), 40 + 10 * i, 40 + 10 * i);
            painter.end();
            m_web->setRoute(kCoursePictureFolder + source, 200, pngBytes(image), "image/png");
            items.append(QJsonObject { { QStringLiteral("id"), plan.id * 100 + i + 1 },
                                       { QStringLiteral("imgSrc"), source },
                                       { QStringLiteral("imgSort"), i + 1 },
                                       { QStringLiteral("imgDelivery"), true },
                                       { QStringLiteral("imgTextColor"), QStringLiteral("#ffffff") } });
        }
        groups.append(QJsonObject { { QStringLiteral("groupId"), plan.id },
                                    { QStringLiteral("classifySort"), plan.id },
                                    { QStringLiteral("delivery"), true },
                                    { QStringLiteral("zh"), plan.zh },
                                    { QStringLiteral("en"), plan.en },
                                    { QStringLiteral("imgItem"), items } });
    }
    const QJsonObject catalogue { { QStringLiteral("updateTime"), kCourseCatalogueTime },
                                  { QStringLiteral("groups"), groups } };
    m_web->setRoute(kCourseCataloguePath, 200, QJsonDocument(catalogue).toJson(QJsonDocument::Compact),
                    "application/json");
}

void DemoHost::startSideSyncs()
{
    // Both report on their own threads; with this object as context the reports arrive on the main thread.
    m_sideClock.start();
    connect(SchoolChartManager::instance(), &SchoolChartManager::syncComplete, this, [this] {
        if (!m_chartDone) {
            m_chartDone = true;
            m_chartMs = m_sideClock.elapsed();
        }
    });
    CourseHeadManager* headers = CourseHeadManager::instance();
    connect(headers, &CourseHeadManager::signalOver, this, [this] {
        if (!m_headersDone) {
            m_headersDone = true;
            m_headersMs = m_sideClock.elapsed();
        }
    });
    // The course-header store opens its file without making the folder; the chart's start-up may not have yet.
    ZuvUtils::ensureWritableDirectory(ZuvUtils::getServer2path() + QStringLiteral("/history"));
    Q_EMIT CoreEngine::instance()->signalRequstDepts(true);
    Q_EMIT headers->request();
}

bool DemoHost::waitSideSyncs(int timeoutMs)
{
    return pumpUntil([this] { return m_chartDone && m_headersDone; }, timeoutMs);
}

void DemoHost::printSideSyncs()
{
    int chartSchoolsServed = 0;
    int headerPicturesServed = 0;
    for (const auto& request : m_web->requests()) {
        if (request.path == kDeptListPath)
            chartSchoolsServed
                += request.param(QStringLiteral("sids")).split(QLatin1Char(','), Qt::SkipEmptyParts).size();
        else if (request.path.startsWith(kCoursePictureFolder))
            ++headerPicturesServed;
    }

    if (!m_chartDone) {
        say(QStringLiteral("school chart: no syncComplete within the deadline"));
    } else {
        SchoolChartManager* chart = SchoolChartManager::instance();
        const auto schools = chart->getSchoolInfos();
        size_t departments = 0;
        for (const auto& school : schools)
            departments += school ? countDepartments(chart, school->id, 0) : 0;
        const auto uids = chart->getAllUids();
        size_t known = 0;
        for (quint64 uid : uids) {
            if (m_engine->findUserInfoByDB(uid))
                ++known;
        }
        QString source;
        if (chartSchoolsServed == 0)
            source = QStringLiteral("no school changed on the server, all kept from the database");
        else if (size_t(chartSchoolsServed) >= schools.size())
            source = QStringLiteral("every school downloaded");
        else
            source = QStringLiteral("%1 of %2 schools changed on the server and downloaded again, the rest kept "
                                    "from the database")
                         .arg(chartSchoolsServed)
                         .arg(schools.size());
        say(QStringLiteral("school chart: %1 schools, %2 departments, %3 employees (%4 users, %5 known to the "
                           "engine) in %6 ms; %7")
                .arg(schools.size())
                .arg(departments)
                .arg(chart->getAllEmployeeInfos().size())
                .arg(uids.size())
                .arg(known)
                .arg(m_chartMs)
                .arg(source));
    }

    if (!m_headersDone) {
        say(QStringLiteral("course headers: no signalOver within the deadline"));
        return;
    }
    const auto groups = CourseHeadManager::instance()->getDataInfoList();
    QStringList names;
    int pictures = 0;
    int decoded = 0;
    for (const auto& group : groups) {
        names << group.displayName;
        for (const auto& item : group.items) {
            ++pictures;
            if (!item.image.isNull())
                ++decoded;
        }
    }
    QString source;
    if (pictures == 0)
        source = QStringLiteral("nothing held");
    else if (headerPicturesServed == 0)
        source = QStringLiteral("loaded from the database; the server's catalogue is unchanged, nothing downloaded");
    else
        source = QStringLiteral("%1 downloaded%2")
                     .arg(headerPicturesServed)
                     .arg(CourseHeadManager::instance()->isOver() && decoded == pictures
                              ? QStringLiteral(" and stored in the database")
                              : QString());
    say(QStringLiteral("course headers: %1 groups (%2), %3 pictures (%4 decoded) in %5 ms; %6")
            .arg(groups.size())
            .arg(names.join(QStringLiteral(", ")))
            .arg(pictures)
            .arg(decoded)
            .arg(m_headersMs)
            .arg(source));
}

void DemoHost::connectSignals()
{
    // Signals come from the engine thread; with this object as context they arrive queued on the main thread.
    auto note = [this](const QString& text) { m_recentSignals << text; };
    connect(m_engine, &ContactsEngine::initComplete, this, [this] { m_initComplete = true; });
    connect(m_engine, &ContactsEngine::syncComplete, this, [this] {
        m_syncComplete = true;
        m_clusterStageMs = m_clock.elapsed();
    });
    connect(m_engine, &ContactsEngine::syncAllComplete, this, [this] { m_syncAllComplete = true; });
    connect(m_engine, &ContactsEngine::receiveSessions, this, [this](const Sessions& sessions) {
        m_sessions.insert(m_sessions.end(), sessions.begin(), sessions.end());
    });
    connect(m_engine, &ContactsEngine::updateClusterInfo, this, [note](const std::vector<ClusterID>& ids) {
        note(QStringLiteral("updateClusterInfo(%1)").arg(clusterList(ids)));
    });
    connect(m_engine, &ContactsEngine::updateClusterSetting, this, [note](const std::vector<ClusterID>& ids) {
        note(QStringLiteral("updateClusterSetting(%1)").arg(clusterList(ids)));
    });
    connect(m_engine, &ContactsEngine::updateClusterInformation, this, [note](const std::vector<ClusterID>& ids) {
        note(QStringLiteral("updateClusterInformation(%1)").arg(clusterList(ids)));
    });
    connect(m_engine, &ContactsEngine::signalAddCluster, this, [note](const std::vector<ClusterID>& ids) {
        note(QStringLiteral("signalAddCluster(%1)").arg(clusterList(ids)));
    });
    connect(m_engine, &ContactsEngine::signalDelCluster, this, [note](const std::vector<ClusterID>& ids) {
        note(QStringLiteral("signalDelCluster(%1)").arg(clusterList(ids)));
    });
    connect(m_engine, &ContactsEngine::addClusterMember, this,
            [note](const ClusterID& id, const std::vector<quint64>& uids) {
                note(QStringLiteral("addClusterMember(%1: %2)").arg(id.toString(), uidList(uids)));
            });
    connect(m_engine, &ContactsEngine::deleteClusterMember, this,
            [note](const ClusterID& id, const std::vector<quint64>& uids) {
                note(QStringLiteral("deleteClusterMember(%1: %2)").arg(id.toString(), uidList(uids)));
            });
    connect(m_engine, &ContactsEngine::updateClusterMemberInfo, this,
            [note](const ClusterID& id, const std::vector<quint64>& uids) {
                note(QStringLiteral("updateClusterMemberInfo(%1: %2)").arg(id.toString(), uidList(uids)));
            });
    connect(m_engine, &ContactsEngine::updateClusterMemberSetting, this,
            [note](const ClusterID& id, const std::vector<quint64>& uids) {
                note(QStringLiteral("updateClusterMemberSetting(%1: %2)").arg(id.toString(), uidList(uids)));
            });
    connect(m_engine, &ContactsEngine::createClusterFinished, this,
            [note](const ClusterID& id) { note(QStringLiteral("createClusterFinished(%1)").arg(id.toString())); });
    connect(m_engine, &ContactsEngine::updateUserInfo, this, [note](const std::vector<quint64>& uids) {
        note(QStringLiteral("updateUserInfo(%1)").arg(uidList(uids)));
    });
}

void DemoHost::printProgress()
{
    std::vector<ClusterInfoPtr> clusters;
    m_engine->getAllClusterInfo(clusters);
    size_t named = 0;
    for (const auto& cluster : clusters) {
        if (cluster && !cluster->name().isEmpty())
            ++named;
    }
    const auto users = m_server->users();
    size_t known = 0;
    for (const SimUser& user : users) {
        if (m_engine->findUserInfoByDB(user.uid))
            ++known;
    }
    std::printf("\r  syncing: clusters %zu/%zu, users %zu/%zu%s", named, m_server->memberClusters().size(), known,
                users.size(), m_syncComplete ? " (cluster stage complete)" : "");
    std::fflush(stdout);
}

bool DemoHost::sync()
{
    say(QStringLiteral("request(): syncing with the server..."));
    m_clock.restart();
    m_engine->request();
    const bool done = pumpUntil([this] { return m_syncAllComplete; }, 600000, [this] { printProgress(); });
    printProgress();
    std::printf("\n");
    m_syncMs = m_clock.elapsed();
    if (!done) {
        say(QStringLiteral("the sync did not complete within 10 minutes"));
        return false;
    }
    say(QStringLiteral("syncComplete after %1 ms, syncAllComplete after %2 ms; %3 requests answered by the server")
            .arg(m_clusterStageMs)
            .arg(m_syncMs)
            .arg(m_server->handledCount()));
    return true;
}

void DemoHost::printSummary()
{
    std::vector<ClusterInfoPtr> clusters;
    m_engine->getAllClusterInfo(clusters);
    size_t valid = 0;
    size_t members = 0;
    size_t friends = 0;
    const quint64 me = m_options.account.signedInUid;
    for (const auto& cluster : clusters) {
        if (!cluster || !cluster->isValid(me))
            continue;
        ++valid;
        members += cluster->memberCount();
        if (cluster->id().type() == 1 && cluster->isFriendly())
            ++friends;
    }
    size_t users = 0;
    for (const SimUser& user : m_server->users()) {
        if (m_engine->findUserInfoByDB(user.uid))
            ++users;
    }
    say(QStringLiteral("summary: %1 clusters (%2 the user belongs to, %3 one-to-one friends), %4 member records, "
                       "%5 users, %6 sessions in this sync")
            .arg(clusters.size())
            .arg(valid)
            .arg(friends)
            .arg(members)
            .arg(users)
            .arg(m_sessions.size()));
    say(QStringLiteral("timings: init %1 ms, cluster stage %2 ms, whole sync %3 ms")
            .arg(m_initMs)
            .arg(m_clusterStageMs)
            .arg(m_syncMs));
    const size_t shown = std::min<size_t>(m_sessions.size(), 5);
    if (shown)
        say(QStringLiteral("first sessions:"));
    for (size_t i = 0; i < shown; ++i) {
        const SessionPtr& session = m_sessions[i];
        const ClusterID id = session->clusterID();
        const ClusterInfoPtr cluster = m_engine->findClusterInfoByDB(id);
        const QString name = cluster && !cluster->name().isEmpty() ? cluster->name() : id.toString();
        QString last = session->msgContent();
        if (session->msgType() == ChatMsgTypeEvent)
            last = ChatMsg::eventDisplayText(last);
        if (last.isEmpty())
            last = QStringLiteral("(no last message)");
        else if (last.size() > 60)
            last = last.left(59) + QChar(0x2026);
        say(QStringLiteral("  %1: %2%3 [%4 unread]")
                .arg(name, session->strTalker().isEmpty() ? QString() : session->strTalker() + QStringLiteral(": "),
                     last)
                .arg(session->unreadCount()));
    }
    printSideSyncs();
}

void DemoHost::settle(int quietMs)
{
    m_server->waitIdle(std::chrono::seconds(10));
    // Answers are queued to the engine thread, and its signals to this one: give both a moment.
    QDeadlineTimer quiet(quietMs);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    m_server->waitIdle(std::chrono::seconds(10));
    QCoreApplication::processEvents();
}

void DemoHost::act(const QString& title, const std::function<void()>& action)
{
    m_recentSignals.clear();
    say(QStringLiteral("action: %1").arg(title));
    action();
    settle();
    if (m_recentSignals.isEmpty())
        say(QStringLiteral("  (no signal)"));
    for (const QString& text : m_recentSignals)
        say(QStringLiteral("  -> %1").arg(text));
}

void DemoHost::performActions()
{
    const quint64 me = m_options.account.signedInUid;
    std::vector<ClusterInfoPtr> clusters;
    m_engine->getAllClusterInfo(clusters);
    ClusterInfoPtr group;
    for (const auto& cluster : clusters) {
        if (cluster && cluster->id().type() == 2 && cluster->isValid(me)) {
            group = cluster;
            break;
        }
    }
    if (!group) {
        say(QStringLiteral("no group chat to act on"));
        return;
    }
    const ClusterID id = group->id();
    act(QStringLiteral("rename %1 \"%2\"").arg(id.toString(), group->name()),
        [&] { m_engine->setClusterName(id, group->name() + QStringLiteral(" (renamed)")); });

    std::vector<quint64> others;
    for (const SimUser& user : m_server->users()) {
        if (user.uid != me && !group->hasMember(user.uid))
            others.push_back(user.uid);
        if (others.size() == 3)
            break;
    }
    if (!others.empty()) {
        act(QStringLiteral("add member %1 to %2").arg(others[0]).arg(id.toString()), [&] {
            m_engine->addCluserMembers(id, { { others[0], ClusterMemberInfo::IdentityMember } });
        });
    }
    std::map<quint64, ClusterMemberInfo::Identity> newMembers;
    for (size_t i = 1; i < others.size(); ++i)
        newMembers[others[i]] = ClusterMemberInfo::IdentityMember;
    act(QStringLiteral("create a group with %1 members").arg(newMembers.size() + 1), [&] {
        m_engine->createCluser(ClusterInfo::AuthTypeFree, me, "demo group", newMembers);
    });
    act(QStringLiteral("mute %1").arg(id.toString()), [&] { m_engine->setClusterMuteStatus(id, false); });
    if (group->memberCount() > 1) {
        const ClusterMemberInfoPtr other = group->members().back();
        act(QStringLiteral("another member renames %1 on the server").arg(id.toString()),
            [&] { m_server->renameCluster(id, "renamed by a member", other->id()); });
    }
}

void DemoHost::applyChangesSinceLastRun()
{
    // What others did while the client was closed, so the second sync has something to fetch.
    const std::vector<ClusterID> ids = m_server->memberClusters();
    int changed = 0;
    for (const ClusterID& id : ids) {
        if (id.type() != 2 || changed == 3)
            continue;
        const auto cluster = m_server->cluster(id);
        if (!cluster)
            continue;
        m_server->renameCluster(id, cluster->info.name + " (changed while away)");
        m_server->postMessage(id, m_options.account.firstUid, QStringLiteral("news while you were away"));
        ++changed;
    }
    say(QStringLiteral("the server changed %1 clusters since the last run").arg(changed));
}

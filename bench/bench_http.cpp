// A request of the web service (the school chart's version check) made while a large burst of avatar downloads
// to the same host is under way, beside the same request with nothing else going on. Both over the local HTTP
// server, one TCP connection per request as it serves them.
#include "BenchSupport.h"

#include <sim/LocalHttpServer.h>

#include <ZuvCommonEngine/ClusterID.h>
#include <ZuvCoreEngine/AvatarManager.h>
#include <ZuvUtils/ZuvHttpManager.h>

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

const QString kChartPath = QStringLiteral("/coreapi/app/getDepartmentUpdateVersion");

QByteArray smallPng()
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class WebService {
public:
    WebService()
    {
        m_server.setRoute(kChartPath, 200,
            R"({"error_info":{"errno":1,"error":""},"data":[{"schoolUid":"880001","version":"1","schoolName":"A"}]})",
            "application/json");
        const QByteArray picture = smallPng();
        m_server.setFallback([picture](const Sim::LocalHttpServer::Request&) {
            Sim::LocalHttpServer::Route route;
            route.body = picture;
            route.contentType = "image/png";
            return route;
        });
        const QString base = m_server.baseUrl();
        ZuvHttpManager::setWebServiceBaseProvider([base] { return base; });
    }
    ~WebService() { ZuvHttpManager::setWebServiceBaseProvider({}); }

    Sim::LocalHttpServer& server() { return m_server; }

    // One version check as the school chart makes it, answered on this thread; its wall time in milliseconds.
    double chartRequestMs()
    {
        bool answered = false;
        QElapsedTimer clock;
        clock.start();
        ZuvHttpManager::noSetHeaderCommonPost(
            { { QStringLiteral("UID"), QStringLiteral("10001") } },
            [&answered](QSharedPointer<ResponsePod> pod) { answered = pod && pod->isOk(); }, kChartPath,
            QSharedPointer<CommonPostParamPod>::create(0, QPointer<QObject>(&m_context), false, false));
        while (!answered && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return clock.nsecsElapsed() / 1e6;
    }

private:
    Sim::LocalHttpServer m_server;
    QObject m_context;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Raw baseline: the same request with nothing else on the wire.
void BM_ChartRequestAlone(benchmark::State& state)
{
    Bench::DataDir dir;
    WebService web;
    for (auto _ : state)
        state.SetIterationTime(web.chartRequestMs() / 1000);
}
BENCHMARK(BM_ChartRequestAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// The time is that of the chart request alone; the burst's own drain time is reported beside it.
void BM_ChartRequestDuringAvatarBurst(benchmark::State& state)
{
    const int avatars = Bench::scaled(20000);
    Bench::DataDir dir;
    WebService web;
    AvatarManager& manager = AvatarManager::instance();
    manager.setDownloadsEnabled(true);

    std::vector<double> alone;
    for (int i = 0; i < 21; ++i)
        alone.push_back(web.chartRequestMs());

    double drainMs = 0;
    double withBurstMs = 0;
    quint64 round = 0;
    for (auto _ : state) {
        manager.forgetFetched();
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < avatars; ++i) {
            const ZuvEngine::ClusterID id(quint64(5000000 + i), 2);
            manager.downloadClusterAvatar(id, web.server().url(QStringLiteral("/a/%1/%2.png").arg(round).arg(i)), {});
        }
        const double ms = web.chartRequestMs();
        state.SetIterationTime(ms / 1000);
        withBurstMs += ms;
        state.PauseTiming();
        manager.waitIdle(QDeadlineTimer(600000));
        drainMs += burst.nsecsElapsed() / 1e6;
        ++round;
        state.ResumeTiming();
    }
    manager.setDownloadsEnabled(false);
    const double rounds = double(std::max<quint64>(1, round));
    state.counters["avatars"] = avatars;
    state.counters["alone_ms"] = median(alone);
    state.counters["ratio"] = (withBurstMs / rounds) / median(alone);
    state.counters["drain_ms"] = drainMs / rounds;
}
BENCHMARK(BM_ChartRequestDuringAvatarBurst)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Memory of a course-header cycle whose pictures are small files of large pixel size: six PNGs of about 71 KB that
// each decode to 4096 x 4096 pixels. Beside it, the raw baseline: the same six files decoded with QImage::fromData
// and kept, as a program that holds what it downloads would.
#include "BenchSupport.h"

#include <CourseHeadManager.h>

#include <ZuvCoreEngine/CoreEngine.h>
#include <sim/LocalHttpServer.h>

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kPictures = 6;
constexpr int kSide = 4096;

QByteArray& pictureBytes()
{
    static QByteArray bytes;
    return bytes;
}

const QByteArray& picture() { return pictureBytes(); }

// Encoding the picture needs the 64 MB image itself; a child process does it, so that the peak resident set of
// this process shows only what the cycle holds.
QByteArray largePngFromChild()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        QImage image(kSide, kSide, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        qint64 written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.constData() + written, size_t(bytes.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        _exit(written == bytes.size() ? 0 : 1);
    }
    close(fds[1]);
    QByteArray bytes;
    char chunk[65536];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, int(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : QByteArray();
}

// The six pictures, and with failing true a seventh the server does not have: the cycle then ends incomplete,
// which is where the held pictures stay as they are until the next request.
QByteArray catalogue(qint64 updateTime, bool failing)
{
    QJsonArray items;
    for (int i = 0; i < kPictures + (failing ? 1 : 0); ++i) {
        items.append(QJsonObject { { "id", i + 1 }, { "imgSrc", QStringLiteral("p%1.png").arg(i) }, { "imgSort", i },
            { "imgDelivery", true }, { "imgTextColor", "#fff" } });
    }
    const QJsonObject group { { "groupId", 1 }, { "classifySort", 1 }, { "delivery", true }, { "zh", "group" },
        { "imgItem", items } };
    return QJsonDocument(QJsonObject { { "updateTime", updateTime }, { "groups", QJsonArray { group } } })
        .toJson(QJsonDocument::Compact);
}

qint64 heldBytes(const QList<CourseHeadManager::CourseHeadInfo>& list)
{
    qint64 bytes = 0;
    for (const auto& group : list) {
        for (const auto& item : group.items)
            bytes += item.image.sizeInBytes() + item.rawData.size();
    }
    return bytes;
}

double megabytes(qint64 bytes) { return double(bytes) / (1024.0 * 1024.0); }

void runCycle(benchmark::State& state, bool failing)
{
    Sim::LocalHttpServer server;
    for (int i = 0; i < kPictures; ++i)
        server.setRoute(QStringLiteral("/files/materiallib/course/p%1.png").arg(i), 200, picture(), "image/png");
    ZuvEngine::CoreEngine::instance()->setWebServiceBase(server.baseUrl());

    const long rssBefore = Bench::peakRssKb();
    qint64 held = 0;
    qint64 updateTime = 1000;
    for (auto _ : state) {
        Bench::DataDir dir;
        server.setRoute(QStringLiteral("/sysshare/custom/clientCourseHeadImg.json"), 200,
            catalogue(++updateTime, failing), "application/json");
        CourseHeadManager manager;
        bool over = false;
        QObject::connect(&manager, &CourseHeadManager::signalOver, &manager, [&over] { over = true; });
        Q_EMIT manager.request();
        QDeadlineTimer deadline(60000);
        while (!over && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!over) {
            state.SkipWithError("the cycle did not end");
            break;
        }
        held = heldBytes(manager.getDataInfoList());
    }
    state.counters["picture_KB"] = double(picture().size()) / 1024.0;
    state.counters["held_MB"] = megabytes(held);
    // Process-wide: meaningful for the first benchmark a run executes (select one with --benchmark_filter).
    state.counters["peak_rss_growth_MB"] = double(Bench::peakRssKb() - rssBefore) / 1024.0;
    ZuvEngine::CoreEngine::instance()->setWebServiceBase(QString());
}

void BM_CourseHeadCycle(benchmark::State& state) { runCycle(state, false); }
BENCHMARK(BM_CourseHeadCycle)->Unit(benchmark::kMillisecond)->Iterations(Bench::scale() < 1 ? 1 : 3)->UseRealTime();

void BM_CourseHeadCycleWithAFailedPicture(benchmark::State& state) { runCycle(state, true); }
BENCHMARK(BM_CourseHeadCycleWithAFailedPicture)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Bench::scale() < 1 ? 1 : 3)
    ->UseRealTime();

// Raw baseline: decode the six downloads and keep them.
void BM_RawDecodeAndHold(benchmark::State& state)
{
    const long rssBefore = Bench::peakRssKb();
    qint64 held = 0;
    for (auto _ : state) {
        std::vector<QImage> images;
        held = 0;
        for (int i = 0; i < kPictures; ++i) {
            images.push_back(QImage::fromData(picture()));
            held += images.back().sizeInBytes() + picture().size();
        }
        benchmark::DoNotOptimize(images.data());
    }
    state.counters["picture_KB"] = double(picture().size()) / 1024.0;
    state.counters["held_MB"] = megabytes(held);
    state.counters["peak_rss_growth_MB"] = double(Bench::peakRssKb() - rssBefore) / 1024.0;
}
BENCHMARK(BM_RawDecodeAndHold)->Unit(benchmark::kMillisecond)->Iterations(Bench::scale() < 1 ? 1 : 3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    pictureBytes() = largePngFromChild();
    if (pictureBytes().isEmpty())
        return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "FuzzSupport.h"

#include <ZuvCoreEngine/CoreEngine.h>
#include <ZuvUtils/ZuvPaths.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>


namespace Fuzz {

namespace {

    void discardMessages(QtMsgType, const QMessageLogContext&, const QString&) { }

} // namespace

void startApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = { name, nullptr };
    static QGuiApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!qEnvironmentVariableIsSet("FUZZ_LOG"))
            qInstallMessageHandler(discardMessages);
        return new QGuiApplication(argc, argv); // kept for the whole run
    }();
    (void)app;
}

QString startDataDir(quint64 uid)
{
    startApplication();
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/contacts-fuzz-XXXXXX")); // removed at exit
    static const QString path = [uid] {
        ZuvUtils::setDataDirectory(dir.path());
        ZuvEngine::CoreEngine::instance()->setCurrentUid(uid);
        return dir.path();
    }();
    return path;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QThread::usleep(100);
    }
    return true;
}

std::pair<QByteArray, QByteArray> split(const uint8_t* data, size_t size, const QByteArray& separator)
{
    const QByteArray all(reinterpret_cast<const char*>(data), int(size));
    const int at = all.indexOf(separator);
    if (at < 0)
        return { all, QByteArray() };
    return { all.left(at), all.mid(at + separator.size()) };
}

} // namespace Fuzz

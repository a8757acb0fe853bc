// One main for every test binary: a GUI application on the offscreen platform (font metrics and images need
// it) and the metatypes that queued signals carry.
#include <gmock/gmock.h>

#include <ZuvCoreEngine/AvatarManager.h>

#include <QGuiApplication>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("contacts-tests"));
    // Tests never reach beyond this machine: avatar downloads are off unless a test serves them itself.
    AvatarManager::instance().setDownloadsEnabled(false);
    // Tests look at what the engine asked the avatar manager for.
    AvatarManager::instance().setRecordingCalls(true);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

// contacts-demo: a host application driving the contacts engine against the embedded simulated server.
#include "DemoHost.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Stays null when the user sets logging rules, because main() then installs no handler of its own.
QtMessageHandler g_previousHandler = nullptr;

// The engine notes a late answer after its stage has ended; the demo causes those on purpose (the school chart's
// lookups, the actions' syncs), so without rules of the user's own they are left out of the narration.
void tidyMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Drops a message only when it is a warning, in exactly this category, and its trimmed text
    // equals one of the two notices; a notice with anything appended still gets through.
    if (type == QtWarningMsg && context.category && qstrcmp(context.category, "contacts.engine") == 0) {
        const QString text = message.trimmed();
        if (text == QLatin1String("cluster sync completed") || text == QLatin1String("all sync completed"))
            return;
    }
    // Forwards the untrimmed message. The check covers the moment between installing this handler
    // and storing the one it replaced.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QGuiApplication constructor, which picks its platform plugin from this
    // variable. A value set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Also set before the application object, since Qt reads the rules as it starts up. A user's
    // own rules turn off both these defaults and the filter.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "*.info=false;*.debug=false");
        g_previousHandler = qInstallMessageHandler(tidyMessageHandler);
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("contacts-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs the contacts engine against an embedded simulated messaging server with a generated "
                       "account: init(), a full sync with progress, a summary, a few user actions with the signals "
                       "they cause, and release(). A second run with the same data directory starts from what the "
                       "first one stored and syncs only what changed.\n"
                       "Log output: set QT_LOGGING_RULES, e.g. \"contacts.*=true\"."));
    parser.addHelpOption();
    // QCommandLineParser does not show defaults; each option's text carries its own.
    auto option = [](const char* name, const QString& description, const char* valueName, const QString& value) {
        // The same string becomes the default and the help text, so the two cannot drift apart:
        // for "clusters" the help ends in "(default: 300)" and the parser returns "300".
        return QCommandLineOption(QLatin1String(name), description + QStringLiteral(" (default: %1)").arg(value),
                                  QLatin1String(valueName), value);
    };
    // The standard path contains the application name, so setApplicationName() has to come first.
    const QCommandLineOption dataOption = option("data", QStringLiteral("Data directory"), "DIR",
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/demo"));
    const QCommandLineOption clustersOption
        = option("clusters", QStringLiteral("Clusters of the account"), "N", QStringLiteral("300"));
    const QCommandLineOption usersOption
        = option("users", QStringLiteral("Users of the account"), "N", QStringLiteral("3000"));
    const QCommandLineOption membersOption
        = option("members", QStringLiteral("Average members per group or class"), "N", QStringLiteral("20"));
    const QCommandLineOption seedOption
        = option("seed", QStringLiteral("Seed of the generated account"), "N", QStringLiteral("1"));
    const QCommandLineOption latencyOption = option(
        "latency", QStringLiteral("Delay of every server answer in milliseconds"), "MS", QStringLiteral("0"));
    parser.addOptions({ dataOption, clustersOption, usersOption, membersOption, seedOption, latencyOption });
    // Ends the process itself on --help or an unknown option, so the code below sees only
    // well-formed command lines.
    parser.process(app);

    // Only ever lowers ok, so one run reports each bad option and a later good one cannot hide it.
    // With --users=1 the value is below 2: the message is printed, 1 is still returned, and main()
    // exits with 2.
    auto number = [&](const QCommandLineOption& option, qlonglong min, qlonglong max, bool* ok) {
        bool valid = false;
        const qlonglong value = parser.value(option).toLongLong(&valid);
        if (!valid || value < min || value > max) {
            std::fprintf(stderr, "contacts-demo: --%s must be a number from %lld to %lld\n",
                         qPrintable(option.names().first()), min, max);
            *ok = false;
        }
        return value;
    };
    bool ok = true;
    DemoHost::Options options;
    options.dataDir = parser.value(dataOption);
    // The narrowing casts are exact for accepted values, as every upper limit fits an int; a
    // rejected value is never used.
    options.account.clusters = int(number(clustersOption, 1, 200000, &ok));
    options.account.users = int(number(usersOption, 2, 1000000, &ok));
    options.account.membersPerCluster = int(number(membersOption, 1, 2000, &ok));
    options.account.seed = quint64(number(seedOption, 0, std::numeric_limits<qint32>::max(), &ok));
    options.latencyMs = int(number(latencyOption, 0, 10000, &ok));
    if (!ok)
        return 2;

    // Declared after app, so the host is destroyed while the application object still exists.
    DemoHost host(options);
    return host.run();
}

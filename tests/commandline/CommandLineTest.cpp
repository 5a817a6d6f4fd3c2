#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *program;
    QStringList arguments;
    int exitCode;
    // The first line of standard output, or (for a failure) the one line of standard error holds this.
    QString said;
    // DISPLAY for the program; none when empty.
    QString display = {};
};

struct Outcome {
    int exitCode = -1;
    QString standardOutput, standardError;
};

// Run as a user's shell would without any window system: no DISPLAY, no
// WAYLAND_DISPLAY, no QT_QPA_PLATFORM, a fresh home.
Outcome run(const QString &program, const QStringList &arguments, const QString &home, const QString &display = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.exitCode = process.exitCode();
    outcome.standardOutput = QString::fromLocal8Bit(process.readAllStandardOutput());
    outcome.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return outcome;
}

} // namespace

// Every program answers --help and --version with 0, takes an unknown option
// for an error with one line and 2, and the reporter says in one line that it
// needs a display (1) instead of Qt aborting.
TEST(CommandLines, HelpVersionAndUnknownOptionsBehaveAlike)
{
    const char *const reporter = TOLVA_CRASH_REPORTER_EXECUTABLE;
    const char *const service = TOLVA_SERVICE_EXECUTABLE;
    const char *const abAction = TOLVA_AB_ACTION_EXECUTABLE;
    const QString version = QStringLiteral(TOLVA_VERSION);
    const Case cases[] = {
        {reporter, {"--help"}, 0, "Usage: TolvaCrashReporter [-Key value]... [CLIENT]"},
        {reporter, {"-h"}, 0, "Usage: TolvaCrashReporter [-Key value]... [CLIENT]"},
        {reporter, {"--version"}, 0, "TolvaCrashReporter " + version},
        {reporter, {"-TLAutoSubmit", "YES", "-AppleLanguages", "de", "--version"}, 0, "TolvaCrashReporter " + version},
        {reporter, {"--list-reports"}, 0, "Pending reports (0), in "},
        {reporter, {"--bogus"}, 2, "TolvaCrashReporter: Unknown option 'bogus'."},
        {reporter, {"-bogus"}, 2, "TolvaCrashReporter: Unknown option 'bogus'."},
        {reporter, {"-TLAutoSubmit", "YES", "--bogus"}, 2, "Unknown option 'bogus'."},
        // A "-Key" whose value is missing is no setting and no client path.
        {reporter, {"/tmp/Tolva.app", "-TLAutoSubmit"}, 2, "Unknown option 'TLAutoSubmit'."},
        {reporter, {}, 1, "TolvaCrashReporter: no display to show its windows on"},
        {reporter, {"-TLAutoSubmit", "YES"}, 1, "TolvaCrashReporter: no display to show its windows on"},
        // A display that cannot be opened: Qt's fatal message becomes one line.
        {reporter, {}, 1, "TolvaCrashReporter: cannot open the display (could not connect to display :9731", ":9731"},
        {service, {"--help"}, 0, "usage: tolva-service --database FILE|postgresql://..."},
        {service, {"-h"}, 0, "usage: tolva-service --database FILE|postgresql://..."},
        {service, {"--version"}, 0, "tolva-service " + version},
        {service, {"--bogus"}, 2, "tolva-service: Unknown option 'bogus'."},
        {service, {"--database", "x.sqlite", "--port"}, 2, "tolva-service: Missing value after '--port'."},
        {service, {"--database", "x.sqlite", "stray"}, 2, "tolva-service: unexpected argument stray"},
        {service, {"--database", "x.sqlite", "--workers", "0"}, 2, "tolva-service: --workers needs a positive number"},
        {service,
         {"--database", "x.sqlite", "--trusted-proxy", "proxy.example"},
         2,
         "tolva-service: --trusted-proxy needs an IPv4 or IPv6 address"},
        // The tests' own options are not in the usage.
        {service, {"--version-reply", "never"}, 2, "tolva-service: Unknown option 'version-reply'."},
        {service, {"--clock-file", "clock"}, 2, "tolva-service: Unknown option 'clock-file'."},
        {abAction, {"--help"}, 0, "Usage: "},
        {abAction, {"--version"}, 0, "tolva-ab-action " + version},
        {abAction, {"--bogus", "x.vcf"}, 2, "tolva-ab-action: Unknown option 'bogus'."},
        {abAction, {}, 2, "tolva-ab-action: give one vCard file"},
    };
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const Case &c : cases) {
        const QString shown = QString::fromLatin1(c.program).section(QLatin1Char('/'), -1) + QLatin1Char(' ')
            + c.arguments.join(QLatin1Char(' '));
        SCOPED_TRACE(shown.toStdString());
        const Outcome outcome = run(QString::fromLatin1(c.program), c.arguments, home.path(), c.display);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.standardError.toStdString();
        if (c.exitCode == 0) {
            EXPECT_TRUE(outcome.standardOutput.section(QLatin1Char('\n'), 0, 0).startsWith(c.said))
                << outcome.standardOutput.toStdString();
            EXPECT_EQ(outcome.standardError, QString());
        } else {
            EXPECT_EQ(outcome.standardOutput, QString());
            EXPECT_EQ(outcome.standardError.count(QLatin1Char('\n')), 1) << outcome.standardError.toStdString();
            EXPECT_TRUE(outcome.standardError.contains(c.said)) << outcome.standardError.toStdString();
        }
    }
}

// The usage of each program names every option it takes.
TEST(CommandLines, UsageNamesTheOptions)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString service = run(QStringLiteral(TOLVA_SERVICE_EXECUTABLE), {"--help"}, home.path()).standardOutput;
    for (const char *option :
         {"--database", "--listen", "--port", "--reader-token-file", "--system-libraries", "--latest-version",
          "--max-report-bytes", "--print-report", "--recompute-signatures", "--help", "--version"})
        EXPECT_TRUE(service.contains(QLatin1String(option))) << option;
    EXPECT_FALSE(service.contains(QLatin1String("--test-"))) << service.toStdString();
    const QString abAction = run(QStringLiteral(TOLVA_AB_ACTION_EXECUTABLE), {"--help"}, home.path()).standardOutput;
    for (const char *option : {"--plugins", "--host-bundle", "--perform", "--action", "--help", "--version", "2.1"})
        EXPECT_TRUE(abAction.contains(QLatin1String(option))) << option;
}

/*
 * Checks that the workspace starts applications given as a bundle path, a bundle name or the name
 * of a program on the PATH. The probes are shell scripts, in a temporary home, that write their
 * own path into a marker file. A test therefore learns two things from the marker: that something
 * was started, and which file it was. Launching returns before the script has done its work, so
 * the tests poll for the marker instead of reading it at once.
 */
#include "NamedCases.h"
#include "platform/desktop/Workspace.h"
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The %1 is filled with the executable's name by QString::arg, so another percent sign followed by
// a digit would be taken for a placeholder too.
const char kInfoPlist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>%1</string>
</dict></plist>
)";

// Writes an application bundle whose executable, a shell script, records its
// own path in `marker` when it runs.
void writeScriptBundle(const TemporaryHome &home, const QString &bundle, const QString &executable,
                       const QString &marker)
{
    home.writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
                   QString::fromLatin1(kInfoPlist).arg(executable).toUtf8());
    // The marker's path stands in single quotes inside the script and must not contain one itself.
    const QString script = home.writeFile(bundle + QStringLiteral("/Contents/MacOS/") + executable,
                                          QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marker).toUtf8());
    // Without the execute permission the system would refuse to start the script.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes the same kind of script at a full path and without a bundle. The folder must exist
// already, because opening a file does not create it.
void writeScript(const QString &path, const QString &marker)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marker).toUtf8());
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The line a started script wrote, once it has written it.
QString waitForMarker(const QString &marker)
{
    // Up to 500 rounds of 10 ms, so about five seconds. A script that did not start ends in an
    // empty string, which no expected path equals.
    for (int round = 0; round < 500 && !QFile::exists(marker); ++round)
        QTest::qWait(10);
    // The shell creates the file before echo writes to it, so the marker can exist while it is
    // still empty; this short pause lets the line arrive.
    QTest::qWait(20);
    QFile file(marker);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

TEST(Workspace, OpeningAnApplicationBundleStartsItsExecutableWithoutAShell)
{
    TemporaryHome home;
    // Shell syntax in the path must stay text.
    const QString bundle = QStringLiteral("Apps/Client $(touch injected) ;.app");
    const QString marker = home.filePath(QStringLiteral("started"));
    writeScriptBundle(home, bundle, QStringLiteral("client"), marker);

    EXPECT_TRUE(Workspace::sharedWorkspace().openFile(home.filePath(bundle)));
    // The script reports the path under which it was started, so equality shows that the spaces,
    // the "$(...)" and the semicolon arrived unchanged.
    EXPECT_EQ(waitForMarker(marker), home.filePath(bundle + QStringLiteral("/Contents/MacOS/client")));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("injected"))));
    // The touch in the name has a relative path, so a shell would have left the file in its
    // working folder, which may be this process's own.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));
}

TEST(Workspace, BundleExecutableMustLieInsideTheBundle)
{
    TemporaryHome home;
    const QString marker = home.filePath(QStringLiteral("escaped"));
    writeScript(home.filePath(QStringLiteral("outside")), marker);
    home.writeFile(QStringLiteral("Evil.app/Contents/Info.plist"),
                   QString::fromLatin1(kInfoPlist).arg(QStringLiteral("../../outside")).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("Evil.app/Contents/MacOS")));

    Workspace::sharedWorkspace().openFile(home.filePath(QStringLiteral("Evil.app")));
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(marker));
}

struct LaunchCase {
    const char *name;
    const char *requested;
};

class LaunchByName : public ::testing::TestWithParam<LaunchCase> {};

// Both spellings, with and without ".app", must lead to the same executable in the Applications
// folder of the home.
TEST_P(LaunchByName, FindsTheBundleInTheUsersApplications)
{
    TemporaryHome home;
    const QString marker = home.filePath(QStringLiteral("launched"));
    writeScriptBundle(home, QStringLiteral("Applications/TolvaProbe.app"), QStringLiteral("TolvaProbe"), marker);

    EXPECT_TRUE(Workspace::sharedWorkspace().launchApplication(QString::fromLatin1(GetParam().requested)));
    EXPECT_EQ(waitForMarker(marker),
              home.filePath(QStringLiteral("Applications/TolvaProbe.app/Contents/MacOS/TolvaProbe")));
}

INSTANTIATE_TEST_SUITE_P(Names, LaunchByName,
                         ::testing::Values(LaunchCase{"BareName", "TolvaProbe"},
                                           LaunchCase{"WithSuffix", "TolvaProbe.app"}),
                         NamedCases::testName);

// No bundle of this name is set up in the temporary home, so the launch succeeds through the PATH.
TEST(Workspace, LaunchFallsBackToAnExecutableOnThePath)
{
    TemporaryHome home;
    const QString marker = home.filePath(QStringLiteral("from-path"));
    QDir().mkpath(home.filePath(QStringLiteral("bin")));
    writeScript(home.filePath(QStringLiteral("bin/TolvaPathProbe")), marker);

    const QByteArray previousPath = qgetenv("PATH");
    // Puts the probe's folder first and keeps the old entries behind it. The variable belongs to
    // the whole process, so it is restored right after the launch, before an expectation is
    // checked.
    qputenv("PATH", QFile::encodeName(home.filePath(QStringLiteral("bin"))) + ':' + previousPath);
    const bool launched = Workspace::sharedWorkspace().launchApplication(QStringLiteral("TolvaPathProbe"));
    qputenv("PATH", previousPath);

    EXPECT_TRUE(launched);
    EXPECT_EQ(waitForMarker(marker), home.filePath(QStringLiteral("bin/TolvaPathProbe")));
}

TEST(Workspace, UnknownApplicationIsNotLaunched)
{
    TemporaryHome home;
    EXPECT_FALSE(Workspace::sharedWorkspace().launchApplication(QStringLiteral("TolvaNoSuchApplication")));
    // A null name is refused in the same way as an unknown one.
    EXPECT_FALSE(Workspace::sharedWorkspace().launchApplication(QString()));
}

} // namespace

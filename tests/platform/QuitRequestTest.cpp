/*
 * Checks that a quit request finds running processes by exact name and ends them with SIGTERM, and
 * that a one-line script can make the same request. The tests start real sleep processes, either
 * from a renamed copy of the program or through bash's exec -a, so the probe name sits in the
 * executable or only in the command line. They then ask for a quit by that name and look at how
 * the child ended.
 */
#include "platform/desktop/QuitRequest.h"
#include "platform/desktop/Script.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace platform;

namespace {

// Names longer than the kernel's 15-character short name, unique to this run so
// that no other process of the user can match.
QString probeName(const char *suffix)
{
    // For process id 1234 and the suffix Exact this gives TolvaQuitProbe1234Exact. The fixed part
    // already has 14 characters, so the id and a suffix take the name past the 15.
    return QStringLiteral("TolvaQuitProbe%1%2").arg(QCoreApplication::applicationPid()).arg(QLatin1String(suffix));
}

// Starts the child processes that the tests aim at. The returned QProcess owns its child and kills
// it when destroyed, so a test that stops early leaves no sleep running.
class QuitRequestTest : public ::testing::Test {
protected:
    // A copy of sleep(1) named `name`, running.
    std::unique_ptr<QProcess> startRenamedSleep(const QString &name)
    {
        const QString program = folder_.filePath(name);
        if (!QFile::exists(program))
            QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program);
        // The copy can only be started if its owner may execute it.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto process = std::make_unique<QProcess>();
        process->start(program, {QStringLiteral("30")});
        // processId() gives 0 until the child runs, and callers look up its names right away.
        process->waitForStarted();
        return process;
    }

    // sleep(1) started with `name` as its first argument word.
    std::unique_ptr<QProcess> startSleepCalled(const QString &name)
    {
        auto process = std::make_unique<QProcess>();
        // exec -a keeps the process and its id but swaps bash for sleep, so the executable is
        // still the system's sleep and only the command line carries `name`.
        process->start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec -a %1 sleep 30").arg(name)});
        process->waitForStarted();
        // Wait for the exec to have replaced bash.
        for (int round = 0; round < 200 && !processExecutableNames(process->processId()).contains(name); ++round)
            QTest::qWait(10);
        return process;
    }

    static bool endedBySigterm(QProcess &process)
    {
        // QProcess reports a child killed by a signal as CrashExit, with the signal number as exit
        // code. A sleep that ran its 30 seconds out would be a normal exit, and one still running
        // after 5 seconds gives false.
        return process.waitForFinished(5000) && process.exitStatus() == QProcess::CrashExit
            && process.exitCode() == SIGTERM;
    }

    // Holds the renamed copies. It goes with the fixture, after the processes that are local to
    // the test body.
    QTemporaryDir folder_;
};

TEST_F(QuitRequestTest, ExecutableNamesComeFromExeAndCommandLine)
{
    const QString name = probeName("Names");
    auto process = startRenamedSleep(name);
    EXPECT_TRUE(processExecutableNames(process->processId()).contains(name));
    process->kill();
    process->waitForFinished();
}

TEST_F(QuitRequestTest, AsksOnlyProcessesNamedExactly)
{
    const QString name = probeName("Exact");
    // The other two names are one character longer and one shorter, so a prefix match in either
    // direction would end one of them. All three share their first 15 characters, so the kernel's
    // short name cannot tell them apart either.
    auto target = startRenamedSleep(name);
    auto longer = startRenamedSleep(name + QStringLiteral("X"));
    auto shorter = startRenamedSleep(name.chopped(1));

    EXPECT_TRUE(QuitRequest::shared().quitApplicationNamed(name));
    EXPECT_TRUE(endedBySigterm(*target));
    EXPECT_EQ(longer->state(), QProcess::Running);
    EXPECT_EQ(shorter->state(), QProcess::Running);

    for (auto *process : {longer.get(), shorter.get()}) {
        process->kill();
        process->waitForFinished();
    }
}

TEST_F(QuitRequestTest, FindsAProgramByTheFirstWordOfItsCommandLine)
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        GTEST_SKIP() << "needs bash for exec -a";
    const QString name = probeName("Argv");
    auto process = startSleepCalled(name);
    EXPECT_TRUE(QuitRequest::shared().quitApplicationNamed(name));
    EXPECT_TRUE(endedBySigterm(*process));
}

TEST_F(QuitRequestTest, FindsAProcessThatTookTheNameAfterAnEarlierLook)
{
    if (QStandardPaths::findExecutable(QStringLiteral("bash")).isEmpty())
        GTEST_SKIP() << "needs bash for exec -a";
    const QString name = probeName("Later");
    // bash first, looked at under its own name; then the same process becomes `name`.
    QProcess process;
    process.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral("read line; exec -a %1 sleep 30").arg(name)});
    ASSERT_TRUE(process.waitForStarted());
    // bash is still waiting in `read line`, so this look comes before the exec. The next one must
    // read the process's names afresh instead of relying on what it saw here.
    EXPECT_FALSE(QuitRequest::shared().quitApplicationNamed(name));

    process.write("go\n");
    for (int round = 0; round < 200 && !processExecutableNames(process.processId()).contains(name); ++round)
        QTest::qWait(10);
    EXPECT_TRUE(QuitRequest::shared().quitApplicationNamed(name));
    EXPECT_TRUE(endedBySigterm(process));
}

TEST_F(QuitRequestTest, NoSuchProcessIsFalse)
{
    EXPECT_FALSE(QuitRequest::shared().quitApplicationNamed(probeName("Nobody")));
    // An empty name matches no process; it must not match all of them.
    EXPECT_FALSE(QuitRequest::shared().quitApplicationNamed(QString()));
}

TEST_F(QuitRequestTest, ScriptRunsTheQuitRequestItNames)
{
    const QString name = probeName("Script");
    auto process = startRenamedSleep(name);
    const Script script(QStringLiteral("tell application \"%1\" to quit").arg(name));
    // The optional holds what the quit request answered; nullopt is kept for a script that could
    // not run.
    EXPECT_EQ(script.executeAndReturnError(), std::optional<bool>(true));
    // This wait must come before the second run, which relies on the child being gone.
    EXPECT_TRUE(endedBySigterm(*process));
    // Nothing left to ask: the run works and gives false.
    EXPECT_EQ(script.executeAndReturnError(), std::optional<bool>(false));
}

TEST_F(QuitRequestTest, ScriptOfAnyOtherFormFailsToRun)
{
    // In turn: no text, another command, another verb for an application, and a quit with an empty
    // name.
    for (const char *source :
         {"", "display dialog \"hi\"", "tell application \"X\" to activate", "tell application \"\" to quit"})
        EXPECT_EQ(Script(QString::fromUtf8(source)).executeAndReturnError(), std::nullopt) << source;
}

} // namespace

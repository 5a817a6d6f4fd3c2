/*
 * Runs an executable through QProcess with an altered copy of the test's environment and gathers
 * its output in two growing buffers. start() comes first; the waits then block in QProcess calls
 * and move what has arrived into the buffers through readOutput(), so the text can be searched and
 * fetched again after the child has ended. A child past the limit of waitForEnd(), or still
 * running at destruction, is killed and then waited for.
 */
#include "ReporterChild.h"

#include "FileTree.h"
#include "TemporaryHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>

ReporterChild::~ReporterChild()
{
    if (isRunning()) {
        process_.kill();
        process_.waitForFinished();
    }
}

::testing::AssertionResult ReporterChild::start(const QString &executable, const TemporaryHome &home,
                                                const QString &serviceBaseUrl, const QStringList &arguments,
                                                Display display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    if (display == Display::Offscreen) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        // The environment began as a copy of the test's own, so inherited values have to be taken
        // out by name.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
    }
    QStringList allArguments = arguments;
    if (!serviceBaseUrl.isEmpty())
        allArguments << QStringLiteral("-TLServiceBaseURL") << serviceBaseUrl;

    process_.setProcessEnvironment(environment);
    process_.setProgram(executable);
    // The waits below then wake for what the reporter logs.
    process_.setReadChannel(QProcess::StandardError);
    process_.setArguments(allArguments);
    process_.start();
    if (!process_.waitForStarted())
        return ::testing::AssertionFailure() << "the reporter " << executable.toStdString()
                                             << " did not start: " << process_.errorString().toStdString();
    startedProcessId_ = process_.processId();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReporterChild::waitForEnd(std::chrono::milliseconds limit)
{
    // waitForFinished() also returns false for a process that has already ended, so the state is
    // asked first; an early end would otherwise count as a timeout.
    if (!isRunning() || process_.waitForFinished(int(limit.count()))) {
        readOutput();
        return ::testing::AssertionSuccess();
    }
    process_.kill();
    process_.waitForFinished();
    readOutput();
    return ::testing::AssertionFailure() << "the reporter did not end within " << limit.count()
                                         << " ms and was killed; its standard error:\n"
                                         << errorOutput_.toStdString();
}

bool ReporterChild::keepsRunningFor(std::chrono::milliseconds duration)
{
    if (isRunning())
        process_.waitForFinished(int(duration.count()));
    readOutput();
    return isRunning();
}

bool ReporterChild::waitForErrorOutput(const QString &text, std::chrono::milliseconds limit)
{
    // One deadline covers the whole loop, however many reads it takes.
    const QDeadlineTimer deadline(limit);
    readOutput();
    // The search covers the whole buffer, so it finds text that came before this call or was split
    // between two reads.
    while (!QString::fromUtf8(errorOutput_).contains(text) && isRunning() && !deadline.hasExpired()) {
        // Waits in slices of at most 100 ms, or less near the deadline: with 30 ms left it waits
        // 30.
        process_.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
        readOutput();
    }
    return QString::fromUtf8(errorOutput_).contains(text);
}

bool ReporterChild::sendSignal(int signal)
{
    // The process id is 0 once the child has ended, and kill() with 0 would signal the test's own
    // process group.
    return isRunning() && ::kill(pid_t(process_.processId()), signal) == 0;
}

QString ReporterChild::standardOutput()
{
    readOutput();
    return QString::fromUtf8(standardOutput_);
}

QString ReporterChild::errorOutput()
{
    readOutput();
    return QString::fromUtf8(errorOutput_);
}

QString ReporterChild::copyBundle(const QString &builtExecutable, const QString &bundlePath)
{
    const QFileInfo executable(builtExecutable);
    // Two levels up from the executable's folder: X.app/Contents/MacOS/X gives X.app.
    const QString builtBundle = QDir::cleanPath(executable.absolutePath() + QStringLiteral("/../.."));
    if (!copyTree(builtBundle, bundlePath))
        return {};
    return bundlePath + QStringLiteral("/Contents/MacOS/") + executable.fileName();
}

// Reading empties QProcess's own buffers, hence the appending. The bytes are decoded only on
// request, as a UTF-8 character may be split between two reads.
void ReporterChild::readOutput()
{
    standardOutput_ += process_.readAllStandardOutput();
    errorOutput_ += process_.readAllStandardError();
}

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>

class TemporaryHome;

// The built reporter run as a child process with a home of its own: $HOME and
// $XDG_CONFIG_HOME point into the TemporaryHome, $XDG_DATA_HOME is unset (so
// data goes to its .local/share). What it writes to standard output and error
// is kept; the child is killed if it still runs when this goes.
class ReporterChild {
public:
    enum class Display {
        Offscreen, // Qt's offscreen platform
        None,      // neither a display nor a platform named
    };

    ReporterChild() = default;
    ~ReporterChild();
    ReporterChild(const ReporterChild &) = delete;
    ReporterChild &operator=(const ReporterChild &) = delete;

    // Starts `executable` (the built reporter, or the one in a copy of its
    // bundle) with the arguments, followed by "-TLServiceBaseURL serviceBaseUrl"
    // when a URL is given; a failure when it does not start.
    ::testing::AssertionResult start(const QString &executable, const TemporaryHome &home,
                                     const QString &serviceBaseUrl = {}, const QStringList &arguments = {},
                                     Display display = Display::Offscreen);

    // Waits for the reporter to end by itself. The limit is a bound on a run
    // that has stopped making progress, not a speed check: past it the child
    // is killed and the failure says so, with what it wrote to standard error.
    ::testing::AssertionResult waitForEnd(std::chrono::milliseconds limit);
    // Waits as long as `duration` for an end (no failure either way); whether it still runs.
    bool keepsRunningFor(std::chrono::milliseconds duration);
    // Reads standard error until it holds `text`, the reporter has ended or
    // the limit has passed; whether the text came.
    bool waitForErrorOutput(const QString &text, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // Sends a signal (SIGTERM, SIGINT, ...) to the running child; false when it is not running or the signal failed.
    bool sendSignal(int signal);

    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    qint64 processId() const { return process_.processId(); } // 0 once it has ended
    // The process id it started with; kept after it ended, for its log lines.
    qint64 startedProcessId() const { return startedProcessId_; }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }
    int exitCode() const { return process_.exitCode(); }
    // Everything it wrote so far, read as UTF-8.
    QString standardOutput();
    QString errorOutput();

    // Copies the bundle holding the built executable (its Contents/MacOS/) to
    // `bundlePath`; the copy's executable, or an empty string when copying failed.
    static QString copyBundle(const QString &builtExecutable, const QString &bundlePath);

private:
    void readOutput();

    QProcess process_;
    QByteArray standardOutput_;
    QByteArray errorOutput_;
    qint64 startedProcessId_ = 0;
};

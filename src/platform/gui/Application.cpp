/*
 * Runs Qt's event loop and leads requests to quit through terminate(), which asks the delegate. A
 * signal gets there through a pipe that a socket notifier reads on the event loop, a closed window
 * through a queued check of what is still visible. Paths to open are kept until run() starts and
 * are posted as queued calls from then on. The flag terminating_ links these parts: terminate()
 * sets it, run() clears it, and a posted path that arrives while it is set is dropped.
 */
#include "platform/gui/Application.h"

#include "platform/gui/Views.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Global because a signal handler is given only the signal number; -1 means the pipe has not been
// made.
int quitSignalPipe[2] = {-1, -1};

// Runs in signal context: only write(2), and errno left as it was.
void forwardQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    // The result can be ignored: if the pipe is full, the bytes already waiting will wake the
    // notifier.
    [[maybe_unused]] const ssize_t written = ::write(quitSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

class QtApplication final : public Application {
public:
    QtApplication()
    {
        // Quitting is the delegate's decision, also when the last window closes.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void setDelegate(ApplicationDelegate *delegate) override { delegate_ = delegate; }
    ApplicationDelegate *delegate() const override { return delegate_; }

    void terminate(const void *) override
    {
        // TerminateLater counts like TerminateCancel here: nothing is remembered, so quitting
        // later takes another call of terminate().
        if (delegate_ && delegate_->applicationShouldTerminate(*this) != TerminateReply::TerminateNow)
            return;
        // Set before the loops end, so that code returning from a modal loop already finds
        // isTerminating() true.
        terminating_ = true;
        // Ends every running loop, modal ones included; before run() it does nothing.
        QCoreApplication::exit(0);
    }

    bool isTerminating() const override { return terminating_; }
    void setExitStatus(int status) override { exitStatus_ = status; }

    void openFileWhenRunning(const QString &path) override
    {
        if (running_)
            postOpenFile(path);
        else
            pendingOpenFiles_.append(path);
    }

    void windowDidClose() override
    {
        // Wait until the closing window is off screen before counting what is left.
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                const QWidgetList windows = QApplication::topLevelWidgets();
                for (const QWidget *window : windows)
                    if (window->isVisible())
                        return;
                if (!delegate_ || delegate_->applicationShouldTerminateAfterLastWindowClosed(*this))
                    terminate(this);
            },
            Qt::QueuedConnection);
    }

    void beginSheet(Window &sheet, Window &window) override { sheet.beginSheet(window); }
    void endSheet(Window &sheet) override { sheet.endSheet(); }

    void handleQuitSignals() override
    {
        if (quitSignalPipe[0] >= 0)
            return;
        // Non-blocking at both ends: the handler cannot stall on a full pipe, and the draining
        // read below stops once the pipe is empty.
        if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        signalNotifier_ = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, qApp);
        QObject::connect(signalNotifier_, &QSocketNotifier::activated, qApp, [this] {
            char bytes[64];
            // Empties the pipe first, so that several signals waiting together lead to one
            // request.
            while (::read(quitSignalPipe[0], bytes, sizeof bytes) > 0) {
            }
            terminate(this);
        });
        struct sigaction action = {};
        action.sa_handler = forwardQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            sigaction(signalNumber, &action, nullptr);
    }

    int run() override
    {
        // A quit granted before this point had no loop to end, and exec() would start one
        // regardless. Paths still waiting are dropped.
        if (std::exchange(terminating_, false)) {
            pendingOpenFiles_.clear();
            return exitStatus_.value_or(0);
        }
        running_ = true;
        const QStringList paths = std::exchange(pendingOpenFiles_, {});
        for (const QString &path : paths)
            postOpenFile(path);
        const int status = QApplication::exec();
        running_ = false;
        terminating_ = false;
        // A status from setExitStatus wins: 3 set there and 0 from the loop gives 3.
        return exitStatus_.value_or(status);
    }

private:
    // One event per request, so that they arrive in order and each on its own.
    void postOpenFile(const QString &path)
    {
        QMetaObject::invokeMethod(
            qApp,
            [this, path] {
                if (delegate_ && !terminating_)
                    delegate_->applicationOpenFile(*this, path);
            },
            Qt::QueuedConnection);
    }

    ApplicationDelegate *delegate_ = nullptr;
    QStringList pendingOpenFiles_;
    QSocketNotifier *signalNotifier_ = nullptr;
    bool running_ = false;
    bool terminating_ = false;
    std::optional<int> exitStatus_;
};

} // namespace

Application &Application::realInstance()
{
    static QtApplication application;
    return application;
}

template class SharedService<Application>;

} // namespace platform

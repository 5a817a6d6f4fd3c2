#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

namespace platform {

class Application;
class Window;

// The delegate's answer to a request to quit.
enum class TerminateReply { TerminateCancel = 0, TerminateNow = 1, TerminateLater = 2 };

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool applicationOpenFile(Application &application, const QString &path) = 0;
    virtual TerminateReply applicationShouldTerminate(Application &application) = 0;
    virtual bool applicationShouldTerminateAfterLastWindowClosed(Application &application) = 0;
};

// The application object: its delegate, the event loop and the ways out of it.
// Every request to quit (terminate, closing the last window, SIGTERM, SIGINT,
// SIGHUP) asks the delegate first and arrives through the event loop.
class Application : public SharedService<Application> {
public:
    virtual ~Application() = default;
    static Application &sharedApplication() { return shared(); }

    virtual void setDelegate(ApplicationDelegate *delegate) = 0;
    virtual ApplicationDelegate *delegate() const = 0;

    // Asks the delegate; when it agrees, the event loop ends (or, before the loop
    // has started, run() returns at once). `sender` is only passed along.
    // Modal loops running at that moment return too, and none starts afterwards.
    virtual void terminate(const void *sender) = 0;
    // True once a request to quit has been granted: a modal loop that returned
    // then did so because the application is ending, not because of a user's answer.
    virtual bool isTerminating() const = 0;
    // The status run() returns; unless set, that of the event loop (0 when a quit request ended it).
    virtual void setExitStatus(int status) = 0;
    // Hands `path` to the delegate's applicationOpenFile once the event loop runs.
    virtual void openFileWhenRunning(const QString &path) = 0;
    // A window has closed; when no window is left on screen, the delegate decides whether to quit.
    virtual void windowDidClose() = 0;

    // Shows `sheet` over `window` until endSheet.
    virtual void beginSheet(Window &sheet, Window &window) = 0;
    virtual void endSheet(Window &sheet) = 0;

    // Turns SIGTERM, SIGINT and SIGHUP into requests to quit.
    virtual void handleQuitSignals() = 0;
    // Runs the event loop until a request to quit is granted; the exit status.
    virtual int run() = 0;

    // Needs a QApplication.
    static Application &realInstance();
};

extern template class SharedService<Application>;

} // namespace platform

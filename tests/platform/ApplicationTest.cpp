/*
 * Drives the shared application object through real event loops and checks what it asks its
 * delegate, and in which order. The fixture installs a delegate that appends each call to one list
 * of events. A test queues its actions with timers, enters the loop through runLoop and compares
 * the list after the loop has ended. Open requests, termination, quit signals and window closing
 * all end up in that list, so a missing, extra or misplaced call shows as a difference.
 */
#include "platform/gui/Application.h"
#include "platform/gui/WidgetViews.h"
#include "QtPrinters.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace platform;

namespace {

// Serves as delegate of both the application and a window, so that their calls land in one list
// and their relative order can be checked.
class RecordingDelegate final : public ApplicationDelegate, public WindowDelegate {
public:
    bool applicationOpenFile(Application &, const QString &path) override
    {
        events.append(QStringLiteral("open ") + path);
        return true;
    }
    TerminateReply applicationShouldTerminate(Application &) override
    {
        events.append(QStringLiteral("should terminate"));
        // Counts down once per question: with refusals at 1 the first answer is cancel and the
        // second is now. Starting from 0, every answer is now.
        return refusals-- > 0 ? TerminateReply::TerminateCancel : TerminateReply::TerminateNow;
    }
    bool applicationShouldTerminateAfterLastWindowClosed(Application &) override
    {
        events.append(QStringLiteral("last window closed"));
        return true;
    }
    void windowWillClose(const Notification &) override { events.append(QStringLiteral("window will close")); }

    QStringList events;
    int refusals = 0;
};

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest() { application.setDelegate(&delegate); }
    // The application object outlives each test while the delegate does not, so the pointer is
    // taken back before the delegate is destroyed.
    ~ApplicationTest() override { application.setDelegate(nullptr); }

    // Runs the loop; a loop that nothing ends stops after a while with status 99.
    int runLoop()
    {
        // The watchdog is local, so it goes away with this call and cannot end the loop of a later
        // test.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(10000);
        return application.run();
    }

    Application &application = Application::sharedApplication();
    RecordingDelegate delegate;
};

TEST_F(ApplicationTest, OpenFileRequestsArriveInOrderOnceTheLoopRuns)
{
    application.openFileWhenRunning(QStringLiteral("/first"));
    application.openFileWhenRunning(QStringLiteral("/second"));
    // Handling events is not enough to deliver the paths; they have to wait until run() is
    // entered.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.events.isEmpty());

    // Asked for behind the requests that run() posts.
    QTimer::singleShot(0, [this] { QTimer::singleShot(0, [this] { application.terminate(nullptr); }); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(delegate.events, (QStringList{"open /first", "open /second", "should terminate"}));
}

// Terminating first must also drop the open request: run() returns 0, and "/never" is not among
// the events.
TEST_F(ApplicationTest, TerminateBeforeTheLoopEndsItAtOnce)
{
    application.openFileWhenRunning(QStringLiteral("/never"));
    application.terminate(nullptr);
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(delegate.events, QStringList{"should terminate"});
}

TEST_F(ApplicationTest, RefusedTerminateKeepsTheLoopRunning)
{
    delegate.refusals = 1;
    QTimer::singleShot(0, [this] { application.terminate(nullptr); });
    // This second request, 20 ms later, is only recorded if the refusal left the loop running; it
    // is granted because the one refusal is used up.
    QTimer::singleShot(20, [this] { application.terminate(nullptr); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(delegate.events, (QStringList{"should terminate", "should terminate"}));
}

class QuitSignal : public ApplicationTest, public ::testing::WithParamInterface<int> {};

TEST_P(QuitSignal, AsksTheDelegateThroughTheLoop)
{
    application.handleQuitSignals();
    // Raised from inside the loop. Without the handlers installed above, the default action of
    // these signals would end the test program.
    QTimer::singleShot(0, [] { std::raise(GetParam()); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(delegate.events, QStringList{"should terminate"});
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST_F(ApplicationTest, ClosingTheLastWindowAsksTheDelegate)
{
    QWidget widget;
    WidgetWindow window(&widget);
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront(nullptr);
    // Nothing here calls terminate directly: the closed window leads to the question about the
    // last window, and its true answer leads to the termination.
    QTimer::singleShot(0, [&window] { window.performClose(nullptr); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(delegate.events, (QStringList{"window will close", "last window closed", "should terminate"}));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ApplicationTest, HidingAWindowIsNotClosingIt)
{
    QWidget widget;
    WidgetWindow window(&widget);
    window.setDelegate(&delegate);
    window.makeKeyAndOrderFront(nullptr);
    QTimer::singleShot(0, [&window] { window.orderOut(nullptr); });
    // The 50 ms leave time for a mistaken close notification to be recorded before the loop ends.
    QTimer::singleShot(50, [this] { application.terminate(nullptr); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(delegate.events, QStringList{"should terminate"});
}

} // namespace

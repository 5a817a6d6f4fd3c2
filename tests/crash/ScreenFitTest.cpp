/*
 * Checks that the review window fits a small high-density screen, in a program of its own because
 * platform and scale factor are fixed once QApplication exists. main() sets both, and the test
 * confirms the resulting screen before it measures the window and its buttons.
 */
#include "ControllerFixture.h"

#include "Crash/MainInterface.h"
#include "TestEnvironment.h"
#include "ui_ReviewWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

using namespace platform;

namespace {

class ScreenFit : public ::testing::Test, protected RealInterfaceServices {};

// On a 1280x800 offscreen screen at QT_SCALE_FACTOR=2 (set by main() below):
// 640x400 device-independent pixels, smaller than the window's designed size.
TEST_F(ScreenFit, ReviewWindowOpensWithinNinetyPercentOfTheScreenWithEveryButtonOnIt)
{
    home.writeFile(kExceptionLog, "Exception: boom\n");
    // Queued before the load, which presents the log at once; this answer leads to the review
    // window.
    alerts.answers = {AlertOtherReturn};

    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry().size() * screen->devicePixelRatio(), QSize(1280, 800))
        << "the test's screen is not set up; devicePixelRatio " << screen->devicePixelRatio();
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
    const QRect available = screen->availableGeometry();

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    QWidget *window = interface->reviewWindow();
    ASSERT_TRUE(window->isVisible());
    // Integer arithmetic: with all of 640x400 available the limits are 576 and 360.
    EXPECT_LE(window->width(), available.width() * 9 / 10);
    EXPECT_LE(window->height(), available.height() * 9 / 10);
    EXPECT_GE(window->height(), window->minimumSizeHint().height()); // the layout kept

    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    for (const QPushButton *button : {review.sendButton, review.sendAndRelaunchButton}) {
        // The button's position is relative to its parent, so its corner is mapped to the window
        // first.
        const QRect onWindow(button->mapTo(window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(window->rect().contains(onWindow)) << button->objectName().toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Both variables must be set before QApplication is constructed, which reads them.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TOLVA_SCREEN_CONFIG);
    qputenv("QT_SCALE_FACTOR", "2");
    setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

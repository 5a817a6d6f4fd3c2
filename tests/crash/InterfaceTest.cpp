/*
 * Drives the crash reporter's real windows with recorded alerts, timers and application requests
 * in place of the live ones. All tests but the last write a log under the temporary home and queue
 * an alert answer before MainInterface::load(), because the alert already runs while the interface
 * loads. From there they type, paste, click or close in the widgets and read the effect back from
 * the controller or from the services' counters. The last test loads without a log and lets a
 * timer fired by hand find one.
 */
#include "ControllerFixture.h"

#include "Crash/MainInterface.h"
#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

using namespace platform;

namespace {

// The real interface from its .ui files on the offscreen platform, with the
// platform's services that would end the process or wait for a user replaced.
class InterfaceTest : public ::testing::Test, protected RealInterfaceServices {};

TEST_F(InterfaceTest, EveryOutletIsConnectedAndTheLogReachesTheReviewWindow)
{
    // The window leaves out the leading row of asterisks and everything from the thread state on,
    // so of this text just "Thread 0 Crashed\n" is expected on screen.
    const QString exceptionLog =
        home.writeFile(kExceptionLog, "**********\n\nThread 0 Crashed\nPPC Thread State:\n  srr0: 0x00000000\n");
    // Taken before loading, so that the comparison at the end shows that trimming changes the text
    // on screen and not the file on disk.
    const QByteArray bytes = fileBytes(exceptionLog);
    // Has to be queued before load(): the alert asks for its answer inside that call. This value
    // is the Report... button.
    alerts.answers = {AlertOtherReturn};

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    CrashReporter &controller = interface->controller();
    const Ui::ReviewWindow &ui = interface->reviewWindowUi();

    // The outlets have different pointer types, and an initializer list needs a single one, hence
    // the casts to const void *.
    for (const void *outlet :
         {static_cast<const void *>(controller.tolvaNameText), static_cast<const void *>(controller.detailsText),
          static_cast<const void *>(controller.progressIndicator), static_cast<const void *>(controller.sendButton),
          static_cast<const void *>(controller.sendAndRelaunchButton),
          static_cast<const void *>(controller.progressPanel), static_cast<const void *>(controller.crashLogText),
          static_cast<const void *>(controller.window())})
        EXPECT_NE(outlet, nullptr);
    EXPECT_EQ(application.delegate(), &controller);

    // The alert ran inside awakeFromNib; Report... brought the window up with the trimmed log.
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(interface->reviewWindow()->isVisible());
    EXPECT_EQ(ui.crashLogText->toPlainText(), "Thread 0 Crashed\n");
    EXPECT_TRUE(ui.crashLogText->isReadOnly());
    EXPECT_TRUE(ui.crashLogText->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_EQ(ui.crashLogText->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(ui.crashLogText->font().family(), userFixedPitchFontOfSize(systemFontSize()).family());
    EXPECT_DOUBLE_EQ(ui.crashLogText->font().pointSizeF(), ui.detailsText->font().pointSizeF());
    EXPECT_EQ(interface->reviewWindow()->focusWidget(), ui.detailsText);
    EXPECT_FALSE(interface->progressPanel()->isVisible());
    // The log was there at the start, so nothing is left to poll for. Without a log, two timers
    // exist at this point.
    EXPECT_TRUE(timers.timers.empty());
    EXPECT_EQ(fileBytes(exceptionLog), bytes);

    // The outlets are the widgets of the window.
    EXPECT_EQ(controller.tolvaNameText->stringValue(), ui.tolvaNameText->text());
    EXPECT_EQ(controller.sendButton->title(), ui.sendButton->text());
    EXPECT_EQ(controller.sendAndRelaunchButton->title(), ui.sendAndRelaunchButton->text());
    // The ampersand has to arrive as typed: in button titles it marks a mnemonic, in the
    // description it is plain text.
    QTest::keyClicks(ui.detailsText, QStringLiteral("It froze & quit"));
    EXPECT_EQ(controller.detailsText->string(), "It froze & quit");
    // QProgressBar shows a busy indicator while minimum and maximum are both 0, so a maximum of 0
    // is the visible trace of the animation having started.
    controller.progressIndicator->startAnimation(nullptr);
    EXPECT_EQ(interface->progressPanelUi().progressIndicator->maximum(), 0);
}

TEST_F(InterfaceTest, AHundredMebibyteLogIsShownAsItsHeadAndTailAndKeptWhole)
{
    // Numbered lines, so that the pieces can be told apart; one long line for the scroll bar.
    QByteArray bytes = QByteArray(300, 'x') + '\n';
    // A line with a seven-digit number is 64 bytes long, so the last one overshoots 100 MiB by at
    // most 63 bytes and still fits the reserved space without another allocation.
    bytes.reserve(100 * 1024 * 1024 + 64);
    for (int line = 0; bytes.size() < 100 * 1024 * 1024; ++line)
        bytes += "line " + QByteArray::number(line) + " 0x0000beef -[TLCallController hangUp:] + 212 caf\xc3\xa9\n";
    home.writeFile(kExceptionLog, bytes);
    alerts.answers = {AlertOtherReturn};

    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    ASSERT_TRUE(interface->controller().crashLog().has_value());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 100 MiB values on a failure.
    EXPECT_TRUE(interface->controller().crashLog()->toUtf8() == bytes) << "the log to send is not the whole file";

    const QString shown = interface->reviewWindowUi().crashLogText->toPlainText();
    const qsizetype omission = shown.indexOf(QStringLiteral("[... "));
    // Strictly above 0: the marker has to be there and some of the log's head has to come before
    // it.
    ASSERT_GT(omission, 0);
    const qsizetype tailStart = shown.indexOf(QLatin1Char('\n'), omission) + 1;
    // Both pieces are turned back into UTF-8 and compared with the file's own bytes. A cut through
    // the two bytes of "é" would leave a replacement character and fail here.
    EXPECT_TRUE(bytes.startsWith(shown.first(omission).toUtf8()));
    EXPECT_TRUE(bytes.endsWith(shown.sliced(tailStart).toUtf8()));
    EXPECT_LT(shown.size(), 3 * 1024 * 1024);
    EXPECT_TRUE(
        shown.sliced(omission, tailStart - omission).contains(QStringLiteral("the report holds the whole log")));

    // Long lines scroll sideways instead of wrapping.
    interface->reviewWindow()->resize(400, 400);
    // The scroll bar's range follows the new size once the layout events have run. The
    // 300-character first line is what makes it wider than the window.
    QCoreApplication::processEvents();
    EXPECT_GT(interface->reviewWindowUi().crashLogText->horizontalScrollBar()->maximum(), 0);
}

TEST_F(InterfaceTest, TheDescriptionTakesOnlyPlainText)
{
    home.writeFile(kExceptionLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    QPlainTextEdit *details = interface->reviewWindowUi().detailsText;

    // Pasted rich text arrives as its text.
    auto *rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>It</b> <i>froze</i> &amp; quit"));
    rich->setText(QStringLiteral("It froze & quit"));
    QApplication::clipboard()->setMimeData(rich);
    details->paste();
    EXPECT_EQ(interface->controller().detailsText->string(), "It froze & quit");
    QTextCursor cursor(details->document());
    // charFormat() describes the character before the cursor, so position 1 asks about the "I",
    // which was bold in the HTML.
    cursor.setPosition(1);
    EXPECT_FALSE(cursor.charFormat().hasProperty(QTextFormat::FontWeight));
}

TEST_F(InterfaceTest, ButtonsReachTheirActions)
{
    home.writeFile(kExceptionLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    CrashReporter &controller = interface->controller();

    // This button goes first, so that the plain Send after it has a set flag to clear. In the
    // other order the second check would pass on the initial value.
    QTest::mouseClick(interface->reviewWindowUi().sendAndRelaunchButton, Qt::LeftButton);
    EXPECT_TRUE(controller.relaunchRequested());
    QTest::mouseClick(interface->reviewWindowUi().sendButton, Qt::LeftButton);
    EXPECT_FALSE(controller.relaunchRequested());
    // Neither click has asked to quit, so the termination counted next belongs to Cancel.
    EXPECT_EQ(application.terminateRequests, 0);

    interface->progressPanelUi().cancelButton->click();
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(InterfaceTest, ClosingTheReviewWindowAsksToQuit)
{
    home.writeFile(kExceptionLog, "report\n");
    alerts.answers = {AlertOtherReturn};
    const std::unique_ptr<MainInterface> interface = MainInterface::load();

    interface->reviewWindow()->close();
    EXPECT_EQ(application.windowsClosed, 1);
    EXPECT_EQ(application.terminations, 1);
}

TEST_F(InterfaceTest, WithoutAnExceptionLogTheWindowStaysHiddenAndThePollBegins)
{
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    EXPECT_FALSE(interface->reviewWindow()->isVisible());
    EXPECT_TRUE(alerts.shown.empty());
    // An ASSERT, because timers[1] is used below and would be out of range with fewer timers.
    ASSERT_EQ(timers.timers.size(), 2u);

    // Written after loading, so that the poll is the one way it can be found. The answer is queued
    // before fire(), since the alert runs inside that call.
    home.writeFile(kCrashLog, "late report\n");
    alerts.answers = {AlertOtherReturn};
    timers.timers[1]->fire();
    EXPECT_TRUE(interface->reviewWindow()->isVisible());
    EXPECT_EQ(interface->reviewWindowUi().crashLogText->toPlainText(), "late report\n");
}

} // namespace

/*
 * Drives real alert panels through their modal run and checks the answer, layout, texts and
 * accessibility that come out. A panel blocks its caller until it is answered, so each test hands
 * over a callback that a timer runs inside the panel's event loop; the callback reads the box,
 * presses something, and the blocked call then returns the answer. What a callback sees is copied
 * into locals of the test and compared after the panel has ended. A callback must therefore end
 * the panel itself, or the test hangs.
 */
#include "NamedCases.h"
#include "platform/gui/Alerts.h"
#include "platform/gui/ModalSession.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace platform;

namespace {

// Compares the raw button text, so a title with a marked letter has to be given with its
// ampersand, as in "&Close". Gives null when nothing matches, and the callers use the result
// unchecked, so the titles they pass must exist in the panel.
QPushButton *buttonTitled(QMessageBox *box, const QString &title)
{
    const QList<QPushButton *> buttons = box->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        if (button->text() == title)
            return button;
    return nullptr;
}

// Runs the real panel; `act` gets the box once it is on screen and does what a user would.
int runPanelWith(const Alerts::Panel &panel, std::function<void(QMessageBox *)> act)
{
    // Has to be running before runPanel is called, because that call does not return until the box
    // is answered. The timer has no parent and outlives this setup code, hence the heap; it
    // deletes itself once it has acted.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        // The cast gives null while no modal widget is up or when it is some other kind of widget;
        // the timer then simply tries again 10 ms later.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before acting: some callbacks process events themselves, and a timer still
        // running would fire inside them and act a second time on the same box.
        poll->stop();
        act(box);
        // Deferred because this code runs from the timer's own timeout signal, where deleting the
        // sender directly would pull it away under the emission.
        poll->deleteLater();
    });
    poll->start();
    return Alerts::shared().runPanel(panel);
}

// Three buttons and no marked cancel button. The texts are in the order default, alternate, other,
// and the final true asks for the critical icon.
const Alerts::Panel kCrashPanel{QStringLiteral("Quit unexpectedly."),
                                QStringLiteral("First.\r\rSecond."),
                                QStringLiteral("Reopen"),
                                QStringLiteral("Close"),
                                QStringLiteral("Report..."),
                                true};

// One panel, what the user does to it and the answer that must come back. The act has to close the
// box in every outcome, even when the key under test is expected to do nothing.
struct AnswerCase {
    const char *name;
    Alerts::Panel panel;
    std::function<void(QMessageBox *)> act;
    AlertAnswer expected;
};

class AlertAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AlertAnswers, AnswerFollowsTheButtonPressed)
{
    const AnswerCase &answer = GetParam();
    EXPECT_EQ(runPanelWith(answer.panel, answer.act), answer.expected);
}

// Here the third button is the marked one, so Escape must answer with the other return and not
// with the alternate one.
const Alerts::Panel kCancelAsOther{QStringLiteral("Save?"),  QString(),
                                   QStringLiteral("Save"),   QStringLiteral("Don't Save"),
                                   QStringLiteral("Cancel"), false,
                                   AlertCancelButton::Other};
// The marking counts, not the title: a translated Cancel, and a "Cancel" nobody marked.
const Alerts::Panel kCancelAsAlternate{QStringLiteral("Version obsol\u00e8te"),
                                       QString(),
                                       QStringLiteral("Mettre \u00e0 jour"),
                                       QStringLiteral("Annuler"),
                                       std::nullopt,
                                       false,
                                       AlertCancelButton::Alternate};
// Differs from the panel above in that no slot is marked, although a button reads "Cancel".
const Alerts::Panel kUnmarkedCancel{QStringLiteral("Old version"), QString(),    QStringLiteral("Update Now"),
                                    QStringLiteral("Cancel"),      std::nullopt, false};

// The cases where Escape must do nothing go on to press a real button, since the panel would
// otherwise stay open for ever. The last case ends the dialog through done(0) with no button
// clicked, which must come back as the error return.
INSTANTIATE_TEST_SUITE_P(
    RealPanels, AlertAnswers,
    ::testing::Values(
        AnswerCase{"ReturnPressesDefault", kCrashPanel, [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Return); },
                   AlertDefaultReturn},
        AnswerCase{"ClickDefault", kCrashPanel,
                   [](QMessageBox *box) { QTest::mouseClick(buttonTitled(box, "Reopen"), Qt::LeftButton); },
                   AlertDefaultReturn},
        AnswerCase{"ClickAlternate", kCrashPanel,
                   [](QMessageBox *box) { QTest::mouseClick(buttonTitled(box, "Close"), Qt::LeftButton); },
                   AlertAlternateReturn},
        AnswerCase{"ClickOther", kCrashPanel,
                   [](QMessageBox *box) { QTest::mouseClick(buttonTitled(box, "Report..."), Qt::LeftButton); },
                   AlertOtherReturn},
        AnswerCase{"EscapePressesCancelInOtherSlot", kCancelAsOther,
                   [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }, AlertOtherReturn},
        AnswerCase{"EscapePressesCancelInAlternateSlot", kCancelAsAlternate,
                   [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }, AlertAlternateReturn},
        AnswerCase{"EscapeWithoutCancelDoesNothing", kCrashPanel,
                   [](QMessageBox *box) {
                       QTest::keyClick(box, Qt::Key_Escape);
                       // Lets any closing that the key set off take effect before visibility is
                       // checked; the click that follows is meant for a box that is still open.
                       QCoreApplication::processEvents();
                       if (box->isVisible())
                           QTest::mouseClick(buttonTitled(box, "Close"), Qt::LeftButton);
                   },
                   AlertAlternateReturn},
        AnswerCase{"EscapeWithAnUnmarkedCancelDoesNothing", kUnmarkedCancel,
                   [](QMessageBox *box) {
                       // If Escape did press the "Cancel" button, the box would be gone and the
                       // answer would be the alternate return. Return afterwards gives the default
                       // one, so the two outcomes can be told apart.
                       QTest::keyClick(box, Qt::Key_Escape);
                       QCoreApplication::processEvents();
                       if (box->isVisible())
                           QTest::keyClick(box, Qt::Key_Return);
                   },
                   AlertDefaultReturn},
        AnswerCase{"EscapeOnASingleButtonPanelDoesNothing",
                   Alerts::Panel{QStringLiteral("Done"), QString(), QStringLiteral("OK"), std::nullopt, std::nullopt,
                                 false},
                   [](QMessageBox *box) {
                       QTest::keyClick(box, Qt::Key_Escape);
                       QCoreApplication::processEvents();
                       if (box->isVisible())
                           QTest::keyClick(box, Qt::Key_Return);
                   },
                   AlertDefaultReturn},
        AnswerCase{"ClosedWithoutAButton", kCrashPanel, [](QMessageBox *box) { box->done(0); }, AlertErrorReturn}),
    NamedCases::testName);

TEST(Alerts, ButtonsReadAlternateOtherDefaultFromLeftToRight)
{
    QList<int> positions;
    runPanelWith(kCrashPanel, [&](QMessageBox *box) {
        // Titles are listed in the expected order from left to right, so the positions must come
        // out increasing. They are mapped to the box because a button's own x is relative to its
        // direct parent.
        for (const char *title : {"Close", "Report...", "Reopen"})
            positions.append(buttonTitled(box, title)->mapTo(box, QPoint(0, 0)).x());
        QTest::keyClick(box, Qt::Key_Return);
    });
    // Stops here if the positions are incomplete, as the lines below index into the list.
    ASSERT_EQ(positions.size(), 3);
    EXPECT_LT(positions[0], positions[1]);
    EXPECT_LT(positions[1], positions[2]);
}

TEST(Alerts, PanelShowsItsTextsWithCarriageReturnsAsLineBreaks)
{
    QString text, windowTitle, informative;
    bool critical = false, modal = false, defaultIsReopen = false;
    int buttonCount = 0;
    // The display name belongs to the whole process, so it is kept here and put back below, or
    // later tests would run under the changed name.
    const QString displayName = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tolva Crash Reporter"));
    runPanelWith(kCrashPanel, [&](QMessageBox *box) {
        text = box->text();
        windowTitle = box->windowTitle();
        informative = box->informativeText();
        critical = box->icon() == QMessageBox::Critical;
        // Read while the panel is up; the check at the end of the test makes sure that the session
        // is over once the panel has returned.
        modal = ModalSession::isActive();
        defaultIsReopen = box->defaultButton() == buttonTitled(box, "Reopen");
        buttonCount = int(box->buttons().size());
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(text, "Quit unexpectedly.");
    EXPECT_EQ(windowTitle, "Tolva Crash Reporter");
    QGuiApplication::setApplicationDisplayName(displayName);
    EXPECT_EQ(informative, "First.\n\nSecond.");
    EXPECT_TRUE(critical);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(defaultIsReopen);
    EXPECT_EQ(buttonCount, 3);
    EXPECT_FALSE(ModalSession::isActive());
}

// Empty strings are replaced by "Alert" and "OK", whereas a nullopt title leaves its button out
// altogether, which is why exactly one button is expected.
TEST(Alerts, EmptyTitleAndDefaultButtonGetStandardTexts)
{
    QString title;
    QStringList buttons;
    const int answer =
        runPanelWith(Alerts::Panel{QString(), QStringLiteral("Body"), QString(), std::nullopt, std::nullopt, false},
                     [&](QMessageBox *box) {
                         title = box->text();
                         for (QAbstractButton *button : box->buttons())
                             buttons.append(button->text());
                         QTest::keyClick(box, Qt::Key_Return);
                     });
    EXPECT_EQ(answer, AlertDefaultReturn);
    EXPECT_EQ(title, "Alert");
    EXPECT_EQ(buttons, QStringList{"OK"});
}

// Alt and a button's marked letter press it; each button tells screen
// readers what it does, and only the focused one says it has the focus.
TEST(Alerts, MarkedLettersPressTheirButtonsWhichAreDescribedAndFocusedAlone)
{
    // R is marked in "&Report..." but not in "Re&open", where the letter is O. Alt+R must thus
    // give the other return although both titles begin with R.
    Alerts::Panel panel{
        QStringLiteral("Quit unexpectedly."), QString(), QStringLiteral("Re&open"), QStringLiteral("&Close"),
        QStringLiteral("&Report..."),         true};
    panel.defaultDescription = QStringLiteral("Opens it again.");
    panel.alternateDescription = QStringLiteral("Quits.");
    panel.otherDescription = QStringLiteral("Shows the log.");
    QStringList descriptions;
    QStringList focused;
    const int answer = runPanelWith(panel, [&](QMessageBox *box) {
        for (const char *title : {"Re&open", "&Close", "&Report..."})
            descriptions.append(buttonTitled(box, title)->accessibleDescription());
        // Only a widget of the active window has the focus, and a marked
        // letter is a shortcut of the active window: wait until the box is one.
        if (!QTest::qWaitForWindowActive(box))
            ADD_FAILURE() << "the alert never became the active window";
        // Whichever button has the focus, nothing else claims it.
        for (QAbstractButton *button : box->buttons()) {
            button->setFocus();
            QStringList claimed;
            for (QWidget *widget : box->findChildren<QWidget *>())
                if (widget->hasFocus())
                    claimed.append(widget->metaObject()->className());
            // One entry for each button focused. A second widget claiming the focus would lengthen
            // the entry to something like "QPushButton+QLabel" and fail the comparison.
            focused.append(claimed.join(QLatin1Char('+')));
        }
        // Should the press be lost, the box is closed so that the test fails
        // on the answer instead of waiting for ever.
        QTest::keyClick(box, Qt::Key_R, Qt::AltModifier);
        if (!QTest::qWaitFor([box] { return !box->isVisible(); }, 20000))
            box->reject();
    });
    EXPECT_EQ(answer, AlertOtherReturn);
    EXPECT_EQ(descriptions, QStringList({"Opens it again.", "Quits.", "Shows the log."}));
    EXPECT_EQ(focused, QStringList({"QPushButton", "QPushButton", "QPushButton"}));
}

TEST(Alerts, MessageIsPlainTextNotMarkup)
{
    QString shown;
    runPanelWith(Alerts::Panel{QStringLiteral("T"), QStringLiteral("<b>50%</b> &amp; %@"), QString(), std::nullopt,
                               std::nullopt, false},
                 [&](QMessageBox *box) {
                     // Finds Qt's informative label by its object name. If it is missing or not
                     // set to plain text, the string stays empty and the final comparison fails;
                     // checking the text alone would not show whether the tags get rendered.
                     if (auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel"))
                         shown = label->textFormat() == Qt::PlainText ? label->text() : QString();
                     QTest::keyClick(box, Qt::Key_Return);
                 });
    EXPECT_EQ(shown, "<b>50%</b> &amp; %@");
}

} // namespace

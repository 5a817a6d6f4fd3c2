/*
 * Shows an alert panel as a modal QMessageBox and translates the button pressed into an
 * AlertAnswer. The two free functions pack their arguments into a Panel and pass it to the shared
 * Alerts service, whose real instance is the message box version here. That one builds a new box
 * for each panel, adds the buttons, settles what Escape does, runs the loop and then compares the
 * clicked button with those it added.
 */
#include "platform/gui/Alerts.h"

#include "platform/gui/Application.h"
#include "platform/gui/ButtonPadding.h"
#include "platform/gui/ModalSession.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

// The pair goes first: were lone carriage returns replaced before it, "a\r\nb" would show an empty
// line between a and b.
QString withLineBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Without a cancel button, Escape presses nothing (the message box
// would otherwise press its only button).
class EscapeSwallower final : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true ends the delivery, so the box never handles an Escape key press; other keys,
    // Return among them, pass through.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        return static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    }
};

class MessageBoxAlerts final : public Alerts {
public:
    AlertAnswer runPanel(const Panel &panel) override
    {
        // Once the application is ending no loop may start: it would return at
        // once, and nobody would have answered.
        if (Application::sharedApplication().isTerminating())
            return AlertErrorReturn;
        const QString title = panel.title.isEmpty() ? QStringLiteral("Alert") : panel.title;
        QMessageBox box;
        box.setIcon(panel.critical ? QMessageBox::Critical : QMessageBox::Warning);
        // The title is the message's first line; the window says whose alert it is.
        box.setWindowTitle(QGuiApplication::applicationDisplayName());
        // Keeps markup in a title, such as "<b>", visible as typed instead of letting Qt detect it
        // as rich text.
        box.setTextFormat(Qt::PlainText);
        box.setText(withLineBreaks(title));
        if (!panel.message.isEmpty()) {
            // Setting the informative text creates its label, so the lookup by object name has to
            // come after it. If no label is found, the format is left as it is.
            box.setInformativeText(withLineBreaks(panel.message));
            if (auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
                label->setTextFormat(Qt::PlainText);
        }

        // One role for all three keeps them in the order added: alternate, other, default.
        QPushButton *alternate = nullptr;
        // Stays null when the panel has no such button; the code below relies on that to skip it.
        QPushButton *other = nullptr;
        if (panel.alternateButton)
            alternate = box.addButton(*panel.alternateButton, QMessageBox::ActionRole);
        if (panel.otherButton)
            other = box.addButton(*panel.otherButton, QMessageBox::ActionRole);
        QPushButton *defaultButton =
            box.addButton(panel.defaultButton.isEmpty() ? QStringLiteral("OK") : panel.defaultButton,
                          QMessageBox::ActionRole);
        box.setDefaultButton(defaultButton);
        defaultButton->setAccessibleDescription(panel.defaultDescription);
        if (alternate)
            alternate->setAccessibleDescription(panel.alternateDescription);
        if (other)
            other->setAccessibleDescription(panel.otherDescription);
        for (QAbstractButton *button : box.buttons())
            padButton(button);
        // The button row would pass the focus on to a button and then report
        // the focus as its own too: only the focused button has it.
        if (auto *row = box.findChild<QDialogButtonBox *>())
            row->setFocusProxy(nullptr);

        // A panel may mark a button it does not have. `cancel` is then null, and Escape presses
        // nothing, just as with None.
        QPushButton *cancel = panel.cancelButton == AlertCancelButton::Alternate ? alternate
            : panel.cancelButton == AlertCancelButton::Other                     ? other
                                                                                 : nullptr;
        // Lives outside the branch because the filter must exist for as long as the box runs its
        // loop.
        EscapeSwallower swallower;
        if (cancel)
            box.setEscapeButton(cancel);
        else
            box.installEventFilter(&swallower);

        {
            // The inner braces end the session as soon as the loop returns, before the answer is
            // worked out.
            ModalSession session;
            box.exec();
        }

        const QAbstractButton *clicked = box.clickedButton();
        // Must come before the comparisons: with no button clicked and no alternate button both
        // pointers are null, and the panel would answer AlertAlternateReturn.
        if (!clicked)
            return AlertErrorReturn;
        if (clicked == defaultButton)
            return AlertDefaultReturn;
        if (clicked == alternate)
            return AlertAlternateReturn;
        if (clicked == other)
            return AlertOtherReturn;
        return AlertErrorReturn;
    }
};

} // namespace

// The instance is built on the first call and keeps no data of its own between panels.
Alerts &Alerts::realInstance()
{
    static MessageBoxAlerts alerts;
    return alerts;
}

AlertAnswer runAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                          const std::optional<QString> &alternateButton, const std::optional<QString> &otherButton,
                          AlertCancelButton cancelButton, const AlertButtonDescriptions &descriptions)
{
    // The values fill Panel in the order its members are declared, so a member added or moved
    // there must be matched here and in the critical version; `false` is `critical`.
    return Alerts::shared().runPanel({title, message, defaultButton, alternateButton, otherButton, false, cancelButton,
                                      descriptions.defaultButton, descriptions.alternateButton,
                                      descriptions.otherButton});
}

AlertAnswer runCriticalAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                                  const std::optional<QString> &alternateButton,
                                  const std::optional<QString> &otherButton,
                                  const AlertButtonDescriptions &descriptions)
{
    // Critical panels take no cancel button from the caller, so Escape presses nothing in them.
    return Alerts::shared().runPanel({title, message, defaultButton, alternateButton, otherButton, true,
                                      AlertCancelButton::None, descriptions.defaultButton, descriptions.alternateButton,
                                      descriptions.otherButton});
}

// The header declares this instantiation extern, so users of Alerts rely on this line to supply
// its code when linking.
template class SharedService<Alerts>;

} // namespace platform

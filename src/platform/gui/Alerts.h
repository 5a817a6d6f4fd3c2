#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

#include <optional>

namespace platform {

// The answer of an alert panel: the button pressed, with fixed values (1, 0,
// -1, -2). The type holds any int, since a panel may give other values on
// error; callers treat every value they do not know like AlertErrorReturn.
enum AlertAnswer : int {
    AlertDefaultReturn = 1,
    AlertAlternateReturn = 0,
    AlertOtherReturn = -1,
    AlertErrorReturn = -2, // closed without any of its buttons, or not shown because the application is ending
};

// The button of a panel that Escape presses, as its caller marks it.
enum class AlertCancelButton {
    None, // Escape presses nothing
    Alternate,
    Other,
};

// Modal alert panels with up to three buttons. On screen the buttons read
// alternate, other, default from left to right; Return presses the default
// button and Escape the button marked as the cancel button. The message is
// plain text, shown as given; a carriage return in it starts a new line. The
// window title is the application's display name.
class Alerts : public SharedService<Alerts> {
public:
    virtual ~Alerts() = default;

    struct Panel {
        QString title; // empty: "Alert"
        QString message;
        QString defaultButton;                  // empty: "OK"
        std::optional<QString> alternateButton; // no button when absent
        std::optional<QString> otherButton;     // no button when absent
        bool critical = false;
        AlertCancelButton cancelButton = AlertCancelButton::None;
        // What each button does, for screen readers; empty: nothing said.
        QString defaultDescription = {};
        QString alternateDescription = {};
        QString otherDescription = {};
    };

    // Runs the panel in a ModalSession and returns the button pressed.
    // A panel whose loop ended because the application is terminating answers
    // AlertErrorReturn; callers check Application::isTerminating() before
    // reading any answer as the user's.
    virtual AlertAnswer runPanel(const Panel &panel) = 0;

    static Alerts &realInstance();
};

extern template class SharedService<Alerts>;

// What each of a panel's buttons does, for screen readers, in the order
// default, alternate, other.
struct AlertButtonDescriptions {
    QString defaultButton = {};
    QString alternateButton = {};
    QString otherButton = {};
};

// The alert panels as the controllers call them: plain and critical.
AlertAnswer runAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                          const std::optional<QString> &alternateButton, const std::optional<QString> &otherButton,
                          AlertCancelButton cancelButton = AlertCancelButton::None,
                          const AlertButtonDescriptions &descriptions = {});
AlertAnswer runCriticalAlertPanel(const QString &title, const QString &message, const QString &defaultButton,
                                  const std::optional<QString> &alternateButton,
                                  const std::optional<QString> &otherButton,
                                  const AlertButtonDescriptions &descriptions = {});

} // namespace platform

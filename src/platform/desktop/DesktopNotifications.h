#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

namespace platform {

// One notification and who sends it.
struct DesktopNotification {
    QString applicationName;
    QString summary;
    QString body;
    // A themed icon's name ("tolva-crash-reporter") or an absolute file path; empty: none.
    QString iconName;
    // The sender's desktop entry, its file name without ".desktop", handed on
    // as the "desktop-entry" hint so that the desktop can tell who it is; empty: none.
    QString desktopEntry;
    // Put in front of the log line that says a notification was not shown.
    QString logPrefix;
};

// Notifications in the desktop's notification area, through the freedesktop
// notification service on the session bus.
class DesktopNotifications : public SharedService<DesktopNotifications> {
public:
    virtual ~DesktopNotifications() = default;

    // Asks for the notification's body to be shown under its summary, as from
    // its application, with its icon and desktop entry, and returns at once:
    // nothing waits for the service. Without a session bus, or when the service
    // answers with an error while the process still runs, one log line, the
    // notification's log prefix in front, says that no notification was shown.
    virtual void postNotification(const DesktopNotification &notification) = 0;

    static DesktopNotifications &realInstance();
};

extern template class SharedService<DesktopNotifications>;

} // namespace platform

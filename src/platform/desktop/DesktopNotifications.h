#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

namespace platform {

// Notifications in the desktop's notification area, through the freedesktop
// notification service on the session bus.
class DesktopNotifications : public SharedService<DesktopNotifications> {
public:
    virtual ~DesktopNotifications() = default;

    // Asks for `body` to be shown under `summary`, as from `applicationName`,
    // and returns at once: nothing waits for the service. Without a session bus,
    // or when the service answers with an error while the process still runs,
    // one log line, `logPrefix` in front, says that no notification was shown.
    virtual void postNotification(const QString &applicationName, const QString &summary, const QString &body,
                                  const QString &logPrefix) = 0;

    static DesktopNotifications &realInstance();
};

extern template class SharedService<DesktopNotifications>;

} // namespace platform

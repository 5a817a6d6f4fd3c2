#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

namespace platform {

// Asks running applications to quit: SIGTERM to each of this user's own
// processes whose executable is named exactly so.
class QuitRequest : public SharedService<QuitRequest> {
public:
    virtual ~QuitRequest() = default;
    // True when at least one process was asked.
    virtual bool quitApplicationNamed(const QString &name) = 0;

    static QuitRequest &realInstance();
};

extern template class SharedService<QuitRequest>;

// A process's executable name: the last component of /proc/PID/exe, and of the
// first word of /proc/PID/cmdline (the kernel's short name keeps only 15 characters).
QStringList processExecutableNames(qint64 processId);

} // namespace platform

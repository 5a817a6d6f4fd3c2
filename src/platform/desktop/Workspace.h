#pragma once

#include "platform/foundation/SharedService.h"
#include "platform/foundation/Url.h"

#include <QString>

namespace platform {

// Opens files, launches applications and opens URLs with the desktop's handlers.
// Each answer is true only when something was really started.
class Workspace : public SharedService<Workspace> {
public:
    virtual ~Workspace() = default;
    static Workspace &sharedWorkspace() { return shared(); }

    // An application bundle is started from its Contents/MacOS executable; other paths
    // open with their default application.
    virtual bool openFile(const QString &path) = 0;
    // Finds the application by name and starts it.
    virtual bool launchApplication(const QString &name) = 0;
    // Hands the URL to the application registered for its scheme.
    virtual bool openURL(const Url &url) = 0;

    static Workspace &realInstance();
};

extern template class SharedService<Workspace>;

} // namespace platform

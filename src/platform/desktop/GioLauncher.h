#pragma once

#include <QString>

namespace platform {

// Starts the application that the desktop registered as the default handler
// for a URI (its scheme, or a file's type). No shell is involved. True when an
// application was started with the URI.
bool launchDefaultHandlerForUri(const QString &uri);

} // namespace platform

/*
 * Passes a URI to GIO, which finds and starts the default application.
 */
#include "platform/desktop/GioLauncher.h"

#include <gio/gio.h>

namespace platform {

bool launchDefaultHandlerForUri(const QString &uri)
{
    GError *error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri.toUtf8().constData(), nullptr, &error);
    // GIO leaves the error to the caller to free.
    if (error)
        g_error_free(error);
    return launched;
}

} // namespace platform

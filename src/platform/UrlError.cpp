/*
 * Gives the user a sentence for each kind of request failure. The known codes return fixed texts;
 * Unknown leaves the switch and adds the stored detail if there is one.
 */
#include "UrlError.h"

QString UrlError::localizedDescription() const
{
    switch (code_) {
    case Cancelled:
        return QStringLiteral("The request was cancelled.");
    case BadURL:
        return QStringLiteral("The address of the request is not a valid URL.");
    case TimedOut:
        return QStringLiteral("The request timed out.");
    case UnsupportedURL:
        return QStringLiteral("The address of the request uses an unsupported scheme.");
    case CannotFindHost:
        return QStringLiteral("A server with the specified hostname could not be found.");
    case CannotConnectToHost:
        return QStringLiteral("Could not connect to the server.");
    case NetworkConnectionLost:
        return QStringLiteral("The network connection was lost.");
    case SecureConnectionFailed:
        return QStringLiteral("A secure connection to the server could not be made.");
    // Without a default label the compiler can warn when a new code has no sentence yet.
    case Unknown:
        break;
    }
    if (detail_.isEmpty())
        return QStringLiteral("The request failed.");
    // A detail of "Host unreachable" gives "The request failed: Host unreachable".
    return QStringLiteral("The request failed: %1").arg(detail_);
}

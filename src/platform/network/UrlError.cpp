/*
 * Turns an error code into a sentence for the user, looked up in the application's translations. A
 * code with a sentence of its own ignores the stored detail; only the fallback after the switch
 * uses it.
 */
#include "platform/network/UrlError.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"

namespace platform {

namespace {

// In the main bundle's default table, the English text being the key: the
// application ships the translations.
QString localized(const QString &english)
{
    return Bundle::mainBundle().localizedStringForKey(english, QString());
}

} // namespace

QString UrlError::localizedDescription() const
{
    switch (code_) {
    case Cancelled:
        return localized(QStringLiteral("The request was cancelled."));
    case BadURL:
        return localized(QStringLiteral("The address of the request is not a valid URL."));
    case TimedOut:
        return localized(QStringLiteral("The request timed out."));
    case UnsupportedURL:
        return localized(QStringLiteral("The address of the request uses an unsupported scheme."));
    case CannotFindHost:
        return localized(QStringLiteral("A server with the specified hostname could not be found."));
    case CannotConnectToHost:
        return localized(QStringLiteral("Could not connect to the server."));
    case NetworkConnectionLost:
        return localized(QStringLiteral("The network connection was lost."));
    case HTTPTooManyRedirects:
        return localized(QStringLiteral("The service redirected the request too many times."));
    case SecureConnectionFailed:
        return localized(QStringLiteral("A secure connection to the server could not be made."));
    case Unknown:
        // Without a default label, compilers can warn when a new enumerator has no case here.
        // Leaving the switch leads to the general sentences below.
        break;
    }
    if (detail_.isEmpty())
        return localized(QStringLiteral("The request failed."));
    // The template is looked up with its %@ still in place, since that text is the key; the detail
    // goes in afterwards and stays untranslated.
    return formatString(localized(QStringLiteral("The request failed: %@")), detail_);
}

} // namespace platform

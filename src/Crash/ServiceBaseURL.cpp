/*
 * Picks the base address for service URLs by asking the user defaults, then the bundle's
 * Info.plist, and falling back to a built-in constant. Both configured values pass the same check,
 * and the first usable one wins.
 */
#include "Crash/ServiceBaseURL.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/UserDefaults.h"

#include <optional>

using namespace platform;

namespace {

const QString kSettingKey = QStringLiteral("TLServiceBaseURL");

bool accepted(const std::optional<QString> &value, const QString &source)
{
    // An unset value is passed over silently; only one that is set but unusable is logged.
    if (!value)
        return false;
    if (isUsableServiceBaseURL(*value))
        return true;
    logLine(QStringLiteral("Tolva Crash Reporter: ignoring TLServiceBaseURL \"%@\" from %@: "
                           "not an absolute http or https URL ending in \"/\""),
            *value, source);
    return false;
}

} // namespace

bool isUsableServiceBaseURL(const QString &text)
{
    const std::optional<Url> url = Url::URLWithString(text);
    if (!url)
        return false;
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString rest = text.mid(scheme.size() + 1);
    if (!rest.startsWith(QLatin1String("//")))
        return false;
    const qsizetype hostEnd = rest.indexOf(QLatin1Char('/'), 2);
    if (hostEnd <= 2)
        return false;
    if (!text.endsWith(QLatin1Char('/')) || text.contains(QLatin1Char('?')) || text.contains(QLatin1Char('#')))
        return false;
    // The network layer reads the address with Qt's strict parser: a host it
    // refuses ("127$0") would fail every request.
    const QUrl parsed = url->toQUrl();
    return parsed.isValid() && !parsed.host().isEmpty();
}

QString serviceBaseURL()
{
    const std::optional<QString> fromDefaults = UserDefaults::standardUserDefaults().stringForKey(kSettingKey);
    if (accepted(fromDefaults, QStringLiteral("the user defaults")))
        return *fromDefaults;
    const std::optional<QString> fromBundle = Bundle::mainBundle().objectForInfoDictionaryKey(kSettingKey);
    if (accepted(fromBundle, QStringLiteral("the reporter's Info.plist")))
        return *fromBundle;
    return QString::fromUtf16(kBuiltInServiceBaseURL);
}

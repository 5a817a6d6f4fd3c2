#include "TolvaABDialer/TolvaABPlugin.h"

#include "platform/desktop/Workspace.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Url.h"

using namespace platform;

QString TolvaABPlugin::actionProperty()
{
    return kABPhoneProperty;
}

QString TolvaABPlugin::titleForPerson(const ABPerson &, const QString &)
{
    logLine(QStringLiteral("TolvaABPlugin titleForPerson called"));
    // Inside the host the main bundle is the host's own, so the title follows
    // the host's translations.
    return Bundle::mainBundle().localizedStringForKey(QStringLiteral("Dial with Tolva"), QString());
}

bool TolvaABPlugin::shouldEnableActionForPerson(const ABPerson &, const QString &)
{
    logLine(QStringLiteral("TolvaABPlugin shouldEnableActionForPerson called"));
    return true;
}

void TolvaABPlugin::performActionForPerson(const ABPerson &person, const QString &identifier)
{
    const std::optional<ABMultiValue> phones = person.valueForProperty(kABPhoneProperty);
    if (!phones || phones->count() == 0) {
        logLine(QStringLiteral("TolvaABPlugin: person has no phone numbers"));
        return;
    }
    // The index is not checked here: the branch below relies on valueAtIndex giving nullopt for an
    // index without a value.
    const std::optional<QString> number = phones->valueAtIndex(phones->indexForIdentifier(identifier));
    if (!number) {
        logLine(QStringLiteral("TolvaABPlugin: no phone number with identifier %@"), identifier);
        return;
    }

    const QString urlText = QStringLiteral("callto://") + *number;
    // A number may hold characters a URL cannot, such as the space in "555 1234".
    const std::optional<QString> escaped = createStringByAddingPercentEscapes(urlText);
    const std::optional<Url> url = escaped ? Url::URLWithString(*escaped) : std::nullopt;
    if (!url || !Workspace::sharedWorkspace().openURL(*url))
        logLine(QStringLiteral("TolvaABPlugin: NSWorkspace cannot open url %@"), urlText);
}

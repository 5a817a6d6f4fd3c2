#include "TolvaABPlugin.h"

#include "Bundle.h"
#include "Log.h"
#include "PercentEscapes.h"
#include "Url.h"
#include "Workspace.h"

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
    const std::optional<QString> number = phones->valueAtIndex(phones->indexForIdentifier(identifier));
    if (!number) {
        logLine(QStringLiteral("TolvaABPlugin: no phone number with identifier %@"), identifier);
        return;
    }

    const QString urlText = QStringLiteral("callto://") + *number;
    const std::optional<QString> escaped = createStringByAddingPercentEscapes(urlText);
    const std::optional<Url> url = escaped ? Url::URLWithString(*escaped) : std::nullopt;
    if (!url || !Workspace::sharedWorkspace().openURL(*url))
        logLine(QStringLiteral("TolvaABPlugin: NSWorkspace cannot open url %@"), urlText);
}

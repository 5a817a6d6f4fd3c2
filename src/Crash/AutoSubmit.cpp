/*
 * Asks the user defaults afresh on each call, and stands in for an alert by logging the choice and
 * passing its answer through.
 */
#include "Crash/AutoSubmit.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform;

bool autoSubmitIsOn()
{
    return UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("TLAutoSubmit"));
}

AlertAnswer chooseAutomatically(const QString &choice, AlertAnswer answer)
{
    logLine(QStringLiteral("Tolva Crash Reporter: automatic mode: chose %@"), choice);
    return answer;
}

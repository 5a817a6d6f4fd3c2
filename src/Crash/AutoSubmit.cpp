#include "AutoSubmit.h"

#include "Log.h"
#include "UserDefaults.h"

bool autoSubmitIsOn()
{
    return UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("TLAutoSubmit"));
}

int chooseAutomatically(const QString &choice, int answer)
{
    logLine(QStringLiteral("Tolva Crash Reporter: automatic mode: chose %@"), choice);
    return answer;
}

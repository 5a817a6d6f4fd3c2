#pragma once

#include "platform/gui/Alerts.h"

#include <QString>

// The opt-in automatic mode: with the user default TLAutoSubmit true (also
// "-TLAutoSubmit YES" on the command line) the reporter shows nothing and makes
// every choice itself: Report..., then Send with an empty description, Send
// Later when the upload fails or the version answer does not come, Cancel for
// an old client. It never reopens the client, and its exit status tells the
// caller what became of the report.
bool autoSubmitIsOn();

// The automatic mode's exit statuses.
enum ReporterExitStatus : int {
    ReporterExitReportAccepted = 0,
    ReporterExitReportKeptPending = 2, // not accepted; kept in the pending folder for a later run
    ReporterExitClientTooOld = 3,      // refused by the version gate; nothing kept
    ReporterExitNoCrashLog = 4,        // no crash log was found
    ReporterExitReportNotKept = 5,     // not accepted, and the pending folder could not be written
};

// How long the automatic mode waits for the version answer before it gives up
// as if Cancel had been pressed: nobody is there to press it.
inline constexpr double kAutoSubmitVersionWait = 120.0;

// Writes the one log line that says what was chosen in the user's place and
// returns `answer`, the alert answer that choice stands for.
platform::AlertAnswer chooseAutomatically(const QString &choice,
                                          platform::AlertAnswer answer = platform::AlertAlternateReturn);

#pragma once

#include <QString>

// The opt-in automatic mode: with the user default TLAutoSubmit true (also
// "-TLAutoSubmit YES" on the command line) the reporter shows nothing and makes
// every choice itself: Report..., then Send with an empty description, Quit when
// the upload fails, Cancel for an old client. It never reopens the client.
bool autoSubmitIsOn();

// How long the automatic mode waits for the version answer before it gives up
// as if Cancel had been pressed: nobody is there to press it.
inline constexpr double kAutoSubmitVersionWait = 120.0;

// Writes the one log line that says what was chosen in the user's place and
// returns `answer`, the alert answer that choice stands for.
int chooseAutomatically(const QString &choice, int answer = 0);

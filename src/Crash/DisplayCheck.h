#pragma once

#include <QString>

#include <optional>

// Why the reporter's windows could not be shown here, in a few words, when
// that is plain before Qt is started: no DISPLAY or WAYLAND_DISPLAY for the
// window system that QT_QPA_PLATFORM names (or for either, when it names none).
// nullopt when a display is there, or the platform needs none (offscreen).
std::optional<QString> missingDisplay();

// While it lives (around the application object's construction): Qt's fatal
// "no platform plugin could be initialized" ends the process with exit status
// 1 and one line on standard error, instead of Qt's abort and its page of
// advice; the window system's warnings meanwhile go into that line. Warnings
// held back are passed on once it ends without a fatal message.
class DisplayOpeningGuard {
public:
    DisplayOpeningGuard();
    ~DisplayOpeningGuard();
    DisplayOpeningGuard(const DisplayOpeningGuard &) = delete;
    DisplayOpeningGuard &operator=(const DisplayOpeningGuard &) = delete;
};

// The exit status for a reporter that has no display to show its windows on.
inline constexpr int kNoDisplayExitCode = 1;

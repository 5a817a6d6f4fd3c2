#pragma once

#include "Crash/CrashReporter.h"

#include <QHash>
#include <QString>

#include <cstdint>

// The controller's process-wide state, seen by the controller and the tests only.
namespace CrashReporterProcessState {

// The two timers' counters, with the values a process starts with. The
// reporter never resets them: within a process they move only forward.
struct Counters {
    std::int32_t min_attempts = 20;  // suppression ticks that only run the quit request
    std::int32_t num_attempts = 300; // suppression ticks after those, at most
    bool supressSuccess = false;     // a quit request was answered; never cleared
    std::int32_t countdown = 200;    // poll ticks that look for the crash log
};
extern Counters counters;

// From localization name to language code; built by the first controller, never released.
extern const QHash<QString, QString> *sLanguageCodesDict;

} // namespace CrashReporterProcessState

// Test seam: the counters as a new process has them, for tests that run many
// controllers in one process. The language table stays, as it does in a process.
inline void resetCrashReporterProcessState()
{
    CrashReporterProcessState::counters = CrashReporterProcessState::Counters{};
}

// Test seam: the controller's private steps, for tests that drive one step alone.
class CrashReporterTestAccess {
public:
    explicit CrashReporterTestAccess(CrashReporter &controller) : controller_(controller) {}

    bool TL_reportCrashForLogAtPath(const QString &path) { return controller_.TL_reportCrashForLogAtPath(path); }
    void TL_sendReport(const QHash<QString, QString> &fields) { controller_.TL_sendReport(fields); }
    void TL_versionReceived(const std::optional<QString> &version) { controller_.TL_versionReceived(version); }
    QString TL_getWWWCommandLineWithCommand(const QString &command)
    {
        return controller_.TL_getWWWCommandLineWithCommand(command);
    }
    QString TL_getTolvaPath() { return controller_.TL_getTolvaPath(); }
    std::optional<QString> TL_getLongTolvaVersionString() { return controller_.TL_getLongTolvaVersionString(); }
    QString TL_getLanguageCode() { return controller_.TL_getLanguageCode(); }

private:
    CrashReporter &controller_;
};

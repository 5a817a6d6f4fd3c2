#pragma once

#include <QString>

struct CrashReport;
class PendingFolder;

// Writes the report's pending file (the binary property list that
// pendingReportData makes, read back by crashReportFromPendingData) as `name`
// in `folder` through a temporary file that is synced and renamed, in one streaming pass:
// the fields go out as UTF-8 a piece at a time, so that no copy of a log of
// many megabytes is made on the way. False, with the system's reason in
// `error`, when the file could not be written, and with `tooLarge` set when it
// would hold more than `maximumBytes`; nothing is left behind then.
bool writePendingReportFile(const PendingFolder &folder, const QString &name, const CrashReport &report,
                            qint64 maximumBytes, QString *error, bool *tooLarge = nullptr);

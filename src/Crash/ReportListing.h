#pragma once

#include <QString>

class PendingReports;
class ReportHistory;

// What `TolvaCrashReporter --list-reports` prints: the reports waiting to be
// sent (when each was made, its id, its file) and then those the service took
// (when, the id, at once or later), oldest first, one a line. Reading the
// pending ones is the reading every delivery does (a file that does not check
// out is put aside as damaged and listed as unreadable).
QString reportListingText(PendingReports &pending, const ReportHistory &history);

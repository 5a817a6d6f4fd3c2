// The pending-report reader on any bytes: a report or nothing, and a report it
// reads is written and read back the same.
#include "FuzzText.h"

#include "Crash/PendingReports.h"

using namespace platform;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietLog::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<CrashReport> report = crashReportFromPendingData(bytes);
    if (!report)
        return 0;
    const std::optional<CrashReport> again = crashReportFromPendingData(pendingReportData(*report));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->reportId == report->reportId);
    FUZZ_CHECK(again->clientVersion == report->clientVersion);
    FUZZ_CHECK(again->language == report->language);
    FUZZ_CHECK(again->fields == report->fields);
    // Before 2001 the property-list library reads a date's fraction with the
    // wrong sign; no report is made then.
    static const QDateTime listEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    FUZZ_CHECK(!report->created.isValid() || report->created < listEpoch || again->created == report->created);
    return 0;
}

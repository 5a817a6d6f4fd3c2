#pragma once

class PendingReports;

// What became of the pending reports in one delivery.
struct PendingDeliveryOutcome {
    int sent = 0;        // accepted by the service and removed
    int dropped = 0;     // their client was older than the latest version; removed
    int leftPending = 0; // still on disk (not accepted, not reachable, or unreadable)
};

// Sends every pending report, oldest first, as the send flow sends its own:
// the version gate for the report's client (an old one's report is dropped),
// then one POST of its form body with its report id; a report is removed only
// once the service accepted it. No alert is shown; one log line per report.
// Once the service cannot be reached the rest stay pending untried, and a
// request to quit stops the delivery.
PendingDeliveryOutcome deliverPendingReports(PendingReports &reports);

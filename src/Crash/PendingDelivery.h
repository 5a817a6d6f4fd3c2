#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class PendingReports;

// What became of the pending reports in one delivery.
struct PendingDeliveryOutcome {
    int sent = 0;                       // accepted by the service and removed
    int dropped = 0;                    // their client was older than the latest version; removed
    int leftPending = 0;                // still on disk (not accepted, not reachable, not tried)
    int damaged = 0;                    // could not be read or did not check out: moved into Damaged, never sent
    int notRemoved = 0;                 // accepted, but the file could not be removed: it would be sent again
    bool refused = false;               // the folder did not check out: nothing in it was read
    bool busy = false;                  // another run was delivering: this one left the reports to it
    std::optional<QDateTime> notBefore; // the service asked not to be tried before then
};

// Sends every pending report, oldest first, as the send flow sends its own:
// the version gate for the report's client (an old one's report is dropped),
// then one POST of its form body with its report id; a report is removed only
// once the service accepted it. No alert is shown; one log line per report.
// Once the service cannot be reached, or asked with Retry-After (429, 503) to
// wait, the rest stay pending untried, and the time it named is kept beside
// the folder: no delivery starts before it. One delivery at a time (a lock in
// the folder); a request to quit stops the delivery.
PendingDeliveryOutcome deliverPendingReports(PendingReports &reports);

// The exit status of "-TLSendPending YES" for an outcome: 0 nothing is left
// pending, 1 reports are left pending (or the folder was refused), 2 a report
// was accepted but could not be removed.
int sendPendingExitStatus(const PendingDeliveryOutcome &outcome);

// The file beside the pending folder that keeps the time named by Retry-After.
QString deliveryStatePath(const QString &pendingFolder);

#pragma once

// Test seam: the upload's timeout (120 seconds) for the fault tests, which
// cannot wait two minutes per case. Zero or less puts the 120 seconds back.
void setReportUploadTimeoutForTesting(double seconds);
double reportUploadTimeout();

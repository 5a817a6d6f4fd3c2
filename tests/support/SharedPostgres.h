#pragma once

#include "TemporaryPostgres.h"

// One PostgreSQL server per test process, started on first use and stopped
// when the process ends. A test skips when `isMissing()` (the server cannot
// be installed here) and fails when it is there but not running.
TemporaryPostgres &sharedPostgres();

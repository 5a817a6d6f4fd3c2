#pragma once

// The seams of the process helpers that their tests drive; nothing else
// calls these.

#include <cstdint>
#include <ctime>

#include <sys/resource.h>
#include <sys/time.h>

// The interval TolvaSleep_ms hands to nanosleep: whole seconds, and the rest in nanoseconds.
timespec TolvaSleepInterval(uint32_t milliseconds);

namespace TolvaUtilsDetail {
// Where GetProcessCPUUsage reads the time of day and the process's usage.
struct CPUUsageSources {
    int (*timeOfDay)(timeval *now);
    int (*resourceUsage)(rusage *usage);
};
CPUUsageSources systemCPUUsageSources();
// GetProcessCPUUsage with the given sources; it shares GetProcessCPUUsage's saved sample.
double processCPUUsage(const CPUUsageSources &sources);
} // namespace TolvaUtilsDetail

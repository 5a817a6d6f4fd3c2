/*
 * Turns the boot-time clock into 60 ticks per second: 1.5 seconds gives 60 + 30 = 90.
 */
#include "platform/foundation/TickCount.h"

#include <time.h>

namespace platform {

std::uint32_t TickCount()
{
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ticks = std::uint64_t(now.tv_sec) * 60 + std::uint64_t(now.tv_nsec) * 60 / 1000000000;
    return std::uint32_t(ticks);
}

} // namespace platform

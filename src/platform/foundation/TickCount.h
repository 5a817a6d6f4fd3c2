#pragma once

#include <cstdint>

namespace platform {

// The system's tick count: sixtieths of a second since the machine started,
// time spent suspended included. Wraps around like the 32-bit original.
std::uint32_t TickCount();

} // namespace platform

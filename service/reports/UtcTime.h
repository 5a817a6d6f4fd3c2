#pragma once

#include <ctime>
#include <functional>
#include <string>

// Times are UTC texts, "2026-01-31T23:59:59Z", as the store keeps them.
std::string utcText(std::time_t time);
// Nothing parsed: -1.
std::time_t parsedUtcText(const std::string &text);

// Where a service reads the time: the system's clock, or a fixed one in tests.
using Clock = std::function<std::time_t()>;
Clock systemClock();
// For tests and screenshots: the time written in the file at `path`
// ("2026-01-31T23:59:59Z"), read at every use; the system's clock while the
// file holds none.
Clock clockFromFile(const std::string &path);

// The bounds the rising counts count between, from `now`: the last 24 whole
// hours ("2026-01-31T13", the hour now included), 7 and 30 whole days
// ("2026-01-31", today included).
struct RisingWindows {
    std::string firstHour, lastHour;
    std::string firstDayOf7, firstDayOf30, lastDay;
};
RisingWindows risingWindows(const std::string &now);
// The day `days` before the day of `now` ("2026-01-31").
std::string dayBefore(const std::string &now, int days);

/*
 * Converts between times and their UTC texts, supplies clocks, and works out the hours and days
 * that bound the rising counts. The bounds come from parsing the text of now, subtracting seconds
 * and cutting the new text to its day or hour.
 */
#include "reports/UtcTime.h"

#include <fstream>

std::string utcText(std::time_t time)
{
    std::tm parts = {};
    gmtime_r(&time, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::time_t parsedUtcText(const std::string &text)
{
    std::tm parts = {};
    // strptime takes numbers without leading zeros, so the fixed length and the two letters are
    // checked first.
    if (text.size() != 20 || text[10] != 'T' || text[19] != 'Z')
        return -1;
    const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (!end || *end != '\0')
        return -1;
    return timegm(&parts);
}

Clock systemClock()
{
    return [] { return std::time(nullptr); };
}

Clock clockFromFile(const std::string &path)
{
    return [path] {
        std::ifstream file(path);
        std::string text;
        std::getline(file, text);
        const std::time_t time = parsedUtcText(text);
        return time >= 0 ? time : std::time(nullptr);
    };
}

std::string dayBefore(const std::string &now, int days)
{
    const std::time_t time = parsedUtcText(now);
    return utcText(time - static_cast<std::time_t>(days) * 86400).substr(0, 10);
}

RisingWindows risingWindows(const std::string &now)
{
    const std::time_t time = parsedUtcText(now);
    RisingWindows windows;
    windows.lastHour = now.substr(0, 13);
    // 23 hours back plus the current one make 24: from "2026-01-31T13" the first is
    // "2026-01-30T14".
    windows.firstHour = utcText(time - 23 * 3600).substr(0, 13);
    windows.lastDay = now.substr(0, 10);
    windows.firstDayOf7 = dayBefore(now, 6);
    windows.firstDayOf30 = dayBefore(now, 29);
    return windows;
}

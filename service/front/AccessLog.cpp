/*
 * Turns a finished request or a stored report into one log line and writes it to the shared
 * stream. The format chosen at construction decides between a JSON object and fields separated by
 * spaces. The line is built without the mutex, which is held only for writing, so that lines from
 * several threads do not mix.
 */
#include "front/AccessLog.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// An indent of -1 keeps the object on one line. With `replace`, bytes that are not valid UTF-8
// become U+FFFD; the default handler would throw.
std::string written(const nlohmann::json &line)
{
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bytes a terminal would act on (controls, the escape character) as "\xNN".
std::string printable(const std::string &text)
{
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The space is escaped too, since it separates the fields: "a b" becomes "a\x20b". Bytes
        // from 0x80 up pass unchanged, so UTF-8 text stays readable.
        if (byte < 0x20 || byte == 0x7F || c == ' ') {
            char hex[8] = {};
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

void AccessLog::request(const AccessRecord &record)
{
    std::string line;
    if (format_ == Format::Json) {
        // The time is cut to one decimal, not rounded: 12.37 gives 123, then 12.3. The text form
        // below rounds and shows 12.4.
        line = written({{"time", record.time},
                        {"client", record.client},
                        {"method", record.method},
                        {"path", record.path},
                        {"status", record.status},
                        {"bytes", record.bytes},
                        {"ms", static_cast<double>(static_cast<std::int64_t>(record.milliseconds * 10)) / 10}});
    } else {
        char milliseconds[32] = {};
        std::snprintf(milliseconds, sizeof milliseconds, "%.1f", record.milliseconds);
        line = record.time + " " + printable(record.client) + " " + printable(record.method) + " "
            + printable(record.path) + " " + std::to_string(record.status) + " " + std::to_string(record.bytes) + " "
            + milliseconds + "ms";
    }
    std::lock_guard lock(mutex_);
    // std::endl flushes, so a line is out before the next one starts.
    out_ << line << std::endl;
}

void AccessLog::stored(const StoredRecord &record)
{
    std::string line;
    if (format_ == Format::Json) {
        line = written({{"time", record.time},
                        {"event", "stored"},
                        {"report", record.number},
                        {"signature", record.signatureId},
                        {"client_version", record.clientVersion},
                        {"body_bytes", record.bodyBytes},
                        {"triage", record.triage}});
    } else {
        line = record.time + " stored report " + std::to_string(record.number) + " signature "
            + (record.signatureId.empty() ? std::string("none") : record.signatureId) + " version "
            + printable(record.clientVersion) + " " + std::to_string(record.bodyBytes) + " bytes"
            + (record.triage.empty() ? std::string() : " (" + record.triage + ")");
    }
    std::lock_guard lock(mutex_);
    out_ << line << std::endl;
}

// Removes nothing itself: the caller passes names already stripped of their values.
std::string pathWithoutValues(const std::string &path, const std::string &queryNames)
{
    return queryNames.empty() ? path : path + "?" + queryNames;
}

#pragma once

#include "reports/ReportBytes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What makes two crash logs the same crash: the exception and its codes, and
// the first frames of the crashed thread that lie outside the system libraries,
// with addresses, offsets and frame numbers dropped.
struct CrashSignature {
    std::string text; // one line per part, the exception first
    std::string id;   // 16 hexadecimal digits derived from `text`, for addresses
};

// The modules whose frames do not tell crashes apart, by name prefix.
std::vector<std::string> defaultSystemLibraries();

// How many of the crashed thread's own frames go into a signature.
constexpr int signatureFrameCount = 3;

// The signature of `log`. A log without an exception line or a crashed
// thread gets the one shared signature "Unrecognised log"; no log at all,
// "No log".
CrashSignature crashSignature(const std::string *log, const std::vector<std::string> &systemLibraries);

// The same, read from `log` in chunks so that it is never held whole; lines
// longer than `maxLineBytes` are cut. Nothing when `log` cannot be read.
std::optional<CrashSignature> crashSignature(const ReportBytes *log, const std::vector<std::string> &systemLibraries);
constexpr std::size_t maxLineBytes = 1024 * 1024;

// The id that `crashSignature` gives a signature text.
std::string signatureId(std::string_view text);

// The crashed thread of a log as the report page shows it: its heading and
// its frames as written, those that made the signature marked.
struct CrashedThread {
    struct Frame {
        std::string line;
        bool inSignature = false;
    };
    std::string heading; // "Thread 0 Crashed:"
    std::vector<Frame> frames;
};
// At most this many of its frames are shown.
constexpr size_t crashedThreadFrameLimit = 200;
// Nothing when the log names no crashed thread.
std::optional<CrashedThread> crashedThread(std::string_view log, const std::vector<std::string> &systemLibraries);

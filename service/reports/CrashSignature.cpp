#include "reports/CrashSignature.h"

#include <cstdint>
#include <cstdio>
#include <regex>

namespace {

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> result;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        result.push_back(line);
        start = end + 1;
    }
    return result;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string collapseSpaces(std::string_view text)
{
    std::string result;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!result.empty() && result.back() != ' ')
                result += ' ';
        } else {
            result += c;
        }
    }
    while (!result.empty() && result.back() == ' ')
        result.pop_back();
    return result;
}

// "KERN_PROTECTION_FAILURE (0x0002) at 0x00000000": the faulting address
// differs from crash to crash of the same fault.
std::string withoutAddresses(std::string_view value)
{
    static const std::regex address(R"(\s*\bat 0x[0-9a-fA-F]+)");
    return collapseSpaces(std::regex_replace(std::string(value), address, ""));
}

std::string_view fieldValue(std::string_view line, std::string_view name)
{
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return value;
}

bool isSystemModule(std::string_view module, const std::vector<std::string> &systemLibraries)
{
    for (const std::string &prefix : systemLibraries) {
        if (!prefix.empty() && startsWith(module, prefix))
            return true;
    }
    return false;
}

// "1   com.tolva.Tolva   0x0003b2f4 -[TLCallController hangUp:] + 212" gives
// "com.tolva.Tolva -[TLCallController hangUp:]"; nothing for other lines.
bool parseFrame(std::string_view line, std::string *module, std::string *symbol)
{
    static const std::regex frame(R"(^\s*\d+\s+(\S+)\s+0x[0-9a-fA-F]+\s*(.*)$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(line.begin(), line.end(), match, frame))
        return false;
    *module = match[1].str();
    static const std::regex offset(R"(\s*\+\s*\d+\s*$)");
    std::string name = collapseSpaces(std::regex_replace(match[2].str(), offset, ""));
    // A frame without symbols names only an address.
    static const std::regex bareAddress(R"(^(0x[0-9a-fA-F]+)?$)");
    if (std::regex_match(name, bareAddress))
        name = "???";
    *symbol = name;
    return true;
}

} // namespace

std::vector<std::string> defaultSystemLibraries()
{
    return {"libSystem", "libobjc", "libgcc", "libstdc++", "com.apple.", "dyld", "libauto", "libmathCommon"};
}

std::string signatureId(std::string_view text)
{
    // FNV-1a: stable across builds and machines, which std::hash is not.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

CrashSignature crashSignature(const std::string *log, const std::vector<std::string> &systemLibraries)
{
    std::string text;
    if (!log) {
        text = "No log";
    } else {
        std::string exception;
        std::string codes;
        std::vector<std::string> frames;
        bool inCrashedThread = false;
        static const std::regex crashedThread(R"(^Thread \d+ Crashed:?\s*$)");
        for (const std::string_view line : lines(*log)) {
            if (inCrashedThread) {
                std::string module, symbol;
                // The crashed thread's frames end the part of the log that matters.
                if (!parseFrame(line, &module, &symbol))
                    break;
                if (!isSystemModule(module, systemLibraries) && frames.size() < signatureFrameCount)
                    frames.push_back(module + " " + symbol);
                continue;
            }
            if (exception.empty() && startsWith(line, "Exception:"))
                exception = withoutAddresses(fieldValue(line, "Exception:"));
            else if (codes.empty() && startsWith(line, "Codes:"))
                codes = withoutAddresses(fieldValue(line, "Codes:"));
            else if (startsWith(line, "Thread ") && std::regex_match(line.begin(), line.end(), crashedThread))
                inCrashedThread = true;
        }
        if (exception.empty() && frames.empty()) {
            text = "Unrecognised log";
        } else {
            text = exception.empty() ? "Unknown exception" : exception;
            if (!codes.empty())
                text += " " + codes;
            for (const std::string &frame : frames)
                text += "\n" + frame;
        }
    }
    return {text, signatureId(text)};
}

std::optional<CrashedThread> crashedThread(std::string_view log, const std::vector<std::string> &systemLibraries)
{
    static const std::regex crashedHeading(R"(^Thread \d+ Crashed:?\s*$)");
    std::optional<CrashedThread> thread;
    int signatureFrames = 0;
    for (const std::string_view line : lines(log)) {
        if (!thread) {
            if (startsWith(line, "Thread ") && std::regex_match(line.begin(), line.end(), crashedHeading))
                thread = CrashedThread{std::string(line), {}};
            continue;
        }
        std::string module, symbol;
        if (thread->frames.size() == crashedThreadFrameLimit || !parseFrame(line, &module, &symbol))
            break;
        const bool inSignature = !isSystemModule(module, systemLibraries) && signatureFrames < signatureFrameCount;
        signatureFrames += inSignature;
        thread->frames.push_back({std::string(line), inSignature});
    }
    return thread;
}

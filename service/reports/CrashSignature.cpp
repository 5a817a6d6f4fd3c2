/*
 * Reduces a crash log to a short text, and an id hashed from it, by which reports of the same
 * crash can be grouped. Both crashSignature overloads hand the log line by line to a
 * SignatureReader, which picks out the parts and says when to stop. They differ in how they get
 * the lines: one splits a log held in memory, the other builds them from chunks. crashedThread
 * walks a log for display and has to choose frames by the reader's rule, or the frames it marks
 * would not be those in the signature.
 */
#include "reports/CrashSignature.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <regex>

namespace {

// The views point into `text`, which must outlive them. Empty lines are kept, but a final line
// break adds none: "a\r\n\nb\n" gives "a", "" and "b".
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

// Runs of blanks become one space and both ends are trimmed, so that different padding does not
// give different signatures.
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
    // Only an address behind "at" goes; the "(0x0002)" of the example stays part of the signature.
    static const std::regex address(R"(\s*\bat 0x[0-9a-fA-F]+)");
    return collapseSpaces(std::regex_replace(std::string(value), address, ""));
}

// `line` must start with `name`, whose length is cut off without a check.
std::string_view fieldValue(std::string_view line, std::string_view name)
{
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    return value;
}

bool isSystemModule(std::string_view module, const std::vector<std::string> &systemLibraries)
{
    // An empty prefix matches every name and would turn all modules into system ones, so it is
    // skipped.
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
        // Taken as unsigned: where char is signed, a byte from 0x80 up would be sign-extended and
        // give another id.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

namespace {

// Reads a log line by line, up to the end of its crashed thread's frames.
class SignatureReader {
public:
    explicit SignatureReader(const std::vector<std::string> &systemLibraries) : systemLibraries_(systemLibraries) {}

    // False once the rest of the log does not matter.
    bool add(std::string_view line)
    {
        // The chunked crashSignature splits on line feeds alone, so a carriage return can still be
        // here.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        static const std::regex crashedThread(R"(^Thread \d+ Crashed:?\s*$)");
        if (inCrashedThread_) {
            std::string module, symbol;
            // The crashed thread's frames end the part of the log that matters.
            if (!parseFrame(line, &module, &symbol))
                return false;
            // Frames past the limit are accepted but not stored; reading goes on to the first line
            // that is no frame.
            if (!isSystemModule(module, systemLibraries_) && frames_.size() < signatureFrameCount)
                frames_.push_back(module + " " + symbol);
            return true;
        }
        // The first non-empty exception and codes win, and they are looked for only above the
        // crashed thread.
        if (exception_.empty() && startsWith(line, "Exception:"))
            exception_ = withoutAddresses(fieldValue(line, "Exception:"));
        else if (codes_.empty() && startsWith(line, "Codes:"))
            codes_ = withoutAddresses(fieldValue(line, "Codes:"));
        else if (startsWith(line, "Thread ") && std::regex_match(line.begin(), line.end(), crashedThread))
            inCrashedThread_ = true;
        return true;
    }

    CrashSignature signature() const
    {
        std::string text;
        // Codes alone are not enough: such a log joins the unrecognised ones.
        if (exception_.empty() && frames_.empty()) {
            text = "Unrecognised log";
        } else {
            text = exception_.empty() ? "Unknown exception" : exception_;
            if (!codes_.empty())
                text += " " + codes_;
            for (const std::string &frame : frames_)
                text += "\n" + frame;
        }
        return {text, signatureId(text)};
    }

private:
    // Held by reference: the caller's list must outlive the reader.
    const std::vector<std::string> &systemLibraries_;
    std::string exception_;
    std::string codes_;
    std::vector<std::string> frames_;
    bool inCrashedThread_ = false;
};

CrashSignature noLog()
{
    return {"No log", signatureId("No log")};
}

} // namespace

CrashSignature crashSignature(const std::string *log, const std::vector<std::string> &systemLibraries)
{
    if (!log)
        return noLog();
    SignatureReader reader(systemLibraries);
    for (const std::string_view line : lines(*log)) {
        if (!reader.add(line))
            break;
    }
    return reader.signature();
}

std::optional<CrashSignature> crashSignature(const ReportBytes *log, const std::vector<std::string> &systemLibraries)
{
    // A missing log has a signature of its own; an empty result is kept for a log that could not
    // be read.
    if (!log)
        return noLog();
    SignatureReader reader(systemLibraries);
    std::string line;
    // A small report is read in one piece; a large one in pieces of 256 KiB.
    const std::int64_t chunkBytes = std::clamp<std::int64_t>(log->size(), 1, 256 * 1024);
    const std::unique_ptr<char[]> chunk(new char[static_cast<size_t>(chunkBytes)]);
    for (std::int64_t offset = 0;;) {
        // The chunk has room for at least one byte, so a count of 0 means the end and not an empty
        // request.
        const std::int64_t count = log->readAt(offset, chunk.get(), chunkBytes);
        if (count < 0)
            return std::nullopt;
        if (count == 0) {
            if (!line.empty())
                reader.add(line);
            return reader.signature();
        }
        offset += count;
        const std::string_view piece(chunk.get(), static_cast<size_t>(count));
        for (size_t start = 0; start < piece.size();) {
            // Without a line break, `end` is the piece's size, and `line` keeps its text to go on
            // in the next chunk. The inner minimum below stops the room left from wrapping around:
            // with 1048570 bytes held, 6 more are taken.
            const size_t end = std::min(piece.find('\n', start), piece.size());
            // A line this long is no line of a crash log: the rest of it is left out.
            line.append(piece.substr(start, std::min(end - start, maxLineBytes - std::min(maxLineBytes, line.size()))));
            if (end == piece.size())
                break;
            // Once the crashed thread has ended, the rest of a large log is not read.
            if (!reader.add(line))
                return reader.signature();
            line.clear();
            start = end + 1;
        }
    }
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
        // The same test as in SignatureReader::add; change both together. If frames 0 and 3 of six
        // are system ones, 1, 2 and 4 are marked and 5 is not.
        const bool inSignature = !isSystemModule(module, systemLibraries) && signatureFrames < signatureFrameCount;
        signatureFrames += inSignature;
        thread->frames.push_back({std::string(line), inSignature});
    }
    return thread;
}

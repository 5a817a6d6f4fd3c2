/*
 * Turns triage states into their names and back, checks a change that a triager asks for, and
 * decides what a new report means for the triage of its signature. checkedChange settles the
 * version first and the note second, and gives back either a tidied copy or a problem text.
 * triageEffect compares versions through versionSortKey, so that they order as numbers. Nothing
 * here keeps state between calls.
 */
#include "reports/Triage.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<TriageStatus, const char *>, 4> statusNames = {{
    {TriageStatus::New, "new"},
    {TriageStatus::Acknowledged, "acknowledged"},
    {TriageStatus::Fixed, "fixed"},
    {TriageStatus::Ignored, "ignored"},
}};

// Valid UTF-8 without control characters (line breaks and tabs allowed in
// notes only).
bool isPrintableUtf8(const std::string &text, bool lineBreaks)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const bool allowedControl = lineBreaks && (byte == '\n' || byte == '\r' || byte == '\t');
            if ((byte < 0x20 || byte == 0x7F) && !allowedControl)
                return false;
            ++i;
            continue;
        }
        // The lead byte tells the length. 0 stands for bytes that cannot start a character: stray
        // continuation bytes, 0xC0, 0xC1 and all above 0xF4.
        const size_t length = byte >= 0xC2 && byte <= 0xDF ? 2
            : byte >= 0xE0 && byte <= 0xEF                 ? 3
            : byte >= 0xF0 && byte <= 0xF4                 ? 4
                                                           : 0;
        // A character cut off by the end of the text is refused before its missing bytes are
        // looked at.
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // The second byte rules out longer forms than needed (E0, F0), surrogates (ED) and values
        // above U+10FFFF (F4).
        if ((byte == 0xE0 && second < 0xA0) || (byte == 0xED && second >= 0xA0) || (byte == 0xF0 && second < 0x90)
            || (byte == 0xF4 && second >= 0x90))
            return false;
        i += length;
    }
    return true;
}

// `text` cut to `limit` bytes without breaking a character.
std::string cutAt(std::string text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t end = limit;
    // text[end] is the first byte to go. With a limit of 2000 and a three-byte character at 1999,
    // text[2000] is a continuation byte, so the cut moves back to 1999.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

std::string statusName(TriageStatus status)
{
    for (const auto &[value, name] : statusNames) {
        if (value == status)
            return name;
    }
    return "new";
}

std::optional<TriageStatus> statusNamed(const std::string &name)
{
    for (const auto &[value, text] : statusNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

std::optional<TriageChange> checkedChange(TriageChange change, std::string *problem)
{
    if (change.status != TriageStatus::Fixed)
        change.fixedIn.clear();
    else if (change.fixedIn.empty()) {
        *problem = "a fixed crash needs the version that holds the fix";
        return std::nullopt;
    }
    if (change.fixedIn.size() > 64 || !isPrintableUtf8(change.fixedIn, false)) {
        *problem = "the version is at most 64 printable characters";
        return std::nullopt;
    }
    if (!isPrintableUtf8(change.note, true)) {
        *problem = "the note is plain text (UTF-8, no control characters but line breaks and tabs)";
        return std::nullopt;
    }
    // The cut comes after the check, because cutAt finds character borders only in valid UTF-8.
    change.note = cutAt(std::move(change.note), triageNoteBytes);
    return change;
}

std::string versionSortKey(const std::string &version)
{
    // Only a dotted number is a version the client sends; anything else
    // sorts below every such version, so that an odd text never counts as
    // the newest.
    const bool dottedNumber = !version.empty() && version.front() != '.' && version.back() != '.'
        && version.find_first_not_of("0123456789.") == std::string::npos && version.find("..") == std::string::npos;
    constexpr size_t width = 12;
    std::string key;
    std::string digits;
    // Ends one run of digits: "99" becomes "000000000099", and "007" counts as "7". With no digits
    // gathered it adds nothing.
    const auto endDigits = [&] {
        // Leading zeros do not count; a run too long for the width keeps its order by length.
        while (digits.size() > 1 && digits.front() == '0')
            digits.erase(0, 1);
        if (!digits.empty())
            key += std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
        digits.clear();
    };
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            digits += c;
            continue;
        }
        endDigits();
        // The key is plain text a database takes whatever the version holds.
        key += c >= 0x20 && c < 0x7F ? c : '?';
    }
    endDigits();
    // A space sorts below every digit, so " beta" comes before any key of a dotted number.
    return dottedNumber ? key : " " + key;
}

ReportTriageEffect triageEffect(const std::optional<SignatureTriage> &current, const std::string &version)
{
    if (!current)
        return ReportTriageEffect::NewSignature;
    if (current->status == TriageStatus::Fixed && versionSortKey(version) >= versionSortKey(current->fixedIn))
        return ReportTriageEffect::Regressed;
    return ReportTriageEffect::None;
}

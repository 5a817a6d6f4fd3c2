/*
 * Shapes text for a reader: marks or replaces what would not show as itself, cuts long text to a
 * preview and words a byte count. visiblyEscaped and clipped both step through the text with
 * decodeAt, which yields one code point and the number of bytes it took. A malformed byte is a
 * step of length 1, so both loops move forward whatever bytes they get. No state is kept between
 * calls.
 */
#include "pages/TextDisplay.h"

#include <cstdio>

namespace {

// Decodes the UTF-8 sequence at `text[i]`; U+FFFD and one byte for anything
// that is not a well-formed sequence.
char32_t decodeAt(std::string_view text, size_t i, size_t *length)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    *length = 1;
    if (byte < 0x80)
        return byte;
    int count;
    char32_t codePoint;
    if ((byte & 0xE0) == 0xC0) {
        count = 2;
        codePoint = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        count = 3;
        codePoint = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        count = 4;
        codePoint = byte & 0x07;
    } else {
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text is malformed; the loop below would read past it.
    if (i + count > text.size())
        return 0xFFFD;
    for (int k = 1; k < count; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0xFFFD;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the lowest code point that needs that many bytes. C0 AF decodes
    // to 0x2F, below the 0x80 for two bytes, so this overlong "/" is refused.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[count] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0xFFFD;
    *length = count;
    return codePoint;
}

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Characters of Unicode's format category, the separators and the controls:
// none of them has a glyph of its own, and several reorder or hide the text
// around them.
bool actsInsteadOfShowing(char32_t c)
{
    // Tab and line breaks lie below 0x20, so they have to be let through before the control test.
    if (c == '\t' || c == '\n' || c == '\r')
        return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case 0x00AD:
    case 0x061C:
    case 0x070F:
    case 0x08E2:
    case 0x180E:
    case 0xFEFF:
    case 0x110BD:
    case 0x110CD:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        break;
    }
    return (c >= 0x0600 && c <= 0x0605) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F)
        || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001
        || (c >= 0xE0020 && c <= 0xE007F);
}

} // namespace

std::string visiblyEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // Plain ASCII runs are by far the most of a log.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[i++];
            continue;
        }
        size_t length = 1;
        const char32_t c = decodeAt(text, i, &length);
        if (actsInsteadOfShowing(c)) {
            char mark[16] = {};
            // The longest mark, "<U+10FFFF>", takes 10 characters and a terminator, within the 16.
            std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(c));
            out += mark;
        } else if (c == 0xFFFD && length == 1) {
            // The length of 1 tells a malformed byte from a real U+FFFD, which is three bytes long
            // and copied below.
            appendUtf8(out, c);
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string clipped(std::string_view text, int maxLines, int maxCharacters)
{
    int lineCount = 1;
    int characters = 0;
    size_t i = 0;
    while (i < text.size()) {
        // The break that would open one line too many is where the cut falls: with maxLines 2,
        // "a\nb\nc" stops at index 3 and gives "a\nb…".
        if (text[i] == '\n' && ++lineCount > maxLines)
            break;
        // Tested before a character is taken, so a text of exactly maxCharacters runs to its end
        // and comes back whole.
        if (characters == maxCharacters)
            break;
        size_t length = 1;
        decodeAt(text, i, &length);
        i += length;
        ++characters;
    }
    if (i >= text.size())
        return std::string(text);
    std::string result(text.substr(0, i));
    // Blanks and line breaks before the cut go, so that the "…" directly follows other text.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result + "\xE2\x80\xA6";
}

std::string readableSize(std::int64_t bytes)
{
    char text[32] = {};
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

/*
 * Decodes URL-encoded form bodies, whole or in pieces, and checks text for UTF-8. In
 * FormStreamDecoder, feed works byte by byte, put collects decoded bytes as name or value, endName
 * asks the caller for a sink, and endPiece closes the field at "&" or at the end. The state lasts
 * across calls, so a body may be split anywhere, even inside "%41"; finish must follow the last
 * feed to close the last field. The first failure is final.
 */
#include "reports/FormDecoding.h"

#include "platform/foundation/HexDigit.h"

std::optional<std::vector<FormField>> decodeFormBody(std::string_view body, std::string *problem)
{
    std::vector<FormField> fields;
    FormStreamDecoder decoder([&](const std::string &name, std::string *, bool *) {
        fields.push_back({name, {}});
        // Appending to the last field works because a field's value is complete before the next
        // name adds another.
        return [&fields](std::string_view piece, std::string *) {
            fields.back().value.append(piece);
            return true;
        };
    });
    if (!decoder.feed(body) || !decoder.finish()) {
        if (problem)
            *problem = decoder.problem();
        return std::nullopt;
    }
    return fields;
}

void Utf8Check::add(unsigned char byte)
{
    if (bad_)
        return;
    if (needed_ == 0) {
        if (byte < 0x80)
            return;
        if ((byte & 0xE0) == 0xC0) {
            length_ = 2;
            codePoint_ = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length_ = 3;
            codePoint_ = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length_ = 4;
            codePoint_ = byte & 0x07;
        } else {
            bad_ = true;
            return;
        }
        // Counts the continuation bytes still to come: for E2 80 A6 it goes 2, 1, 0 while the code
        // point grows from 0x2 over 0x80 to 0x2026.
        needed_ = length_ - 1;
        return;
    }
    if ((byte & 0xC0) != 0x80) {
        bad_ = true;
        return;
    }
    codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
    if (--needed_ > 0)
        return;
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint_ < smallest[length_] || codePoint_ > 0x10FFFF || (codePoint_ >= 0xD800 && codePoint_ <= 0xDFFF))
        bad_ = true;
}

bool Utf8Check::finish()
{
    // Bytes still awaited mean that the text ended inside a character.
    const bool good = !bad_ && needed_ == 0;
    *this = Utf8Check();
    return good;
}

FormStreamDecoder::FormStreamDecoder(FieldStarts fieldStarts, std::size_t nameBytes)
    : fieldStarts_(std::move(fieldStarts))
    , nameBytes_(nameBytes)
{
}

void FormStreamDecoder::fail(std::string why)
{
    if (!failed_)
        problem_ = std::move(why);
    failed_ = true;
}

void FormStreamDecoder::put(char byte)
{
    // Checked before the cut, so the bytes a long name loses are judged too.
    utf8_.add(static_cast<unsigned char>(byte));
    if (!inValue_) {
        if (name_.size() < nameBytes_)
            name_ += byte;
        return;
    }
    pending_ += byte;
}

bool FormStreamDecoder::flush()
{
    if (!pending_.empty() && value_ && !value_(pending_, &problem_))
        failed_ = true;
    pending_.clear();
    return !failed_;
}

void FormStreamDecoder::endName()
{
    // Also restarts the check: a character may not begin in the name and end in the value.
    if (!utf8_.finish()) {
        fail("a decoded field is not UTF-8 text");
        return;
    }
    bool stop = false;
    std::string why;
    value_ = fieldStarts_(name_, &why, &stop);
    if (stop)
        fail(why);
    inValue_ = true;
}

void FormStreamDecoder::endPiece()
{
    // Nothing came since the last "&", as in "a=1&&b=2". A lone "=" does count and gives a field
    // with empty name and value.
    if (pieceEmpty_)
        return;
    if (!inValue_)
        endName();
    if (failed_ || !flush())
        return;
    // The sink got the value before this verdict, so what it stored counts only once finish has
    // returned true.
    if (!utf8_.finish())
        fail("a decoded field is not UTF-8 text");
    value_ = nullptr;
    inValue_ = false;
    pieceEmpty_ = true;
    name_.clear();
}

bool FormStreamDecoder::feed(std::string_view bytes)
{
    for (const char c : bytes) {
        if (failed_)
            return false;
        // Comes before the separators: "%&" is an error, and the byte from "%26" goes to put as
        // data without ending the field.
        if (escape_ >= 0) {
            const int digit = platform::hexDigitValue(c);
            if (digit < 0) {
                fail("a \"%\" is not followed by two hexadecimal digits");
                return false;
            }
            if (escape_ == 0) {
                high_ = digit;
                escape_ = 1;
            } else {
                escape_ = -1;
                put(static_cast<char>(high_ * 16 + digit));
            }
            continue;
        }
        if (c == '&') {
            endPiece();
            continue;
        }
        pieceEmpty_ = false;
        if (c == '=' && !inValue_)
            endName();
        else if (c == '%')
            escape_ = 0;
        else
            put(c == '+' ? ' ' : c);
        // Limits how much of a value is held here before the sink gets it.
        if (pending_.size() >= 64 * 1024)
            flush();
    }
    return !failed_;
}

bool FormStreamDecoder::finish()
{
    if (escape_ >= 0)
        fail("a \"%\" is not followed by two hexadecimal digits");
    if (!failed_)
        endPiece();
    return !failed_;
}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int length;
        char32_t codePoint;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // ED A0 80 gives 0xD800, a surrogate, and is refused although its bit patterns fit.
        // Utf8Check::add has the same limits, and the two must agree.
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

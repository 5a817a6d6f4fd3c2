#include "reports/FormDecoding.h"

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> decodeComponent(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

} // namespace

std::optional<std::vector<FormField>> decodeFormBody(std::string_view body, std::string *problem)
{
    const auto fail = [&](std::string why) -> std::optional<std::vector<FormField>> {
        if (problem)
            *problem = std::move(why);
        return std::nullopt;
    };

    std::vector<FormField> fields;
    size_t start = 0;
    while (start <= body.size()) {
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string_view piece = body.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const size_t equals = piece.find('=');
        const std::string_view rawName = piece.substr(0, equals);
        const std::string_view rawValue = equals == std::string_view::npos ? std::string_view()
                                                                           : piece.substr(equals + 1);
        std::optional<std::string> name = decodeComponent(rawName);
        std::optional<std::string> value = decodeComponent(rawValue);
        if (!name || !value)
            return fail("a \"%\" is not followed by two hexadecimal digits");
        if (!isValidUtf8(*name) || !isValidUtf8(*value))
            return fail("a decoded field is not UTF-8 text");
        fields.push_back({std::move(*name), std::move(*value)});
    }
    return fields;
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
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

#include "front/ReaderAccess.h"

#include <algorithm>
#include <fstream>

namespace {

bool startsWithWord(std::string_view text, std::string_view word)
{
    if (text.size() <= word.size() || text[word.size()] != ' ')
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != word[i])
            return false;
    }
    return true;
}

std::string_view trimmedSpaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const size_t length = std::max(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        const unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char right = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= left ^ right;
    }
    return difference == 0;
}

std::optional<std::string> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string decoded;
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned bits = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            const int value = base64Value(c);
            if (value < 0 || padding > 0)
                return std::nullopt;
            bits = (bits << 6) | static_cast<unsigned>(value);
        }
        decoded += static_cast<char>((bits >> 16) & 0xFF);
        if (padding < 2)
            decoded += static_cast<char>((bits >> 8) & 0xFF);
        if (padding < 1)
            decoded += static_cast<char>(bits & 0xFF);
    }
    return decoded;
}

bool ReaderAccess::allows(std::string_view authorization) const
{
    if (!token_)
        return true;
    authorization = trimmedSpaces(authorization);
    if (startsWithWord(authorization, "bearer"))
        return constantTimeEquals(trimmedSpaces(authorization.substr(7)), *token_);
    if (startsWithWord(authorization, "basic")) {
        const std::optional<std::string> credentials = decodeBase64(trimmedSpaces(authorization.substr(6)));
        if (!credentials)
            return false;
        const size_t colon = credentials->find(':');
        return colon != std::string::npos
            && constantTimeEquals(std::string_view(*credentials).substr(colon + 1), *token_);
    }
    return false;
}

std::optional<std::string> readReaderToken(const std::string &path, std::string *error)
{
    std::ifstream file(path, std::ios::binary);
    std::string token;
    if (!file || !std::getline(file, token)) {
        *error = "cannot read the reader token file " + path;
        return std::nullopt;
    }
    if (!token.empty() && token.back() == '\r')
        token.pop_back();
    if (token.empty()) {
        *error = "the reader token file " + path + " holds no token on its first line";
        return std::nullopt;
    }
    for (const char c : token) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            *error = "the reader token in " + path + " holds a space or a control character";
            return std::nullopt;
        }
    }
    return token;
}

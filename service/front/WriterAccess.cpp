/*
 * Finds which named writer a request's token belongs to, reads those names and tokens from a file,
 * and makes and checks a random form token. Header parsing, file checks and comparison are shared
 * with the reader's side.
 */
#include "front/WriterAccess.h"

#include "front/ReaderAccess.h"

#include <sstream>
#include <random>

// The name comes from the token file, not from the user name sent with Basic. If two entries share
// a token, the first one's name is given.
std::optional<std::string> WriterAccess::writerName(std::string_view authorization) const
{
    for (const NamedToken &named : tokens_) {
        if (ReaderAccess::withToken(named.token).allows(authorization))
            return named.name;
    }
    return std::nullopt;
}

std::optional<std::vector<WriterAccess::NamedToken>> readWriterTokens(const std::string &path, std::string *error)
{
    const std::optional<std::string> content = readTokenFile(path, "writer token", error);
    if (!content)
        return std::nullopt;
    std::vector<WriterAccess::NamedToken> tokens;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        const size_t space = line.find(' ');
        // "anna TOKEN" gives the name "anna"; a line without a space is all token, under the name
        // "writer".
        WriterAccess::NamedToken named{space == std::string::npos ? "writer" : line.substr(0, space),
                                       space == std::string::npos ? line : line.substr(space + 1)};
        // A second space stays in the token and is caught here. One bad line refuses the whole
        // file.
        for (const char c : named.name + named.token) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte == 0x7F) {
                *error = "a line of the writer token file " + path
                    + " holds more than a name and a token, or a control character";
                return std::nullopt;
            }
        }
        if (named.token.size() < minimumTokenBytes) {
            *error = "a token of the writer token file " + path + " has " + std::to_string(named.token.size())
                + " bytes: at least " + std::to_string(minimumTokenBytes) + " are needed";
            return std::nullopt;
        }
        tokens.push_back(std::move(named));
    }
    if (tokens.empty()) {
        *error = "the writer token file " + path + " holds no token";
        return std::nullopt;
    }
    return tokens;
}

// 32 hex digits of 4 random bits each make 128 bits.
FormToken::FormToken()
{
    std::random_device random;
    static constexpr const char *hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        value_ += hex[random() & 0xF];
}

bool FormToken::matches(std::string_view sent) const
{
    return constantTimeEquals(sent, value_);
}

/*
 * Decides whether an Authorization header shows the reader token, and loads token files from disk.
 * A header is trimmed, told apart by its scheme word, and its secret is compared with the stored
 * token in constantTimeEquals. On the loading side, readTokenFile checks who owns the file and who
 * may open it before handing over its content, and readReaderToken then takes the first line and
 * checks the token itself.
 */
#include "front/ReaderAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Ignores the case of `text` only, so `word` must be given in lower case. A space has to follow
// the word: "Bearer x" matches "bearer", while "Bearer" alone or "Bearerx" does not.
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
    // Differences are only ever OR-ed in, so one that is found is never cleared and the loop has
    // no early exit. Unequal lengths start at 1 and therefore fail even if the extra bytes are
    // zero.
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const size_t length = std::max(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        const unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char right = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= left ^ right;
    }
    return difference == 0;
}

// Each group of four characters gives 24 bits, that is three bytes less one per padding sign.
// "TWE=" has the values 19, 22 and 4, which yield the bytes 0x4D and 0x61, "Ma". Empty text
// decodes to an empty string, not to nothing.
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
            // Padding counts only in the last two places of the last group; elsewhere '=' falls
            // through to base64Value and is refused as -1.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
                bits <<= 6;
                continue;
            }
            const int value = base64Value(c);
            // The padding test refuses a character after a '=', as in "TW=E".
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
    // Without a token everyone may read, whatever the header holds.
    if (!token_)
        return true;
    authorization = trimmedSpaces(authorization);
    // The offset 7 is the six letters of "bearer" plus the space that startsWithWord has checked;
    // for "basic" it is 6.
    if (startsWithWord(authorization, "bearer"))
        return constantTimeEquals(trimmedSpaces(authorization.substr(7)), *token_);
    if (startsWithWord(authorization, "basic")) {
        const std::optional<std::string> credentials = decodeBase64(trimmedSpaces(authorization.substr(6)));
        if (!credentials)
            return false;
        // The first colon ends the user name, which is ignored, so the token itself may contain
        // colons.
        const size_t colon = credentials->find(':');
        return colon != std::string::npos
            && constantTimeEquals(std::string_view(*credentials).substr(colon + 1), *token_);
    }
    return false;
}

std::optional<std::string> readTokenFile(const std::string &path, const std::string &what, std::string *error)
{
    const auto fail = [&](const std::string &why) -> std::optional<std::string> {
        *error = "the " + what + " file " + path + " " + why;
        return std::nullopt;
    };
    // Opened without waiting, so that a FIFO put in its place cannot hold up
    // the start; the checks are made on what was opened.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return fail(std::string("cannot be read: ") + std::strerror(errno));
    struct stat status = {};
    // Kept in a flag so that the descriptor is closed in one place before any of the refusals
    // below return.
    const bool known = fstat(descriptor, &status) == 0;
    std::string content;
    if (known && S_ISREG(status.st_mode)) {
        char chunk[4096];
        for (ssize_t count; (count = read(descriptor, chunk, sizeof chunk)) != 0 && content.size() < 65536;) {
            // A signal can interrupt the read before any data came; it is simply tried again.
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                break;
            content.append(chunk, static_cast<size_t>(count));
        }
    }
    close(descriptor);
    if (!known)
        return fail("cannot be read");
    if (!S_ISREG(status.st_mode))
        return fail("is not a regular file (a FIFO, a device or a folder, or a link to one)");
    if (status.st_uid != geteuid() && status.st_uid != 0)
        return fail("belongs to another user (uid " + std::to_string(status.st_uid)
                    + "): it must belong to the service's user or to root");
    // Any permission bit for group or others refuses the file: 0640 & 077 leaves 040, while 0600
    // leaves 0.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return fail(std::string("is open to group or others (mode ") + mode + "): chmod 600 it");
    }
    return content;
}

std::optional<std::string> readReaderToken(const std::string &path, std::string *error)
{
    const std::optional<std::string> read = readTokenFile(path, "reader token", error);
    if (!read)
        return std::nullopt;
    const std::string &content = *read;
    const auto fail = [&](const std::string &why) -> std::optional<std::string> {
        *error = "the reader token file " + path + " " + why;
        return std::nullopt;
    };
    // Without a line break, find gives npos and substr takes the whole content.
    std::string token = content.substr(0, content.find('\n'));
    if (!token.empty() && token.back() == '\r')
        token.pop_back();
    if (token.empty())
        return fail("holds no token on its first line");
    for (const char c : token) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            return fail("holds a space or a control character in its token");
    }
    if (token.size() < minimumTokenBytes)
        return fail("holds a token of " + std::to_string(token.size()) + " bytes: at least "
                    + std::to_string(minimumTokenBytes) + " are needed");
    return token;
}

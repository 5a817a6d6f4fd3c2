#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Who may read the stored reports: everyone (a service on loopback without a
// token file), or whoever shows the reader token, as the password of HTTP
// Basic authentication (any user name) or as "Authorization: Bearer TOKEN".
class ReaderAccess {
public:
    static ReaderAccess everyone() { return ReaderAccess(std::nullopt); }
    static ReaderAccess withToken(std::string token) { return ReaderAccess(std::move(token)); }

    bool needsToken() const { return token_.has_value(); }
    // `authorization` is the request's Authorization header, "" when none.
    bool allows(std::string_view authorization) const;

private:
    explicit ReaderAccess(std::optional<std::string> token) : token_(std::move(token)) {}
    std::optional<std::string> token_;
};

// The shortest token taken: anything shorter is guessed too soon.
constexpr std::size_t minimumTokenBytes = 16;

// The token in the file at `path`: its first line, without the line break.
// Nothing, with `error` saying which rule failed, unless the file is a
// regular file (or a link to one), owned by the service's user or root, open
// to nobody else, and the token has at least `minimumTokenBytes` and no
// spaces or control characters.
std::optional<std::string> readReaderToken(const std::string &path, std::string *error);
// What a token file holds (up to 64 KiB), once it passed the rules of a
// token file: a regular file, the service's user's or root's, open to
// nobody else. `what` names it in the error ("reader token").
std::optional<std::string> readTokenFile(const std::string &path, const std::string &what, std::string *error);

// Compares in a time that depends on the lengths only, not on where the
// texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Standard base64 without line breaks; nothing for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

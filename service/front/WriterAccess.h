#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who may change what triagers say (statuses, notes): whoever shows one of
// the writer tokens, the way readers show theirs. Each token has a name,
// kept with every change it makes. Without tokens nobody may.
class WriterAccess {
public:
    struct NamedToken {
        std::string name;
        std::string token;
    };

    WriterAccess() = default;
    explicit WriterAccess(std::vector<NamedToken> tokens) : tokens_(std::move(tokens)) {}

    bool hasTokens() const { return !tokens_.empty(); }
    // The name of the token that `authorization` (the request's
    // Authorization header, "" when none) shows; nothing for any other.
    std::optional<std::string> writerName(std::string_view authorization) const;

private:
    std::vector<NamedToken> tokens_;
};

// The writer tokens in the file at `path`, one a line: "NAME TOKEN", or a
// token alone (named "writer"). Nothing, with `error` set, when the file
// cannot be read, holds no token, or a token that the reader token's rules
// refuse.
std::optional<std::vector<WriterAccess::NamedToken>> readWriterTokens(const std::string &path, std::string *error);

// The token a page's forms carry and a form's POST must send back: made at
// random when the service starts, so that another site cannot make a
// writer's browser send a change (its Basic credentials go with any request).
class FormToken {
public:
    FormToken();
    const std::string &value() const { return value_; }
    bool matches(std::string_view sent) const;

private:
    std::string value_;
};

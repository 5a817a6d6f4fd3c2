#pragma once

#include <QString>

namespace platform {

// Why a request got no answer from a server. The codes follow the original
// platform's URL loading errors; the description is the text shown to the user.
class UrlError {
public:
    enum Code {
        Unknown = -1,
        Cancelled = -999,
        BadURL = -1000,
        TimedOut = -1001,
        UnsupportedURL = -1002,
        CannotFindHost = -1003,
        CannotConnectToHost = -1004,
        NetworkConnectionLost = -1005,
        HTTPTooManyRedirects = -1007, // a redirect loop, or more hops than allowed
        SecureConnectionFailed = -1200,
    };

    UrlError() = default;
    explicit UrlError(Code code, QString detail = {}) : code_(code), detail_(std::move(detail)) {}

    Code code() const { return code_; }
    // A plain sentence; for an error without a code of its own it carries the
    // underlying transport's text.
    QString localizedDescription() const;

private:
    Code code_ = Unknown;
    QString detail_;
};

} // namespace platform

#pragma once

#include <string>
#include <utility>
#include <vector>

// The header fields on every answer, the front's own refusals included: no
// script, no frames, no outside resources (the pages are plain HTML and one
// style sheet of our own), no guessing of types, no referrer; and every
// answer closes its connection, so that idle kept-alive connections hold
// nothing. Never destroyed: the front's threads read it until they are
// stopped, which may be after the statics of an exiting process are gone.
inline const std::vector<std::pair<std::string, std::string>> &commonHeaders()
{
    static const auto *const headers = new std::vector<std::pair<std::string, std::string>>{
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; base-uri 'none'; "
         "frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Connection", "close"},
    };
    return *headers;
}

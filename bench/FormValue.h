#pragma once

#include <cctype>
#include <cstdio>
#include <string>

// The benchmarks' own form-value encoder for the bodies they post: letters,
// digits and "-._" as they are, every other byte as "%XX".
inline std::string formValue(const std::string &text)
{
    std::string encoded;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') {
            encoded += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            encoded += hex;
        }
    }
    return encoded;
}

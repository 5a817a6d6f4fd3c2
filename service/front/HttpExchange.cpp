/*
 * Folds only the letters A to Z when it compares header names, whatever the locale, so that
 * looking up "content-length" finds "Content-Length" and a missing field reads as an empty string.
 */
#include "front/HttpExchange.h"

#include <algorithm>

namespace {

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowered(x) < lowered(y); });
}

std::string HttpRequest::get_header_value(std::string_view name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

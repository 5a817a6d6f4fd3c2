#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FormField {
    std::string name;
    std::string value;
    bool operator==(const FormField &) const = default;
};

// Decodes an application/x-www-form-urlencoded body: pairs split on "&"
// (empty pieces skipped), name and value split on the first "=" (a piece
// without one is a name with an empty value), "+" read as a space and "%XX"
// as the byte XX. Nothing when a "%" is not followed by two hex digits or a
// decoded name or value is not UTF-8; `problem` then says why.
std::optional<std::vector<FormField>> decodeFormBody(std::string_view body, std::string *problem = nullptr);

bool isValidUtf8(std::string_view text);

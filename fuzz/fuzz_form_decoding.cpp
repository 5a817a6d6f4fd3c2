// The service's form decoder: what it accepts is UTF-8, and encoding the
// fields again and decoding that gives the same fields.
#include "reports/FormDecoding.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    std::string problem;
    const auto fields = decodeFormBody(body, &problem);
    if (!fields) {
        check(!problem.empty(), "a refusal says why");
        return 0;
    }
    std::string again;
    for (const FormField &field : *fields) {
        check(isValidUtf8(field.name) && isValidUtf8(field.value), "fields are UTF-8");
        again += (again.empty() ? "" : "&") + encode(field.name) + "=" + encode(field.value);
    }
    const auto reread = decodeFormBody(again);
    check(reread.has_value(), "re-encoded fields decode");
    // A piece like "=" decodes to an empty name and value; so does "=" again.
    check(*reread == *fields, "re-encoded fields decode to the same fields");
    return 0;
}

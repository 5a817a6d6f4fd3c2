#include "reports/FormDecoding.h"

#include <gtest/gtest.h>

namespace {

// The fields, with the body handed to the decoder one byte at a time, as a
// body read in chunks may split an escape or a character anywhere.
std::optional<std::vector<FormField>> decodedByteByByte(const std::string &body)
{
    std::vector<FormField> fields;
    FormStreamDecoder decoder([&](const std::string &name, std::string *, bool *) {
        fields.push_back({name, {}});
        return [&fields](std::string_view piece, std::string *) {
            fields.back().value.append(piece);
            return true;
        };
    });
    for (const char c : body) {
        if (!decoder.feed(std::string_view(&c, 1)))
            return std::nullopt;
    }
    if (!decoder.finish())
        return std::nullopt;
    return fields;
}

} // namespace

TEST(FormDecoding, DecodesWhatAFormEncoderWrites)
{
    struct Case {
        std::string body;
        std::vector<FormField> fields;
    };
    const Case cases[] = {
        {"desc=abc&log=x+y", {{"desc", "abc"}, {"log", "x y"}}},
        {"desc=a%26b%3Dc%2B%25&log=", {{"desc", "a&b=c+%"}, {"log", ""}}},
        {"desc=caf%C3%A9%0A%0D%0A", {{"desc", "caf\xc3\xa9\n\r\n"}}},
        {"desc=caf\xc3\xa9", {{"desc", "caf\xc3\xa9"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"&&desc=1&", {{"desc", "1"}}},
        {"flag", {{"flag", ""}}},
        {"%64esc=%f0%9F%92%a5", {{"desc", "\xf0\x9f\x92\xa5"}}},
        {"", {}},
    };
    for (const Case &c : cases) {
        const auto fields = decodeFormBody(c.body);
        ASSERT_TRUE(fields) << c.body;
        EXPECT_EQ(*fields, c.fields) << c.body;
        EXPECT_EQ(decodedByteByByte(c.body), c.fields) << c.body;
    }
}

TEST(FormDecoding, RefusesBadEscapesAndTextThatIsNotUtf8)
{
    const std::string refused[] = {
        "desc=50%",          "desc=%4", "desc=%zz", "desc=%4g&log=x", "%=x",
        "desc=%ff",          // a lone byte above ASCII
        "desc=%C3",          // a sequence cut short
        "desc=%C0%AF",       // overlong
        "desc=%ED%A0%80",    // a surrogate
        "desc=%F4%90%80%80", // beyond U+10FFFF
        "desc=\xff",
    };
    for (const std::string &body : refused) {
        std::string problem;
        EXPECT_FALSE(decodeFormBody(body, &problem)) << body;
        EXPECT_FALSE(problem.empty()) << body;
        EXPECT_EQ(decodedByteByByte(body), std::nullopt) << body;
    }
}

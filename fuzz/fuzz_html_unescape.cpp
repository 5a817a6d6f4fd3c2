// The HTML decoder against a plain reading of its rules, and escaping then
// decoding gives the text back.
#include "FuzzText.h"

#include "NSAdditions/NSStringAdditions.h"
#include "platform/foundation/CharacterSet.h"

#include <QHash>

#include <climits>

using namespace platform;

namespace {

// Checks the library's HTML decoder against a second one written out here, then checks that
// escaping and decoding give the text back. referenceUnescape cuts the text at "&" and ";", and
// decodeEntity turns each piece between them into at most one code unit, by hexAt, decimalAt or a
// table of names.
bool isSkipped(QChar c)
{
    return CharacterSet::whitespaceAndNewlineCharacterSet().characterIsMember(c);
}

qsizetype skipFrom(const QString &text, qsizetype i)
{
    while (i < text.size() && isSkipped(text[i]))
        ++i;
    return i;
}

// A decimal number after white space: sign, white space, digits; saturated.
std::optional<std::uint32_t> decimalAt(const QString &text, qsizetype i)
{
    i = skipFrom(text, i);
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        i = skipFrom(text, i + 1);
    }
    if (i >= text.size() || !(text[i] >= u'0' && text[i] <= u'9'))
        return std::nullopt;
    long long magnitude = 0;
    // Stopping at INT_MAX + 1 keeps a long run of digits from overflowing, yet leaves room for
    // -2147483648. So "99999999999" gives 2147483647.
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i].unicode() - u'0'), (long long)INT_MAX + 1);
    const long long value = negative ? -magnitude : std::min(magnitude, (long long)INT_MAX);
    return std::uint32_t(int(std::max(value, (long long)INT_MIN)));
}

// A hexadecimal number after white space, with an optional "0x"; saturated.
std::optional<std::uint32_t> hexAt(const QString &text, qsizetype i)
{
    i = skipFrom(text, i);
    if (i >= text.size() || modelHexValue(text[i]) < 0)
        return std::nullopt;
    if (text[i] == u'0' && i + 1 < text.size() && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        // "0x" with no digit after it is the number 0, not a failure: "&#x0xg;" decodes to U+0000.
        if (i + 2 >= text.size() || modelHexValue(text[i + 2]) < 0)
            return 0;
        i += 2;
    }
    unsigned long long value = 0;
    for (; i < text.size() && modelHexValue(text[i]) >= 0; ++i)
        value = std::min(value * 16 + unsigned(modelHexValue(text[i])), (unsigned long long)UINT_MAX + 1);
    return value > UINT_MAX ? UINT_MAX : std::uint32_t(value);
}

void decodeEntity(const QString &entity, QString &out)
{
    std::optional<std::uint32_t> code;
    if (entity.startsWith(u'#')) {
        if (entity.size() > 1 && (entity[1] == u'x' || entity[1] == u'X'))
            code = hexAt(entity, 2);
        else
            code = decimalAt(entity, 1);
    } else {
        static const QHash<QString, std::uint32_t> names{
            {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}, {"nbsp", 32}};
        // Names match in any case, and "nbsp" gives a plain space, not U+00A0.
        const auto found = names.constFind(entity.toLower());
        if (found != names.cend())
            code = *found;
    }
    // An unknown name or a number without digits adds nothing, so "&foo;" vanishes. Larger numbers
    // keep their low 16 bits: 0x1F600 becomes the single unit 0xF600.
    if (code)
        out.append(QChar(char16_t(*code & 0xFFFF)));
}

QString referenceUnescape(const QString &text)
{
    QString out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype amp = text.indexOf(u'&', i);
        if (amp < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, amp - i);
        i = amp + 1;
        if (i >= n)
            break;
        if (text[i] == u';') // nothing taken: the ";" is copied as text
            continue;
        // The search runs past a further "&": in "&a&lt;" the entity is "a&lt", which is unknown
        // and dropped. With no ";" the entity reaches to the end, so "&lt" still gives "<".
        const qsizetype semicolon = text.indexOf(u';', i);
        const qsizetype end = semicolon < 0 ? n : semicolon;
        decodeEntity(text.mid(i, end - i), out);
        i = end < n ? end + 1 : n;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(std::string(reinterpret_cast<const char *>(data), size));
    const QString decoded = NSStringAdditions::stringByUnescapingFromHTML(text);
    FUZZ_CHECK(decoded == referenceUnescape(text));
    // This needs every "&" to be escaped, since a bare one would make the decoder swallow the text
    // up to the next ";".
    FUZZ_CHECK(NSStringAdditions::stringByUnescapingFromHTML(NSStringAdditions::stringByEscapingForHTML(text)) == text);
    return 0;
}

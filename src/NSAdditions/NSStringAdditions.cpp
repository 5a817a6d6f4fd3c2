#include "NSAdditions/NSStringAdditions.h"

#include "NSAdditions/RegexCompileLimit_p.h"

#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/HexDigit.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Scanner.h"
#include "platform/foundation/TextFile.h"
#include "platform/foundation/TickCount.h"
#include "platform/foundation/Utf8.h"

#include <QStringDecoder>
#include <QStringMatcher>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <bit>
#include <memory>

#include <regex.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace platform;

char intToHex(int value)
{
    return value <= 9 ? char(0x30 + value) : char(0x57 + value);
}

namespace {

const QString moduleName = QStringLiteral("NSAdditions/NSStringAdditions");

// ---------------------------------------------------------------------------
// Percent escaping

using ByteTable = std::array<unsigned char, 256>;

// Each entry is the byte to write, or 0 for "%xx". Printable ASCII passes;
// `escaped` lists the printable bytes that are escaped all the same.
constexpr ByteTable makeEscapeTable(std::initializer_list<unsigned char> escaped, bool plusAsSpace)
{
    ByteTable table{};
    for (int byte = 0x20; byte <= 0x7E; ++byte)
        table[byte] = static_cast<unsigned char>(byte);
    if (plusAsSpace)
        table['+'] = ' ';
    for (unsigned char byte : escaped)
        table[byte] = 0;
    return table;
}

constexpr ByteTable translationTable = makeEscapeTable({}, true);
constexpr ByteTable formValueTable = makeEscapeTable({'%', '&', '=', '+'}, false);

// What the inner loops need of a table: the printable bytes that do
// not pass through as themselves (`changed`) and those of them written as
// "%xx" (`escaped`; every byte outside 0x20 to 0x7E is changed and escaped
// anyway), and for every ASCII byte its output as up to four UTF-16 units
// in one 64-bit word, with their count.
struct EscapeRule {
    std::array<unsigned char, 8> changed{};
    int changedCount = 0;
    std::array<unsigned char, 8> escaped{};
    int escapedCount = 0;
    std::array<std::uint64_t, 128> asciiOutput{};
    std::array<unsigned char, 128> asciiWidth{};
};

// Up to four units as they lie in memory, in one word.
constexpr std::uint64_t unitsWord(char16_t first, char16_t second = 0, char16_t third = 0)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::uint64_t(first) | std::uint64_t(second) << 16 | std::uint64_t(third) << 32;
    else
        return std::uint64_t(first) << 48 | std::uint64_t(second) << 32 | std::uint64_t(third) << 16;
}

constexpr EscapeRule makeEscapeRule(const ByteTable &table)
{
    EscapeRule rule;
    for (int byte = 0x20; byte <= 0x7E; ++byte) {
        if (table[byte] != byte)
            rule.changed[size_t(rule.changedCount++)] = static_cast<unsigned char>(byte);
        if (table[byte] == 0)
            rule.escaped[size_t(rule.escapedCount++)] = static_cast<unsigned char>(byte);
    }
    for (int byte = 0; byte < 128; ++byte) {
        if (table[byte]) {
            rule.asciiOutput[size_t(byte)] = unitsWord(table[byte]);
            rule.asciiWidth[size_t(byte)] = 1;
        } else {
            rule.asciiOutput[size_t(byte)] =
                unitsWord(u'%', char16_t(lowerHexDigit(unsigned(byte) >> 4)), char16_t(lowerHexDigit(byte & 0xF)));
            rule.asciiWidth[size_t(byte)] = 3;
        }
    }
    return rule;
}

constexpr EscapeRule translationRule = makeEscapeRule(translationTable);
constexpr EscapeRule formValueRule = makeEscapeRule(formValueTable);
static_assert(translationRule.changedCount == 1 && translationRule.escapedCount == 0);
static_assert(formValueRule.changedCount == 4 && formValueRule.escapedCount == 4);

inline char16_t *writeEscaped(char16_t *out, unsigned char byte)
{
    out[0] = u'%';
    out[1] = char16_t(lowerHexDigit(byte >> 4));
    out[2] = char16_t(lowerHexDigit(byte & 0xF));
    return out + 3;
}

// Writes one ASCII unit, as a whole word: the output has room for three
// units more than it needs.
__attribute__((always_inline)) inline char16_t *writeAscii(char16_t *out, char16_t unit, const EscapeRule &rule)
{
    std::memcpy(out, &rule.asciiOutput[unit], sizeof(std::uint64_t));
    return out + rule.asciiWidth[unit];
}

// Writes the UTF-8 bytes of the character outside ASCII that starts at
// in[i], moving i past it; every one of them is escaped. A lone surrogate
// is written as "?", as the UTF-8 conversion does.
__attribute__((always_inline)) inline char16_t *writeNonAscii(char16_t *out, const char16_t *in, qsizetype &i,
                                                              qsizetype length, const EscapeRule &rule)
{
    const char16_t unit = in[i++];
    char32_t code = unit;
    if (QChar::isSurrogate(unit)) {
        if (!(QChar::isHighSurrogate(unit) && i < length && QChar::isLowSurrogate(in[i])))
            return writeAscii(out, u'?', rule);
        code = QChar::surrogateToUcs4(unit, in[i++]);
    }
    forEachUtf8Byte(code, [&](unsigned char byte) { out = writeEscaped(out, byte); });
    return out;
}

// How many units the escaped form of the character at in[i] takes, moving
// i past it.
__attribute__((always_inline)) inline qsizetype widthOf(const char16_t *in, qsizetype &i, qsizetype length,
                                                        const EscapeRule &rule)
{
    const char16_t unit = in[i++];
    if (unit < 0x80)
        return rule.asciiWidth[unit];
    if (unit < 0x800)
        return 6;
    if (!QChar::isSurrogate(unit))
        return 9;
    if (QChar::isHighSurrogate(unit) && i < length && QChar::isLowSurrogate(in[i])) {
        ++i;
        return 12;
    }
    return rule.asciiWidth[u'?'];
}

#if defined(__SSE2__)
// Tests of eight units at a time against a rule.
struct UnitTests {
    explicit UnitTests(const EscapeRule &rule) : changedCount(rule.changedCount), escapedCount(rule.escapedCount)
    {
        for (int k = 0; k < changedCount; ++k) {
            changed[k] = _mm_set1_epi16(rule.changed[size_t(k)]);
            changed8[k] = _mm_set1_epi8(char(rule.changed[size_t(k)]));
        }
        for (int k = 0; k < escapedCount; ++k) {
            escaped[k] = _mm_set1_epi16(rule.escaped[size_t(k)]);
            escaped8[k] = _mm_set1_epi8(char(rule.escaped[size_t(k)]));
        }
    }

    // The units that do not pass unchanged. Signed compares: below 0x20
    // also catches 0x8000 and up, above 0x7E the rest.
    __m128i changing(__m128i units) const
    {
        __m128i hits = _mm_or_si128(_mm_cmplt_epi16(units, below), _mm_cmpgt_epi16(units, above));
        for (int k = 0; k < changedCount; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, changed[k]));
        return hits;
    }
    // Of ASCII units, those written as "%xx".
    __m128i escapedAscii(__m128i units) const
    {
        __m128i hits = _mm_or_si128(_mm_cmplt_epi16(units, below), _mm_cmpeq_epi16(units, _mm_set1_epi16(0x7F)));
        for (int k = 0; k < escapedCount; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, escaped[k]));
        return hits;
    }

    // Whether all sixteen units are ASCII.
    static bool allAscii(__m128i first, __m128i second)
    {
        const __m128i high = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(short(0xFF80)));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
    }
    // The same tests on sixteen ASCII units packed into bytes.
    __m128i changingBytes(__m128i bytes) const
    {
        __m128i hits = _mm_or_si128(_mm_cmplt_epi8(bytes, below8), _mm_cmpgt_epi8(bytes, above8));
        for (int k = 0; k < changedCount; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, changed8[k]));
        return hits;
    }
    __m128i escapedBytes(__m128i bytes) const
    {
        __m128i hits = _mm_or_si128(_mm_cmplt_epi8(bytes, below8), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)));
        for (int k = 0; k < escapedCount; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, escaped8[k]));
        return hits;
    }

    const __m128i below = _mm_set1_epi16(0x20);
    const __m128i above = _mm_set1_epi16(0x7E);
    const __m128i below8 = _mm_set1_epi8(0x20);
    const __m128i above8 = _mm_set1_epi8(0x7E);
    __m128i changed[8];
    __m128i escaped[8];
    __m128i changed8[8];
    __m128i escaped8[8];
    int changedCount;
    int escapedCount;
};
#endif

// The escaped length of the text, exactly. Blocks without surrogates are
// counted sixteen units at a time: every unit writes one unit, an escaped
// ASCII byte two more, a two-byte character five more, a three-byte one
// eight.
qsizetype escapedLength(const char16_t *in, qsizetype length, const EscapeRule &rule)
{
    qsizetype total = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const UnitTests tests(rule);
    // Counted in sixteen-bit lanes (a match is -1), summed up before they
    // can overflow.
    __m128i escapes = _mm_setzero_si128();
    __m128i twoBytes = _mm_setzero_si128();
    __m128i threeBytes = _mm_setzero_si128();
    int blocks = 0;
    const auto sum = [](__m128i lanes) {
        const __m128i sums = _mm_madd_epi16(lanes, _mm_set1_epi16(-1));
        const __m128i pairs = _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
        return qsizetype(_mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_srli_si128(pairs, 4))));
    };
    const auto addCounts = [&] {
        total += 2 * sum(escapes) + 5 * sum(twoBytes) + 8 * sum(threeBytes);
        escapes = twoBytes = threeBytes = _mm_setzero_si128();
        blocks = 0;
    };
    const __m128i flip = _mm_set1_epi16(-0x8000);
    const __m128i asciiTop = _mm_set1_epi16(-0x8000 + 0x7F);
    const __m128i twoByteTop = _mm_set1_epi16(-0x8000 + 0x7FF);
    const auto count = [&](__m128i units) __attribute__((always_inline))
    {
        const __m128i flipped = _mm_xor_si128(units, flip); // signed order is now unsigned order
        const __m128i notAscii = _mm_cmpgt_epi16(flipped, asciiTop);
        const __m128i threeByte = _mm_cmpgt_epi16(flipped, twoByteTop);
        escapes = _mm_add_epi16(escapes, _mm_andnot_si128(notAscii, tests.escapedAscii(units)));
        twoBytes = _mm_add_epi16(twoBytes, _mm_andnot_si128(threeByte, notAscii));
        threeBytes = _mm_add_epi16(threeBytes, threeByte);
    };
    const auto surrogates = [](__m128i units) {
        return _mm_cmpeq_epi16(_mm_and_si128(units, _mm_set1_epi16(-0x800)), _mm_set1_epi16(-0x2800));
    };
    // Escaped ASCII bytes counted in eight-bit lanes, summed every 255 blocks.
    __m128i asciiEscapes = _mm_setzero_si128();
    int asciiBlocks = 0;
    const auto addAsciiEscapes = [&] {
        const __m128i sums = _mm_sad_epu8(asciiEscapes, _mm_setzero_si128());
        total += 2 * qsizetype(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        asciiEscapes = _mm_setzero_si128();
        asciiBlocks = 0;
    };
    while (i + 16 <= length) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
        if (UnitTests::allAscii(first, second)) {
            const __m128i bytes = _mm_packus_epi16(first, second);
            asciiEscapes = _mm_sub_epi8(asciiEscapes, tests.escapedBytes(bytes)); // a match is -1
            total += 16;
            i += 16;
            if (++asciiBlocks == 255)
                addAsciiEscapes();
            continue;
        }
        if (_mm_movemask_epi8(_mm_or_si128(surrogates(first), surrogates(second))) == 0) {
            count(first);
            count(second);
            total += 16;
            i += 16;
            if (++blocks == 16000)
                addCounts();
            continue;
        }
        for (const qsizetype blockEnd = i + 16; i < blockEnd;)
            total += widthOf(in, i, length, rule);
    }
    addCounts();
    addAsciiEscapes();
#endif
    while (i < length)
        total += widthOf(in, i, length, rule);
    return total;
}

// Texts up to this many units are written into room for the worst case,
// nine units each.
constexpr qsizetype shortTextLength = 4096;

// Escapes the UTF-8 form of the text, encoding each character as it goes
// instead of making a UTF-8 copy first, into a result sized once or twice.
// A short text gets room for the worst case. A long one starts with three
// units for each, which is enough for any ASCII, and every plain unit
// leaves two of them over; only when a character outside ASCII finds too
// little room is the rest of the text measured exactly, by a counting
// pass, and the result resized to fit, once. Sixteen units are tested at a
// time: a block that passes unchanged is copied whole, and one that does
// not is done a unit at a time, so that dense specials cost no more than a
// plain loop.
QString percentEscaped(const QString &text, const EscapeRule &rule, bool endAtZero)
{
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype length = text.size();
    if (endAtZero) {
        const qsizetype zero = QStringView(text).indexOf(QChar(0));
        if (zero >= 0)
            length = zero;
    }
    bool sized = length <= shortTextLength;
    // Three units more for the whole-word writes, cut off at the end.
    QString result((sized ? 9 : 3) * length + 3, Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(result.data());
    char16_t *end = begin + result.size();
    char16_t *out = begin;
    qsizetype i = 0;
    const auto write = [&](char16_t unit) __attribute__((always_inline))
    {
        if (unit < 0x80) {
            out = writeAscii(out, unit, rule);
            ++i;
            return;
        }
        // Room for up to nine units here and three for every unit after it.
        if (!sized && end - out < 3 * (length - i) + 9) {
            const qsizetype rest = escapedLength(in + i, length - i, rule);
            const qsizetype written = out - begin;
            result.resize(written + rest + 3);
            begin = reinterpret_cast<char16_t *>(result.data());
            end = begin + result.size();
            out = begin + written;
            sized = true;
        }
        out = writeNonAscii(out, in, i, length, rule);
    };
#if defined(__SSE2__)
    const UnitTests tests(rule);
    while (i + 16 <= length) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
        // Room for the blind store: every unit left writes at least one.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), second);
        if (UnitTests::allAscii(first, second)) {
            const unsigned changes = unsigned(_mm_movemask_epi8(tests.changingBytes(_mm_packus_epi16(first, second))));
            if (changes == 0) {
                out += 16;
                i += 16;
                continue;
            }
            if ((changes & (changes - 1)) == 0) {
                // One change: the units in front of it are in place, and
                // the next block starts behind it.
                const int plain = __builtin_ctz(changes);
                out = writeAscii(out + plain, in[i + plain], rule);
                i += plain + 1;
                continue;
            }
            // Every unit one table word, without a branch.
            for (int k = 0; k < 16; ++k)
                out = writeAscii(out, in[i + k], rule);
            i += 16;
            continue;
        }
        const unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_packs_epi16(tests.changing(first), tests.changing(second))));
        const int plain = __builtin_ctz(mask); // the mask is not empty: a unit outside ASCII always changes
        out += plain;
        i += plain;
        // A pair can carry i one past the block's end.
        for (const qsizetype blockEnd = i - plain + 16; i < blockEnd;)
            write(in[i]);
    }
#endif
    while (i < length)
        write(in[i]);
    // The unused room goes with the result; cutting it off would cost a copy.
    result.truncate(out - begin);
    return result;
}

// ---------------------------------------------------------------------------
// HTML entities

// How many characters an escaped character adds: "&amp;", "&lt;", "&gt;",
// "&quot;" in place of one; 0 for every other ASCII character.
constexpr std::array<unsigned char, 128> htmlEscapeGrowth = [] {
    std::array<unsigned char, 128> growth{};
    growth['&'] = 4;
    growth['<'] = 3;
    growth['>'] = 3;
    growth['"'] = 5;
    return growth;
}();

inline unsigned htmlGrowthOf(char16_t unit)
{
    return unit < 128 ? htmlEscapeGrowth[unit] : 0;
}

// The entity names, which are all ASCII and at most four letters long.
struct EntityName {
    QLatin1StringView name;
    char16_t code;
};
constexpr EntityName entityNames[] = {
    {QLatin1StringView("quot"), 34}, {QLatin1StringView("amp"), 38},  {QLatin1StringView("lt"), 60},
    {QLatin1StringView("gt"), 62},   {QLatin1StringView("nbsp"), 32},
};

// The code of a named entity, the text lower-cased first, compared in
// place. No character outside ASCII lower-cases into the letters of the
// names, so a text holding one is no name. (Case folding would be wrong
// here: it takes the long s for an s.)
std::optional<char16_t> entityCode(QStringView text)
{
    if (text.size() < 2 || text.size() > 4)
        return std::nullopt;
    char lowered[4];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 128)
            return std::nullopt;
        lowered[i] = char(unit >= u'A' && unit <= u'Z' ? unit + 0x20 : unit);
    }
    const QLatin1StringView name(lowered, text.size());
    for (const EntityName &entity : entityNames)
        if (entity.name == name)
            return entity.code;
    return std::nullopt;
}

// Writes the decoded entity text at `entity` (from behind the "&" up to the
// ";" or the end) and returns where the output goes on. The numbers are read
// by a scanner over the whole text: what follows the entity text is a ";"
// or nothing, which ends a number just as the end of the entity text does.
char16_t *writeDecodedEntity(char16_t *out, QStringView entityText, qsizetype entity,
                             std::optional<Scanner> &numberScanner, const QString &text)
{
    // One 16-bit character: what lies above U+FFFF is cut to its low bits.
    if (entityText.front() != u'#') {
        if (const auto code = entityCode(entityText))
            *out++ = *code;
        return out;
    }
    if (!numberScanner) {
        numberScanner = Scanner::scannerWithString(text);
        numberScanner->setCaseSensitive(true);
    }
    if (entityText.size() > 1 && (entityText[1] == u'x' || entityText[1] == u'X')) {
        numberScanner->setScanLocation(entity + 2);
        unsigned value = 0;
        if (numberScanner->scanHexInt(&value))
            *out++ = char16_t(value & 0xFFFF);
    } else {
        numberScanner->setScanLocation(entity + 1);
        int value = 0;
        if (numberScanner->scanInt(&value))
            *out++ = char16_t(std::uint32_t(value) & 0xFFFF);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Regular expressions

constexpr int matchSlotCount = 100;
constexpr size_t errorBufferSize = 1024;

// The compiled expression, released on every way out once compiled. A
// pattern whose compilation would go past the limits fails as too big.
class CompiledExpression {
public:
    CompiledExpression(const QByteArray &pattern, bool ignoreCase)
        : status_(compile(pattern, REG_EXTENDED | (ignoreCase ? REG_ICASE : 0)))
    {
    }
    ~CompiledExpression()
    {
        if (status_ == 0)
            regfree(&expression_);
    }
    CompiledExpression(const CompiledExpression &) = delete;
    CompiledExpression &operator=(const CompiledExpression &) = delete;

    int status() const { return status_; }
    const regex_t *get() const { return &expression_; }
    void describeError(int code, char (&buffer)[errorBufferSize]) const
    {
        regerror(code, &expression_, buffer, errorBufferSize);
    }

private:
    int compile(const QByteArray &pattern, int flags)
    {
        const int trial = regexCompileStatusWithinLimits(pattern, flags);
        return trial != 0 ? trial : regcomp(&expression_, pattern.constData(), flags);
    }

    regex_t expression_{};
    int status_;
};

// The code units that the characters with their first byte in from..to of
// a UTF-8 form stand for. Lead bytes are those above 0xBF or below 0x80
// (signed: above -65); those of four-byte sequences, 0xF0 and up, stand
// for two units.
qsizetype unitsOfBytes(const unsigned char *bytes, qsizetype from, qsizetype to)
{
    qsizetype units = 0;
    qsizetype i = from;
#if defined(__SSE2__)
    // Each block adds up to 2 to every byte of the counts, which are
    // summed up before they can overflow.
    const __m128i continuationTop = _mm_set1_epi8(-65);
    const __m128i fourByteBottom = _mm_set1_epi8(char(0xF0));
    while (i + 16 <= to) {
        __m128i counts = _mm_setzero_si128();
        for (int block = 0; block < 127 && i + 16 <= to; ++block, i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
            const __m128i leads = _mm_cmpgt_epi8(chunk, continuationTop);
            const __m128i fourByteLeads = _mm_cmpeq_epi8(_mm_max_epu8(chunk, fourByteBottom), chunk);
            counts = _mm_sub_epi8(_mm_sub_epi8(counts, leads), fourByteLeads); // a match is -1
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        units += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    }
#endif
    for (; i < to; ++i)
        units += (bytes[i] & 0xC0) == 0x80 ? 0 : bytes[i] >= 0xF0 ? 2 : 1;
    return units;
}

// Counts the code units of a string in front of byte offsets of its UTF-8
// form. Every code unit that is not half of a pair becomes one UTF-8
// sequence (a lone surrogate too, as a question mark), and a pair becomes
// one four-byte sequence, so the count follows from the bytes alone. The
// bytes are read only between the offsets asked for and the nearer end of
// the text, each once: offsets in the front half must come in increasing
// order, those in the back half in decreasing order.
class Utf8Positions {
public:
    Utf8Positions(const QByteArray &utf8, qsizetype unitCount)
        : bytes_(reinterpret_cast<const unsigned char *>(utf8.constData()))
        , length_(utf8.size())
        , unitCount_(unitCount)
        , ascii_(utf8.size() == unitCount) // one byte per unit: offsets are positions
        , back_(utf8.size())
    {
    }

    bool inFrontHalf(qsizetype offset) const { return offset <= length_ / 2; }

    // A start inside a character counts from that character, an end inside
    // one takes the whole character; the C library's matcher can split them.
    qsizetype startPosition(qsizetype offset)
    {
        offset = std::clamp(offset, qsizetype(0), length_);
        const qsizetype units = unitsBefore(offset);
        if (ascii_ || offset == length_ || !isContinuation(bytes_[offset]))
            return units;
        qsizetype lead = offset - 1;
        while (isContinuation(bytes_[lead]))
            --lead;
        return units - (bytes_[lead] >= 0xF0 ? 2 : 1);
    }
    qsizetype endPosition(qsizetype offset) { return unitsBefore(std::clamp(offset, qsizetype(0), length_)); }

private:
    static bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

    // The units of every character whose first byte lies before the offset.
    qsizetype unitsBefore(qsizetype offset)
    {
        if (ascii_)
            return offset;
        if (inFrontHalf(offset)) {
            Q_ASSERT(offset >= front_);
            frontUnits_ += unitsOfBytes(bytes_, front_, offset);
            front_ = offset;
            return frontUnits_;
        }
        Q_ASSERT(offset <= back_);
        backUnits_ += unitsOfBytes(bytes_, offset, back_);
        back_ = offset;
        return unitCount_ - backUnits_;
    }

    const unsigned char *bytes_;
    qsizetype length_;
    qsizetype unitCount_;
    bool ascii_;
    qsizetype front_ = 0; // units before it: frontUnits_
    qsizetype frontUnits_ = 0;
    qsizetype back_; // units from it on: backUnits_
    qsizetype backUnits_ = 0;
};

struct Range {
    qsizetype start;
    qsizetype length;
};

// The whole match and its groups, up to the first vacant slot.
struct MatchRanges {
    std::array<Range, matchSlotCount> slots;
    int count = 0;
};

// One search for the first match; the ranges of the whole match and of its
// groups up to the first vacant slot. nullopt after any failure, logged by
// `failureText` unless there simply was no match.
std::optional<MatchRanges> firstMatchRanges(const QString &text, const QString &regex, bool ignoreCase,
                                            const char *compileFailure)
{
    char errorText[errorBufferSize];
    CompiledExpression expression(regex.toUtf8(), ignoreCase);
    if (expression.status() != 0) {
        expression.describeError(expression.status(), errorText);
        logLine(QString::fromLatin1(compileFailure), static_cast<const char *>(errorText));
        return std::nullopt;
    }
    const QByteArray utf8 = text.toUtf8();
    regmatch_t slots[matchSlotCount];
    const int status = regexec(expression.get(), utf8.constData(), matchSlotCount, slots, 0);
    if (status == REG_NOMATCH)
        return std::nullopt;
    if (status != 0) {
        expression.describeError(status, errorText);
        logLine(QStringLiteral("findRegularExpression: regexec failed (%s)"), static_cast<const char *>(errorText));
        return std::nullopt;
    }
    // Only the offsets reported are mapped, from the nearer end of the
    // text, so the bytes are walked at most once and never further than
    // the middle.
    int used = 0;
    while (used < matchSlotCount && slots[used].rm_so != -1)
        ++used;
    std::array<std::pair<regoff_t, int>, 2 * matchSlotCount> offsets; // offset, 2 * slot + (1 for an end)
    for (int m = 0; m < used; ++m) {
        offsets[size_t(2 * m)] = {slots[m].rm_so, 2 * m};
        offsets[size_t(2 * m + 1)] = {slots[m].rm_eo, 2 * m + 1};
    }
    std::sort(offsets.begin(), offsets.begin() + 2 * used);
    std::array<qsizetype, 2 * matchSlotCount> positions;
    Utf8Positions mapping(utf8, text.size());
    const auto map = [&](int k) {
        const auto [offset, what] = offsets[size_t(k)];
        positions[size_t(what)] = what % 2 ? mapping.endPosition(offset) : mapping.startPosition(offset);
    };
    // The front half from the start on, the back half from the end back.
    int front = 0;
    while (front < 2 * used && mapping.inFrontHalf(offsets[size_t(front)].first))
        map(front++);
    for (int k = 2 * used - 1; k >= front; --k)
        map(k);
    MatchRanges ranges;
    ranges.count = used;
    for (int m = 0; m < used; ++m)
        ranges.slots[size_t(m)] = {positions[size_t(2 * m)], positions[size_t(2 * m + 1)] - positions[size_t(2 * m)]};
    return ranges;
}

// ---------------------------------------------------------------------------
// Replacing

// Finds a target in a text, from a position on. One character is searched
// for as a character, and a long target through a matcher that is set up
// once instead of on every search.
class TargetFinder {
public:
    explicit TargetFinder(const QString &target) : target_(target)
    {
        if (target.size() > 5)
            matcher_.emplace(target, Qt::CaseSensitive);
    }

    qsizetype indexIn(QStringView text, qsizetype from) const
    {
        if (target_.size() == 1)
            return text.indexOf(target_.front(), from, Qt::CaseSensitive);
        if (matcher_)
            return matcher_->indexIn(text, from);
        return text.indexOf(target_, from, Qt::CaseSensitive);
    }

private:
    const QString &target_;
    std::optional<QStringMatcher> matcher_;
};

// The text with every occurrence of the target replaced, left to right
// without overlap, in one pass; `first` is where the first one starts. The
// result is written through a pointer into room sized from the text: a
// replacement no longer than the target never needs more, a longer one
// doubles the room when it runs out.
QString replacedFrom(const QString &text, const TargetFinder &finder, const QString &target, const QString &replacement,
                     qsizetype first)
{
    const QStringView view(text);
    const char16_t *in = view.utf16();
    const qsizetype targetLength = target.size();
    const qsizetype replacementLength = replacement.size();
    const char16_t *replacementUnits = reinterpret_cast<const char16_t *>(replacement.constData());
    QString result(replacementLength <= targetLength ? text.size() : text.size() + text.size() / 8 + replacementLength,
                   Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(result.data());
    char16_t *out = begin;
    char16_t *end = begin + result.size();
    const auto makeRoom = [&](qsizetype needed) {
        if (end - out >= needed)
            return;
        const qsizetype written = out - begin;
        result.resize(std::max(2 * result.size(), written + needed));
        begin = reinterpret_cast<char16_t *>(result.data());
        out = begin + written;
        end = begin + result.size();
    };
    qsizetype copied = 0;
    for (qsizetype found = first; found >= 0; found = finder.indexIn(view, copied)) {
        makeRoom(found - copied + replacementLength);
        out = std::copy(in + copied, in + found, out);
        out = std::copy_n(replacementUnits, replacementLength, out);
        copied = found + targetLength;
    }
    makeRoom(view.size() - copied);
    out = std::copy(in + copied, in + view.size(), out);
    result.truncate(out - begin);
    return result;
}

} // namespace

namespace NSStringAdditions {

QString stringByEncodingURLEscapes(const QString &self)
{
    // The text ends at its first zero byte, as a C string does.
    return percentEscaped(self, translationRule, true);
}

QString stringByEncodingFormValue(const QString &self)
{
    // All of it, zero bytes included: a form value must arrive whole.
    return percentEscaped(self, formValueRule, false);
}

QString stringByEscapingForHTML(const QString &self)
{
    // Sized exactly by a first pass, then written in one.
    const qsizetype length = self.size();
    const char16_t *in = reinterpret_cast<const char16_t *>(self.constData());
    qsizetype growth = 0;
    for (qsizetype i = 0; i < length; ++i)
        growth += htmlGrowthOf(in[i]);
    QString result(length + growth, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    if (growth == 0) {
        std::copy_n(in, length, out);
        return result;
    }
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = in[i];
        if (htmlGrowthOf(unit) == 0) {
            *out++ = unit;
            continue;
        }
        const char16_t *replacement = unit == u'&' ? u"&amp;"
            : unit == u'<'                         ? u"&lt;"
            : unit == u'>'                         ? u"&gt;"
                                                   : u"&quot;";
        while (*replacement)
            *out++ = *replacement++;
    }
    return result;
}

QString stringByUnescapingFromHTML(const QString &self)
{
    if (self.isEmpty())
        return self;
    // The decoded text is never longer than the text: each entity becomes
    // one character or none.
    const qsizetype length = self.size();
    const QStringView text(self);
    QString result(length, Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(result.data());
    char16_t *out = begin;
    std::optional<Scanner> numberScanner;
    qsizetype position = 0;
    do {
        // The text up to the next "&", then the "&" itself.
        qsizetype ampersand = text.indexOf(u'&', position);
        if (ampersand < 0)
            ampersand = length;
        out = std::copy(text.utf16() + position, text.utf16() + ampersand, out);
        position = ampersand < length ? ampersand + 1 : length;
        // The entity text runs to the next ";" or to the end; none at all
        // when a ";" or the end follows the "&".
        if (position < length && text[position] != u';') {
            qsizetype semicolon = text.indexOf(u';', position);
            if (semicolon < 0)
                semicolon = length;
            out = writeDecodedEntity(out, text.sliced(position, semicolon - position), position, numberScanner, self);
            position = semicolon < length ? semicolon + 1 : length;
        }
    } while (position < length);
    result.truncate(out - begin);
    return result;
}

std::optional<QStringList> findRegularExpression(const QString &self, const QString &regex, bool ignoreCase)
{
    const auto ranges = firstMatchRanges(self, regex, ignoreCase, "findRegularExpression: regcomp failed (%s)");
    if (!ranges)
        return std::nullopt;
    QStringList matches;
    matches.reserve(ranges->count);
    for (int m = 0; m < ranges->count; ++m)
        matches.append(self.mid(ranges->slots[size_t(m)].start, ranges->slots[size_t(m)].length));
    return matches;
}

std::int32_t searchChar(const QString &self, QChar character)
{
    return std::int32_t(self.indexOf(character));
}

QString stringByStrip(const QString &self)
{
    static const CharacterSet &whitespace = CharacterSet::whitespaceAndNewlineCharacterSet();
    const qsizetype length = self.size();
    if (length == 0)
        return self;
    const char16_t *units = reinterpret_cast<const char16_t *>(self.constData());
    // Every member of the set is a space to Qt too, whose test is cheaper
    // outside ASCII: the usual ends of a text are settled by it alone.
    const auto isWhitespace = [](char16_t unit) { return QChar::isSpace(unit) && whitespace.characterIsMember(unit); };
    if (!isWhitespace(units[0]) && !isWhitespace(units[length - 1]))
        return self; // nothing to cut
    qsizetype start = 0;
    qsizetype end = length;
    while (start < end && whitespace.characterIsMember(self[start]))
        ++start;
    while (end > start && whitespace.characterIsMember(self[end - 1]))
        --end;
    return self.mid(start, end - start);
}

std::uint32_t stripLength(const QString &self)
{
    return std::uint32_t(stringByStrip(self).size());
}

bool hasSubstring(const QString &self, const QString &substring)
{
    return !substring.isEmpty() && self.contains(substring, Qt::CaseSensitive);
}

QString stringByReplacingString(const QString &self, const QString &target, const QString &replacement)
{
    if (target.isEmpty())
        return self;
    const TargetFinder finder(target);
    const qsizetype first = finder.indexIn(self, 0);
    if (first < 0)
        return self;
    return replacedFrom(self, finder, target, replacement, first);
}

QString stringWithMaxLength(const QString &self, std::uint32_t maxLength)
{
    // One line, so that the failure's __LINE__ names the line of the call.
    // clang-format off
    if (maxLength <= 3)
        AssertionHandler::currentHandler().handleFailureInMethod(QStringLiteral("stringWithMaxLength:"), self, moduleName, __LINE__, QStringLiteral("max length must be greater than 3"));
    // clang-format on
    const std::uint32_t kept = maxLength - 3;
    if (std::uint64_t(self.size()) < kept)
        return QString(self);
    return self.left(kept) + QLatin1String("...");
}

std::optional<QString> stringWithUTF8Data(const std::optional<QByteArray> &data)
{
    // Read as a C string: a zero byte ends the text. The bytes in front of
    // it are decoded where they are; a zero-terminated copy would cost a
    // fresh buffer of the data's size on every call. A byte-order mark is
    // text like any other.
    const qsizetype length = data ? qsizetype(qstrnlen(data->constData(), size_t(data->size()))) : 0;
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data ? data->constData() : "", length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> stringWithContentsOfASCIIFile(const QString &path)
{
    const FileRead read = readRegularFile(path);
    // The first part of a longer file would pass for all of it: a file over
    // the limit gives no text.
    if (read.outcome == FileReadOutcome::ReadCut) {
        logLine(QStringLiteral("%@ is longer than %lld bytes: not read"), path, qlonglong(kTextFileSizeLimit));
        return std::nullopt;
    }
    const QString message = fileReadLogMessage(path, read);
    if (!message.isEmpty())
        logLine(QStringLiteral("%@"), message);
    if (read.outcome != FileReadOutcome::Read)
        return std::nullopt;
    return stringFromASCIIBytes(read.bytes);
}

QStringList componentsSeparatedByCharactersInSet(const QString &self, const CharacterSet &separators)
{
    // Runs of separators act as one, so no piece is empty.
    QStringList pieces;
    const char16_t *units = reinterpret_cast<const char16_t *>(self.constData());
    const qsizetype length = self.size();
    const char16_t lowest = separators.lowestMember();
    const char16_t highest = separators.highestMember();
    // Where the next unit in the range of the members stands, from i on:
    // those outside it are passed over eight at a time.
    const auto nextInRange = [&](qsizetype i) {
#if defined(__SSE2__)
        if (lowest > highest)
            return length;
        const __m128i low = _mm_set1_epi16(short(lowest));
        const __m128i span = _mm_set1_epi16(short(highest - lowest));
        for (; i + 8 <= length; i += 8) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + i));
            // In range: the distance from the lowest member, taken unsigned, is at most the span.
            const __m128i beyond = _mm_subs_epu16(_mm_sub_epi16(block, low), span);
            if (const int inRange = _mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())))
                return i + __builtin_ctz(unsigned(inRange)) / 2;
        }
#endif
        return i;
    };
    qsizetype i = 0;
    while (i < length) {
        while (i < length && separators.characterIsMember(units[i]))
            ++i;
        const qsizetype start = i;
        for (;;) {
            i = nextInRange(i);
            if (i >= length || separators.characterIsMember(units[i]))
                break;
            ++i;
        }
        if (i > start)
            pieces.append(self.mid(start, i - start));
    }
    return pieces;
}

std::optional<QString> randomStringOfLength(std::uint32_t length)
{
    static constexpr char alphanumeric[36] = {
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H',
        'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
    };
    srandom(TickCount());
    if (length == 0)
        return QString();
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(std::malloc(length)), &std::free);
    if (!buffer)
        return std::nullopt;
    for (std::uint32_t i = length; i-- > 0;)
        buffer.get()[i] = alphanumeric[static_cast<unsigned long>(random()) % 36];
    return QString::fromLatin1(buffer.get(), qsizetype(length));
}

} // namespace NSStringAdditions

namespace NSMutableStringAdditions {

void substituteRegularExpression(QString &self, const QString &regex,
                                 const std::optional<QHash<QString, QString>> &dictionary, bool ignoreCase)
{
    const auto ranges = firstMatchRanges(self, regex, ignoreCase, "substituteRegularExpression: regcomp failed (%s)");
    if (!ranges)
        return;
    std::printf("NumMatches = %d\n", matchSlotCount);
    // The ranges all come from the one search; after a replacement of
    // another length a later range covers whatever stands there now, cut to
    // the receiver's end.
    for (int m = 0; m < matchSlotCount; ++m) {
        if (m == ranges->count) {
            std::printf("m=%d enuff\n", m);
            break;
        }
        const qsizetype start = qMin(ranges->slots[size_t(m)].start, self.size());
        const qsizetype length = qMin(ranges->slots[size_t(m)].length, self.size() - start);
        const QString matched = self.mid(start, length);
        std::printf("MatchString = %s\n", matched.toUtf8().constData());
        const auto replacement = dictionary ? dictionary->constFind(matched)
                                            : QHash<QString, QString>::const_iterator();
        if (dictionary && replacement != dictionary->cend())
            self.replace(start, length, *replacement);
        else
            logLine(QStringLiteral("substituteRegularExpression: could not find replacement for %@"), matched);
    }
}

void replaceString(QString &self, const QString &target, const QString &replacement)
{
    // An empty target occurs nowhere (Qt would insert between every character).
    if (target.isEmpty())
        return;
    const TargetFinder finder(target);
    const qsizetype first = finder.indexIn(self, 0);
    if (first >= 0)
        self = replacedFrom(self, finder, target, replacement, first);
}

} // namespace NSMutableStringAdditions

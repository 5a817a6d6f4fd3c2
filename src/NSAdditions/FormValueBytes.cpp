// The form-value escaping written as bytes: a report body is built from a crash
// log of many megabytes without an escaped QString or a UTF-8 copy in between.
#include "NSAdditions/NSStringAdditions.h"

#include "platform/foundation/HexDigit.h"
#include "platform/foundation/Utf8.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace platform;

namespace {

constexpr bool passesUnchanged(char16_t unit)
{
    return unit >= 0x20 && unit <= 0x7E && unit != u'%' && unit != u'&' && unit != u'=' && unit != u'+';
}

// The two digits of every byte, so that one store writes them.
struct HexPair {
    char digits[2];
};
constexpr std::array<HexPair, 256> hexPairs = [] {
    std::array<HexPair, 256> pairs{};
    for (unsigned byte = 0; byte < 256; ++byte)
        pairs[byte] = {{lowerHexDigit(byte >> 4), lowerHexDigit(byte & 0xF)}};
    return pairs;
}();

inline char *writeEscapedByte(char *out, unsigned char byte)
{
    out[0] = '%';
    std::memcpy(out + 1, hexPairs[byte].digits, 2);
    return out + 3;
}

#if defined(__SSE2__)
// The sixteen units at `in`, packed into bytes (those above 0xFF saturate),
// with one bit per unit that does not pass unchanged and one per unit outside ASCII.
struct Block {
    __m128i bytes;
    unsigned special;
    unsigned nonAscii;
};

inline Block blockAt(const char16_t *in)
{
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8));
    // Signed compares: below 0x20 also catches 0x8000 and up, above 0x7E the rest.
    const auto specials = [](__m128i units) {
        __m128i found =
            _mm_or_si128(_mm_cmplt_epi16(units, _mm_set1_epi16(0x20)), _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7E)));
        found = _mm_or_si128(found, _mm_cmpeq_epi16(units, _mm_set1_epi16('%')));
        found = _mm_or_si128(found, _mm_cmpeq_epi16(units, _mm_set1_epi16('&')));
        found = _mm_or_si128(found, _mm_cmpeq_epi16(units, _mm_set1_epi16('=')));
        return _mm_or_si128(found, _mm_cmpeq_epi16(units, _mm_set1_epi16('+')));
    };
    const auto outside = [](__m128i units) {
        return _mm_or_si128(_mm_cmplt_epi16(units, _mm_setzero_si128()), _mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F)));
    };
    return {_mm_packus_epi16(first, second),
            unsigned(_mm_movemask_epi8(_mm_packs_epi16(specials(first), specials(second)))),
            unsigned(_mm_movemask_epi8(_mm_packs_epi16(outside(first), outside(second))))};
}
#endif

// The bytes that the unit at in[i] (with its low surrogate) becomes; moves i past it.
inline qsizetype countUnit(const char16_t *in, qsizetype &i, qsizetype length)
{
    const char16_t unit = in[i++];
    if (unit < 0x80)
        return passesUnchanged(unit) ? 1 : 3;
    if (unit < 0x800)
        return 6;
    if (!QChar::isSurrogate(unit))
        return 9;
    if (QChar::isHighSurrogate(unit) && i < length && QChar::isLowSurrogate(in[i])) {
        ++i;
        return 12;
    }
    return 9; // a lone surrogate is written as U+FFFD, as a log's broken unit is
}

inline char *writeUnit(char *out, const char16_t *in, qsizetype &i, qsizetype length)
{
    const char16_t unit = in[i++];
    if (unit < 0x80) {
        if (passesUnchanged(unit)) {
            *out++ = char(unit);
            return out;
        }
        return writeEscapedByte(out, static_cast<unsigned char>(unit));
    }
    const auto escape = [&](unsigned char byte) { out = writeEscapedByte(out, byte); };
    if (!QChar::isSurrogate(unit)) {
        forEachUtf8Byte(unit, escape);
        return out;
    }
    if (QChar::isHighSurrogate(unit) && i < length && QChar::isLowSurrogate(in[i])) {
        forEachUtf8Byte(QChar::surrogateToUcs4(unit, in[i++]), escape);
        return out;
    }
    forEachUtf8Byte(char32_t(QChar::ReplacementCharacter), escape);
    return out;
}

} // namespace

namespace NSStringAdditions {

qsizetype formValueByteCount(QStringView self)
{
    const char16_t *in = self.utf16();
    const qsizetype length = self.size();
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    while (i + 16 <= length) {
        const Block block = blockAt(in + i);
        if (block.nonAscii == 0) {
            // Each ASCII unit that does not pass is written as three bytes.
            count += 16 + 2 * __builtin_popcount(block.special);
            i += 16;
            continue;
        }
        const int ascii = __builtin_ctz(block.nonAscii);
        count += ascii + 2 * __builtin_popcount(block.special & ((1u << ascii) - 1));
        i += ascii;
        count += countUnit(in, i, length);
    }
#endif
    while (i < length)
        count += countUnit(in, i, length);
    return count;
}

char *writeFormValueBytes(char *out, QStringView self)
{
    const char16_t *in = self.utf16();
    const qsizetype length = self.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Every unit gives at least one byte, so while sixteen more units follow
    // this block there is room for a sixteen-byte store anywhere in it: the
    // stores may run ahead of what is kept.
    alignas(16) unsigned char staged[32] = {};
    while (i + 32 <= length) {
        const Block block = blockAt(in + i);
        if (block.special == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block.bytes);
            out += 16;
            i += 16;
            continue;
        }
        if (block.nonAscii != 0) {
            const int plain = __builtin_ctz(block.special);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block.bytes);
            out += plain;
            i += plain;
            out = writeUnit(out, in, i, length);
            continue;
        }
        // ASCII with a few bytes to escape: the plain runs between them come from the packed block.
        _mm_store_si128(reinterpret_cast<__m128i *>(staged), block.bytes);
        unsigned special = block.special;
        int position = 0;
        while (special) {
            const int next = __builtin_ctz(special);
            special &= special - 1;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(staged + position)));
            out += next - position;
            out = writeEscapedByte(out, staged[next]);
            position = next + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(staged + position)));
        out += 16 - position;
        i += 16;
    }
    while (i + 16 <= length) {
        const Block block = blockAt(in + i);
        // Sixteen units left: room for the sixteen bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block.bytes);
        if (block.special == 0) {
            out += 16;
            i += 16;
            continue;
        }
        const int plain = __builtin_ctz(block.special);
        out += plain;
        i += plain;
        out = writeUnit(out, in, i, length);
    }
#endif
    while (i < length)
        out = writeUnit(out, in, i, length);
    return out;
}

} // namespace NSStringAdditions

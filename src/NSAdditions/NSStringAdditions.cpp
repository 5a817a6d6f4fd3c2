#include "NSStringAdditions.h"

#include "AssertionHandler.h"
#include "Log.h"
#include "Scanner.h"
#include "TextFile.h"
#include "TickCount.h"

#include <QStringDecoder>
#include <QStringMatcher>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <regex.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The printable bytes that a table does not pass through as themselves;
// every other byte outside 0x20 to 0x7E is special anyway.
struct SpecialPrintables {
    std::array<unsigned char, 8> bytes{};
    int count = 0;
};

constexpr SpecialPrintables specialPrintablesOf(const ByteTable &table)
{
    SpecialPrintables special;
    for (int byte = 0x20; byte <= 0x7E; ++byte)
        if (table[byte] != byte)
            special.bytes[special.count++] = static_cast<unsigned char>(byte);
    return special;
}

constexpr SpecialPrintables translationSpecials = specialPrintablesOf(translationTable);
constexpr SpecialPrintables formValueSpecials = specialPrintablesOf(formValueTable);
static_assert(translationSpecials.count == 1 && formValueSpecials.count == 4);

// Writes one byte of the UTF-8 form: the table's byte, or "%xx".
inline char16_t *writeByte(char16_t *out, unsigned char byte, const ByteTable &table)
{
    if (const unsigned char entry = table[byte]) {
        *out++ = entry;
    } else {
        *out++ = u'%';
        *out++ = char16_t(intToHex(byte >> 4));
        *out++ = char16_t(intToHex(byte & 0xF));
    }
    return out;
}

// Writes the UTF-8 bytes of the character outside ASCII that starts at
// in[i], moving i past it. A lone surrogate is written as "?", as the UTF-8
// conversion does.
inline char16_t *writeNonAscii(char16_t *out, const char16_t *in, qsizetype &i, qsizetype length,
                               const ByteTable &table)
{
    const char16_t unit = in[i++];
    if (unit < 0x800) {
        out = writeByte(out, static_cast<unsigned char>(0xC0 | (unit >> 6)), table);
        return writeByte(out, static_cast<unsigned char>(0x80 | (unit & 0x3F)), table);
    }
    if (!QChar::isSurrogate(unit)) {
        out = writeByte(out, static_cast<unsigned char>(0xE0 | (unit >> 12)), table);
        out = writeByte(out, static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)), table);
        return writeByte(out, static_cast<unsigned char>(0x80 | (unit & 0x3F)), table);
    }
    if (QChar::isHighSurrogate(unit) && i < length && QChar::isLowSurrogate(in[i])) {
        const char32_t code = QChar::surrogateToUcs4(unit, in[i++]);
        out = writeByte(out, static_cast<unsigned char>(0xF0 | (code >> 18)), table);
        out = writeByte(out, static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F)), table);
        out = writeByte(out, static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F)), table);
        return writeByte(out, static_cast<unsigned char>(0x80 | (code & 0x3F)), table);
    }
    return writeByte(out, '?', table);
}

// Escapes the UTF-8 form of the text in one pass, encoding each character
// as it goes instead of making a UTF-8 copy first, straight into the result.
// The result is sized once at three characters per code unit, which is
// enough for any ASCII; only a text that is largely outside ASCII (up to
// nine characters per unit) can need more, and then it grows once, to the
// worst case for the rest. Runs of characters that pass unchanged are
// copied sixteen at a time.
QString percentEscaped(const QString &text, const ByteTable &table, const SpecialPrintables &special,
                       bool endAtZero)
{
    const qsizetype length = text.size();
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    QString result(length * 3, Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(result.data());
    char16_t *end = begin + result.size();
    char16_t *out = begin;
    qsizetype i = 0;
    // Writes the character at in[i], which does not pass unchanged; false at
    // a zero that ends the text.
    const auto writeSpecial = [&](char16_t unit) __attribute__((always_inline)) {
        if (unit < 0x80) {
            if (unit == 0 && endAtZero)
                return false;
            out = writeByte(out, static_cast<unsigned char>(unit), table);
            ++i;
            return true;
        }
        if (end - out < 12 + 3 * (length - i)) {
            const qsizetype written = out - begin;
            result.resize(written + 12 + 9 * (length - i));
            begin = reinterpret_cast<char16_t *>(result.data());
            end = begin + result.size();
            out = begin + written;
        }
        out = writeNonAscii(out, in, i, length, table);
        return true;
    };
#if defined(__SSE2__)
    // Signed compares: below 0x20 also catches 0x8000 and up, above 0x7E the rest.
    const __m128i below = _mm_set1_epi16(0x20);
    const __m128i above = _mm_set1_epi16(0x7E);
    __m128i printables[8];
    for (int k = 0; k < special.count; ++k)
        printables[k] = _mm_set1_epi16(special.bytes[k]);
    const auto specialUnits = [&](__m128i units) {
        __m128i hits = _mm_or_si128(_mm_cmplt_epi16(units, below), _mm_cmpgt_epi16(units, above));
        for (int k = 0; k < special.count; ++k)
            hits = _mm_or_si128(hits, _mm_cmpeq_epi16(units, printables[k]));
        return hits;
    };
    while (i + 16 <= length) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(specialUnits(first), specialUnits(second))));
        // Room for the blind store: at least three units for each one left.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), second);
        if (mask == 0) {
            out += 16;
            i += 16;
            continue;
        }
        const int plain = __builtin_ctz(mask);
        out += plain;
        i += plain;
        if (!writeSpecial(in[i])) {
            result.truncate(out - begin);
            return result;
        }
    }
#else
    (void)special;
#endif
    while (i < length) {
        const char16_t unit = in[i];
        if (unit < 0x80 && unit != 0 && table[unit] == unit) { // 0 is the table's marker
            *out++ = unit;
            ++i;
        } else if (!writeSpecial(unit)) {
            break;
        }
    }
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
    {QLatin1StringView("quot"), 34}, {QLatin1StringView("amp"), 38}, {QLatin1StringView("lt"), 60},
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
        numberScanner.emplace(text);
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

// The compiled expression, released on every way out once compiled.
class CompiledExpression {
public:
    CompiledExpression(const QByteArray &pattern, bool ignoreCase)
        : status_(regcomp(&expression_, pattern.constData(), REG_EXTENDED | (ignoreCase ? REG_ICASE : 0)))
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
    regex_t expression_{};
    int status_;
};

// Counts the code units of a string in front of byte offsets of its UTF-8
// form. Every code unit that is not half of a pair becomes one UTF-8
// sequence (a lone surrogate too, as a question mark), and a pair becomes
// one four-byte sequence, so the count follows from the bytes alone. Only
// the bytes up to the offsets asked for are read, once, front to back: the
// offsets must come in increasing order.
class Utf8Positions {
public:
    Utf8Positions(const QByteArray &utf8, qsizetype unitCount)
        : bytes_(reinterpret_cast<const unsigned char *>(utf8.constData()))
        , length_(utf8.size())
        , ascii_(utf8.size() == unitCount) // one byte per unit: offsets are positions
    {
    }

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
        Q_ASSERT(offset >= walked_);
        qsizetype i = walked_;
        qsizetype units = units_;
#if defined(__SSE2__)
        // Lead bytes are those above 0xBF or below 0x80 (signed: above -65);
        // those of four-byte sequences, 0xF0 and up, stand for two units.
        const __m128i continuationTop = _mm_set1_epi8(-65);
        const __m128i fourByteBottom = _mm_set1_epi8(char(0xF0));
        for (; i + 16 <= offset; i += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes_ + i));
            const __m128i leads = _mm_cmpgt_epi8(block, continuationTop);
            const __m128i fourByteLeads = _mm_cmpeq_epi8(_mm_max_epu8(block, fourByteBottom), block);
            units += __builtin_popcount(unsigned(_mm_movemask_epi8(leads)))
                + __builtin_popcount(unsigned(_mm_movemask_epi8(fourByteLeads)));
        }
#endif
        for (; i < offset; ++i)
            units += isContinuation(bytes_[i]) ? 0 : bytes_[i] >= 0xF0 ? 2 : 1;
        walked_ = offset;
        units_ = units;
        return units;
    }

    const unsigned char *bytes_;
    qsizetype length_;
    bool ascii_;
    qsizetype walked_ = 0;
    qsizetype units_ = 0;
};

struct Range {
    qsizetype start;
    qsizetype length;
};

// One search for the first match; the ranges of the whole match and of its
// groups up to the first vacant slot. nullopt after any failure, logged by
// `failureText` unless there simply was no match.
std::optional<std::vector<Range>> firstMatchRanges(const QString &text, const QString &regex, bool ignoreCase,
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
    // Only the offsets reported are mapped, in increasing order, so the
    // bytes are walked once and no further than the last of them.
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
    for (int k = 0; k < 2 * used; ++k) {
        const auto [offset, what] = offsets[size_t(k)];
        positions[size_t(what)] = what % 2 ? mapping.endPosition(offset) : mapping.startPosition(offset);
    }
    std::vector<Range> ranges;
    ranges.reserve(size_t(used));
    for (int m = 0; m < used; ++m)
        ranges.push_back({positions[size_t(2 * m)], positions[size_t(2 * m + 1)] - positions[size_t(2 * m)]});
    return ranges;
}

// ---------------------------------------------------------------------------
// Replacing

// Finds a target in a text, from a position on. One character is searched
// for as a character, and a long target through a matcher that is set up
// once instead of on every search.
class TargetFinder {
public:
    explicit TargetFinder(const QString &target)
        : target_(target)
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
// without overlap, in one pass; `first` is where the first one starts.
QString replacedFrom(const QString &text, const TargetFinder &finder, const QString &target, const QString &replacement,
                     qsizetype first)
{
    const QStringView view(text);
    QString result;
    // A shorter or equal replacement never makes the text longer; a longer
    // one grows the result as it goes, by doubling.
    result.reserve(replacement.size() <= target.size() ? text.size() : text.size() + text.size() / 8);
    qsizetype copied = 0;
    for (qsizetype found = first; found >= 0; found = finder.indexIn(view, copied)) {
        result.append(view.sliced(copied, found - copied));
        result.append(replacement);
        copied = found + target.size();
    }
    result.append(view.sliced(copied));
    return result;
}

} // namespace

namespace NSStringAdditions {

QString stringByEncodingURLEscapes(const QString &self)
{
    // The text ends at its first zero byte, as a C string does.
    return percentEscaped(self, translationTable, translationSpecials, true);
}

QString stringByEncodingFormValue(const QString &self)
{
    // All of it, zero bytes included: a form value must arrive whole.
    return percentEscaped(self, formValueTable, formValueSpecials, false);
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
        const char16_t *replacement = unit == u'&' ? u"&amp;" : unit == u'<' ? u"&lt;" : unit == u'>' ? u"&gt;" : u"&quot;";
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
    matches.reserve(matchSlotCount);
    for (const Range &range : *ranges)
        matches.append(self.mid(range.start, range.length));
    return matches;
}

std::int32_t searchChar(const QString &self, QChar character)
{
    return std::int32_t(self.indexOf(character));
}

QString stringByStrip(const QString &self)
{
    const CharacterSet &whitespace = CharacterSet::whitespaceAndNewlineCharacterSet();
    qsizetype start = 0;
    qsizetype end = self.size();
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
    if (maxLength <= 3)
        AssertionHandler::currentHandler().handleFailureInMethod(QStringLiteral("stringWithMaxLength:"), self, moduleName, __LINE__, QStringLiteral("max length must be greater than 3"));
    const std::uint32_t kept = maxLength - 3;
    if (std::uint64_t(self.size()) < kept)
        return QString(self);
    return self.left(kept) + QLatin1String("...");
}

std::optional<QString> stringWithUTF8Data(const std::optional<QByteArray> &data)
{
    const qsizetype length = data ? data->size() : 0;
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(std::malloc(size_t(length) + 1)), &std::free);
    if (!buffer) {
        logLine(QStringLiteral("NSStringAdditions::stringWithUTF8Data: cannot malloc"));
        return std::nullopt;
    }
    if (length > 0)
        std::memcpy(buffer.get(), data->constData(), size_t(length));
    buffer.get()[length] = '\0';

    // Read as a C string: a zero byte ends the text. A byte-order mark is
    // text like any other.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(buffer.get(), qstrlen(buffer.get())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> stringWithContentsOfASCIIFile(const QString &path)
{
    const std::optional<QByteArray> bytes = dataWithContentsOfFile(path);
    if (!bytes)
        return std::nullopt;
    return stringFromASCIIBytes(*bytes);
}

QStringList componentsSeparatedByCharactersInSet(const QString &self, const CharacterSet &separators)
{
    QStringList pieces;
    Scanner scanner(self);
    scanner.setCharactersToBeSkipped(std::nullopt);
    while (!scanner.isAtEnd()) {
        QString piece;
        if (scanner.scanUpToCharactersFromSet(separators, &piece))
            pieces.append(piece);
        scanner.scanCharactersFromSet(separators);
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
    const auto ranges = firstMatchRanges(self, regex, ignoreCase,
                                                            "substituteRegularExpression: regcomp failed (%s)");
    if (!ranges)
        return;
    std::printf("NumMatches = %d\n", matchSlotCount);
    // The ranges all come from the one search; after a replacement of
    // another length a later range covers whatever stands there now, cut to
    // the receiver's end.
    for (size_t m = 0; m < size_t(matchSlotCount); ++m) {
        if (m == ranges->size()) {
            std::printf("m=%d enuff\n", int(m));
            break;
        }
        const qsizetype start = qMin((*ranges)[m].start, self.size());
        const qsizetype length = qMin((*ranges)[m].length, self.size() - start);
        const QString matched = self.mid(start, length);
        std::printf("MatchString = %s\n", matched.toUtf8().constData());
        const auto replacement = dictionary ? dictionary->constFind(matched) : QHash<QString, QString>::const_iterator();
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

// Every string member of the utility library against a peer that gives the
// same output, in the same run: four kinds of text (crash-log text, text
// dense with specials, mostly non-ASCII text, and 30-character strings) at
// 1 Ki, 1 Mi and 16 Mi characters. The summary compares medians over the
// repetitions; a ratio is the peer's time over the member's, so 1.00 or
// more means the member is at least as fast. Peers marked "reference" give
// a different output and are shown for comparison only; "same call" marks a
// member that is that very call, where the ratio shows the noise of the run.
#include "NSAdditions/NSStringAdditions.h"

#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <regex.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// ---------------------------------------------------------------------------
// Inputs

enum class Kind { CrashLog, DenseSpecials, NonAscii, Short };
constexpr std::array<Kind, 4> kinds = {Kind::CrashLog, Kind::DenseSpecials, Kind::NonAscii, Kind::Short};
constexpr std::array<qsizetype, 3> sizes = {1024, 1024 * 1024, 16 * 1024 * 1024};
constexpr qsizetype shortLength = 30;

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::CrashLog:
        return "crash log";
    case Kind::DenseSpecials:
        return "dense specials";
    case Kind::NonAscii:
        return "non-ASCII";
    case Kind::Short:
        return "30-char strings";
    }
    return "";
}

std::string sizeName(qsizetype size)
{
    return size >= 1024 * 1024 ? std::to_string(size / (1024 * 1024)) + " Mi" : std::to_string(size / 1024) + " Ki";
}

// Every text ends with this mark, which the regular-expression members look
// for: a match at the very end, behind everything the text holds.
const QString longMark = QStringLiteral("«END-4242»");
// Eight characters, which leaves 22 of the 30 for the text in front. It has the same form as the
// long mark with fewer digits, so one regular expression finds both.
const QString shortMark = QStringLiteral("«END-42»");

// Repeats the block past the length and cuts it to exactly that. The length must be above zero,
// since the last character is looked at.
QString repeatedTo(const QString &block, qsizetype length)
{
    QString text;
    text.reserve(length + block.size());
    while (text.size() < length)
        text += block;
    text.truncate(length);
    // The cut may fall inside a surrogate pair. A lone high half has no UTF-8 form, so a space
    // takes its place and the length stays.
    if (text.back().isHighSurrogate())
        text.back() = QLatin1Char(' ');
    return text;
}

// Gives 80 lines: 64 frames, 8 exception lines, 4 descriptions and 4 register lines. The address
// in frame 0 is 0x0004a3c8 and in frame 1 0x0004a408, padded to eight digits.
QString crashLogBlock()
{
    QString block;
    for (int line = 0; line < 64; ++line) {
        block += QStringLiteral(
                     "%1   com.tolva.Tolva            0x%2 -[TLCallController hangUp:] + %3 (TLCallController.m:%4)\n")
                     .arg(line)
                     .arg(0x4a3c8 + line * 0x40, 8, 16, QLatin1Char('0'))
                     .arg(line * 4)
                     .arg(400 + line);
        if (line % 8 == 0)
            block += QStringLiteral("Exception:  EXC_BAD_ACCESS (0x0001) && codes=KERN_PROTECTION_FAILURE+0x0002\n");
        if (line % 16 == 3)
            block += QStringLiteral("Description: Jörg's call to café «Zürich» failed — retry=3&mode=a+b\n");
        if (line % 16 == 9)
            block +=
                QStringLiteral("srr0: 0x90009b98 srr1: 0x0200f030 vrsave: 0x00000000 cr: 0x24022444 \"x\" < y > z\n");
    }
    return block;
}

// Fragments in a pseudo-random order, so that the text has no short
// period that a branch predictor could learn.
QString shuffledTo(std::initializer_list<const char16_t *> fragments, qsizetype length)
{
    const std::vector<QString> pieces = [&] {
        std::vector<QString> all;
        for (const char16_t *fragment : fragments)
            all.push_back(QString::fromUtf16(fragment));
        return all;
    }();
    QString text;
    text.reserve(length + 64);
    std::uint32_t seed = 12345;
    while (text.size() < length) {
        // Unsigned arithmetic wraps at 32 bits, which this kind of generator relies on. Its low
        // bits repeat after a few steps (the lowest one just alternates), so the choice below uses
        // the upper sixteen.
        seed = seed * 1103515245u + 12345u;
        text += pieces[(seed >> 16) % pieces.size()];
    }
    text.truncate(length);
    if (text.back().isHighSurrogate())
        text.back() = QLatin1Char(' ');
    return text;
}

// Nearly every character is special to one member or another: the escape
// sets, entities, separators.
QString denseText(qsizetype length)
{
    // Has complete entities as well as lone ampersands. To a decoder that reads up to the next
    // semicolon, as plainHtmlDecoder does, a lone ampersand opens an entity that swallows the
    // start of what follows.
    return shuffledTo({u"&lt;", u"a href=", u"&quot;", u"x&amp;y", u"&gt; ", u"\"1+1=2\"", u" & ", u"50% ",
                       u"<b>0x7f</b>", u"\n\t", u"&#233;", u"&#x263A;", u"&nbsp;", u"&AMP;", u"&copy;", u"'é' "},
                      length);
}

// Mixes characters of one, two and three UTF-8 bytes with an emoji, the one fragment that holds a
// surrogate pair. The ASCII fragments give the members that look for ampersands and 0x something
// to find.
QString nonAsciiText(qsizetype length)
{
    return shuffledTo({u"Ошибка ", u"0x1F: ", u"связь ", u"прервана ", u"& ", u"调用失败，", u"请重试 ", u"😀 ",
                       u"«Zürich» ", u"— ", u"通話が切断されました; ", u"ещё ", u"раз\n"},
                      length);
}

// The mark's length is taken off first, so the result has exactly the length asked for, which must
// be larger than the mark. Kind::Short would land in the default branch, but input() sends it to
// shortStrings instead.
QString textOf(Kind kind, qsizetype length)
{
    const qsizetype body = length - longMark.size();
    switch (kind) {
    case Kind::DenseSpecials:
        return denseText(body) + longMark;
    case Kind::NonAscii:
        return nonAsciiText(body) + longMark;
    default:
        return repeatedTo(crashLogBlock(), body) + longMark;
    }
}

// Thirty characters each, cut from crash-log and non-ASCII text by turns,
// never through a surrogate pair.
QStringList shortStrings(qsizetype total)
{
    const QString sources[] = {textOf(Kind::CrashLog, 1 << 16), textOf(Kind::NonAscii, 1 << 16)};
    QStringList strings;
    strings.reserve(total / shortLength + 1);
    const qsizetype cut = shortLength - shortMark.size();
    for (qsizetype k = 0; k * shortLength < total; ++k) {
        const QString &source = sources[k % 2];
        // Steps through the source by 7919, wrapping at 65476: string 1 starts at 7919 and string
        // 9 at 5795. The 60 characters held back leave room for a full piece even when the start
        // moves on by one.
        qsizetype start = (k * 7919) % (source.size() - 2 * shortLength);
        if (source[start].isLowSurrogate())
            ++start;
        QString piece = source.mid(start, cut);
        if (piece.back().isHighSurrogate())
            piece.back() = QLatin1Char(' ');
        strings.append(piece + shortMark);
    }
    return strings;
}

// Each input as a list of strings to process: one long text, or many short ones.
const QStringList &input(Kind kind, qsizetype size)
{
    // Built on the first request and kept until the program ends. References into a std::map stay
    // valid when other entries are added, so a caller may hold the returned list while it asks for
    // another. There is no lock, as the runs and the summary use it from one thread.
    static std::map<std::pair<Kind, qsizetype>, QStringList> inputs;
    auto found = inputs.find({kind, size});
    if (found == inputs.end())
        found = inputs
                    .emplace(std::pair{kind, size},
                             kind == Kind::Short ? shortStrings(size) : QStringList{textOf(kind, size)})
                    .first;
    return found->second;
}

// ---------------------------------------------------------------------------
// Peers

using ByteTable = std::array<unsigned char, 256>;

// An entry is the character to write for a byte, and 0 means that the byte is escaped. Printable
// ASCII starts as itself; control bytes, DEL and bytes from 0x80 stay 0. The escaped set is
// applied last, so a plus in it wins over plusAsSpace.
ByteTable plainTable(const char *alsoEscaped, bool plusAsSpace)
{
    ByteTable table{};
    for (int byte = 0x20; byte <= 0x7E; ++byte)
        table[size_t(byte)] = static_cast<unsigned char>(byte);
    if (plusAsSpace)
        table['+'] = ' ';
    for (const char *c = alsoEscaped; *c; ++c)
        table[static_cast<unsigned char>(*c)] = 0;
    return table;
}

// With this table a+b comes out as "a b"; with formTable it comes out as a%2bb, and a&b as a%26b.
const ByteTable urlTable = plainTable("", true);
const ByteTable formTable = plainTable("%&=+", false);

// The UTF-8 form, then one table look-up per byte into a result of three
// characters per byte.
QString tableLoop(const QString &text, const ByteTable &table, bool endAtZero)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    // When asked to, stops at the first zero byte; otherwise a zero byte is written as %00 and the
    // loop goes on.
    const qsizetype length = endAtZero ? qsizetype(qstrnlen(utf8.constData(), size_t(utf8.size()))) : utf8.size();
    // Three characters per byte is the most the loop can write, so it needs no bounds check. The
    // memory is not initialised, which is why the result must be cut to what was written before it
    // is returned.
    QString result(length * 3, Qt::Uninitialized);
    char16_t *begin = reinterpret_cast<char16_t *>(result.data());
    char16_t *out = begin;
    for (qsizetype i = 0; i < length; ++i) {
        // Unsigned, because bytes from 0x80 up could otherwise become a negative index. An é is
        // the bytes c3 a9 and comes out as %c3%a9.
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (const unsigned char entry = table[byte]) {
            *out++ = entry;
        } else {
            *out++ = u'%';
            *out++ = char16_t(hex[byte >> 4]);
            *out++ = char16_t(hex[byte & 15]);
        }
    }
    result.truncate(out - begin);
    return result;
}

// Keeps one handle for all calls, so that creating it is not paid for each time. The string curl
// returns is curl's own allocation: it is copied first and then given back with curl_free.
QByteArray curlEscaped(const QString &text)
{
    static CURL *curl = curl_easy_init();
    const QByteArray utf8 = text.toUtf8();
    char *escaped = curl_easy_escape(curl, utf8.constData(), int(utf8.size()));
    QByteArray result(escaped);
    curl_free(escaped);
    return result;
}

// A straightforward decoder of the same rules: text up to "&", the entity
// text up to ";" or the end, names compared in place, numbers read by hand.
QString plainHtmlDecoder(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QStringView view(text);
    const qsizetype length = text.size();
    QString result;
    result.reserve(length);
    qsizetype position = 0;
    while (position < length) {
        const qsizetype ampersand = view.indexOf(u'&', position);
        if (ampersand < 0) {
            result.append(view.sliced(position));
            break;
        }
        result.append(view.sliced(position, ampersand - position));
        position = ampersand + 1;
        // An ampersand at the end or directly before a semicolon is dropped, and the semicolon
        // stays as text: a&;b gives a;b.
        if (position >= length || view[position] == u';')
            continue;
        qsizetype semicolon = view.indexOf(u';', position);
        if (semicolon < 0)
            semicolon = length;
        const QStringView entity = view.sliced(position, semicolon - position);
        position = semicolon + 1;
        // Names match in any case, so &AMP; gives an ampersand, and nbsp gives an ordinary space.
        // A name that is not in the table, such as copy, leaves nothing in the result.
        if (entity[0] != u'#') {
            static const std::pair<QLatin1StringView, char16_t> names[] = {
                {QLatin1StringView("quot"), 34}, {QLatin1StringView("amp"), 38},  {QLatin1StringView("lt"), 60},
                {QLatin1StringView("gt"), 62},   {QLatin1StringView("nbsp"), 32},
            };
            for (const auto &[name, code] : names)
                if (entity.compare(name, Qt::CaseInsensitive) == 0)
                    result.append(QChar(code));
            continue;
        }
        qsizetype i = 1;
        const bool hex = entity.size() > 1 && (entity[1] == u'x' || entity[1] == u'X');
        i += hex ? 1 : 0;
        while (i < entity.size() && entity[i].isSpace())
            ++i;
        bool negative = false;
        // Only decimal numbers take a sign. In a hexadecimal one a sign is no digit, so the number
        // ends there without a value.
        if (!hex && i < entity.size() && (entity[i] == u'-' || entity[i] == u'+'))
            negative = entity[i++] == u'-';
        std::uint64_t value = 0;
        bool digits = false;
        for (; i < entity.size(); ++i) {
            const char16_t c = entity[i].unicode();
            const int digit = c >= u'0' && c <= u'9' ? c - u'0'
                : hex && c >= u'a' && c <= u'f'      ? c - u'a' + 10
                : hex && c >= u'A' && c <= u'F'      ? c - u'A' + 10
                                                     : -1;
            // The first character that is not a digit ends the number, and the rest of the entity
            // is ignored: &#65abc; gives A.
            if (digit < 0)
                break;
            // Clamped after each digit, so a long run of digits cannot overflow: the largest step,
            // 0xFFFFFFFF times 16 plus 15, fits in 64 bits.
            value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + std::uint64_t(digit),
                                            hex ? 0xFFFFFFFFu : 0x7FFFFFFFu);
            digits = true;
        }
        // Keeps the low 16 bits as one UTF-16 unit: &#x263A; gives U+263A, &#x1F600; gives U+F600
        // and &#-1; gives U+FFFF. Without digits, as in &#;, nothing is added.
        if (digits)
            result.append(QChar(char16_t((negative ? 0 - value : value) & 0xFFFF)));
    }
    return result;
}

// Every occurrence, left to right, appended into one result; the text itself
// when there is none.
QString onePassReplace(const QString &text, const QString &target, const QString &replacement)
{
    // The target must not be empty, or the search would find it again at the same place without
    // end.
    const QStringView view(text);
    qsizetype found = view.indexOf(target);
    if (found < 0)
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    // Searches the original text from behind the last match, so what was inserted is not looked at
    // again. With & replaced by &amp;, a&b gives a&amp;b and the loop still ends.
    for (; found >= 0; found = view.indexOf(target, copied)) {
        result.append(view.sliced(copied, found - copied));
        result.append(replacement);
        copied = found + target.size();
    }
    result.append(view.sliced(copied));
    return result;
}

// Owns one compiled expression for the length of a scope. A copy would free the same expression
// twice, so keep it as a local. REG_EXTENDED makes bare parentheses and plus signs operators, as
// the patterns in pairs() need.
struct Regex {
    explicit Regex(const QString &pattern) { regcomp(&expression, pattern.toUtf8().constData(), REG_EXTENDED); }
    ~Regex() { regfree(&expression); }
    regex_t expression;
};

// Compiles the expression on each call, so that is part of the measured time. Element 0 is the
// whole match and the groups follow: with findPattern the long mark gives «END-4242», END and
// 4242. No match gives nullopt.
std::optional<QStringList> regexecFind(const QString &text, const QString &pattern)
{
    const QByteArray utf8 = text.toUtf8();
    Regex regex(pattern);
    regmatch_t slots[100];
    if (regexec(&regex.expression, utf8.constData(), 100, slots, 0) != 0)
        return std::nullopt;
    QStringList matches;
    for (const regmatch_t &slot : slots) {
        // Slots behind the last group hold -1. An optional group that took no part in the match
        // would end the list here too.
        if (slot.rm_so == -1)
            break;
        // The offsets count UTF-8 bytes, so the piece is cut from the bytes and not from the text.
        matches.append(QString::fromUtf8(utf8.constData() + slot.rm_so, slot.rm_eo - slot.rm_so));
    }
    return matches;
}

// The keys are the exact text matched, guillemets included. Both marks are there because a run
// meets the long or the short one depending on the kind.
const QHash<QString, QString> &markReplacements()
{
    static const QHash<QString, QString> replacements{{longMark, QStringLiteral("[end]")},
                                                      {shortMark, QStringLiteral("[end]")}};
    return replacements;
}

// The match replaced in the UTF-8 bytes, which then become the text again;
// the same lines printed.
QString regexecSubstitute(const QString &text, const QString &pattern)
{
    QByteArray utf8 = text.toUtf8();
    Regex regex(pattern);
    regmatch_t slots[100];
    if (regexec(&regex.expression, utf8.constData(), 100, slots, 0) != 0)
        return text;
    std::printf("NumMatches = %d\n", 100);
    for (int m = 0; m < 100; ++m) {
        if (slots[m].rm_so == -1) {
            std::printf("m=%d enuff\n", m);
            break;
        }
        // The offsets date from before any replacement. That holds here because substitutePattern
        // has no groups: slot 0 is the only one filled and the next pass ends the loop. With
        // groups, a replacement of another length would shift the later slots.
        const QByteArray matched = utf8.mid(slots[m].rm_so, slots[m].rm_eo - slots[m].rm_so);
        std::printf("MatchString = %s\n", matched.constData());
        const auto replacement = markReplacements().constFind(QString::fromUtf8(matched));
        if (replacement != markReplacements().cend())
            utf8.replace(slots[m].rm_so, slots[m].rm_eo - slots[m].rm_so, replacement->toUtf8());
    }
    return QString::fromUtf8(utf8);
}

std::optional<QString> decodedUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end count as an error, where a decoder with state
    // would wait for more bytes. ConvertInitialBom keeps a leading byte order mark as a character
    // instead of dropping it.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const qsizetype length = qsizetype(qstrnlen(bytes.constData(), size_t(bytes.size())));
    // The conversion runs when the result of decode() is turned into a QString, so hasError() has
    // to come after this and the type must not become auto.
    QString text = decoder.decode(QByteArrayView(bytes.constData(), length));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The UTF-8 forms of an input, made once, for the members that start from bytes.
const QList<QByteArray> &utf8Input(Kind kind, qsizetype size)
{
    static std::map<std::pair<Kind, qsizetype>, QList<QByteArray>> inputs;
    auto found = inputs.find({kind, size});
    if (found == inputs.end()) {
        QList<QByteArray> bytes;
        for (const QString &text : input(kind, size))
            bytes.append(text.toUtf8());
        found = inputs.emplace(std::pair{kind, size}, bytes).first;
    }
    return found->second;
}

// ---------------------------------------------------------------------------
// The pairs

// Standard output goes to /dev/null while the members that print run.
class QuietStandardOutput {
public:
    // Works on the file descriptor and not just on the stream, so output from inside the members
    // is caught as well, whichever way they write it.
    QuietStandardOutput()
    {
        // What is already buffered belongs to the real output and must leave before the switch.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStandardOutput()
    {
        // Sends the last buffered lines to /dev/null; flushed after the switch back, they would
        // land in the real output.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    QuietStandardOutput(const QuietStandardOutput &) = delete;
    QuietStandardOutput &operator=(const QuietStandardOutput &) = delete;

private:
    int saved_;
};

// One side of a pair: runs over a whole input; `check` gives what it made
// of one string, in a form comparable with the other side's.
struct Side {
    // Last part of the benchmark name, so it must differ among the sides of one pair.
    std::string name;
    std::function<void(Kind, qsizetype)> run;
    std::function<QStringList(Kind, qsizetype, qsizetype)> output;
    bool reference = false; // a different output: no goal
    bool sameCall = false;  // the member is this very call: the ratio shows the noise
};

Side sameCall(Side side)
{
    side.sameCall = true;
    return side;
}

struct Pair {
    std::string function;
    Side member;
    std::vector<Side> peers;
    bool prints = false;
};

// Brings results of different types to one that can be compared with !=. Bytes go through Latin-1,
// one character a byte, so none are lost. A missing value becomes (none), which keeps it apart
// from an empty list; numbers and truth values end in the last branch.
template <class T>
QStringList asStrings(const T &value)
{
    if constexpr (std::is_same_v<T, QString>)
        return {value};
    else if constexpr (std::is_same_v<T, QStringList>)
        return value;
    else if constexpr (std::is_same_v<T, QByteArray>)
        return {QString::fromLatin1(value)};
    else if constexpr (std::is_same_v<T, std::optional<QStringList>>)
        return value ? *value : QStringList{QStringLiteral("(none)")};
    else if constexpr (std::is_same_v<T, std::optional<QString>>)
        return value ? QStringList{*value} : QStringList{QStringLiteral("(none)")};
    else
        return {QString::number(value)};
}

// A side that applies `f` to every string of the input.
template <class F>
Side onText(std::string name, F f, bool reference = false)
{
    // Both lambdas hold a copy of the same f, so the function compared is the function timed.
    // DoNotOptimize keeps the compiler from dropping a call whose result nobody uses.
    return Side{std::move(name),
                [f](Kind kind, qsizetype size) {
                    for (const QString &text : input(kind, size))
                        benchmark::DoNotOptimize(f(text));
                },
                [f](Kind kind, qsizetype size, qsizetype index) { return asStrings(f(input(kind, size)[index])); },
                reference};
}

// A side that applies `f` to the UTF-8 form of every string of the input.
template <class F>
Side onBytes(std::string name, F f)
{
    return Side{std::move(name),
                [f](Kind kind, qsizetype size) {
                    for (const QByteArray &bytes : utf8Input(kind, size))
                        benchmark::DoNotOptimize(f(bytes));
                },
                [f](Kind kind, qsizetype size, qsizetype index) { return asStrings(f(utf8Input(kind, size)[index])); },
                false};
}

// The table that main runs and the summary prints: an entry holds a member's name, the side that
// times it and its peers. A member is added by adding an entry here; main takes names and loops
// from the list. The last argument of onText marks a reference, and sameCall() marks a peer that
// is the very call.
std::vector<Pair> pairs()
{
    using namespace NSStringAdditions;
    // The groups add the inner parts to the result. The pattern below has none, which
    // regexecSubstitute relies on.
    const QString findPattern = QStringLiteral("«(END)-([0-9]+)»");
    const QString substitutePattern = QStringLiteral("«END-[0-9]+»");
    const CharacterSet spaces = CharacterSet::characterSetWithCharactersInString(QStringLiteral(" "));
    const QString ampersand = QStringLiteral("&");
    const QString ampersandEntity = QStringLiteral("&amp;");
    const QString hexPrefix = QStringLiteral("0x");
    std::vector<Pair> all;
    all.push_back({"stringByEncodingURLEscapes",
                   onText("member", [](const QString &t) { return stringByEncodingURLEscapes(t); }),
                   {onText("table loop", [](const QString &t) { return tableLoop(t, urlTable, true); }),
                    onText(
                        "QUrl::toPercentEncoding", [](const QString &t) { return QUrl::toPercentEncoding(t); }, true),
                    onText("curl_easy_escape", curlEscaped, true)}});
    all.push_back({"stringByEncodingFormValue",
                   onText("member", [](const QString &t) { return stringByEncodingFormValue(t); }),
                   {onText("table loop", [](const QString &t) { return tableLoop(t, formTable, false); }),
                    onText(
                        "QUrl::toPercentEncoding", [](const QString &t) { return QUrl::toPercentEncoding(t); },
                        true)}});
    all.push_back({"stringByEscapingForHTML",
                   onText("member", [](const QString &t) { return stringByEscapingForHTML(t); }),
                   {onText("QString::toHtmlEscaped", [](const QString &t) { return t.toHtmlEscaped(); })}});
    all.push_back({"stringByUnescapingFromHTML",
                   onText("member", [](const QString &t) { return stringByUnescapingFromHTML(t); }),
                   {onText("plain decoder", plainHtmlDecoder)}});
    all.push_back({"findRegularExpression",
                   onText("member",
                          [findPattern](const QString &t) { return findRegularExpression(t, findPattern, false); }),
                   {onText("regexec", [findPattern](const QString &t) { return regexecFind(t, findPattern); })}});
    all.push_back({"substituteRegularExpression",
                   onText("member",
                          [substitutePattern](const QString &t) {
                              // The member changes its argument, so it works on a copy. The copy
                              // shares its data until the first write, so the cached input stays
                              // as it was and the member pays for detaching.
                              QString text = t;
                              NSMutableStringAdditions::substituteRegularExpression(text, substitutePattern,
                                                                                    markReplacements(), false);
                              return text;
                          }),
                   {onText("regexec",
                           [substitutePattern](const QString &t) { return regexecSubstitute(t, substitutePattern); })},
                   true});
    all.push_back({"componentsSeparatedByCharactersInSet",
                   onText("member",
                          [spaces](const QString &t) { return componentsSeparatedByCharactersInSet(t, spaces); }),
                   {onText("QString::split", [](const QString &t) { return t.split(u' ', Qt::SkipEmptyParts); })}});
    all.push_back({"replaceString",
                   onText("member",
                          [=](const QString &t) {
                              QString text = t;
                              NSMutableStringAdditions::replaceString(text, ampersand, ampersandEntity);
                              return text;
                          }),
                   {onText("one-pass replace",
                           [=](const QString &t) { return onePassReplace(t, ampersand, ampersandEntity); })}});
    all.push_back({"stringByReplacingString",
                   onText("member", [=](const QString &t) { return stringByReplacingString(t, hexPrefix, QString()); }),
                   {onText("one-pass replace",
                           [=](const QString &t) { return onePassReplace(t, hexPrefix, QString()); })}});
    // The dense text has this character only in its mark, so the search goes to the end there. The
    // long crash-log and non-ASCII texts also hold it in «Zürich», where the search can return
    // much sooner.
    all.push_back({"searchChar",
                   onText("member", [](const QString &t) { return searchChar(t, QChar(u'»')); }),
                   {sameCall(onText("QString::indexOf",
                                    [](const QString &t) { return std::int32_t(t.indexOf(QChar(u'»'))); }))}});
    all.push_back({"hasSubstring",
                   onText("member", [](const QString &t) { return hasSubstring(t, QStringLiteral("END-42")); }),
                   {sameCall(onText("QString::contains",
                                    [](const QString &t) { return t.contains(QStringLiteral("END-42")); }))}});
    all.push_back({"stringByStrip",
                   onText("member", [](const QString &t) { return stringByStrip(t); }),
                   {onText("QString::trimmed", [](const QString &t) { return t.trimmed(); })}});
    all.push_back({"stringWithMaxLength",
                   onText("member", [](const QString &t) { return stringWithMaxLength(t, 20); }),
                   {sameCall(onText("QString::left", [](const QString &t) {
                       // The limit of 20 is 17 characters and three dots. The inputs have 30
                       // characters or more, so they take the second branch.
                       return t.size() < 17 ? QString(t) : t.left(17) + QLatin1String("...");
                   }))}});
    all.push_back({"stringWithUTF8Data",
                   onBytes("member", [](const QByteArray &b) { return stringWithUTF8Data(b); }),
                   {sameCall(onBytes("QStringDecoder", decodedUtf8))}});
    return all;
}

// ---------------------------------------------------------------------------
// Running and the summary

std::string benchmarkName(const Pair &pair, const Side &side, Kind kind, qsizetype size)
{
    // Used both to register a run and to look up its time afterwards, for example
    // hasSubstring/crash log/1 Mi/member. Two runs with one name would have their times pooled.
    return pair.function + "/" + kindName(kind) + "/" + sizeName(size) + "/" + side.name;
}

// Keeps the time per iteration of every repetition, and shows the usual
// table with only the medians (or the single runs without repetitions).
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            // The library reports the seconds of all iterations together, so the division gives
            // the time of one pass over the input. function_name holds the registered name without
            // the settings that the library appends, so it equals what benchmarkName() gives.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                seconds[run.run_name.function_name].push_back(run.real_accumulated_time / double(run.iterations));
            if ((run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                || (run.run_type == Run::RT_Iteration && run.repetitions <= 1))
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // Returns nullopt for a run that was filtered out or failed, and the summary then leaves out
    // its row.
    std::optional<double> median(const std::string &name) const
    {
        const auto found = seconds.find(name);
        if (found == seconds.end() || found->second.empty())
            return std::nullopt;
        std::vector<double> values = found->second;
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        // With three repetitions this is the middle value, with four the mean of the second and
        // third.
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> seconds;
};

std::string formatSeconds(double seconds)
{
    char text[32];
    if (seconds < 1e-3)
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// Whether both sides give the same output on every string of an input.
bool sameOutput(const Pair &pair, const Side &peer, Kind kind, qsizetype size)
{
    // Stays empty unless the pair prints; its destructor brings the real output back on both ways
    // out.
    std::optional<QuietStandardOutput> quiet;
    if (pair.prints)
        quiet.emplace();
    const qsizetype count = input(kind, size).size();
    for (qsizetype index = 0; index < count; ++index)
        if (pair.member.output(kind, size, index) != peer.output(kind, size, index))
            return false;
    return true;
}

bool hasArgument(int argc, char **argv, const char *prefix)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    // Short runs repeated a few times by default: the medians are what count.
    std::vector<char *> arguments(argv, argv + argc);
    // The argument list points into these two strings, so they must live as long as it is used.
    std::string repetitions = "--benchmark_repetitions=3";
    std::string minTime = "--benchmark_min_time=0.05";
    if (!hasArgument(argc, argv, "--benchmark_repetitions"))
        arguments.push_back(repetitions.data());
    if (!hasArgument(argc, argv, "--benchmark_min_time"))
        arguments.push_back(minTime.data());
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;

    // The registered functions keep pointers to the sides in this list, so it must stay alive and
    // unchanged until the runs are done.
    const std::vector<Pair> all = pairs();
    for (const Pair &pair : all) {
        for (Kind kind : kinds) {
            for (qsizetype size : sizes) {
                // The member first, then its peers, so that the sides to be compared are
                // registered next to each other.
                std::vector<const Side *> sides{&pair.member};
                for (const Side &peer : pair.peers)
                    sides.push_back(&peer);
                for (const Side *side : sides) {
                    benchmark::RegisterBenchmark(benchmarkName(pair, *side, kind, size).c_str(),
                                                 [side, kind, size, prints = pair.prints](benchmark::State &state) {
                                                     // Ends with this function, before the library
                                                     // reports the run, so the console table still
                                                     // appears.
                                                     std::optional<QuietStandardOutput> quiet;
                                                     if (prints)
                                                         quiet.emplace();
                                                     // One pass untimed over a long text, so that
                                                     // neither side pays for memory the other one
                                                     // left to the allocator.
                                                     if (kind != Kind::Short)
                                                         side->run(kind, size);
                                                     for (auto _ : state)
                                                         side->run(kind, size);
                                                     state.SetItemsProcessed(state.iterations() * size);
                                                 })
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nMedians; ratio = peer time / member time (1.00 or more: the member is at least as fast)\n");
    std::printf("%-37s %-16s %-6s %11s  %-24s %11s %7s\n", "member", "input", "size", "member", "peer", "peer time",
                "ratio");
    // Two runs of the very same code differ by a few per cent on a busy
    // machine: a ratio within this of 1 is called even.
    const double noise = 0.05;
    int met = 0;
    int even = 0;
    int measured = 0;
    std::vector<std::string> missed;
    for (const Pair &pair : all) {
        for (Kind kind : kinds) {
            for (qsizetype size : sizes) {
                const auto member = collector.median(benchmarkName(pair, pair.member, kind, size));
                if (!member)
                    continue;
                for (const Side &peer : pair.peers) {
                    const auto peerTime = collector.median(benchmarkName(pair, peer, kind, size));
                    if (!peerTime)
                        continue;
                    const double ratio = *peerTime / *member;
                    std::string verdict;
                    // References and same calls get a label only: their output is not compared and
                    // they do not enter the counts.
                    if (peer.reference) {
                        verdict = "(reference)";
                    } else if (peer.sameCall) {
                        verdict = "(same call)";
                    } else {
                        ++measured;
                        // Checked on the inputs up to 1 Mi; the larger ones repeat the same blocks.
                        const bool same = sameOutput(pair, peer, kind, std::min<qsizetype>(size, 1024 * 1024));
                        // A different output outranks the timing. After that a ratio of 1.00 is
                        // met, 0.96 is even and 0.94 is NOT MET.
                        if (!same)
                            verdict = "OUTPUT DIFFERS";
                        else if (ratio >= 1.0)
                            ++met, verdict = "met";
                        else if (ratio >= 1.0 - noise)
                            ++even, verdict = "even";
                        else
                            verdict = "NOT MET";
                        // Takes pairs that were too slow and pairs whose outputs differ, so the
                        // number printed as behind covers both.
                        if (verdict != "met" && verdict != "even")
                            missed.push_back(benchmarkName(pair, peer, kind, size) + " " + verdict);
                    }
                    std::printf("%-37s %-16s %-6s %11s  %-24s %11s %6.2fx %s\n", pair.function.c_str(), kindName(kind),
                                sizeName(size).c_str(), formatSeconds(*member).c_str(), peer.name.c_str(),
                                formatSeconds(*peerTime).c_str(), ratio, verdict.c_str());
                }
            }
        }
    }
    std::printf("\nAgainst the plain peers (%d pairs): %d at least as fast, %d even (within %.0f %%), %zu behind\n",
                measured, met, even, noise * 100, missed.size());
    for (const std::string &name : missed)
        std::printf("  %s\n", name.c_str());
    // A run with pairs behind also ends with 0; in this function only unknown options lead to 1.
    return 0;
}

// The scanner driven by a fuzzed sequence of operations, each checked
// against a plain model of what it should do.
#include "FuzzText.h"

#include "platform/foundation/Scanner.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>

using namespace platform;

namespace {

// What a scanner should do, written the slow and obvious way.
struct Model {
    QString text;
    // An index in UTF-16 units, kept between 0 and the length of the text. A scan that fails
    // leaves it where it was.
    qsizetype location = 0;
    std::optional<QString> skip = QString(); // nullopt: the default white space
    // Wins over `skip`. It is set when there is no skip set and when the set is empty.
    bool skipNothing = false;
    bool caseSensitive = false;

    bool skips(QChar c) const
    {
        if (skipNothing)
            return false;
        if (!skip)
            return CharacterSet::whitespaceAndNewlineCharacterSet().characterIsMember(c);
        return skip->contains(c);
    }
    // Only looks ahead and never moves `location`, so characters passed over here count as read
    // only when the scan that asked for them succeeds.
    qsizetype skipFrom(qsizetype i) const
    {
        while (i < text.size() && skips(text[i]))
            ++i;
        return i;
    }
    // Skippable characters left at the end do not count as text: with the default set, "ab  " is
    // at its end from location 2.
    bool atEnd() const { return skipFrom(location) >= text.size(); }

    // The last step of the three text scans. An empty range is a failure and moves nothing, so
    // what was skipped in front of it stays unread too.
    std::optional<QString> take(qsizetype start, qsizetype end)
    {
        if (end <= start)
            return std::nullopt;
        location = end;
        return text.mid(start, end - start);
    }
    std::optional<QString> upToString(const QString &stop)
    {
        const qsizetype start = skipFrom(location);
        if (start >= text.size())
            return std::nullopt;
        // `indexOf` would find an empty stop at once and the scan would fail, so an empty stop is
        // treated as absent. An absent stop takes the rest of the text.
        qsizetype end =
            stop.isEmpty() ? -1 : text.indexOf(stop, start, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
        return take(start, end < 0 ? text.size() : end);
    }
    // Skipping comes before the stops are looked for, so a leading character in both sets is
    // passed over. With a space in both, " a b" gives "a" and stops at the second space.
    std::optional<QString> upToSet(const QString &stops)
    {
        const qsizetype start = skipFrom(location);
        qsizetype end = start;
        while (end < text.size() && !stops.contains(text[end]))
            ++end;
        return take(start, end);
    }
    // Characters in both sets are dropped at the front but kept inside the run: skipping spaces, "
    // a a" read with the members "a " gives "a a".
    std::optional<QString> inSet(const QString &members)
    {
        const qsizetype start = skipFrom(location);
        qsizetype end = start;
        while (end < text.size() && members.contains(text[end]))
            ++end;
        return take(start, end);
    }
    // ASCII digits only. `QChar::isDigit` also accepts digits of other scripts, for which
    // subtracting '0' would not give the digit's value.
    static bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }
    std::optional<int> scanInt()
    {
        qsizetype i = skipFrom(location);
        bool negative = false;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
            negative = text[i] == u'-';
            // Skippable characters may also stand between the sign and the digits: by default "-
            // 5" reads as -5. A sign with no digit after it fails, and the sign stays unread.
            i = skipFrom(i + 1);
        }
        if (i >= text.size() || !isDigit(text[i]))
            return std::nullopt;
        long long magnitude = 0;
        // The magnitude sticks at 2147483648, one past INT_MAX, so it cannot overflow however many
        // digits follow, and all of them are still consumed. That one extra value is what lets
        // "-2147483648" come out exactly as INT_MIN, while "2147483648" is cut to INT_MAX.
        for (; i < text.size() && isDigit(text[i]); ++i)
            magnitude = std::min(magnitude * 10 + (text[i].unicode() - '0'), (long long)INT_MAX + 1);
        location = i;
        if (negative)
            return int(std::max(-magnitude, (long long)INT_MIN));
        return int(std::min(magnitude, (long long)INT_MAX));
    }
    std::optional<unsigned> scanHexInt()
    {
        qsizetype i = skipFrom(location);
        if (i >= text.size() || modelHexValue(text[i]) < 0)
            return std::nullopt;
        // "0x" is a prefix only when a hexadecimal digit follows it. "0x1F" gives 31, while "0xg"
        // reads just the "0", gives 0 and leaves the location on the "x".
        if (text[i] == u'0' && i + 1 < text.size() && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            if (i + 2 >= text.size() || modelHexValue(text[i + 2]) < 0) {
                location = i + 1;
                return 0u;
            }
            i += 2;
        }
        unsigned long long value = 0;
        // Sticks at one past UINT_MAX, which marks an overflow: "FFFFFFFF" is exact and
        // "100000000" gives UINT_MAX. The digits after the overflow are consumed as well.
        for (; i < text.size() && modelHexValue(text[i]) >= 0; ++i)
            value = std::min(value * 16 + unsigned(modelHexValue(text[i])), (unsigned long long)UINT_MAX + 1);
        location = i;
        return value > UINT_MAX ? UINT_MAX : unsigned(value);
    }
};

// `value` has to be a reference. The callers pass the scan and its output variable in one argument
// list, whose order of evaluation is not fixed, so the output may be read only in here, after the
// scan has run. It is not looked at when the scan failed.
template <class T>
void checkSame(bool scanned, const T &value, const std::optional<T> &expected)
{
    FUZZ_CHECK(scanned == expected.has_value());
    if (scanned)
        FUZZ_CHECK(value == *expected);
}

} // namespace

// Both sides start from the same text and the default settings. Each step then applies one
// operation to the scanner and to the model, so settings and location carry over from step to
// step.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    Model model;
    model.text = fuzzText(input.ConsumeRandomLengthString(1024));
    model.skip = std::nullopt;
    Scanner scanner(model.text);

    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange(0, 9)) {
        case 0: {
            // Reaches two places beyond either end to exercise the clamping: for a text of length
            // 3, -2 becomes 0 and 5 becomes 3.
            const qsizetype location = input.ConsumeIntegralInRange<qsizetype>(-2, model.text.size() + 2);
            scanner.setScanLocation(location);
            model.location = std::clamp<qsizetype>(location, 0, model.text.size());
            break;
        }
        case 1: {
            const QString set = fuzzText(input.ConsumeRandomLengthString(16));
            const bool none = input.ConsumeBool();
            scanner.setCharactersToBeSkipped(
                none ? std::nullopt : std::optional(CharacterSet::characterSetWithCharactersInString(set)));
            // `skip` is stored even when `none` is set, but `skipNothing` then keeps it from being
            // consulted.
            model.skipNothing = none || set.isEmpty();
            model.skip = set;
            break;
        }
        case 2: {
            const bool caseSensitive = input.ConsumeBool();
            scanner.setCaseSensitive(caseSensitive);
            model.caseSensitive = caseSensitive;
            break;
        }
        case 3: {
            const QString stop = fuzzText(input.ConsumeRandomLengthString(8));
            QString taken;
            checkSame(scanner.scanUpToString(stop, &taken), taken, model.upToString(stop));
            break;
        }
        case 4: {
            const QString stop = fuzzText(input.ConsumeRandomLengthString(8));
            QStringView taken;
            // Scanned in a statement of its own, unlike the cases with a QString:
            // `taken.toString()` makes a copy, which as a neighbouring argument could be made
            // before the scan had filled the view.
            const bool scanned = scanner.scanUpToString(stop, &taken);
            checkSame(scanned, taken.toString(), model.upToString(stop));
            break;
        }
        case 5: {
            const QString stops = fuzzText(input.ConsumeRandomLengthString(8));
            QString taken;
            checkSame(scanner.scanUpToCharactersFromSet(CharacterSet::characterSetWithCharactersInString(stops),
                                                        &taken),
                      taken, model.upToSet(stops));
            break;
        }
        case 6: {
            const QString members = fuzzText(input.ConsumeRandomLengthString(8));
            QString taken;
            checkSame(scanner.scanCharactersFromSet(CharacterSet::characterSetWithCharactersInString(members), &taken),
                      taken, model.inSet(members));
            break;
        }
        case 7: {
            int value = 0;
            checkSame(scanner.scanInt(&value), value, model.scanInt());
            break;
        }
        case 8: {
            unsigned value = 0;
            checkSame(scanner.scanHexInt(&value), value, model.scanHexInt());
            break;
        }
        default:
            FUZZ_CHECK(scanner.isAtEnd() == model.atEnd());
            break;
        }
        // Checked after failed scans too, which shows that they moved nothing.
        FUZZ_CHECK(scanner.scanLocation() == model.location);
    }
    return 0;
}

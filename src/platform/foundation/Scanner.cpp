/*
 * Reads text from a moving position, first passing over the skip characters. Each scan works on
 * local positions and stores the new one only when it succeeds, which is what leaves a failed scan
 * without effect. The scans for text end in a shared step that refuses an empty range, while the
 * number scans set the position themselves. Output pointers may be null, which moves the position
 * without giving a result.
 */
#include "platform/foundation/Scanner.h"

#include "platform/foundation/HexDigit.h"

#include <climits>
#include <cstdint>

namespace platform {

namespace {

bool isDecimalDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

} // namespace

Scanner::Scanner(const QString &string) : string_(string), skip_(CharacterSet::whitespaceAndNewlineCharacterSet())
{
}

void Scanner::setScanLocation(qsizetype location)
{
    // A negative position becomes 0, one past the end the length.
    location_ = qBound<qsizetype>(0, location, string_.size());
}

void Scanner::setCharactersToBeSkipped(const std::optional<CharacterSet> &characters)
{
    // An empty set is stored as no set, so charactersToBeSkipped then gives nullopt.
    if (characters && !characters->isEmpty())
        skip_ = characters;
    else
        skip_.reset();
}

qsizetype Scanner::positionAfterSkipping(qsizetype from) const
{
    if (!skip_)
        return from;
    const char16_t *units = reinterpret_cast<const char16_t *>(string_.constData());
    const qsizetype length = string_.size();
    while (from < length && skip_->characterIsMember(units[from]))
        ++from;
    return from;
}

bool Scanner::isAtEnd() const
{
    // Looks past skip characters without moving, so scanLocation stays as it was.
    return positionAfterSkipping(location_) >= string_.size();
}

bool Scanner::take(qsizetype start, qsizetype end, QStringView *into)
{
    // Fails before anything is stored, so neither the position nor the caller's view changes.
    if (end == start)
        return false;
    if (into)
        *into = QStringView(string_).sliced(start, end - start);
    location_ = end;
    return true;
}

bool Scanner::scanUpToString(const QString &stop, QStringView *into)
{
    const qsizetype start = positionAfterSkipping(location_);
    const qsizetype length = string_.size();
    if (start >= length)
        return false;
    // An empty stop is treated as not found, so the scan takes the rest of the text. Skip
    // characters are dropped only in front: up to ";", the text " a b ;" gives "a b " with its
    // last space.
    qsizetype end = stop.isEmpty()
        ? -1
        : QStringView(string_).indexOf(stop, start, caseSensitive_ ? Qt::CaseSensitive : Qt::CaseInsensitive);
    if (end < 0)
        end = length;
    return take(start, end, into);
}

bool Scanner::scanUpToCharactersFromSet(const CharacterSet &stops, QStringView *into)
{
    const qsizetype start = positionAfterSkipping(location_);
    const qsizetype length = string_.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(string_.constData());
    qsizetype end = start;
    // Tests one UTF-16 unit at a time, so the halves of a surrogate pair are looked up separately.
    while (end < length && !stops.characterIsMember(units[end]))
        ++end;
    return take(start, end, into);
}

namespace {

// The QString forms of the scans copy what the view forms point at.
bool copyInto(bool scanned, QStringView taken, QString *into)
{
    // After a failed scan the caller's string keeps its contents.
    if (scanned && into)
        *into = taken.toString();
    return scanned;
}

} // namespace

bool Scanner::scanUpToString(const QString &stop, QString *into)
{
    QStringView taken;
    return copyInto(scanUpToString(stop, &taken), taken, into);
}

bool Scanner::scanUpToCharactersFromSet(const CharacterSet &stops, QString *into)
{
    QStringView taken;
    return copyInto(scanUpToCharactersFromSet(stops, &taken), taken, into);
}

bool Scanner::scanCharactersFromSet(const CharacterSet &members, QString *into)
{
    const qsizetype start = positionAfterSkipping(location_);
    const qsizetype length = string_.size();
    qsizetype end = start;
    // Skip characters are passed over only before the run. Inside it, one that is not a member
    // ends the scan.
    while (end < length && members.characterIsMember(string_[end]))
        ++end;
    QStringView taken;
    return copyInto(take(start, end, &taken), taken, into);
}

bool Scanner::scanInt(int *value)
{
    const qsizetype length = string_.size();
    qsizetype position = positionAfterSkipping(location_);
    bool negative = false;
    if (position < length && (string_[position] == u'-' || string_[position] == u'+')) {
        negative = string_[position] == u'-';
        // Skip characters may stand between the sign and the digits ("- 5").
        position = positionAfterSkipping(position + 1);
    }
    // A sign without digits fails with the position still in front of the sign, as location_ has
    // not been touched yet.
    if (position >= length || !isDecimalDigit(string_[position].unicode()))
        return false;

    // Kept as a magnitude up to one past INT_MAX, where it stops growing.
    const std::int64_t limit = std::int64_t(INT_MAX) + 1;
    std::int64_t magnitude = 0;
    while (position < length && isDecimalDigit(string_[position].unicode())) {
        // Below the limit, ten times the magnitude plus a digit fits easily in 64 bits. At the
        // limit the value stays put while the loop still consumes the remaining digits.
        if (magnitude < limit)
            magnitude = std::min<std::int64_t>(magnitude * 10 + (string_[position].unicode() - u'0'), limit);
        ++position;
    }
    location_ = position;
    if (value) {
        // The limit is 2147483648, exactly the magnitude of INT_MIN. Text "-2147483648" therefore
        // gives its true value through the same branch as anything lower, and "2147483648" gives
        // INT_MAX. Negating only smaller magnitudes keeps the conversion to int in range.
        if (negative)
            *value = magnitude >= limit ? INT_MIN : int(-magnitude);
        else
            *value = magnitude >= limit ? INT_MAX : int(magnitude);
    }
    return true;
}

bool Scanner::scanHexInt(unsigned *value)
{
    const qsizetype length = string_.size();
    qsizetype position = positionAfterSkipping(location_);
    if (position >= length || hexDigitValue(string_[position].unicode()) < 0)
        return false;
    // The prefix counts only if a hexadecimal digit follows: "0x1F" gives 31, while "0xg" gives 0.
    if (string_[position] == u'0' && position + 1 < length
        && (string_[position + 1] == u'x' || string_[position + 1] == u'X')) {
        if (position + 2 >= length || hexDigitValue(string_[position + 2].unicode()) < 0) {
            // Only the "0" is a number here; the position stays on the "x".
            location_ = position + 1;
            if (value)
                *value = 0;
            return true;
        }
        position += 2;
    }

    std::uint64_t accumulated = 0;
    bool overflow = false;
    int digit;
    while (position < length && (digit = hexDigitValue(string_[position].unicode())) >= 0) {
        // Before each step the value is at most UINT_MAX, so times 16 plus a digit fits in 64
        // bits. With a 32-bit unsigned, "100000000" reaches 4294967296 and sets the flag; later
        // digits are only passed over.
        if (!overflow) {
            accumulated = accumulated * 16 + std::uint64_t(digit);
            overflow = accumulated > UINT_MAX;
        }
        ++position;
    }
    location_ = position;
    if (value)
        *value = overflow ? UINT_MAX : unsigned(accumulated);
    return true;
}

} // namespace platform

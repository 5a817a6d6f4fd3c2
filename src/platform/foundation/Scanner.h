#pragma once

#include "platform/foundation/CharacterSet.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace platform {

// A text scanner over a string: a position, a set of characters passed over
// before each scan, and scans that take runs of characters or read numbers.
// Positions count 16-bit code units. A scan that fails leaves the position
// where it was, including any skip characters it looked past.
class Scanner {
public:
    // Starts at 0, skipping white space and line breaks, ignoring case.
    explicit Scanner(const QString &string);
    static Scanner scannerWithString(const QString &string) { return Scanner(string); }

    const QString &string() const { return string_; }
    qsizetype scanLocation() const { return location_; }
    // Any position from 0 to the length; others are clamped to the end.
    void setScanLocation(qsizetype location);

    // Empty or nullopt: nothing is skipped.
    void setCharactersToBeSkipped(const std::optional<CharacterSet> &characters);
    const std::optional<CharacterSet> &charactersToBeSkipped() const { return skip_; }

    bool caseSensitive() const { return caseSensitive_; }
    void setCaseSensitive(bool caseSensitive) { caseSensitive_ = caseSensitive; }

    // At the end, or nothing but skip characters left.
    bool isAtEnd() const;

    // Takes everything up to the stop (or to the end) and stops in front of
    // it. Fails when that is nothing. The view overloads point into string().
    bool scanUpToString(const QString &stop, QString *into = nullptr);
    bool scanUpToString(const QString &stop, QStringView *into);
    bool scanUpToCharactersFromSet(const CharacterSet &stops, QString *into = nullptr);
    bool scanUpToCharactersFromSet(const CharacterSet &stops, QStringView *into);
    // Takes the longest run of members of the set; fails when it is empty.
    bool scanCharactersFromSet(const CharacterSet &members, QString *into = nullptr);

    // An optional sign and decimal digits. Too large a value reads as
    // INT_MAX or INT_MIN, with every digit taken.
    bool scanInt(int *value = nullptr);
    // An optional "0x" or "0X" and hexadecimal digits in either case, no
    // sign. Too large a value reads as UINT_MAX, with every digit taken.
    // "0x" followed by no hexadecimal digit reads as 0, ending on the "x".
    bool scanHexInt(unsigned *value = nullptr);

private:
    qsizetype positionAfterSkipping(qsizetype from) const;
    // Ends a scan of the text from `start` to `end`: fails when that is nothing.
    bool take(qsizetype start, qsizetype end, QStringView *into);

    QString string_;
    qsizetype location_ = 0;
    std::optional<CharacterSet> skip_;
    bool caseSensitive_ = false;
};

} // namespace platform

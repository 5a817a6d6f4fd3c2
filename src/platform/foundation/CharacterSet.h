#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace platform {

// A set of 16-bit characters, tested one code unit at a time like the
// platform's character sets. ASCII members sit in a bitmap so that the
// scanners' inner loops stay cheap; other members are kept sorted, in a
// shared list so that copies of a set (every scanner holds one) cost nothing.
class CharacterSet {
public:
    // The Unicode space separators (Zs), the line and paragraph separators,
    // tab, U+000A to U+000D and U+0085.
    static const CharacterSet &whitespaceAndNewlineCharacterSet();
    // Every code unit of the string.
    static CharacterSet characterSetWithCharactersInString(const QString &characters);

    bool characterIsMember(QChar character) const { return characterIsMember(character.unicode()); }
    bool characterIsMember(char16_t unit) const
    {
        if (unit < 128)
            return (ascii_[unit >> 6] >> (unit & 63)) & 1u;
        return others_.empty() ? false : otherIsMember(unit);
    }
    // True when the set has no member outside ASCII.
    bool isAsciiOnly() const { return others_.empty(); }
    bool isEmpty() const { return others_.empty() && ascii_[0] == 0 && ascii_[1] == 0; }
    // The lowest and the highest member (1 and 0 for an empty set): no unit
    // outside that range is a member, which lets a scan pass over such
    // units in blocks.
    char16_t lowestMember() const
    {
        if (ascii_[0])
            return char16_t(__builtin_ctzll(ascii_[0]));
        if (ascii_[1])
            return char16_t(64 + __builtin_ctzll(ascii_[1]));
        return others_.empty() ? 1 : others_.front();
    }
    char16_t highestMember() const
    {
        if (!others_.empty())
            return others_.back();
        if (ascii_[1])
            return char16_t(127 - __builtin_clzll(ascii_[1]));
        if (ascii_[0])
            return char16_t(63 - __builtin_clzll(ascii_[0]));
        return 0;
    }

private:
    CharacterSet() = default;
    void add(char16_t unit);
    bool otherIsMember(char16_t unit) const;

    std::array<std::uint64_t, 2> ascii_{};
    QList<char16_t> others_;
};

} // namespace platform

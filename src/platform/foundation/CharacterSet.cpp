/*
 * Builds sets from a fixed table or from a string by passing each UTF-16 unit to add, which keeps
 * the sorted, duplicate-free list that the binary search in otherIsMember relies on.
 */
#include "platform/foundation/CharacterSet.h"

#include <algorithm>

namespace platform {

namespace {

// Zs, Zl and Zp of the current Unicode data, with tab, the line breaks
// U+000A to U+000D and U+0085 (next line).
constexpr char16_t whitespaceAndNewlineUnits[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

} // namespace

const CharacterSet &CharacterSet::whitespaceAndNewlineCharacterSet()
{
    static const CharacterSet set = [] {
        CharacterSet s;
        for (char16_t unit : whitespaceAndNewlineUnits)
            s.add(unit);
        return s;
    }();
    return set;
}

CharacterSet CharacterSet::characterSetWithCharactersInString(const QString &characters)
{
    CharacterSet set;
    for (QChar character : characters)
        set.add(character.unicode());
    return set;
}

void CharacterSet::add(char16_t unit)
{
    if (unit < 128) {
        // Unit 65 ('A') goes to word 1, since 65 >> 6 is 1, and to bit 1, since 65 & 63 is 1.
        ascii_[unit >> 6] |= std::uint64_t(1) << (unit & 63);
        return;
    }
    const qsizetype position = std::lower_bound(others_.cbegin(), others_.cend(), unit) - others_.cbegin();
    // A unit already present is skipped; a new one goes in at its lower bound, so the list's front
    // and back stay its lowest and highest units.
    if (position == others_.size() || others_[position] != unit)
        others_.insert(position, unit);
}

bool CharacterSet::otherIsMember(char16_t unit) const
{
    return std::binary_search(others_.cbegin(), others_.cend(), unit);
}

} // namespace platform

/*
 * Checks membership one UTF-16 unit at a time: hand-picked units first, then the built-in
 * whitespace set against QChar::isSpace, and last a set built from a string.
 */
#include "platform/foundation/CharacterSet.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(CharacterSet, WhitespaceAndNewlineMembers)
{
    const CharacterSet &set = CharacterSet::whitespaceAndNewlineCharacterSet();
    for (char16_t unit : {u'\t', u'\n', u'\v', u'\f', u'\r', u' ', u'\u0085', u'\u00a0', u'\u1680', u'\u2000',
                          u'\u200a', u'\u2028', u'\u2029', u'\u202f', u'\u205f', u'\u3000'})
        EXPECT_TRUE(set.characterIsMember(unit)) << int(unit);
    // Near misses: U+001F and U+0084 sit right below the members U+0020 and U+0085, and U+200B
    // right after U+200A.
    for (char16_t unit : {u'a', u'\0', u'\u001f', u'\u180e', u'\u200b', u'\ufeff', u'\u0084'})
        EXPECT_FALSE(set.characterIsMember(unit)) << int(unit);
}

TEST(CharacterSet, WhitespaceMatchesUnicodeSpacesOfTheWholeBasicPlane)
{
    // Zs, Zl, Zp plus tab to carriage return and U+0085 is what Qt calls a space.
    const CharacterSet &set = CharacterSet::whitespaceAndNewlineCharacterSet();
    // The counter must be wider than char16_t, which would wrap from 0xFFFF to 0 and loop forever.
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit)
        ASSERT_EQ(set.characterIsMember(char16_t(unit)), QChar(char16_t(unit)).isSpace()) << unit;
}

TEST(CharacterSet, FromString)
{
    const CharacterSet set = CharacterSet::characterSetWithCharactersInString(QStringLiteral("&<é\u2028,"));
    for (char16_t unit : {u'&', u'<', u'\u00e9', u'\u2028', u','})
        EXPECT_TRUE(set.characterIsMember(unit)) << int(unit);
    // Neither the base letter nor the capital of é is a member: no case or accent folding.
    for (char16_t unit : {u'>', u'e', u'\u00c9', u' ', u'\0'})
        EXPECT_FALSE(set.characterIsMember(unit)) << int(unit);
    EXPECT_FALSE(set.isAsciiOnly());
    EXPECT_TRUE(CharacterSet::characterSetWithCharactersInString(QString()).isEmpty());
}

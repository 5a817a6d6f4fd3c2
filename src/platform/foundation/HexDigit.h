#pragma once

namespace platform {

// The value of one hexadecimal digit in either case, or -1 for any other character.
constexpr int hexDigitValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// The digit of a value 0 to 15, in lower or in upper case.
constexpr char lowerHexDigit(unsigned nibble)
{
    return "0123456789abcdef"[nibble];
}

constexpr char upperHexDigit(unsigned nibble)
{
    return "0123456789ABCDEF"[nibble];
}

} // namespace platform

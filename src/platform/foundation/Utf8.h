#pragma once

namespace platform {

// Hands the one to four UTF-8 bytes of a code point (at most 0x10FFFF) to
// `put`, in order. Inline and branch-only, for the escapers' inner loops.
template <class Put>
constexpr void forEachUtf8Byte(char32_t codePoint, Put &&put)
{
    if (codePoint < 0x80) {
        put(static_cast<unsigned char>(codePoint));
        return;
    }
    if (codePoint < 0x800) {
        put(static_cast<unsigned char>(0xC0 | (codePoint >> 6)));
    } else {
        if (codePoint < 0x10000) {
            put(static_cast<unsigned char>(0xE0 | (codePoint >> 12)));
        } else {
            put(static_cast<unsigned char>(0xF0 | (codePoint >> 18)));
            put(static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F)));
        }
        put(static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F)));
    }
    put(static_cast<unsigned char>(0x80 | (codePoint & 0x3F)));
}

} // namespace platform

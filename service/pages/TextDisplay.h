#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How stored texts are shown on the pages: the bytes stay as received in the
// database, these only shape what a reader sees.

// `text` with every character that would change how the text around it is
// laid out or read shown as a visible "<U+202E>" mark instead of acting:
// bidirectional overrides and isolates, zero-width and other format
// characters, control characters other than tab and line breaks, line and
// paragraph separators. Bytes that are not UTF-8 show as U+FFFD.
std::string visiblyEscaped(std::string_view text);

// The first `maxLines` lines and `maxCharacters` characters of `text`, with
// "…" behind when something was cut; never splits a UTF-8 sequence.
std::string clipped(std::string_view text, int maxLines, int maxCharacters);

// "812 bytes", "4.8 KiB", "4.7 MiB".
std::string readableSize(std::int64_t bytes);

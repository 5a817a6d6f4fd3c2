#pragma once

// Helpers shared by the fuzz targets: texts made from the fuzzer's bytes.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

// Aborts the run with a message, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                   \
            __builtin_trap();                                                                                          \
        }                                                                                                              \
    } while (false)

#include <cstdio>

// The bytes read as 16-bit code units, low byte first: every unit can occur,
// lone surrogates included. An odd last byte is dropped.
inline QString utf16Text(const std::string &bytes)
{
    return QString(reinterpret_cast<const QChar *>(bytes.data()), qsizetype(bytes.size() / 2));
}

// The bytes as UTF-8, each broken sequence read as U+FFFD.
inline QString utf8Text(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// Either of the two, chosen by the first byte: UTF-8 keeps seeds readable,
// UTF-16 reaches every code unit.
inline QString fuzzText(const std::string &bytes)
{
    if (bytes.empty())
        return QString();
    const std::string rest = bytes.substr(1);
    return (static_cast<unsigned char>(bytes[0]) & 1) ? utf16Text(rest) : utf8Text(rest);
}

// A hexadecimal digit's value, or -1. The models keep their own copy of this
// rather than the library's, since they check code that uses the library's.
inline int modelHexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

inline bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

#include "platform/foundation/Log.h"

// Log lines are dropped: a run makes millions of them, and the system log
// must not get them.
class QuietLog final : public platform::Log {
public:
    void writeLine(const QString &) override {}

    // Installs one for the whole run.
    static void install()
    {
        static QuietLog log;
        static platform::ScopedOverride<platform::Log> override(log);
    }
};

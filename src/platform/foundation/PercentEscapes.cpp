/*
 * Walks the text by UTF-16 units, copies the permitted ASCII characters and writes the others as
 * escapes of their UTF-8 bytes. Surrogate pairs are joined into one code point first, since UTF-8
 * encodes the code point and not its halves.
 */
#include "platform/foundation/PercentEscapes.h"

#include "platform/foundation/HexDigit.h"
#include "platform/foundation/Utf8.h"

namespace platform {

namespace {

bool staysUnescaped(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"!$&'()*+,-./:;=?@_~").contains(QChar(c));
}

void appendEscape(QString &out, unsigned char byte)
{
    // The high four bits come first: byte 0xC3 gives "%C3", so "é" (C3 A9) becomes "%C3%A9".
    out += QLatin1Char('%');
    out += QLatin1Char(upperHexDigit(byte >> 4));
    out += QLatin1Char(upperHexDigit(byte & 0xF));
}

} // namespace

std::optional<QString> createStringByAddingPercentEscapes(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (staysUnescaped(unit)) {
            escaped += QChar(unit);
            continue;
        }
        char32_t codePoint = unit;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return std::nullopt;
            codePoint = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            // The low half is consumed here, so a low surrogate met by the loop itself has no
            // partner.
            ++i;
        } else if (QChar::isLowSurrogate(unit)) {
            return std::nullopt;
        }
        forEachUtf8Byte(codePoint, [&](unsigned char byte) { appendEscape(escaped, byte); });
    }
    return escaped;
}

} // namespace platform

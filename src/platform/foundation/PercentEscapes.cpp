#include "platform/foundation/PercentEscapes.h"

namespace platform {

namespace {

bool staysUnescaped(char16_t c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))
        return true;
    return QStringView(u"!$&'()*+,-./:;=?@_~").contains(QChar(c));
}

void appendEscape(QString &out, unsigned byte)
{
    static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
    out += QLatin1Char('%');
    out += QChar(hexDigits[byte >> 4]);
    out += QChar(hexDigits[byte & 0xF]);
}

void appendUtf8Escapes(QString &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        appendEscape(out, codePoint);
    } else if (codePoint < 0x800) {
        appendEscape(out, 0xC0 | (codePoint >> 6));
        appendEscape(out, 0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        appendEscape(out, 0xE0 | (codePoint >> 12));
        appendEscape(out, 0x80 | ((codePoint >> 6) & 0x3F));
        appendEscape(out, 0x80 | (codePoint & 0x3F));
    } else {
        appendEscape(out, 0xF0 | (codePoint >> 18));
        appendEscape(out, 0x80 | ((codePoint >> 12) & 0x3F));
        appendEscape(out, 0x80 | ((codePoint >> 6) & 0x3F));
        appendEscape(out, 0x80 | (codePoint & 0x3F));
    }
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
            ++i;
        } else if (QChar::isLowSurrogate(unit)) {
            return std::nullopt;
        }
        appendUtf8Escapes(escaped, codePoint);
    }
    return escaped;
}

} // namespace platform

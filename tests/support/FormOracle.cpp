/*
 * Splits the raw body into pairs first and decodes each name and value afterwards, so an escaped
 * "&" or "=" stays part of its text.
 */
#include "FormOracle.h"

#include <QByteArray>

namespace {

// The value of a hex digit, or -1.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString decodePart(QByteArrayView part)
{
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < part.size() && hexValue(part[i + 1]) >= 0 && hexValue(part[i + 2]) >= 0) {
            // "%C3" gives 12 * 16 + 3 = 195. Bytes are gathered before the UTF-8 step because one
            // character may span several escapes.
            bytes += char(hexValue(part[i + 1]) * 16 + hexValue(part[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return QString::fromUtf8(bytes);
}

} // namespace

QList<QPair<QString, QString>> decodeFormFields(QByteArrayView body)
{
    QList<QPair<QString, QString>> fields;
    qsizetype start = 0;
    // For "a=1&b" the pairs start at 0 and 4, then `start` becomes 6 and passes the size of 5. An
    // empty body makes one round and adds nothing.
    while (start <= body.size()) {
        qsizetype end = body.indexOf('&', start);
        if (end < 0)
            end = body.size();
        const QByteArrayView pair = body.sliced(start, end - start);
        if (!pair.isEmpty()) {
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0)
                fields.append({decodePart(pair), QString()});
            else
                fields.append({decodePart(pair.first(equals)), decodePart(pair.sliced(equals + 1))});
        }
        start = end + 1;
    }
    return fields;
}

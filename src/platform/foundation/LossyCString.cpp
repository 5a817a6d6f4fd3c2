/*
 * Turns each character into one byte, so "é" becomes 0xE9 and "a€b" becomes "a?b".
 */
#include "platform/foundation/LossyCString.h"

namespace platform {

QByteArray lossyCString(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() <= 0xFF) {
            bytes.append(char(c.unicode()));
            continue;
        }
        bytes.append('?');
        // Steps over the low half, which the "?" just written already covers.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    return bytes;
}

} // namespace platform

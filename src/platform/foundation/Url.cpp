/*
 * Checks that a text has the form of a URL and finds its scheme without changing the text. The
 * factory refuses any text that fails the check, so the other methods can count on legal
 * characters.
 */
#include "platform/foundation/Url.h"

#include "platform/foundation/HexDigit.h"

namespace platform {

namespace {

bool isHexDigit(QChar c)
{
    return hexDigitValue(c.unicode()) >= 0;
}

bool isLegalPlainCharacter(QChar c)
{
    // The bound is needed because isLetterOrNumber() also accepts letters outside ASCII.
    if (c.isLetterOrNumber() && c.unicode() < 0x80)
        return true;
    return QStringView(u"-_.!~*'();/?:@&=+$,[]").contains(c);
}

} // namespace

bool Url::isLegalURLString(const QString &text)
{
    if (text.isEmpty())
        return false;
    bool sawHash = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('%')) {
            // Both digits must exist: "%4" at the end fails, while "%41" passes and is stepped
            // over whole.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (c == QLatin1Char('#')) {
            if (sawHash)
                return false;
            sawHash = true;
        } else if (!isLegalPlainCharacter(c)) {
            return false;
        }
    }
    return true;
}

std::optional<Url> Url::URLWithString(const QString &text)
{
    if (!isLegalURLString(text))
        return std::nullopt;
    return Url(text);
}

QString Url::scheme() const
{
    const qsizetype colon = text_.indexOf(QLatin1Char(':'));
    // A colon at the start leaves no scheme, and "/a:b" has none because it starts with a slash.
    if (colon <= 0 || !text_[0].isLetter())
        return QString();
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = text_[i];
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return QString();
    }
    return text_.left(colon);
}

} // namespace platform

// The URL, form-value (also as the report body writes it), HTML and dial
// escapers: the output holds only what each may write, and the reversible
// ones decode back to the text.
#include "FuzzText.h"

#include "NSAdditions/NSStringAdditions.h"
#include "platform/foundation/PercentEscapes.h"
#include "platform/foundation/Url.h"

#include <memory>

using namespace platform;

namespace {

// "%xx" back to bytes; false on a "%" without two hex digits. Every
// character of an escaped text is printable ASCII.
bool percentDecode(const QString &escaped, QByteArray &bytes)
{
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const QChar c = escaped[i];
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7F);
        if (c != u'%') {
            bytes.append(char(c.unicode()));
            continue;
        }
        if (i + 2 >= escaped.size() || modelHexValue(escaped[i + 1]) < 0 || modelHexValue(escaped[i + 2]) < 0)
            return false;
        bytes.append(char(modelHexValue(escaped[i + 1]) * 16 + modelHexValue(escaped[i + 2])));
        i += 2;
    }
    return true;
}

// The UTF-8 form as the escapers write it: a lone surrogate as "?".
QByteArray utf8WithQuestionMarks(const QString &text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += text.mid(i, 2).toUtf8();
            ++i;
        } else if (text[i].isSurrogate()) {
            bytes += '?';
        } else {
            bytes += QString(text[i]).toUtf8();
        }
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(std::string(reinterpret_cast<const char *>(data), size));
    const QByteArray utf8 = utf8WithQuestionMarks(text);

    // Form values decode back to exactly the UTF-8 form.
    const QString formValue = NSStringAdditions::stringByEncodingFormValue(text);
    QByteArray decoded;
    FUZZ_CHECK(percentDecode(formValue, decoded));
    FUZZ_CHECK(decoded == utf8);
    for (const char special : {'&', '=', '+'})
        FUZZ_CHECK(!formValue.contains(QLatin1Char(special)));
    // The report body writes the same bytes straight into a buffer of the
    // counted size (a block of exactly that size lets ASan see any overrun),
    // except that a lone surrogate goes out as U+FFFD rather than "?".
    QString withReplacements = text;
    for (qsizetype i = 0; i < withReplacements.size(); ++i) {
        if (withReplacements[i].isHighSurrogate() && i + 1 < withReplacements.size()
            && withReplacements[i + 1].isLowSurrogate())
            ++i;
        else if (withReplacements[i].isSurrogate())
            withReplacements[i] = QChar(QChar::ReplacementCharacter);
    }
    const QString bodyValue = NSStringAdditions::stringByEncodingFormValue(withReplacements);
    const qsizetype count = NSStringAdditions::formValueByteCount(text);
    FUZZ_CHECK(count == bodyValue.size());
    const std::unique_ptr<char[]> buffer(new char[size_t(count)]);
    const char *end = NSStringAdditions::writeFormValueBytes(buffer.get(), text);
    FUZZ_CHECK(end == buffer.get() + count);
    FUZZ_CHECK(QByteArrayView(buffer.get(), count) == bodyValue.toLatin1());

    // URL escapes stop at the first zero byte and turn "+" into a space, so
    // they decode back to the text up to its zero with "+" read as a space.
    const QString urlEscaped = NSStringAdditions::stringByEncodingURLEscapes(text);
    const QByteArray upToZero = utf8.left(utf8.indexOf('\0') < 0 ? utf8.size() : utf8.indexOf('\0'));
    QByteArray expectedUrl = upToZero;
    expectedUrl.replace('+', ' ');
    if (!upToZero.contains('%')) {
        decoded.clear();
        FUZZ_CHECK(percentDecode(urlEscaped, decoded));
        FUZZ_CHECK(decoded == expectedUrl);
    }
    FUZZ_CHECK(!urlEscaped.contains(u'+'));

    // HTML escaping leaves none of the four characters bare.
    const QString html = NSStringAdditions::stringByEscapingForHTML(text);
    FUZZ_CHECK(!html.contains(u'<') && !html.contains(u'>') && !html.contains(u'"'));
    FUZZ_CHECK(QString(html)
                   .replace(QLatin1String("&amp;"), QString())
                   .replace(QLatin1String("&lt;"), QString())
                   .replace(QLatin1String("&gt;"), QString())
                   .replace(QLatin1String("&quot;"), QString())
                   .count(u'&')
               == 0);

    // The dial escaper: a legal URL that decodes back to the text, refused
    // only for text that has no UTF-8 form.
    const std::optional<QString> dial = createStringByAddingPercentEscapes(text);
    FUZZ_CHECK(dial.has_value() == !hasLoneSurrogate(text));
    if (dial) {
        FUZZ_CHECK(dial->isEmpty() || Url::isLegalURLString(*dial));
        decoded.clear();
        FUZZ_CHECK(percentDecode(*dial, decoded));
        FUZZ_CHECK(decoded == text.toUtf8());
    }
    return 0;
}

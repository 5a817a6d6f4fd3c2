/*
 * Turns the bytes of a strings table into a hash of keys and texts. A binary property list goes
 * straight to the property-list reader; other data is decoded to text, tried as an XML list when
 * it starts like one, and otherwise given to a recursive-descent parser for the old text form.
 * That parser moves one position through the text. Its methods report failure through their return
 * value, while the reason waits in a member until the outermost call copies it out. Only string
 * values reach the resulting table.
 */
#include "platform/foundation/StringsTable.h"

#include "platform/foundation/HexDigit.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QStringDecoder>
#include <QVariantMap>

namespace platform {

namespace {

// Bytes 0x80-0xFF of the NeXTSTEP character set, which octal escapes are read
// in (from the NEXTSTEP charmap of the C library's locale data). 0xFE and 0xFF
// are unassigned.
constexpr char16_t nextStepHighHalf[128] = {
    0x00A0, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC,
    0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x00DD, 0x00DE, 0x00B5, 0x00D7, 0x00F7, 0x00A9, 0x00A1, 0x00A2, 0x00A3, 0x2044, 0x00A5, 0x0192,
    0x00A7, 0x00A4, 0x2019, 0x201C, 0x00AB, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x00AE, 0x2013, 0x2020, 0x2021,
    0x00B7, 0x00A6, 0x00B6, 0x2022, 0x201A, 0x201E, 0x201D, 0x00BB, 0x2026, 0x2030, 0x00AC, 0x00BF, 0x00B9,
    0x02CB, 0x00B4, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x00A8, 0x00B2, 0x02DA, 0x00B8, 0x00B3, 0x02DD,
    0x02DB, 0x02C7, 0x2014, 0x00B1, 0x00BC, 0x00BD, 0x00BE, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5,
    0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00C6, 0x00ED, 0x00AA, 0x00EE, 0x00EF, 0x00F0, 0x00F1,
    0x0141, 0x00D8, 0x0152, 0x00BA, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00E6, 0x00F9, 0x00FA, 0x00FB,
    0x0131, 0x00FC, 0x00FD, 0x0142, 0x00F8, 0x0153, 0x00DF, 0x00FE, 0x00FF, 0xFFFD, 0xFFFD,
};

// Bytes below 0x80 are the same as ASCII. The rest index the table from zero, so 0x80 reads entry
// 0 and 0xFF reads entry 127, the last.
char16_t fromNextStep(quint8 byte)
{
    return byte < 0x80 ? char16_t(byte) : nextStepHighHalf[byte - 0x80];
}

// The text of the file: UTF-16 when it starts with a byte-order mark or has a
// zero byte among its first two bytes, else UTF-8 (a byte-order mark skipped).
std::optional<QString> decodeText(const QByteArray &data, QString *error)
{
    const auto byte = [&](qsizetype i) { return quint8(data[i]); };
    // Data shorter than two bytes cannot hold a UTF-16 unit and falls through to UTF-8. The
    // zero-byte tests rely on a table starting with an ASCII character: a double quote is 00 22 in
    // big-endian order and 22 00 in little-endian order.
    if (data.size() >= 2) {
        QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
        qsizetype skip = 0;
        if (byte(0) == 0xFE && byte(1) == 0xFF) {
            encoding = QStringDecoder::Utf16BE;
            skip = 2;
        } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
            encoding = QStringDecoder::Utf16LE;
            skip = 2;
        } else if (byte(0) == 0) {
            encoding = QStringDecoder::Utf16BE;
        } else if (byte(1) == 0) {
            encoding = QStringDecoder::Utf16LE;
        }
        if (encoding != QStringDecoder::Utf8) {
            QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
            // A stray last byte of an odd-sized file cannot be a character.
            const qsizetype evenSize = (data.size() - skip) & ~qsizetype(1);
            // With a mark and 7 bytes in all, (7 - 2) & ~1 = 4 bytes are decoded. The decoder is
            // not asked about errors here, so only the UTF-8 path below can refuse a file.
            return QString(decoder(QByteArrayView(data).sliced(skip, evenSize)));
        }
    }
    const QByteArrayView body = data.startsWith("\xEF\xBB\xBF") ? QByteArrayView(data).sliced(3) : QByteArrayView(data);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError()) {
        if (error)
            *error = QStringLiteral("not valid UTF-8");
        return std::nullopt;
    }
    return text;
}

// A value of the old text form: a string, or a nested dictionary, array or
// data block, of which only strings are kept.
struct Value {
    // Other is the default kind, so a plain Value{} stands for an array or a data block, whose
    // content is checked but not kept.
    enum Kind { String, Dictionary, Other } kind = Other;
    QString text;
    StringsTable dictionary;
};

// Holds a reference to the text, so the string must outlive the parser. One object serves one call
// of parse(), because position_ is not reset on entry.
class TextParser {
public:
    explicit TextParser(const QString &text) : text_(text) {}

    // A text that is empty, or holds only blanks and comments, gives an empty table and not a
    // failure.
    std::optional<StringsTable> parse(QString *error)
    {
        // The whole file may be one value, such as a dictionary in braces;
        // when it is a string followed by more, it is the usual key = value
        // form without braces.
        if (!skipSpace())
            return StringsTable();
        std::optional<Value> first = parseValue(0);
        if (!first)
            return failWith(error, error_);
        // Nothing follows the first value. A dictionary in braces is the answer; a lone string
        // such as "key" without its ";" is refused, as is a lone array.
        if (!skipSpace()) {
            if (first->kind == Value::Dictionary)
                return first->dictionary;
            return failWith(error, QStringLiteral("not a dictionary"));
        }
        if (first->kind != Value::String)
            return failWith(error, QStringLiteral("unexpected text after the first value"));
        // The string just read is the first key, so parsing starts again from the top to read it
        // together with its value.
        position_ = 0;
        error_.clear();
        StringsTable table;
        if (!parseDictionaryBody(table, 0))
            return failWith(error, error_);
        // The body may have stopped before the end of the text, and what remains is not looked at:
        // a = b c = d; gives a table with a alone.
        return table;
    }

private:
    // Bounds the recursion so that deeply nested input cannot use up the stack. Each container
    // adds two to the depth, one for its body and one for the value inside, so with an outer pair
    // of braces a value within 64 containers is at depth 128 and passes, while one within 65 is
    // refused.
    static constexpr int maximumDepth = 128;

    std::optional<StringsTable> failWith(QString *error, const QString &reason) const
    {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("syntax error") : reason;
        return std::nullopt;
    }
    // Keeps the first reason only, which is the one nearest the damage; later calls leave it
    // alone. The result is always false, so that a bool method can report and fail in one return
    // statement.
    bool setError(const QString &reason)
    {
        if (error_.isEmpty())
            error_ = reason + QStringLiteral(" (line %1)").arg(lineAt(position_));
        return false;
    }
    // Counts the line feeds before the position, so the first line is 1. A file whose lines end in
    // a carriage return alone counts as a single line.
    int lineAt(qsizetype position) const
    {
        return int(QStringView(text_).left(qMin(position, text_.size())).count(QLatin1Char('\n'))) + 1;
    }

    bool atEnd() const { return position_ >= text_.size(); }
    char16_t current() const { return text_[position_].unicode(); }

    static bool isSpace(char16_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
    // The characters a word may have without quotes. A hyphen is not among them: in a = b-c; the
    // value is b, and the table ends quietly at the hyphen.
    static bool isUnquotedCharacter(char16_t c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
            || c == '/' || c == ':' || c == '.';
    }

    // Skips blanks and comments; false at the end of the text.
    bool skipSpace()
    {
        while (!atEnd()) {
            const char16_t c = current();
            if (isSpace(c)) {
                ++position_;
            } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == QLatin1Char('/')) {
                position_ += 2;
                while (!atEnd() && current() != '\n' && current() != '\r')
                    ++position_;
            } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == QLatin1Char('*')) {
                const qsizetype close = text_.indexOf(QStringLiteral("*/"), position_ + 2);
                position_ = close < 0 ? text_.size() : close + 2;
            } else {
                return true;
            }
        }
        return false;
    }

    // A string at the current position, or nullopt when none starts here.
    std::optional<QString> parseString()
    {
        if (!skipSpace())
            return std::nullopt;
        const char16_t c = current();
        if (c == '"' || c == '\'')
            return parseQuoted(c);
        if (isUnquotedCharacter(c)) {
            const qsizetype start = position_;
            while (!atEnd() && isUnquotedCharacter(current()))
                ++position_;
            return text_.mid(start, position_ - start);
        }
        return std::nullopt;
    }

    // A quoted text; one that is never closed runs to the end of the file.
    QString parseQuoted(char16_t quote)
    {
        // Steps over the opening quote. Only the same kind of quote closes the text, so 'say "hi"'
        // needs no backslashes.
        ++position_;
        QString out;
        while (!atEnd() && current() != quote) {
            if (current() != '\\') {
                out += text_[position_++];
                continue;
            }
            ++position_;
            // A backslash that ends the text is dropped, since parseEscape() reads its first
            // character without a check for the end.
            if (atEnd())
                break;
            out += parseEscape();
        }
        if (!atEnd())
            ++position_; // the closing quote
        return out;
    }

    // Expects position_ on the character after the backslash and leaves it after the whole escape.
    QChar parseEscape()
    {
        const char16_t c = text_[position_++].unicode();
        switch (c) {
        case 'a':
            return QChar(0x07);
        case 'b':
            return QChar(0x08);
        case 'f':
            return QChar(0x0C);
        case 'n':
            return QChar(0x0A);
        case 'r':
            return QChar(0x0D);
        case 't':
            return QChar(0x09);
        case 'v':
            return QChar(0x0B);
        case 'U': {
            // Up to four hex digits for one UTF-16 unit; only the capital U counts.
            char16_t unit = 0;
            // Stops at the first character that is not a hex digit: \U41 before a blank gives
            // 0x41, and \U with no digit gives U+0000. A character above U+FFFF takes two escapes,
            // one for each surrogate.
            for (int digits = 0; digits < 4 && !atEnd(); ++digits) {
                const int value = hexDigitValue(current());
                if (value < 0)
                    break;
                unit = char16_t((unit << 4) | value);
                ++position_;
            }
            return QChar(unit);
        }
        default:
            break;
        }
        if (c >= '0' && c <= '7') {
            // Up to three octal digits naming one byte of the NeXTSTEP set;
            // like an 8-bit accumulator, \777 wraps to 0xFF.
            quint8 byte = quint8(c - '0');
            // For \101 the byte goes 1, then 1 * 8 + 0 = 8, then 8 * 8 + 1 = 65, the letter A.
            for (int digits = 1; digits < 3 && !atEnd() && current() >= '0' && current() <= '7'; ++digits)
                byte = quint8((byte << 3) + (text_[position_++].unicode() - '0'));
            return QChar(fromNextStep(byte));
        }
        // \" \' \\, a backslash before a line feed, and anything else: the character itself.
        return QChar(c);
    }

    // Reads one value of any kind. Whenever it gives nullopt a reason has been set, either here or
    // by the body parser it called; parseString() sets none, so its failure is reported at the
    // end.
    std::optional<Value> parseValue(int depth)
    {
        if (depth > maximumDepth) {
            setError(QStringLiteral("values nested too deeply"));
            return std::nullopt;
        }
        if (!skipSpace()) {
            setError(QStringLiteral("unexpected end of file"));
            return std::nullopt;
        }
        const char16_t c = current();
        if (c == '{') {
            ++position_;
            StringsTable nested;
            if (!parseDictionaryBody(nested, depth + 1))
                return std::nullopt;
            // The body stops at whatever cannot start a key, so the closing brace has to be
            // checked here. That lets { a = b } do without its ";", while { a = b c = d; } is an
            // error.
            if (!skipSpace() || current() != '}') {
                setError(QStringLiteral("a dictionary is not closed with \"}\""));
                return std::nullopt;
            }
            ++position_;
            return Value{Value::Dictionary, QString(), nested};
        }
        if (c == '(') {
            ++position_;
            if (!parseArrayBody(depth + 1))
                return std::nullopt;
            return Value{};
        }
        if (c == '<') {
            ++position_;
            if (!parseData())
                return std::nullopt;
            return Value{};
        }
        if (std::optional<QString> string = parseString())
            return Value{Value::String, *string, {}};
        setError(QStringLiteral("unexpected character"));
        return std::nullopt;
    }

    // Pairs up to the first thing that cannot start a key. A missing ";"
    // between pairs ends the table quietly; a key followed by anything but
    // "=" or ";" fails it.
    bool parseDictionaryBody(StringsTable &table, int depth)
    {
        std::optional<QString> key = parseString();
        while (key) {
            if (!skipSpace())
                return setError(QStringLiteral("unexpected end of file after a key"));
            Value value;
            // A key with no value stands for itself: "Cancel"; maps Cancel to Cancel.
            if (current() == ';') {
                value = Value{Value::String, *key, {}};
            } else if (current() == '=') {
                ++position_;
                std::optional<Value> parsed = parseValue(depth + 1);
                if (!parsed)
                    return false;
                value = *parsed;
            } else {
                return setError(QStringLiteral("expected \"=\" or \";\" after a key"));
            }
            // The last pair for a key decides. A later string replaces the earlier one, and a
            // later array, dictionary or data block removes it, so no outdated text stays behind.
            if (value.kind == Value::String)
                table.insert(*key, value.text);
            else
                table.remove(*key);
            if (skipSpace() && current() == ';') {
                ++position_;
                key = parseString();
            } else {
                key.reset();
            }
        }
        return true;
    }

    // Called after the "(". The elements are thrown away, but each must still parse, since that is
    // how the matching ")" is found.
    bool parseArrayBody(int depth)
    {
        if (!skipSpace())
            return setError(QStringLiteral("an array is not closed with \")\""));
        if (current() == ')') {
            ++position_;
            return true;
        }
        for (;;) {
            if (!parseValue(depth + 1))
                return false;
            if (!skipSpace())
                return setError(QStringLiteral("an array is not closed with \")\""));
            if (current() == ')') {
                ++position_;
                return true;
            }
            if (current() != ',')
                return setError(QStringLiteral("expected \",\" or \")\" in an array"));
            ++position_;
            // When the text ends after the comma this test fails too, and parseValue() in the next
            // round reports the unexpected end.
            if (skipSpace() && current() == ')') {
                ++position_;
                return true; // a trailing comma
            }
        }
    }

    // Called after the "<". Digits are counted and not stored; blanks and comments may stand
    // between them, so <0a 1b> has four digits and passes.
    bool parseData()
    {
        int digits = 0;
        while (skipSpace()) {
            const char16_t c = current();
            if (c == '>') {
                ++position_;
                return digits % 2 == 0 || setError(QStringLiteral("odd number of hex digits in data"));
            }
            if (hexDigitValue(c) < 0)
                return setError(QStringLiteral("unexpected character in data"));
            ++digits;
            ++position_;
        }
        return setError(QStringLiteral("data is not closed with \">\""));
    }

    const QString &text_;
    qsizetype position_ = 0;
    QString error_;
};

// The prefixes are spelled out because a lone "<" also opens a data block in the old text form.
bool looksLikeXml(const QString &text)
{
    const QStringView trimmed = QStringView(text).trimmed();
    return trimmed.startsWith(QLatin1String("<?xml")) || trimmed.startsWith(QLatin1String("<!DOCTYPE"))
        || trimmed.startsWith(QLatin1String("<plist"));
}

// Entries that are not strings are skipped, so a dictionary without any string gives an empty
// table, not a failure.
std::optional<StringsTable> tableFromPropertyList(const QByteArray &data, QString *error)
{
    std::optional<QVariant> list = propertyListFromData(data, error);
    if (!list)
        return std::nullopt;
    if (list->typeId() != QMetaType::QVariantMap) {
        if (error)
            *error = QStringLiteral("not a dictionary");
        return std::nullopt;
    }
    StringsTable table;
    const QVariantMap map = list->toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->typeId() == QMetaType::QString)
            table.insert(it.key(), it->toString());
    }
    return table;
}

} // namespace

std::optional<StringsTable> parseStringsTable(const QByteArray &data, QString *error)
{
    // Tested on the raw bytes, before any decoding, because a binary list is not text.
    if (isBinaryPropertyList(data))
        return tableFromPropertyList(data, error);
    std::optional<QString> text = decodeText(data, error);
    if (!text)
        return std::nullopt;
    // A failure as XML is not final: its reason is dropped and the text parser decides, so the
    // error the caller sees comes from that parser.
    if (looksLikeXml(*text)) {
        // The property-list reader takes UTF-8 only, whatever the file was in.
        if (std::optional<StringsTable> table = tableFromPropertyList(text->toUtf8(), nullptr))
            return table;
    }
    return TextParser(*text).parse(error);
}

// Callers cannot tell a failed read from a table with no pairs; only the log shows the difference.
StringsTable readStringsTableFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Could not read the strings table %@: %@"), path, file.errorString());
        return {};
    }
    QString error;
    std::optional<StringsTable> table = parseStringsTable(file.readAll(), &error);
    if (!table) {
        logLine(QStringLiteral("Could not parse the strings table %@: %@"), path, error);
        return {};
    }
    return *table;
}

} // namespace platform

#include "platform/foundation/Format.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cstdio>

namespace platform {

// An empty optional becomes a null object, which prints "(null)" and not an empty string.
FormatArg::FormatArg(const std::optional<QString> &text)
{
    if (text)
        value_ = *text;
    else
        value_ = NullObject{};
}

QString FormatArg::description() const
{
    if (const auto *text = std::get_if<QString>(&value_))
        return *text;
    if (const auto *list = std::get_if<QStringList>(&value_)) {
        if (list->isEmpty())
            return QStringLiteral("()");
        return QStringLiteral("(\n    ") + list->join(QStringLiteral(",\n    ")) + QStringLiteral("\n)");
    }
    if (const auto *data = std::get_if<QByteArray>(&value_)) {
        QString hex;
        for (qsizetype i = 0; i < data->size(); ++i) {
            // A space goes before each further group of four bytes: 01 02 03 04 05 gives <01020304
            // 05>.
            if (i > 0 && i % 4 == 0)
                hex += QLatin1Char(' ');
            hex += QString::asprintf("%02x", static_cast<unsigned char>(data->at(i)));
        }
        return QLatin1Char('<') + hex + QLatin1Char('>');
    }
    if (const auto *cString = std::get_if<CString>(&value_))
        return cString->bytes ? QString::fromUtf8(cString->bytes) : QStringLiteral("(null)");
    if (const auto *number = std::get_if<std::int64_t>(&value_))
        return QString::number(*number);
    if (const auto *number = std::get_if<std::uint64_t>(&value_))
        return QString::number(*number);
    if (const auto *number = std::get_if<double>(&value_))
        return QString::number(*number);
    return QStringLiteral("(null)");
}

std::int64_t FormatArg::toSigned() const
{
    if (const auto *number = std::get_if<std::int64_t>(&value_))
        return *number;
    if (const auto *number = std::get_if<std::uint64_t>(&value_))
        return static_cast<std::int64_t>(*number);
    if (const auto *number = std::get_if<double>(&value_)) {
        // A double outside the 64-bit range saturates (and NaN is 0): the cast alone would be undefined.
        if (std::isnan(*number))
            return 0;
        // The bound is 2^63 itself, because the largest 64-bit signed value has no exact double
        // and would round up to it. -2^63 is exact and still fits, so the lower test is strict.
        if (*number >= 0x1p63)
            return std::numeric_limits<std::int64_t>::max();
        if (*number < -0x1p63)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(*number);
    }
    return 0;
}

// Going through the signed value keeps the bits of a stored unsigned number, and -1 becomes 2^64 -
// 1. A double is capped at 2^63 - 1 on the way.
std::uint64_t FormatArg::toUnsigned() const
{
    return static_cast<std::uint64_t>(toSigned());
}

double FormatArg::toDouble() const
{
    if (const auto *number = std::get_if<double>(&value_))
        return *number;
    // Tested before the signed fallback, which would turn values from 2^63 up into negative
    // numbers.
    if (const auto *number = std::get_if<std::uint64_t>(&value_))
        return static_cast<double>(*number);
    return static_cast<double>(toSigned());
}

std::optional<QByteArray> FormatArg::toCString() const
{
    if (const auto *cString = std::get_if<CString>(&value_))
        return cString->bytes ? std::optional<QByteArray>(QByteArray(cString->bytes)) : std::nullopt;
    if (std::holds_alternative<NullObject>(value_))
        return std::nullopt;
    // Data gives its raw bytes here, not the hex text of description; the types left after this
    // use their description as UTF-8.
    if (const auto *data = std::get_if<QByteArray>(&value_))
        return *data;
    return description().toUtf8();
}

namespace {

// One past the largest width or precision that is printed.
constexpr int kFieldSizeOverLimit = 1000000 + 1;

struct Conversion {
    QByteArray flags;
    int width = -1;
    int precision = -1;
    QByteArray length;
    char kind = 0;
};

// Hands one numeric or C-string conversion to the C library, which knows the
// flags, widths and precisions exactly.
template <class Value>
QString printfOne(const Conversion &conversion, const char *lengthAndKind, Value value)
{
    // For %-8.3d this builds "%-8.3lld". The type of value must match lengthAndKind, since
    // snprintf cannot check it.
    QByteArray cFormat = "%" + conversion.flags;
    if (conversion.width >= 0)
        cFormat += QByteArray::number(conversion.width);
    if (conversion.precision >= 0)
        cFormat += "." + QByteArray::number(conversion.precision);
    cFormat += lengthAndKind;
    const int size = std::snprintf(nullptr, 0, cFormat.constData(), value);
    if (size < 0)
        return {};
    // Room for the terminating zero too: an empty QByteArray has none to write into.
    QByteArray out(size + 1, '\0');
    std::snprintf(out.data(), size_t(size) + 1, cFormat.constData(), value);
    out.truncate(size);
    return QString::fromUtf8(out);
}

// Narrows as C does for the length modifier: 300 with hh gives 44, which is 300 - 256. No length
// means int, and lengths other than hh and h keep all 64 bits.
std::int64_t signedOfLength(const QByteArray &length, std::int64_t value)
{
    if (length == "hh")
        return static_cast<signed char>(value);
    if (length == "h")
        return static_cast<short>(value);
    if (length.isEmpty())
        return static_cast<int>(value);
    return value;
}

std::uint64_t unsignedOfLength(const QByteArray &length, std::uint64_t value)
{
    if (length == "hh")
        return static_cast<unsigned char>(value);
    if (length == "h")
        return static_cast<unsigned short>(value);
    if (length.isEmpty())
        return static_cast<unsigned>(value);
    return value;
}

QString convert(const Conversion &conversion, const FormatArg &argument)
{
    switch (conversion.kind) {
    case '@':
        return argument.description();
    case 'C':
        return QString(QChar(static_cast<char16_t>(argument.toUnsigned())));
    case 'c': {
        const QString one(QChar(static_cast<unsigned char>(argument.toUnsigned())));
        if (conversion.width <= 1)
            return one;
        // The character itself takes one column, so a width of 4 adds three spaces, on the right
        // with the - flag and otherwise on the left.
        const QString padding(conversion.width - 1, QLatin1Char(' '));
        return conversion.flags.contains('-') ? one + padding : padding + one;
    }
    case 's':
    case 'S': {
        const std::optional<QByteArray> bytes = argument.toCString();
        return printfOne(conversion, "s", bytes ? bytes->constData() : "(null)");
    }
    case 'd':
    case 'i':
        return printfOne(conversion, "lld",
                         static_cast<long long>(signedOfLength(conversion.length, argument.toSigned())));
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        // unsignedOfLength has already applied the length, so the C format uses ll to match the
        // 64-bit value passed.
        const char kind[] = {'l', 'l', conversion.kind, '\0'};
        return printfOne(conversion, kind,
                         static_cast<unsigned long long>(unsignedOfLength(conversion.length, argument.toUnsigned())));
    }
    case 'p':
        return printfOne(conversion, "llx", static_cast<unsigned long long>(argument.toUnsigned()));
    default: {
        const char kind[] = {conversion.kind, '\0'};
        return printfOne(conversion, kind, argument.toDouble());
    }
    }
}

bool isConversionKind(char16_t c)
{
    return QByteArrayView("@CcsSdiuoxXpfFeEgGaA").contains(char(c));
}

} // namespace

QString formatStringWithArguments(const QString &format, const std::vector<FormatArg> &arguments)
{
    QString out;
    out.reserve(format.size());
    size_t nextArgument = 0;
    // Gives nullptr once the arguments run out. Sizes given as `*` draw from the same sequence as
    // values, so %*.*f takes width, precision and number in that order.
    const auto takeArgument = [&]() -> const FormatArg * {
        return nextArgument < arguments.size() ? &arguments[nextArgument++] : nullptr;
    };

    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype percent = format.indexOf(QLatin1Char('%'), i);
        if (percent < 0) {
            out += QStringView(format).mid(i);
            break;
        }
        out += QStringView(format).mid(i, percent - i);
        qsizetype j = percent + 1;
        if (j < n && format[j] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i = j + 1;
            continue;
        }

        Conversion conversion;
        while (j < n && QByteArrayView("-+ #0'").contains(char(format[j].unicode())))
            conversion.flags += char(format[j++].unicode());
        const auto readNumber = [&](int &target, bool isWidth) {
            if (j < n && format[j] == QLatin1Char('*')) {
                const FormatArg *argument = takeArgument();
                // Clamping before the cast keeps a huge value from wrapping, and keeps the
                // negation below within int.
                target = argument
                    ? int(std::clamp<std::int64_t>(argument->toSigned(), -kFieldSizeOverLimit, kFieldSizeOverLimit))
                    : 0;
                if (target < 0 && isWidth) {
                    // A negative width from `*` means left alignment, as in C.
                    conversion.flags += '-';
                    target = -target;
                } else if (target < 0) {
                    target = -1; // a negative precision is no precision
                }
                ++j;
                return;
            }
            if (j < n && format[j].isDigit()) {
                target = 0;
                // Capping at 1000001 on each digit keeps target * 10 within int however many
                // digits follow, and still marks the field as too large for the check below.
                while (j < n && format[j].isDigit())
                    target = std::min(target * 10 + format[j++].digitValue(), kFieldSizeOverLimit);
            }
        };
        readNumber(conversion.width, true);
        if (j < n && format[j] == QLatin1Char('.')) {
            ++j;
            // A dot without digits means precision 0, as in C; readNumber then leaves this value
            // alone.
            conversion.precision = 0;
            readNumber(conversion.precision, false);
        }
        while (j < n && QByteArrayView("hlqLzjt").contains(char(format[j].unicode())))
            conversion.length += char(format[j++].unicode());
        if (j >= n || !isConversionKind(format[j].unicode())) {
            // Not a conversion we know: keep the text as it stands.
            out += QStringView(format).mid(percent, j - percent);
            // Scanning resumes at the character that did not fit: %5y keeps "%5" here, and y
            // follows as plain text. No value argument is used up.
            i = j;
            continue;
        }
        conversion.kind = char(format[j].unicode());
        // Taken before the size check, so a conversion that prints nothing still uses up its
        // argument and the later ones stay in step.
        const FormatArg *argument = takeArgument();
        // A field too wide to be meant prints nothing, as the C library does
        // with one it cannot represent, instead of gigabytes of padding.
        if (argument && conversion.width < kFieldSizeOverLimit && conversion.precision < kFieldSizeOverLimit)
            out += convert(conversion, *argument);
        i = j + 1;
    }
    return out;
}

} // namespace platform

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace platform {

// One argument of a platform format string. Objects (for %@) are strings,
// string lists and byte arrays; a null object prints "(null)". Numbers and
// C strings serve the printf-style conversions.
class FormatArg {
public:
    struct NullObject {};

    FormatArg(std::nullptr_t) : value_(NullObject{}) {}
    FormatArg(const QString &text) : value_(text) {}
    FormatArg(const char16_t *text) : value_(QString::fromUtf16(text)) {}
    FormatArg(const std::optional<QString> &text);
    FormatArg(const QStringList &list) : value_(list) {}
    FormatArg(const QByteArray &data) : value_(data) {}
    FormatArg(const char *cString) : value_(CString{cString}) {}
    FormatArg(bool value) : value_(std::int64_t(value)) {}
    FormatArg(char value) : value_(std::int64_t(value)) {}
    FormatArg(char16_t value) : value_(std::int64_t(value)) {}
    FormatArg(QChar value) : value_(std::int64_t(value.unicode())) {}
    FormatArg(int value) : value_(std::int64_t(value)) {}
    FormatArg(long value) : value_(std::int64_t(value)) {}
    FormatArg(long long value) : value_(std::int64_t(value)) {}
    FormatArg(unsigned value) : value_(std::uint64_t(value)) {}
    FormatArg(unsigned long value) : value_(std::uint64_t(value)) {}
    FormatArg(unsigned long long value) : value_(std::uint64_t(value)) {}
    FormatArg(double value) : value_(value) {}

    // The text %@ prints for this argument.
    QString description() const;
    std::int64_t toSigned() const;
    std::uint64_t toUnsigned() const;
    double toDouble() const;
    // The bytes %s prints, or nullopt for a null C string.
    std::optional<QByteArray> toCString() const;

private:
    struct CString {
        const char *bytes;
    };
    std::variant<NullObject, QString, QStringList, QByteArray, CString, std::int64_t, std::uint64_t, double> value_;
};

// Formats like the platform's string formatter: %@, %d %i %u %o %x %X %c %C
// %s %f %e %g and %%, with the usual flags, widths, precisions (also `*`) and
// length modifiers. A conversion without an argument prints nothing, and so
// does one whose width or precision is above 1000000.
QString formatStringWithArguments(const QString &format, const std::vector<FormatArg> &arguments);

template <class... Args>
QString formatString(const QString &format, const Args &...arguments)
{
    return formatStringWithArguments(format, std::vector<FormatArg>{FormatArg(arguments)...});
}

} // namespace platform

#pragma once

#include "platform/foundation/CharacterSet.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// One value 0 to 15 as a lower-case hexadecimal digit.
char intToHex(int value);

// Additions to the platform string: escaping, regular-expression search and
// small helpers. None of them changes its receiver.
namespace NSStringAdditions {

// Percent-escaping of the UTF-8 form, up to its first zero byte: printable
// ASCII passes except "+", which becomes a space; every other byte is
// written "%xx" in lower case.
QString stringByEncodingURLEscapes(const QString &self);
// The same bytes, except that "%", "&", "=" and "+" are escaped too and the
// whole text is written, a zero byte as "%00": a form decoder gives back
// exactly the text.
QString stringByEncodingFormValue(const QString &self);
// The length of writeFormValueBytes(self), which is all ASCII, in bytes.
qsizetype formValueByteCount(QStringView self);
// Writes the bytes of stringByEncodingFormValue(self) at `out`, which has room
// for formValueByteCount(self) of them, straight from the text; returns the end.
// A lone surrogate is written as U+FFFD ("%ef%bf%bd"), as a crash log's broken
// unit is, where stringByEncodingFormValue writes "?".
char *writeFormValueBytes(char *out, QStringView self);
// "&", "<", ">" and the double quote as entities; everything else unchanged.
QString stringByEscapingForHTML(const QString &self);
// Named entities (quot, amp, lt, gt, nbsp, in any case) and numeric ones;
// an empty receiver comes back itself.
QString stringByUnescapingFromHTML(const QString &self);

// The first match of a POSIX extended expression and its groups, up to the
// first group that took no part; nullopt for no match or a bad expression.
// An expression whose compilation would blow up is refused as too big, like
// one that does not compile (so in substituteRegularExpression): one that is
// not plainly cheap is first compiled on trial in a child process, which may
// use 64 MiB more memory and half a second of processor time.
std::optional<QStringList> findRegularExpression(const QString &self, const QString &regex, bool ignoreCase);

// Index of the first occurrence of the character, or -1.
std::int32_t searchChar(const QString &self, QChar character);
// Without white space and line breaks at either end.
QString stringByStrip(const QString &self);
std::uint32_t stripLength(const QString &self);
// Case-sensitive; an empty substring is never found.
bool hasSubstring(const QString &self, const QString &substring);
// Every occurrence replaced; the receiver itself when there is none.
QString stringByReplacingString(const QString &self, const QString &target, const QString &replacement);
// The receiver, or its first maxLength - 3 characters and "..." once it has
// maxLength - 3 characters or more. A maximum below 4 is an assertion failure.
QString stringWithMaxLength(const QString &self, std::uint32_t maxLength);
// The bytes as UTF-8 up to the first zero byte; nullopt when they are not
// well-formed. No data reads as no bytes.
std::optional<QString> stringWithUTF8Data(const std::optional<QByteArray> &data);
// The whole file as ASCII; nullopt when it cannot be read, holds a byte above
// 0x7F or is longer than platform::kTextFileSizeLimit (256 MiB; with a log line).
std::optional<QString> stringWithContentsOfASCIIFile(const QString &path);
// The non-empty pieces between runs of separators.
QStringList componentsSeparatedByCharactersInSet(const QString &self, const platform::CharacterSet &separators);
// Digits and upper-case letters, seeded from the tick count on every call.
std::optional<QString> randomStringOfLength(std::uint32_t length);

} // namespace NSStringAdditions

// Additions to the platform mutable string: they change their receiver.
namespace NSMutableStringAdditions {

// Replaces the first match and then each of its groups, as found by one
// search before any change, by the dictionary's value for its text.
void substituteRegularExpression(QString &self, const QString &regex,
                                 const std::optional<QHash<QString, QString>> &dictionary, bool ignoreCase);
// Every occurrence, left to right without overlap, case-sensitive.
void replaceString(QString &self, const QString &target, const QString &replacement);

} // namespace NSMutableStringAdditions

#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace platform {

// A strings table: the key-to-text pairs of a ".strings" resource.
using StringsTable = QHash<QString, QString>;

// Reads the bytes of a strings table. The file may be an XML or binary plist
// holding a dictionary, or the old text form:
//
//     /* comment */  "key" = "value";  // comment
//     'single' = unquoted_text; "key only";
//
// in UTF-8 (a leading byte-order mark is skipped) or UTF-16 (a byte-order mark,
// or a zero byte among the first two bytes). Values that are not strings are
// left out of the table.
//
// Some damage is silently survived and leaves the pairs read so far: a missing
// ";" between two pairs, text after a ";" that cannot start a key, a quoted
// text that runs to the end of the file. Anything else gives nullopt and, when
// `error` is given, a short reason.
std::optional<StringsTable> parseStringsTable(const QByteArray &data, QString *error = nullptr);

// Reads the strings table in a file. A file that cannot be read or parsed is
// logged (one line naming the file) and reads as an empty table.
StringsTable readStringsTableFile(const QString &path);

} // namespace platform

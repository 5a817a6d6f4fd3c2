/*
 * Prints a QString in quotes, a list as its quoted items in braces, and an optional as its text or
 * a marker.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

// Readable Qt values in GoogleTest's failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '{';
    // Items a and b give {"a", "b"}; an empty list gives {}.
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            *out << ", ";
        PrintTo(list[i], out);
    }
    *out << '}';
}

inline void PrintTo(const std::optional<QString> &text, std::ostream *out)
{
    // The marker has no quotes, so it differs from a string holding the same text.
    if (text)
        PrintTo(*text, out);
    else
        *out << "(nullopt)";
}

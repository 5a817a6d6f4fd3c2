/*
 * Splits and joins paths purely as text, with one shared helper that strips trailing slashes
 * before a path is taken apart or extended. Only the tilde expansion asks the system for anything,
 * namely the home folder.
 */
#include "platform/foundation/PathString.h"

#include <QDir>

namespace platform {

namespace {

QString withoutTrailingSeparators(const QString &path)
{
    qsizetype end = path.size();
    // Stops at one character, so "///" becomes "/" and not an empty path.
    while (end > 1 && path[end - 1] == QLatin1Char('/'))
        --end;
    return path.left(end);
}

} // namespace

namespace PathString {

QString stringByExpandingTildeInPath(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // "~name/x" matches neither test and comes back unchanged.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString lastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSeparators(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString stringByDeletingLastPathComponent(const QString &path)
{
    const QString trimmed = withoutTrailingSeparators(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    // Strips again for doubled separators: "/a//b" is cut to "/a/" and then to "/a".
    return withoutTrailingSeparators(trimmed.left(slash));
}

QString stringByAppendingPathComponent(const QString &path, const QString &component)
{
    if (path.isEmpty())
        return component;
    QString joined = withoutTrailingSeparators(path);
    // Only the root still ends in a slash here.
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    qsizetype start = 0;
    while (start < component.size() && component[start] == QLatin1Char('/'))
        ++start;
    return joined + component.mid(start);
}

} // namespace PathString

} // namespace platform

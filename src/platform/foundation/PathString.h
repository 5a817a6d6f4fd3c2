#pragma once

#include <QString>

namespace platform {

// The platform's path operations on strings. Paths use "/" and keep their text
// otherwise as given: nothing is resolved against the file system.
namespace PathString {

// A leading "~" or "~/" is replaced by the user's home folder ($HOME).
QString stringByExpandingTildeInPath(const QString &path);
// The last component; trailing separators do not count ("/a/b/" gives "b", "/" gives "/").
QString lastPathComponent(const QString &path);
// The path without its last component; the root stays the root, a bare name gives "".
QString stringByDeletingLastPathComponent(const QString &path);
// The path and the name joined by exactly one separator.
QString stringByAppendingPathComponent(const QString &path, const QString &component);

} // namespace PathString

} // namespace platform

#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The 8-bit C-string form of a text in the default C-string encoding, which
// is Latin-1 here. A character that Latin-1 lacks becomes one "?" (a
// surrogate pair too), so the conversion never fails.
QByteArray lossyCString(const QString &text);

} // namespace platform

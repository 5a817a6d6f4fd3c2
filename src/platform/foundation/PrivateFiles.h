#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Files that belong to this user alone: folders 0700, files 0600, written so
// that a reader never finds half a file.

// Makes the folder and any missing parents; the folder itself ends up 0700.
// On failure `error`, when given, holds the system's reason.
bool createPrivateFolder(const QString &path, QString *error = nullptr);

// Writes `data` to a temporary file beside `path`, flushes it to the disk and
// renames it over `path`, so that `path` holds either its old contents or all
// of `data`. The file is 0600. Nothing is left behind on failure. The
// temporary file, ".<name>.XXXXXX", holds an exclusive flock while it is written.
bool writeFileSafely(const QString &path, const QByteArray &data, QString *error = nullptr);

// The same, with the contents written by `write` to the temporary file's
// descriptor (at its start, in any order), for contents too large to be held
// in memory whole; false from `write`, with errno set, fails the whole write.
bool writeFileSafelyWith(const QString &path, const std::function<bool(int descriptor)> &write,
                         QString *error = nullptr);

// The same for the file `name` in the open folder `folder` (whose path,
// `folderPath`, is only for error texts): the temporary file is made, renamed
// and synced through the descriptor, never through a link.
bool writeFileSafelyInFolder(int folder, const QString &folderPath, const QString &name,
                             const std::function<bool(int descriptor)> &write, QString *error = nullptr);

// The names of the regular files directly in the folder whose names end in
// `suffix`, sorted by name; empty when the folder cannot be read.
QStringList fileNamesInFolder(const QString &path, const QString &suffix);

// The file's size in bytes; -1 when there is none.
qint64 sizeOfFile(const QString &path);

bool removeFile(const QString &path);

} // namespace platform

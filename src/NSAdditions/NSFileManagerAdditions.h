#pragma once

#include "platform/foundation/FileManager.h"

#include <QString>

#include <optional>

// Additions to the platform file manager.
namespace NSFileManagerAdditions {

// Moves the item into ~/.Trash under its own name, or under that name with
// six random characters appended when the first move fails. True when the
// item was moved or nothing was at the path. A null or empty path is an
// assertion failure. The moves go through the default manager.
bool trashFileAtPath(platform::FileManager &self, const std::optional<QString> &sourcePath);

} // namespace NSFileManagerAdditions

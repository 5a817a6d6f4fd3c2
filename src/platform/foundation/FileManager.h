#pragma once

#include "platform/foundation/SharedService.h"

#include <QString>

namespace platform {

// The platform's file manager: the shared default manager, existence tests
// and moves that never replace an existing item.
class FileManager : public SharedService<FileManager> {
public:
    virtual ~FileManager() = default;
    static FileManager &defaultManager() { return shared(); }

    // True when a file or folder is at the path (symbolic links followed).
    virtual bool fileExistsAtPath(const QString &path) const;

    // Moves a file, link or whole folder to the full path `to`, also across
    // file systems. Fails, replacing nothing, when `to` already exists. A
    // move that fails leaves the source as it was and no partial copy behind.
    virtual bool movePath(const QString &from, const QString &to);

    static FileManager &realInstance();
};

extern template class SharedService<FileManager>;

} // namespace platform

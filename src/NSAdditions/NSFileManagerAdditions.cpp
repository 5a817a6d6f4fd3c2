#include "NSAdditions/NSFileManagerAdditions.h"

#include "NSAdditions/NSStringAdditions.h"
#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PathString.h"

using namespace platform;

namespace NSFileManagerAdditions {

bool trashFileAtPath(FileManager &self, const std::optional<QString> &sourcePath)
{
    // One line, so that the failure's __LINE__ names the line of the call.
    // clang-format off
    if (!sourcePath || sourcePath->isEmpty())
        AssertionHandler::currentHandler().handleFailureInMethod(QStringLiteral("trashFileAtPath:"), QString::asprintf("<FileManager: %p>", static_cast<void *>(&self)), QStringLiteral("NSAdditions/NSFileManagerAdditions"), __LINE__, invalidParameterDescription("sourcePath != nil && [sourcePath length] != 0"));
    // clang-format on
    if (!self.fileExistsAtPath(*sourcePath))
        return true;

    const QString destination = PathString::stringByExpandingTildeInPath(PathString::stringByAppendingPathComponent(
        QStringLiteral("~/.Trash"), PathString::lastPathComponent(*sourcePath)));
    FileManager &mover = FileManager::defaultManager();
    if (mover.movePath(*sourcePath, destination))
        return true;
    // Any failure, not only a taken name, earns the second try. Without a
    // random suffix (no memory) there is no second name to try.
    if (const std::optional<QString> suffix = NSStringAdditions::randomStringOfLength(6)) {
        if (mover.movePath(*sourcePath, destination + *suffix))
            return true;
    }
    logLine(QStringLiteral("Attempt to move file %@ to trash failed"), *sourcePath);
    return false;
}

} // namespace NSFileManagerAdditions

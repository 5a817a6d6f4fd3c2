/*
 * Opens a private folder and works on the files in it relative to the open descriptor, so
 * replacing the folder at its path later does not redirect these operations. Both ways in, by path
 * and as a subfolder of an open folder, end in checked(), which gives an object only for a real
 * directory that belongs to the effective user and has the mode 0700. The object owns the
 * descriptor and closes it when destroyed.
 */
#include "Crash/PendingFolder.h"

#include "platform/foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

} // namespace

// Takes over the descriptor, also when a check fails. For a negative one errno must still be that
// of the failed open, so callers make no other system call in between.
std::unique_ptr<PendingFolder> PendingFolder::checked(QString path, int descriptor, QString *error)
{
    if (descriptor < 0) {
        const int number = errno;
        // O_NOFOLLOW on a symbolic link gives ELOOP, O_DIRECTORY on a file ENOTDIR.
        *error = number == ELOOP ? QStringLiteral("%1 is a symbolic link").arg(path)
            : number == ENOTDIR  ? QStringLiteral("%1 is not a folder").arg(path)
                                 : QStringLiteral("%1: %2").arg(path, systemText(number));
        return nullptr;
    }
    // From here on the object owns the descriptor, so the failing returns below close it through
    // the destructor.
    std::unique_ptr<PendingFolder> folder(new PendingFolder(path, descriptor));
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) {
        *error = QStringLiteral("%1: %2").arg(path, systemText(errno));
        return nullptr;
    }
    if (status.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1 belongs to user %2, not to this user").arg(path).arg(status.st_uid);
        return nullptr;
    }
    // The mask keeps the setuid, setgid and sticky bits as well: 0755 is refused, and so is 02700.
    // The message shows the mode as four octal digits.
    if ((status.st_mode & 07777) != 0700) {
        *error = QStringLiteral("%1 has the mode %2, not 0700")
                     .arg(path)
                     .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
        return nullptr;
    }
    return folder;
}

std::unique_ptr<PendingFolder> PendingFolder::open(const QString &path, bool create, QString *error, bool *missing)
{
    QString ignored;
    if (!error)
        error = &ignored;
    // Cleared first, so that it is true only when the folder is absent and was not to be made;
    // other failures leave it false.
    if (missing)
        *missing = false;
    const QByteArray native = encoded(path);
    struct stat status = {};
    // lstat looks at a link itself, so a link to nowhere is not mistaken for a missing folder.
    if (::lstat(native.constData(), &status) != 0) {
        if (errno != ENOENT) {
            *error = QStringLiteral("%1: %2").arg(path, systemText(errno));
            return nullptr;
        }
        if (!create) {
            if (missing)
                *missing = true;
            *error = QStringLiteral("%1 does not exist").arg(path);
            return nullptr;
        }
        // Missing parents get the default mode; only the last folder is made private.
        const QString parent = QFileInfo(path).path();
        if (!QDir().mkpath(parent)) {
            *error = QStringLiteral("%1 cannot be made").arg(parent);
            return nullptr;
        }
        // EEXIST is no failure: another run may have made the folder since the lstat above, and
        // checked() still decides whether it will do.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("%1: %2").arg(path, systemText(errno));
            return nullptr;
        }
        // The umask may have taken more than the others' bits away.
        const int made = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made >= 0)
            ::fchmod(made, 0700);
        return checked(path, made, error);
    }
    if (S_ISLNK(status.st_mode)) {
        *error = QStringLiteral("%1 is a symbolic link").arg(path);
        return nullptr;
    }
    // O_NOFOLLOW refuses a link that was put here after the lstat.
    return checked(path, ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
}

// Unlike in open(), error must not be null here.
std::unique_ptr<PendingFolder> PendingFolder::subfolder(const QString &name, bool create, QString *error) const
{
    const QByteArray native = encoded(name);
    // Remembers whether this call made the folder: only then is its mode set below. One that was
    // already there keeps its mode and is refused if that is not 0700.
    bool made = false;
    if (create) {
        made = ::mkdirat(descriptor_, native.constData(), 0700) == 0;
        if (!made && errno != EEXIST) {
            *error = QStringLiteral("%1: %2").arg(pathOf(name), systemText(errno));
            return nullptr;
        }
    }
    struct stat status = {};
    if (::fstatat(descriptor_, native.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        *error = QStringLiteral("%1 is a symbolic link").arg(pathOf(name));
        return nullptr;
    }
    const int descriptor = ::openat(descriptor_, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made && descriptor >= 0)
        ::fchmod(descriptor, 0700);
    return checked(pathOf(name), descriptor, error);
}

PendingFolder::~PendingFolder()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

// The list holds whatever is in the folder, subfolders included. It is also empty when the folder
// cannot be listed.
QStringList PendingFolder::names() const
{
    QStringList names;
    // closedir closes the descriptor it was given, so the listing works on a copy. The copy shares
    // its read position with the original, and without the rewind a second call would begin where
    // the first one ended.
    const int copy = ::dup(descriptor_);
    if (copy < 0)
        return names;
    DIR *listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    ::closedir(listing);
    // readdir promises no order; sorting makes it the same on each call.
    names.sort();
    return names;
}

// Gives -1 when the name cannot be looked up. For a symbolic link the size is that of the link,
// not of its target.
qint64 PendingFolder::sizeOf(const QString &name) const
{
    struct stat status = {};
    if (::fstatat(descriptor_, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return status.st_size;
}

std::optional<qint64> PendingFolder::ageOf(const QString &name) const
{
    struct stat status = {};
    if (::fstatat(descriptor_, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    // Whole seconds since the last change, negative when the file's time lies ahead of the clock:
    // 100 seconds ahead gives -100.
    return qint64(std::time(nullptr)) - qint64(status.st_mtime);
}

FileRead PendingFolder::read(const QString &name, qint64 limit) const
{
    return readRegularFileAt(descriptor_, name, limit);
}

bool PendingFolder::write(const QString &name, const std::function<bool(int descriptor)> &write, QString *error) const
{
    return writeFileSafelyInFolder(descriptor_, path_, name, write, error);
}

bool PendingFolder::remove(const QString &name, QString *error) const
{
    // A file that is already gone counts as removed, so two runs may remove the same one. With no
    // flags set, unlinkat does not remove folders.
    if (::unlinkat(descriptor_, encoded(name).constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = systemText(errno);
    return false;
}

bool PendingFolder::moveInto(const PendingFolder &other, const QString &name, QString *error) const
{
    const QByteArray native = encoded(name);
    // The file keeps its name, and one already there under that name is replaced. Both folders
    // must be on the same file system.
    if (::renameat(descriptor_, native.constData(), other.descriptor_, native.constData()) == 0)
        return true;
    if (error)
        *error = systemText(errno);
    return false;
}

// Takes the lock for a moment and lets it go by closing the file, so the answer may be out of date
// once it is returned. A file that cannot be opened counts as not unlocked.
bool PendingFolder::isUnlocked(const QString &name) const
{
    // O_NONBLOCK keeps the open from waiting on a named pipe, which the S_ISREG test then turns
    // away.
    const int file = ::openat(descriptor_, encoded(name).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return false;
    struct stat status = {};
    const bool unlocked = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode)
        && ::flock(file, LOCK_EX | LOCK_NB) == 0;
    ::close(file);
    return unlocked;
}

// On success the caller gets the open descriptor and must keep it open for as long as the lock is
// needed, since closing it lets the lock go. The file itself stays in the folder.
int PendingFolder::tryLock(const QString &name) const
{
    const QByteArray native = encoded(name);
    int file = ::openat(descriptor_, native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A folder that cannot be written to: a lock that is there still works read-only.
    if (file < 0 && (errno == EROFS || errno == EACCES))
        file = ::openat(descriptor_, native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return kLockUnavailable;
    // LOCK_NB makes this return at once instead of waiting for the holder.
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        ::close(file);
        return kLockBusy;
    }
    return file;
}

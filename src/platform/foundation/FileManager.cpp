#include "platform/foundation/FileManager.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::string nativePath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Owner and group are carried over where we may (as root); elsewhere the
// copy stays ours, which is all an ordinary move could give either, so a
// refused chown is no failure.
void carryOverOwnerModeAndTimes(const std::string &path, const struct stat &source, bool isLink)
{
    if (lchown(path.c_str(), source.st_uid, source.st_gid) != 0) {
        // the copy stays ours
    }
    if (!isLink)
        ::chmod(path.c_str(), source.st_mode & 07777);
    const timespec times[2] = {source.st_atim, source.st_mtim};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool copyFileContents(int from, int to)
{
    std::vector<char> buffer(1 << 17);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        const char *cursor = buffer.data();
        ssize_t left = got;
        while (left > 0) {
            const ssize_t written = ::write(to, cursor, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            cursor += written;
            left -= written;
        }
    }
}

bool copyRegularFile(const std::string &from, const std::string &to, const struct stat &source, bool *created)
{
    const int input = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (input < 0)
        return false;
    // O_EXCL: the copy never lands on an item that is already there.
    const int output = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (output < 0) {
        ::close(input);
        return false;
    }
    *created = true;
    bool ok = copyFileContents(input, output);
    if (ok) {
        if (fchown(output, source.st_uid, source.st_gid) != 0) {
            // the copy stays ours
        }
        ok = fchmod(output, source.st_mode & 07777) == 0;
    }
    if (ok) {
        const timespec times[2] = {source.st_atim, source.st_mtim};
        ok = futimens(output, times) == 0;
    }
    ::close(input);
    // A failing close can be the first report of a full disk.
    if (::close(output) != 0)
        ok = false;
    return ok;
}

bool copySymbolicLink(const std::string &from, const std::string &to, const struct stat &source, bool *created)
{
    std::vector<char> target(size_t(source.st_size > 0 ? source.st_size : 256) + 1);
    for (;;) {
        const ssize_t length = readlink(from.c_str(), target.data(), target.size());
        if (length < 0)
            return false;
        if (size_t(length) < target.size()) {
            target[size_t(length)] = '\0';
            break;
        }
        target.resize(target.size() * 2);
    }
    if (symlink(target.data(), to.c_str()) != 0)
        return false;
    *created = true;
    carryOverOwnerModeAndTimes(to, source, true);
    return true;
}

bool copyItem(const std::string &from, const std::string &to, const struct stat &source, bool *created);

bool copyDirectory(const std::string &from, const std::string &to, const struct stat &source, bool *created)
{
    if (::mkdir(to.c_str(), 0700) != 0)
        return false;
    *created = true;
    DIR *directory = opendir(from.c_str());
    if (!directory)
        return false;
    bool ok = true;
    errno = 0;
    while (dirent *entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string childFrom = from + '/' + name;
        const std::string childTo = to + '/' + name;
        struct stat child {};
        bool childCreated = false;
        if (lstat(childFrom.c_str(), &child) != 0 || !copyItem(childFrom, childTo, child, &childCreated)) {
            ok = false;
            break;
        }
        errno = 0;
    }
    if (ok && errno != 0)
        ok = false;
    closedir(directory);
    if (ok)
        carryOverOwnerModeAndTimes(to, source, false);
    return ok;
}

bool copyItem(const std::string &from, const std::string &to, const struct stat &source, bool *created)
{
    switch (source.st_mode & S_IFMT) {
    case S_IFREG:
        return copyRegularFile(from, to, source, created);
    case S_IFDIR:
        return copyDirectory(from, to, source, created);
    case S_IFLNK:
        return copySymbolicLink(from, to, source, created);
    default:
        if (mknod(to.c_str(), (source.st_mode & S_IFMT) | 0600, source.st_rdev) != 0)
            return false;
        *created = true;
        carryOverOwnerModeAndTimes(to, source, false);
        return true;
    }
}

void removeTree(const std::string &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path), ignored);
}

// Across file systems: a complete copy first, then the source goes. Whatever
// fails on the way, the source stays and the partial copy is removed.
bool moveByCopying(const std::string &from, const std::string &to)
{
    struct stat source {};
    if (lstat(from.c_str(), &source) != 0)
        return false;
    bool created = false;
    if (!copyItem(from, to, source, &created)) {
        const int error = errno;
        if (created)
            removeTree(to);
        errno = error;
        return false;
    }
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(from), error);
    // The copy is complete; when the source cannot be removed entirely the
    // copy is kept, so that nothing the source held is lost.
    return !error;
}

} // namespace

bool FileManager::fileExistsAtPath(const QString &path) const
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool FileManager::movePath(const QString &fromPath, const QString &toPath)
{
    if (fromPath.isEmpty() || toPath.isEmpty())
        return false;
    const std::string from = nativePath(fromPath);
    const std::string to = nativePath(toPath);
    // The kernel refuses an existing destination itself: no window between a
    // test and the rename in which another item could appear and be replaced.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EXDEV)
        return moveByCopying(from, to);
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a hard link is just as
        // exclusive for anything but a folder.
        struct stat source {};
        if (lstat(from.c_str(), &source) != 0 || S_ISDIR(source.st_mode))
            return false;
        if (link(from.c_str(), to.c_str()) != 0)
            return errno == EXDEV ? moveByCopying(from, to) : false;
        if (unlink(from.c_str()) != 0) {
            unlink(to.c_str());
            return false;
        }
        return true;
    }
    return false;
}

FileManager &FileManager::realInstance()
{
    static FileManager manager;
    return manager;
}

template class SharedService<FileManager>;

} // namespace platform

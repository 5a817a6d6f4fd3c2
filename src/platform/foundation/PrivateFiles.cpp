#include "platform/foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void setError(QString *error, const QString &what, int number)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(number)));
}

bool writeAll(int descriptor, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(descriptor, data.constData() + written, size_t(data.size() - written));
        // A signal before any byte was written is no failure; the same range is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could run forever without progress.
        if (count <= 0)
            return false;
        written += count;
    }
    return true;
}

} // namespace

bool createPrivateFolder(const QString &path, QString *error)
{
    const QByteArray native = QFile::encodeName(path);
    if (!QDir().mkpath(path)) {
        setError(error, path, errno ? errno : EACCES);
        return false;
    }
    struct stat status = {};
    // lstat looks at a symbolic link itself, so a link to a folder is refused here although mkpath
    // accepts it.
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        setError(error, path, errno ? errno : ENOTDIR);
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits, so a folder with mode 02700 is changed
    // as well.
    if ((status.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        setError(error, path, errno);
        return false;
    }
    return true;
}

bool writeFileSafely(const QString &path, const QByteArray &data, QString *error)
{
    return writeFileSafelyWith(
        path, [&data](int descriptor) { return writeAll(descriptor, data); }, error);
}

bool writeFileSafelyWith(const QString &path, const std::function<bool(int descriptor)> &write, QString *error)
{
    const QFileInfo target(path);
    const int folder = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        setError(error, target.absolutePath(), errno);
        return false;
    }
    const bool written = writeFileSafelyInFolder(folder, target.absolutePath(), target.fileName(), write, error);
    ::close(folder);
    return written;
}

bool writeFileSafelyInFolder(int folder, const QString &folderPath, const QString &name,
                             const std::function<bool(int descriptor)> &write, QString *error)
{
    const QString path = folderPath + QLatin1Char('/') + name;
    // ".<name>.XXXXXX", made here rather than by mkostemp so that it is made
    // in the folder the descriptor names, never through a link.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = QFile::encodeName(QStringLiteral(".") + name + QStringLiteral(".")) + QByteArray(6, 'X');
        for (qsizetype i = temporary.size() - 6; i < temporary.size(); ++i)
            temporary[i] = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        descriptor =
            ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0) {
        setError(error, folderPath, errno);
        return false;
    }
    const auto fail = [&] {
        setError(error, path, errno);
        ::unlinkat(folder, temporary.constData(), 0);
        ::close(descriptor);
        return false;
    };
    // Held until the file is renamed or removed: a reader that cleans up the
    // folder can tell a write in progress from one whose writer died. Waits out
    // a reader's momentary probe of the lock rather than writing without it.
    if (::flock(descriptor, LOCK_EX) != 0)
        return fail();
    // Said again in case of an odd umask. Renamed while still open, so the
    // lock covers the whole write.
    if (::fchmod(descriptor, 0600) != 0 || !write(descriptor) || ::fsync(descriptor) != 0
        || ::renameat(folder, temporary.constData(), folder, QFile::encodeName(name).constData()) != 0)
        return fail();
    ::close(descriptor);
    // The rename itself lasts once the folder is on the disk too.
    ::fsync(folder);
    return true;
}

QStringList fileNamesInFolder(const QString &path, const QString &suffix)
{
    QStringList names;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries)
        if (entry.fileName().endsWith(suffix) && !entry.fileName().startsWith(QLatin1Char('.')))
            names.append(entry.fileName());
    return names;
}

qint64 sizeOfFile(const QString &path)
{
    // An empty file gives 0, a folder -1.
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

bool removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

} // namespace platform

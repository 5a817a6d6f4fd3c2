/*
 * Reads files from disk up to a byte limit and turns their bytes into text. Both ways of opening,
 * by path and by entry of an open folder, hand their descriptor to readOpenedFile, which judges
 * the file first and reads it afterwards. The result travels as a FileRead: fileReadLogMessage
 * words it, dataWithContentsOfFile logs that line and reduces the read to optional bytes, and
 * stringWithContentsOfFile decodes those with stringFromFileBytes. No state is kept between calls.
 */
#include "platform/foundation/TextFile.h"

#include "platform/foundation/Log.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Walks the bytes in twos from `start`, which lies past the mark. Big-endian D8 3D DE 00 gives the
// units D83D and DE00, a surrogate pair, kept as the two QChars of U+1F600.
QString decodeUtf16(const QByteArray &bytes, qsizetype start, bool bigEndian)
{
    // Unsigned, because a plain char above 0x7F may be negative and would spoil the other half of
    // the unit when the two are or-ed.
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype end = bytes.size();
    QString text;
    // Rounded up to leave room for the U+FFFD of an odd last byte: five bytes make two units and
    // one replacement.
    text.reserve((end - start + 1) / 2);
    const auto unitAt = [&](qsizetype i) {
        return bigEndian ? char16_t(data[i] << 8 | data[i + 1]) : char16_t(data[i + 1] << 8 | data[i]);
    };
    qsizetype i = start;
    while (i + 1 < end) {
        const char16_t unit = unitAt(i);
        i += 2;
        if (!QChar::isSurrogate(unit)) {
            text.append(QChar(unit));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < end && QChar::isLowSurrogate(unitAt(i))) {
            text.append(QChar(unit));
            text.append(QChar(unitAt(i)));
            i += 2;
        } else {
            // `i` has moved past the lone surrogate only, so the unit after it is decoded in the
            // next round: D83D 0041 reads as U+FFFD, then "A".
            text.append(QChar::ReplacementCharacter);
        }
    }
    if (i < end) // half a code unit
        text.append(QChar::ReplacementCharacter);
    return text;
}

QString kindOfFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

QString stringFromFileBytes(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return decodeUtf16(bytes, 2, false);
    if (bytes.startsWith("\xFE\xFF"))
        return decodeUtf16(bytes, 2, true);
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // Stateless makes a sequence broken off at the end an error instead of a remainder kept for a
    // further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts when its result becomes a QString, so the type must be spelled out here
    // for hasError() to have something to report.
    const QString text = utf8(body);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

std::optional<QString> stringFromASCIIBytes(const QByteArray &bytes)
{
    // Without the cast a signed char would never exceed 0x7F and no byte would be refused. Empty
    // input passes and gives an empty string.
    for (const char byte : bytes)
        if (static_cast<unsigned char>(byte) > 0x7F)
            return std::nullopt;
    return QString::fromLatin1(bytes);
}

namespace {

// File systems whose files are the system's state, not files a user wrote:
// reading one may hand out secrets (an environment) or never end.
QString pseudoFileSystemName(int descriptor)
{
    struct statfs system;
    // A failed query gives the same empty name as an ordinary file system, so it does not stop the
    // read.
    if (::fstatfs(descriptor, &system) != 0)
        return QString();
    switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
        return QStringLiteral("proc");
    case SYSFS_MAGIC:
        return QStringLiteral("sysfs");
    case DEVPTS_SUPER_MAGIC:
        return QStringLiteral("devpts");
    case DEBUGFS_MAGIC:
        return QStringLiteral("debugfs");
    case TRACEFS_MAGIC:
        return QStringLiteral("tracefs");
    case SECURITYFS_MAGIC:
        return QStringLiteral("securityfs");
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return QStringLiteral("cgroup");
    case PSTOREFS_MAGIC:
        return QStringLiteral("pstore");
    case BPF_FS_MAGIC:
        return QStringLiteral("bpf");
    case EFIVARFS_MAGIC:
        return QStringLiteral("efivarfs");
    case 0x62656570: // configfs, whose number linux/magic.h does not name
        return QStringLiteral("configfs");
    default:
        return QString();
    }
}

// The system's own trees, whatever file system they are on (/dev is often a tmpfs).
bool liesInSystemTree(const QString &path)
{
    // realpath follows symbolic links, so a link in a home folder that leads into /proc is judged
    // by its target.
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return false;
    const QByteArray real(resolved);
    // The slash is added so that only whole path components match: "/dev/null" lies in the tree,
    // "/devel/notes" does not.
    for (const char *tree : {"/proc", "/sys", "/dev"})
        if (real == tree || real.startsWith(QByteArray(tree) + '/'))
            return true;
    return false;
}

// `path`, when given, is where the file was opened from.
FileRead readOpenedFile(const Descriptor &file, qint64 limit, const QString *path);

} // namespace

FileRead readRegularFile(const QString &path, qint64 limit)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        // errno is copied at once, since the calls that build the description may change it.
        const int error = errno;
        return {FileReadOutcome::CannotOpen, {}, errorText(error), error};
    }
    return readOpenedFile(file, limit, &path);
}

FileRead readRegularFileAt(int folderDescriptor, const QString &name, qint64 limit)
{
    const Descriptor file{::openat(folderDescriptor, QFile::encodeName(name).constData(),
                                   O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)};
    if (file.fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW a symbolic link as the last component fails with ELOOP. It is reported
        // by kind, like a FIFO, though systemError still carries the errno.
        if (error == ELOOP)
            return {FileReadOutcome::NotRegularFile, {}, QStringLiteral("a symbolic link"), error};
        return {FileReadOutcome::CannotOpen, {}, errorText(error), error};
    }
    // `name` is relative to the folder's descriptor, not to the working directory realpath would
    // use, so no path is passed and the system tree check is left out.
    return readOpenedFile(file, limit, nullptr);
}

namespace {

FileRead readOpenedFile(const Descriptor &file, qint64 limit, const QString *path)
{
    struct stat status;
    // The open descriptor is asked, not the path, so the answer holds for the very file read below
    // even if the path is replaced meanwhile.
    if (::fstat(file.fd, &status) != 0) {
        const int error = errno;
        return {FileReadOutcome::ReadFailed, {}, errorText(error), error};
    }
    if (!S_ISREG(status.st_mode))
        return {FileReadOutcome::NotRegularFile, {}, kindOfFile(status.st_mode), 0};
    if (const QString system = pseudoFileSystemName(file.fd); !system.isEmpty())
        return {FileReadOutcome::NotRegularFile, {}, QStringLiteral("a file of the system (%1)").arg(system), 0};
    if (path && liesInSystemTree(*path))
        return {FileReadOutcome::NotRegularFile, {}, QStringLiteral("a file of the system"), 0};

    // The size is only a hint: the file may grow or shrink while it is read.
    QByteArray bytes;
    // `limit` must not be negative, as std::clamp needs ordered bounds, and must leave room for
    // the one added to it.
    bytes.reserve(qsizetype(std::clamp<qint64>(status.st_size, 0, limit) + 1)); // and the byte that shows a cut
    constexpr qint64 chunkSize = 1 << 20;
    for (;;) {
        // Asks for one byte beyond the limit to tell a full file from a cut one. With a limit of
        // 4, a 6-byte file yields 5 bytes and counts as cut; a 4-byte file yields 4, then end of
        // file, and counts as whole.
        const qint64 wanted = qMin(chunkSize, limit + 1 - bytes.size());
        if (wanted <= 0)
            break;
        const qsizetype filled = bytes.size();
        bytes.resize(filled + wanted);
        const ssize_t got = ::read(file.fd, bytes.data() + filled, size_t(wanted));
        if (got < 0 && errno == EINTR) {
            // Drops the space added for this attempt; otherwise the retry would count those unread
            // bytes as part of the file.
            bytes.resize(filled);
            continue;
        }
        if (got < 0) {
            const int error = errno;
            return {FileReadOutcome::ReadFailed, {}, errorText(error), error};
        }
        bytes.resize(filled + got);
        if (got == 0)
            break;
    }
    if (bytes.size() > limit) {
        bytes.truncate(qsizetype(limit));
        return {FileReadOutcome::ReadCut, bytes, {}};
    }
    return {FileReadOutcome::Read, bytes, {}};
}

} // namespace

QString fileReadLogMessage(const QString &path, const FileRead &read, qint64 limit)
{
    switch (read.outcome) {
    case FileReadOutcome::NotRegularFile:
        return formatString(QStringLiteral("%@ is %@, not a regular file: not read"), path, read.description);
    case FileReadOutcome::ReadCut:
        return formatString(QStringLiteral("%@ is longer than %lld bytes: only the first %lld read"), path,
                            qlonglong(limit), qlonglong(limit));
    case FileReadOutcome::ReadFailed:
        return formatString(QStringLiteral("%@ could not be read: %@"), path, read.description);
    case FileReadOutcome::Read:
    case FileReadOutcome::CannotOpen:
        break;
    }
    return QString();
}

std::optional<QByteArray> dataWithContentsOfFile(const QString &path)
{
    FileRead read = readRegularFile(path);
    const QString message = fileReadLogMessage(path, read);
    // The finished message goes in as an argument, so a percent sign in the path is not taken as a
    // format.
    if (!message.isEmpty())
        logLine(QStringLiteral("%@"), message);
    // A cut file still counts as contents: the caller gets its first bytes, and only the log tells
    // of the cut.
    if (read.outcome != FileReadOutcome::Read && read.outcome != FileReadOutcome::ReadCut)
        return std::nullopt;
    return std::move(read.bytes);
}

std::optional<QString> stringWithContentsOfFile(const QString &path)
{
    const std::optional<QByteArray> bytes = dataWithContentsOfFile(path);
    if (!bytes)
        return std::nullopt;
    return stringFromFileBytes(*bytes);
}

} // namespace platform

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The most any reader here takes from one file; the rest of a longer file is
// left unread.
inline constexpr qint64 kTextFileSizeLimit = qint64(256) * 1024 * 1024;

// How a read of one file went.
enum class FileReadOutcome {
    Read,           // the whole file
    ReadCut,        // the first `limit` bytes of a longer file
    CannotOpen,     // missing, or no permission
    NotRegularFile, // a FIFO, a device, a directory or a socket: never read
    ReadFailed,     // opened, then the read failed
};

struct FileRead {
    FileReadOutcome outcome;
    QByteArray bytes;    // what was read: empty unless Read or ReadCut
    QString description; // for NotRegularFile the kind of file ("a FIFO"), for errors the system's text
    int systemError = 0; // errno of a failed open or read
};

// Reads a regular file, at most `limit` bytes of it. The file is opened
// without blocking and looked at before anything is read, so that a FIFO or
// a device at the path cannot stall or flood the caller. A file that resolves
// into /proc, /sys or /dev, or lies on a pseudo-file system (proc, sysfs...),
// is the system's state, not a file: it counts as NotRegularFile.
FileRead readRegularFile(const QString &path, qint64 limit = kTextFileSizeLimit);

// The same for the entry `name` of an open folder; a symbolic link there is
// not followed (NotRegularFile, "a symbolic link").
FileRead readRegularFileAt(int folderDescriptor, const QString &name, qint64 limit);

// The whole file's bytes (at most kTextFileSizeLimit of them); nullopt when it
// cannot be opened or read, or is not a regular file. A file that is not
// regular, and one that is cut, is logged in one line.
std::optional<QByteArray> dataWithContentsOfFile(const QString &path);

// The whole file as text: UTF-16 in the order of its byte-order mark when it
// starts with one, else UTF-8 when the bytes are valid UTF-8 (a UTF-8 mark is
// dropped), else Latin-1, so that any readable file gives text. Nullopt when
// the file cannot be read; read and logged as dataWithContentsOfFile does.
std::optional<QString> stringWithContentsOfFile(const QString &path);

// The decoding above, on bytes already read. In UTF-16 a surrogate without
// its partner, and an odd byte at the end, each read as U+FFFD.
QString stringFromFileBytes(const QByteArray &bytes);

// The bytes as ASCII text; nullopt when one of them is above 0x7F.
std::optional<QString> stringFromASCIIBytes(const QByteArray &bytes);

// The log line for a read that gave no text or was cut; empty for one that
// needs none (Read, CannotOpen).
QString fileReadLogMessage(const QString &path, const FileRead &read, qint64 limit = kTextFileSizeLimit);

} // namespace platform

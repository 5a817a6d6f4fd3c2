#pragma once

#include "platform/foundation/TextFile.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A folder of the reporter's own, held open by its descriptor once it checked
// out: a real directory (not a symbolic link) owned by this user, with no
// permission for anyone else. Every entry is reached relative to the
// descriptor and never through a symbolic link.
class PendingFolder {
public:
    // Opens the folder at `path`; with `create`, makes it (0700) and its
    // parents first when it is missing. Nothing when it is missing (and not to
    // be made) or does not check out; `error` then says why, and `missing`
    // tells the first case from the second.
    static std::unique_ptr<PendingFolder> open(const QString &path, bool create, QString *error,
                                               bool *missing = nullptr);
    // The folder `name` inside this one, under the same rules.
    std::unique_ptr<PendingFolder> subfolder(const QString &name, bool create, QString *error) const;

    ~PendingFolder();
    PendingFolder(const PendingFolder &) = delete;
    PendingFolder &operator=(const PendingFolder &) = delete;

    const QString &path() const { return path_; }
    QString pathOf(const QString &name) const { return path_ + QLatin1Char('/') + name; }

    // Every entry's name, sorted; empty when the folder cannot be read.
    QStringList names() const;
    // The entry's size in bytes, its link not followed; -1 when there is none.
    qint64 sizeOf(const QString &name) const;
    // Seconds since the entry was last written; nothing when there is none.
    std::optional<qint64> ageOf(const QString &name) const;
    // At most `limit` bytes of a regular file (readRegularFileAt).
    platform::FileRead read(const QString &name, qint64 limit) const;
    // Writes a file safely (platform::writeFileSafelyInFolder) in this folder,
    // with its contents written by `write` to the temporary file's descriptor.
    bool write(const QString &name, const std::function<bool(int descriptor)> &write, QString *error) const;
    // Unlinks the entry (not what a link points to); an entry already gone
    // counts as removed. `error` says why not.
    bool remove(const QString &name, QString *error = nullptr) const;
    // Moves the entry into `other` under the same name.
    bool moveInto(const PendingFolder &other, const QString &name, QString *error) const;
    // Whether the entry is a file that nobody holds a lock on (see writeFileSafely).
    bool isUnlocked(const QString &name) const;
    // Takes the exclusive lock of the entry `name`, made when missing, without
    // waiting: its descriptor (close it to let go), kLockBusy when another
    // process holds it, kLockUnavailable when there is no lock file and none
    // can be made (a read-only folder).
    static constexpr int kLockBusy = -1;
    static constexpr int kLockUnavailable = -2;
    int tryLock(const QString &name) const;

private:
    PendingFolder(QString path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
    static std::unique_ptr<PendingFolder> checked(QString path, int descriptor, QString *error);

    QString path_;
    int descriptor_;
};

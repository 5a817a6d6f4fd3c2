#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace platform {

// A cache's mark of the file it read: the file's identity when the mark was
// taken, and whether the file may have changed since, told without touching
// the file. The kernel reports every change in the file's folder and in the
// folder above it (a file written, replaced, created or removed there, the
// folder itself moved or removed); on any of them the cache looks at the file
// again and compares identities. Take the mark before reading the file, so
// that a change made while reading shows next time.
//
// Where the folders cannot be watched (neither exists, the system has no
// watches left) or the file is a symbolic link (its target may live anywhere),
// a mark always says "may have changed", so that the file is looked at on
// every use.
class FileChangeMark {
public:
    // A mark of nothing: it has always changed.
    FileChangeMark() = default;
    explicit FileChangeMark(const QString &filePath);

    // Device, inode, size and modification time of the file (or of a link's
    // target) when the mark was taken; empty when there was none.
    const QByteArray &identity() const { return identity_; }
    bool mayHaveChanged() const;
    // Marks `filePath` afresh unless this mark is of that file and it has not
    // changed since. True when the file is another one or has another identity
    // now: the cache reads it again (after this call, so that a change made
    // while reading shows next time).
    bool renew(const QString &filePath);

private:
    QString filePath_;
    QByteArray identity_;
    // Each watch with the number of changes it had reported when the mark was taken.
    std::vector<std::pair<int, quint64>> watches_;
    quint64 overflowsAtMark_ = 0;
    bool watched_ = false;
};

} // namespace platform

/*
 * Tells whether a file may have changed by counting inotify events on its folder and the folder
 * above, through one process-wide descriptor. A mark stores the counts seen when it was made;
 * mayHaveChanged drains the queue and compares them with the current ones. An event on another
 * file in those folders trips the mark too, so renew takes a fresh mark and lets the identity
 * decide. The mutex guards the shared counts.
 */
#include "platform/foundation/FileChangeMark.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <mutex>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// One watch descriptor for the process; every watch counts the changes it reported.
struct Watches {
    std::mutex mutex;
    bool opened = false;
    int descriptor = -1;
    QHash<int, quint64> changes;
    quint64 overflows = 0;

    bool open()
    {
        if (!opened) {
            // Set before the attempt, so a failed inotify_init1 is not tried again and the
            // descriptor stays -1.
            opened = true;
            descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        }
        return descriptor >= 0;
    }

    // Counts what the kernel has queued so far; never waits.
    void collect()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
            if (length < 0 && errno == EINTR)
                continue;
            if (length <= 0)
                return;
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                // An overflow means the kernel dropped events without telling for which watch, so
                // it counts against every earlier mark.
                if (event->mask & IN_Q_OVERFLOW)
                    ++overflows;
                else
                    ++changes[event->wd];
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
};

Watches &watches()
{
    static Watches all;
    return all;
}

// Device 5, inode 12, size 300 and a time of 1700000000 s and 42 ns give "5:12:300:1700000000.42".
QByteArray identityOf(const struct stat &status)
{
    return QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino)) + ':'
        + QByteArray::number(qlonglong(status.st_size)) + ':' + QByteArray::number(qlonglong(status.st_mtim.tv_sec))
        + '.' + QByteArray::number(qlonglong(status.st_mtim.tv_nsec));
}

} // namespace

FileChangeMark::FileChangeMark(const QString &filePath) : filePath_(filePath)
{
    Watches &all = watches();
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        if (all.open()) {
            // Older events are drained first, so that they do not count as changes after this
            // mark.
            all.collect();
            const QString folder = QFileInfo(filePath).absolutePath();
            // The folder above first: it sees the file's folder appear when that is missing now.
            const int above = inotify_add_watch(all.descriptor,
                                                QFile::encodeName(QFileInfo(folder).absolutePath()).constData(),
                                                kChanges);
            if (above >= 0) {
                watches_.emplace_back(above, all.changes.value(above));
                const int own = inotify_add_watch(all.descriptor, QFile::encodeName(folder).constData(), kChanges);
                if (own >= 0)
                    watches_.emplace_back(own, all.changes.value(own));
                // A missing folder still leaves the mark usable, because the watch above reports
                // its creation.
                watched_ = own >= 0 || errno == ENOENT;
                overflowsAtMark_ = all.overflows;
            }
        }
    }

    // The status is read after the watches are in place, so a change in between raises a count
    // instead of going unseen.
    const QByteArray path = QFile::encodeName(filePath);
    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode)) {
        watched_ = false;
        if (::stat(path.constData(), &status) != 0)
            return;
    }
    identity_ = identityOf(status);
}

bool FileChangeMark::mayHaveChanged() const
{
    // watched_ is true only if the descriptor was opened, so collect below never reads from -1.
    if (!watched_)
        return true;
    Watches &all = watches();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.collect();
    if (all.overflows != overflowsAtMark_)
        return true;
    for (const auto &[watch, changesAtMark] : watches_) {
        if (all.changes.value(watch) != changesAtMark)
            return true;
    }
    return false;
}

bool FileChangeMark::renew(const QString &filePath)
{
    if (filePath == filePath_ && !mayHaveChanged())
        return false;
    FileChangeMark fresh(filePath);
    // The new mark is kept even when the identity is the same, so that the events already counted
    // do not trip it again.
    const bool changed = fresh.filePath_ != filePath_ || fresh.identity_ != identity_;
    *this = std::move(fresh);
    return changed;
}

} // namespace platform

#include "platform/desktop/QuitRequest.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QByteArrayView lastComponent(QByteArrayView path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.sliced(slash + 1);
}

// The names the first word of /proc/PID/cmdline gives: the last component of
// the first argument, and of its first blank-separated piece (some programs
// rewrite their command line as one string with blanks).
QList<QByteArray> commandLineNames(int procFolder, const char *processId)
{
    char path[300];
    std::snprintf(path, sizeof path, "%s/cmdline", processId);
    QList<QByteArray> names;
    const int file = ::openat(procFolder, path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return names;
    char bytes[4096];
    const ssize_t length = ::read(file, bytes, sizeof bytes);
    ::close(file);
    if (length <= 0)
        return names;
    const QByteArrayView all(bytes, length);
    const qsizetype end = all.indexOf('\0');
    const QByteArrayView first = end < 0 ? all : all.first(end);
    const qsizetype blank = first.indexOf(' ');
    for (const QByteArrayView word : {first, blank < 0 ? first : first.first(blank)}) {
        const QByteArray name = lastComponent(word).toByteArray();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    return names;
}

// Looks through /proc on every request, which runs ten times a second while the
// reporter waits for a crash log, so each look is kept cheap: the folder is
// listed, and only a process that appeared within the last looks (or one that
// was asked to quit) costs a stat to find this user's and a readlink for the
// executable, and the command line is read only for a process not seen before
// or that has run exec since. A process without an executable (a kernel
// thread, a zombie) never gets one, so once seen it costs nothing more. What
// was seen is kept in place from one look to the next.
class SignalQuitRequest final : public QuitRequest {
public:
    ~SignalQuitRequest() override
    {
        if (proc_)
            ::closedir(proc_);
    }

    bool quitApplicationNamed(const QString &name) override
    {
        if (name.isEmpty())
            return false;
        const QByteArray wanted = QFile::encodeName(name);
        const uid_t user = user_;
        const pid_t self = self_;

        if (proc_)
            ::rewinddir(proc_);
        else if (!(proc_ = ::opendir("/proc")))
            return false;
        const int procFolder = ::dirfd(proc_);
        ++generation_;
        bool asked = false;
        while (const dirent *entry = ::readdir(proc_)) {
            char *end = nullptr;
            const long processId = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || processId <= 0 || processId == self)
                continue;
            const auto [found, isNew] = seen_.try_emplace(pid_t(processId));
            Seen &seen = found->second;
            seen.generation = generation_;
            // The folder's inode comes with the directory entry: a new process under
            // a reused id has a new one.
            const bool sameProcess = !isNew && seen.folder == entry->d_ino;
            if (sameProcess && (seen.withoutExecutable || seen.looksLeft == 0))
                continue;
            if (!sameProcess)
                seen = {entry->d_ino, {}, {}, false, generation_, kYoungLooks};
            --seen.looksLeft;
            struct stat status;
            if (::fstatat(procFolder, entry->d_name, &status, 0) != 0 || status.st_uid != user)
                continue;

            char link[sizeof entry->d_name + 8];
            std::snprintf(link, sizeof link, "%s/exe", entry->d_name);
            char target[4096];
            const ssize_t length = ::readlinkat(procFolder, link, target, sizeof target);
            if (length < 0 && errno == ENOENT) {
                seen = {entry->d_ino, {}, {}, true, generation_, 0};
                continue;
            }
            QByteArrayView executable(target, length > 0 ? length : 0);
            if (executable.endsWith(" (deleted)"))
                executable.chop(10);
            if (seen.executable.isEmpty() || QByteArrayView(seen.executable) != executable) {
                seen.executable = executable.toByteArray();
                seen.commandLine = commandLineNames(procFolder, entry->d_name);
            }

            const bool named = lastComponent(executable) == QByteArrayView(wanted) || seen.commandLine.contains(wanted);
            // One that is asked is asked again at every look, as long as it runs.
            if (named)
                seen.looksLeft = kYoungLooks;
            if (named && ::kill(pid_t(processId), SIGTERM) == 0)
                asked = true;
        }
        // Forget the processes that have gone.
        std::erase_if(seen_, [this](const auto &entry) { return entry.second.generation != generation_; });
        return asked;
    }

private:
    // What a process looked like at the last request. The folder's inode tells
    // a new process under a reused id apart; the executable changes with exec.
    struct Seen {
        ino_t folder = 0;
        QByteArray executable;
        QList<QByteArray> commandLine;
        bool withoutExecutable = false;
        unsigned generation = 0;
        // Looks at which the process is still checked; none once it has settled.
        unsigned looksLeft = 0;
    };
    // A process is checked at this many looks after it appears (a second at
    // ten looks a second): a new one runs exec within that, if at all, and a
    // process that has run on as something else is not looked at again.
    static constexpr unsigned kYoungLooks = 10;
    // Asked once: the looks come ten times a second.
    const uid_t user_ = ::getuid();
    const pid_t self_ = ::getpid();
    DIR *proc_ = nullptr;
    unsigned generation_ = 0;
    std::unordered_map<pid_t, Seen> seen_;
};

} // namespace

QStringList processExecutableNames(qint64 processId)
{
    const QString folder = QStringLiteral("/proc/") + QString::number(processId);
    QStringList names;

    char target[4096];
    const ssize_t length =
        ::readlink(QFile::encodeName(folder + QStringLiteral("/exe")).constData(), target, sizeof target);
    QString executable = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
    if (executable.endsWith(QLatin1String(" (deleted)")))
        executable.chop(10);
    if (!executable.isEmpty())
        names.append(lastComponent(executable));

    QFile commandLine(folder + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = commandLine.read(4096);
        const qsizetype end = bytes.indexOf('\0');
        const QString firstArgument = QFile::decodeName(end < 0 ? bytes : bytes.left(end));
        // Some programs rewrite their command line as one string with blanks.
        for (const QString &word : {firstArgument, firstArgument.section(QLatin1Char(' '), 0, 0)}) {
            const QString wordName = lastComponent(word);
            if (!wordName.isEmpty() && !names.contains(wordName))
                names.append(wordName);
        }
    }
    return names;
}

QuitRequest &QuitRequest::realInstance()
{
    static SignalQuitRequest request;
    return request;
}

template class SharedService<QuitRequest>;

} // namespace platform

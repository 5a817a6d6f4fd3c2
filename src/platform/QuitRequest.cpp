/*
 * Asks the current user's running programs to quit by sending SIGTERM to each process that goes by
 * a given name. A request walks the numbered folders of /proc, keeps those this user owns, and
 * leaves the names to processExecutableNames. Nothing is remembered between requests, and nothing
 * waits for a process to end.
 */
#include "QuitRequest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

class SignalQuitRequest final : public QuitRequest {
public:
    bool quitApplicationNamed(const QString &name) override
    {
        if (name.isEmpty())
            return false;
        const uid_t user = getuid();
        const qint64 self = getpid();
        bool asked = false;
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool isNumber = false;
            const qint64 processId = entry.toLongLong(&isNumber);
            // Entries such as "self" or "meminfo" are not numbers. This process is left out, so
            // asking for its own name cannot end it.
            if (!isNumber || processId <= 0 || processId == self)
                continue;
            struct stat status;
            // A process that ended after the listing fails here and is passed over.
            if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &status) != 0
                || status.st_uid != user)
                continue;
            if (!processExecutableNames(processId).contains(name))
                continue;
            // True means that a signal was sent, not that the program has quit.
            if (::kill(pid_t(processId), SIGTERM) == 0)
                asked = true;
        }
        return asked;
    }
};

} // namespace

QStringList processExecutableNames(qint64 processId)
{
    const QString folder = QStringLiteral("/proc/") + QString::number(processId);
    QStringList names;

    char target[4096];
    // readlink adds no terminating null, so the text is bounded by the returned length.
    const ssize_t length = ::readlink(QFile::encodeName(folder + QStringLiteral("/exe")).constData(), target, sizeof target);
    QString executable = length > 0 ? QFile::decodeName(QByteArray(target, length)) : QString();
    // Linux adds this suffix of 10 characters once the running file was removed or replaced:
    // "/opt/app (deleted)" still gives "app".
    if (executable.endsWith(QLatin1String(" (deleted)")))
        executable.chop(10);
    if (!executable.isEmpty())
        names.append(lastComponent(executable));

    QFile commandLine(folder + QStringLiteral("/cmdline"));
    if (commandLine.open(QIODevice::ReadOnly)) {
        // Null bytes separate the arguments, so only the text before the first one counts.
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

/*
 * Redirects the process's environment to a temporary folder and puts it back on destruction. The
 * environment is shared by the whole process, so overlapping objects must end in reverse order of
 * creation, or an outdated home is restored.
 */
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TemporaryHome::TemporaryHome()
    : previousHome_(qgetenv("HOME"))
    , hadHome_(qEnvironmentVariableIsSet("HOME"))
    , previousConfigHome_(qgetenv("XDG_CONFIG_HOME"))
    , hadConfigHome_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    , previousDataHome_(qgetenv("XDG_DATA_HOME"))
    , hadDataHome_(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    , previousStateHome_(qgetenv("XDG_STATE_HOME"))
    , hadStateHome_(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
{
    qputenv("HOME", QFile::encodeName(directory_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(directory_.filePath(QStringLiteral(".config"))));
    // Data (pending reports, plug-ins) then goes to the home's .local/share.
    qunsetenv("XDG_DATA_HOME");
    // And state (the history of sent reports) to its .local/state.
    qunsetenv("XDG_STATE_HOME");
}

TemporaryHome::~TemporaryHome()
{
    // qgetenv() returns an empty array for an unset variable as well as for an empty one; the flag
    // tells them apart.
    if (hadHome_)
        qputenv("HOME", previousHome_);
    else
        qunsetenv("HOME");
    if (hadConfigHome_)
        qputenv("XDG_CONFIG_HOME", previousConfigHome_);
    else
        qunsetenv("XDG_CONFIG_HOME");
    // No else is needed here or for the state folder: the constructor has already unset both
    // variables.
    if (hadDataHome_)
        qputenv("XDG_DATA_HOME", previousDataHome_);
    if (hadStateHome_)
        qputenv("XDG_STATE_HOME", previousStateHome_);
}

QString TemporaryHome::writeFile(const QString &relativePath, const QByteArray &contents) const
{
    const QString path = filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // WriteOnly truncates, so an existing file is replaced, not appended to.
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

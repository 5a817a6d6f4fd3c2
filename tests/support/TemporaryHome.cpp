#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TemporaryHome::TemporaryHome()
    : previousHome_(qgetenv("HOME"))
    , hadHome_(qEnvironmentVariableIsSet("HOME"))
{
    qputenv("HOME", QFile::encodeName(directory_.path()));
}

TemporaryHome::~TemporaryHome()
{
    if (hadHome_)
        qputenv("HOME", previousHome_);
    else
        qunsetenv("HOME");
}

QString TemporaryHome::writeFile(const QString &relativePath, const QByteArray &contents) const
{
    const QString path = filePath(relativePath);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    return path;
}

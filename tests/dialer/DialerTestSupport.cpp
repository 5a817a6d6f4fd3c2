/*
 * Gives the dialer tests their built files, their fixtures and a closed-off home in which the tool
 * runs as a child process. CalltoHandlerHome lays out the folders and, on request, a handler
 * script; environment() points the child at them, and waitForReceivedUrl() reads what the script
 * stored. The home must outlive the child and the wait, since its temporary folder is removed with
 * it.
 */
#include "DialerTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

using namespace platform;

QString dialerBundlePath()
{
    return QStringLiteral(TOLVA_DIALER_BUNDLE);
}

QString abActionToolPath()
{
    return QStringLiteral(TOLVA_AB_ACTION);
}

QString notAnActionPluginModulePath()
{
    return QStringLiteral(TOLVA_NOT_AN_ACTION_PLUGIN);
}

QString fixturePath(const QString &name)
{
    return QStringLiteral(TOLVA_DIALER_FIXTURES "/") + name;
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
}

// Keys and values go in without XML escaping, so they must not hold "&" or "<". QMap sorts by key,
// which keeps the output the same whatever the order of the entries.
QByteArray infoPlist(const QMap<QString, QString> &strings)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (auto it = strings.cbegin(); it != strings.cend(); ++it)
        xml += "\t<key>" + it.key().toUtf8() + "</key>\n\t<string>" + it.value().toUtf8() + "</string>\n";
    return xml + "</dict>\n</plist>\n";
}

CalltoHandlerHome::CalltoHandlerHome(bool registerHandler)
{
    const QString root = directory_.path();
    QDir().mkpath(root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/data/applications"));
    // This folder stays empty. environment() uses it in place of the system's configuration and
    // data folders.
    QDir().mkpath(root + QStringLiteral("/system"));
    if (!registerHandler)
        return;
    // Written to a side file and moved, so that a reader never sees half a URL.
    const QString script = root + QStringLiteral("/record-callto.sh");
    // The URL is an argument of printf, not its format, so a "%20" in it is stored as it is. No
    // line break is added either, and the tests can compare the text exactly.
    writeFile(script,
              "#!/bin/sh\nprintf '%s' \"$1\" > \"" + QFile::encodeName(root) + "/received.tmp\" && mv \""
                  + QFile::encodeName(root) + "/received.tmp\" \"" + QFile::encodeName(root) + "/received\"\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(root + QStringLiteral("/data/applications/tolva-test-callto.desktop"),
              "[Desktop Entry]\nType=Application\nName=callto recorder\nExec=\"" + QFile::encodeName(script)
                  + "\" %u\nMimeType=x-scheme-handler/callto;\nNoDisplay=true\n");
    writeFile(root + QStringLiteral("/config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/callto=tolva-test-callto.desktop\n");
}

QProcessEnvironment CalltoHandlerHome::environment() const
{
    const QString root = directory_.path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    // No handler of the machine's own may answer in place of ours.
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), root + QStringLiteral("/system"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), root + QStringLiteral("/system"));
    // Without this address the child is not pointed to the session bus of the user who runs the
    // tests.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return environment;
}

QString CalltoHandlerHome::waitForReceivedUrl(int timeoutMs) const
{
    QFile received(directory_.filePath(QStringLiteral("received")));
    const QDeadlineTimer deadline(timeoutMs);
    // The file is looked for every 20 ms. With a timeout of 0 the deadline has already passed, so
    // there is one look and no sleep.
    while (!received.exists() && !deadline.hasExpired())
        QThread::msleep(20);
    if (!received.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(received.readAll());
}

ChildResult runAbAction(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(abActionToolPath(), arguments);
    ChildResult result;
    // This also fails when the tool could not be started. In both cases exitCode keeps its -1,
    // which no test expects.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.standardError = QStringLiteral("tolva-ab-action did not finish");
        return result;
    }
    // After a crash exitCode() means nothing, so -1 is reported instead, apart from the codes 0 to
    // 4 that the tests expect.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    result.standardError = QString::fromUtf8(process.readAllStandardError());
    return result;
}

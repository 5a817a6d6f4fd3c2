#pragma once

#include "platform/desktop/Workspace.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Built beside the tests (see CMakeLists.txt).
QString dialerBundlePath();
QString abActionToolPath();
QString notAnActionPluginModulePath();
QString fixturePath(const QString &name);

// Writes a file, creating its folders.
void writeFile(const QString &path, const QByteArray &contents);
// An XML Info.plist holding the given string entries.
QByteArray infoPlist(const QMap<QString, QString> &strings);

// Records the URLs handed to it; answers `answer` (true: a handler took it).
class RecordingWorkspace final : public platform::Workspace {
public:
    explicit RecordingWorkspace(bool answer = true) : answer_(answer), override_(*this) {}

    bool openFile(const QString &) override { return false; }
    bool launchApplication(const QString &) override { return false; }
    bool openURL(const platform::Url &url) override
    {
        openedUrls.append(url.absoluteString());
        return answer_;
    }

    QStringList openedUrls;

private:
    bool answer_;
    platform::ScopedOverride<platform::Workspace> override_;
};

// A home of its own for a child process: XDG folders, and optionally a real
// default handler for callto:// URLs, a desktop entry whose program writes the
// URL it was given into a file.
class CalltoHandlerHome {
public:
    explicit CalltoHandlerHome(bool registerHandler);

    // The environment of a child that lives in this home.
    QProcessEnvironment environment() const;
    // The URL the handler received, waiting for it a bounded time; empty when none came.
    QString waitForReceivedUrl(int timeoutMs) const;

private:
    QTemporaryDir directory_;
};

struct ChildResult {
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// Runs tolva-ab-action with the arguments in the given environment.
ChildResult runAbAction(const QStringList &arguments, const QProcessEnvironment &environment);

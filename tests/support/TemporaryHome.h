#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh home folder: $HOME points at it while this lives, then is restored.
// $XDG_CONFIG_HOME points at its .config folder meanwhile and $XDG_DATA_HOME
// and $XDG_STATE_HOME are unset (so ~/.local/share and ~/.local/state), so
// that settings, data and state read and written during the test stay inside it.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    QString path() const { return directory_.path(); }
    // The absolute path of a name inside the home folder.
    QString filePath(const QString &relativePath) const { return directory_.filePath(relativePath); }
    // Writes a file (creating its folders) and returns its absolute path.
    QString writeFile(const QString &relativePath, const QByteArray &contents) const;

private:
    QTemporaryDir directory_;
    QByteArray previousHome_;
    bool hadHome_;
    QByteArray previousConfigHome_;
    bool hadConfigHome_;
    QByteArray previousDataHome_;
    bool hadDataHome_;
    QByteArray previousStateHome_;
    bool hadStateHome_;
};

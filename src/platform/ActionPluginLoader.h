#pragma once

#include "ABActionPlugin.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// An action plug-in that a host has loaded from its bundle.
struct ActionPlugin {
    QString bundlePath;
    QString principalClass;
    // Created by the bundle's module; it lives as long as the process.
    QObject *instance = nullptr;
    ABActionPlugin *plugin = nullptr;
};

struct ActionPluginLoadResult {
    std::optional<ActionPlugin> plugin;
    QString error; // why nothing was loaded
};

// The user's folder of address-book plug-ins:
// $XDG_DATA_HOME/Tolva/AddressBook/Plug-Ins, XDG_DATA_HOME defaulting to ~/.local/share.
QString userActionPluginsFolder();

// Loads a plug-in bundle: Contents/Info.plist names the module in
// CFBundleExecutable (a file in Contents/MacOS/) and the class it must create
// in NSPrincipalClass. A bundle that cannot be loaded gives the reason and
// writes one log line.
ActionPluginLoadResult loadActionPluginBundle(const QString &bundlePath);

// Loads every "*.bundle" folder directly inside `folder`, in name order; those
// that fail are left out (each with its log line).
QList<ActionPlugin> loadActionPluginsInFolder(const QString &folder);

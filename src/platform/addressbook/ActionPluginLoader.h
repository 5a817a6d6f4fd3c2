#pragma once

#include "platform/addressbook/ABActionPlugin.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace platform {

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

// Where a host looks for plug-ins, first to last: the user's folder, then
// lib/<multiarch>/tolva/AddressBook/Plug-Ins beside the host's own bin folder
// (an installed host finds the plug-ins installed with it: with the prefix
// /usr, /usr/lib/x86_64-linux-gnu/tolva/AddressBook/Plug-Ins), then
// Tolva/AddressBook/Plug-Ins under each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share).
QStringList actionPluginsFolders();

// Loads a plug-in bundle: Contents/Info.plist names the module in
// CFBundleExecutable (a file in Contents/MacOS/) and the class it must create
// in NSPrincipalClass. A bundle that cannot be loaded gives the reason and
// writes one log line.
ActionPluginLoadResult loadActionPluginBundle(const QString &bundlePath);

// Loads every "*.bundle" folder directly inside `folder`, in name order; those
// that fail are left out (each with its log line).
QList<ActionPlugin> loadActionPluginsInFolder(const QString &folder);

// Loads the bundles of each folder in turn; a bundle whose folder name an
// earlier folder already had is left out (the user's copy wins over the system's).
QList<ActionPlugin> loadActionPluginsInFolders(const QStringList &folders);

} // namespace platform

/*
 * Finds address-book plug-in bundles on disk and turns them into live plug-in objects. The folder
 * functions list bundles and pass each path to loadActionPluginBundle, which checks the property
 * list, then the module file, then the object the module creates. The first check that fails ends
 * the load through failure(), so one bad bundle never stops the others. Nothing is remembered here
 * between calls.
 */
#include "platform/addressbook/ActionPluginLoader.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

namespace platform {

namespace {

// A value of another type counts as missing: a number under the key gives an empty string, so the
// callers' isEmpty() tests cover both cases.
QString infoString(const QVariantMap &info, const QString &key)
{
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The module must be a file right inside Contents/MacOS: a name such as
// "../../elsewhere" would let a bundle load code from anywhere.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

// Every early return of loadActionPluginBundle goes through here, which keeps the log line and the
// returned error the same text.
ActionPluginLoadResult failure(const QString &bundlePath, const QString &reason)
{
    logLine(QStringLiteral("Address book plug-in %@ not loaded: %@"), bundlePath, reason);
    return ActionPluginLoadResult{std::nullopt, reason};
}

} // namespace

QString userActionPluginsFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative path would make the folder depend on the working directory, so it is treated like
    // an unset variable.
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Tolva/AddressBook/Plug-Ins");
}

QStringList actionPluginsFolders()
{
    const QString tail = QStringLiteral("/Tolva/AddressBook/Plug-Ins");
    QStringList folders{userActionPluginsFolder()};
    // Cleaning comes before the comparison, so that two spellings of one folder match:
    // "/usr/share/" and "/usr/share" in XDG_DATA_DIRS give a single entry, at the place of the
    // first.
    const auto add = [&folders](const QString &folder) {
        const QString clean = QDir::cleanPath(folder);
        if (!folders.contains(clean))
            folders.append(clean);
    };
    // Compiled code: under lib/<multiarch>/, not share/.
    add(QCoreApplication::applicationDirPath() + QStringLiteral("/../" TOLVA_INSTALL_PLUGINS_DIR));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dataDir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isRelativePath(dataDir))
            add(dataDir + tail);
    }
    return folders;
}

ActionPluginLoadResult loadActionPluginBundle(const QString &bundlePath)
{
    const std::optional<Bundle> bundle = Bundle::bundleWithPath(bundlePath);
    if (!bundle)
        return failure(bundlePath, QStringLiteral("no such folder"));
    const QVariantMap info = bundle->infoDictionary();
    if (info.isEmpty())
        return failure(bundlePath, QStringLiteral("no readable Contents/Info.plist"));
    const QString executable = infoString(info, QStringLiteral("CFBundleExecutable"));
    if (executable.isEmpty())
        return failure(bundlePath, QStringLiteral("Info.plist names no CFBundleExecutable"));
    if (!isPlainFileName(executable))
        return failure(bundlePath, QStringLiteral("CFBundleExecutable \"%1\" is not a file name").arg(executable));
    const QString principalClass = infoString(info, QStringLiteral("NSPrincipalClass"));
    if (principalClass.isEmpty())
        return failure(bundlePath, QStringLiteral("Info.plist names no NSPrincipalClass"));

    const QString modulePath = bundlePath + QStringLiteral("/Contents/MacOS/") + executable;
    if (!QFileInfo(modulePath).isFile())
        return failure(bundlePath, QStringLiteral("no module at Contents/MacOS/%1").arg(executable));

    // The loader may go out of scope on success: destroying a QPluginLoader does not unload its
    // module, only unload() does, so the instance stays valid.
    QPluginLoader loader(modulePath);
    QObject *instance = loader.instance();
    if (!instance)
        return failure(bundlePath, loader.errorString());
    // Copied into a QString now, because the characters belong to the module and the messages
    // below are built after unload().
    const QString className = QString::fromLatin1(instance->metaObject()->className());
    if (className != principalClass) {
        // Unloading also deletes the instance, so it must not be touched after this.
        loader.unload();
        return failure(
            bundlePath,
            QStringLiteral("the module creates %1, not the principal class %2").arg(className, principalClass));
    }
    // The cast goes by the interface identifier, so it gives null unless the plug-in's class lists
    // ABActionPlugin in Q_INTERFACES.
    ABActionPlugin *plugin = qobject_cast<ABActionPlugin *>(instance);
    if (!plugin) {
        loader.unload();
        return failure(bundlePath, QStringLiteral("%1 is not an address book action plug-in").arg(className));
    }
    return ActionPluginLoadResult{ActionPlugin{bundlePath, principalClass, instance, plugin}, QString()};
}

QList<ActionPlugin> loadActionPluginsInFolder(const QString &folder)
{
    QList<ActionPlugin> plugins;
    // A folder that does not exist gives an empty list, and so no plug-ins and no log line.
    const QFileInfoList bundles =
        QDir(folder).entryInfoList({QStringLiteral("*.bundle")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &bundle : bundles) {
        ActionPluginLoadResult result = loadActionPluginBundle(bundle.absoluteFilePath());
        if (result.plugin)
            plugins.append(*result.plugin);
    }
    return plugins;
}

QList<ActionPlugin> loadActionPluginsInFolders(const QStringList &folders)
{
    QList<ActionPlugin> plugins;
    QStringList names;
    for (const QString &folder : folders) {
        const QFileInfoList bundles =
            QDir(folder).entryInfoList({QStringLiteral("*.bundle")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &bundle : bundles) {
            if (names.contains(bundle.fileName()))
                continue;
            // Recorded before the load and whatever its outcome: if the first folder's "A.bundle"
            // fails to load, an "A.bundle" in a later folder is still skipped.
            names.append(bundle.fileName());
            ActionPluginLoadResult result = loadActionPluginBundle(bundle.absoluteFilePath());
            if (result.plugin)
                plugins.append(*result.plugin);
        }
    }
    return plugins;
}

} // namespace platform

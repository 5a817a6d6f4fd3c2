/*
 * Starts applications and hands files and URLs to their default handlers. A path is first tried as
 * an application bundle, whose Info.plist names the program to start; openFile falls back to the
 * desktop's handler, while launchApplication searches by name through bundles, desktop entries and
 * PATH. The first bundle found settles the answer, even when starting it fails.
 */
#include "platform/desktop/Workspace.h"

#include "platform/desktop/GioLauncher.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PathString.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gio/gdesktopappinfo.h>

#include <optional>

namespace platform {

namespace {

// The executable of an application bundle: Contents/MacOS/<CFBundleExecutable>.
// The name must stay inside that folder.
std::optional<QString> bundleExecutable(const QString &path)
{
    // Bundle::bundleWithPath takes any readable folder, so the Info.plist test here tells
    // application bundles from plain folders, which openFile leaves to the default handler.
    if (!QFileInfo(path).isDir() || !QFileInfo(path + QStringLiteral("/Contents/Info.plist")).isFile())
        return std::nullopt;
    const std::optional<Bundle> bundle = Bundle::bundleWithPath(path);
    if (!bundle)
        return std::nullopt;
    const std::optional<QString> name = bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable"));
    if (!name || name->isEmpty() || name->contains(QLatin1Char('/')) || *name == QLatin1String(".")
        || *name == QLatin1String(".."))
        return std::nullopt;
    const QFileInfo executable(path + QStringLiteral("/Contents/MacOS/") + *name);
    if (!executable.isFile() || !executable.isExecutable())
        return std::nullopt;
    return executable.filePath();
}

// Started directly, with no shell and no arguments.
bool startProgram(const QString &program)
{
    return QProcess::startDetached(program, {});
}

bool launchDesktopEntry(const QString &name)
{
    // Desktop file names are often lower case: "Firefox" tries Firefox.desktop, then
    // firefox.desktop.
    for (const QString &id : {name, name.toLower()}) {
        GDesktopAppInfo *info = g_desktop_app_info_new((id + QStringLiteral(".desktop")).toUtf8().constData());
        if (!info)
            continue;
        GError *error = nullptr;
        // A failed launch allocates the error, which must be freed here; the info object is
        // released on both outcomes, before the next spelling is tried.
        const gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        if (error)
            g_error_free(error);
        g_object_unref(info);
        if (launched)
            return true;
    }
    return false;
}

class DesktopWorkspace final : public Workspace {
public:
    bool openFile(const QString &path) override
    {
        if (const std::optional<QString> executable = bundleExecutable(path))
            return startProgram(*executable);
        return launchDefaultHandlerForUri(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }

    bool launchApplication(const QString &application) override
    {
        // The suffix is dropped so that "Foo.app" and "Foo" find the same application; ".app"
        // alone leaves nothing to search for.
        QString name = application;
        if (name.endsWith(QLatin1String(".app")))
            name.chop(4);
        if (name.isEmpty())
            return false;
        // A slash makes it a path, which must lead to a bundle; there is no search by name
        // afterwards.
        if (application.contains(QLatin1Char('/'))) {
            const std::optional<QString> executable =
                bundleExecutable(PathString::stringByExpandingTildeInPath(application));
            return executable && startProgram(*executable);
        }

        const QString bundleName = name + QStringLiteral(".app");
        // The user's own folder comes first, so a copy there hides one of the same name in
        // /Applications.
        for (const QString &folder : {PathString::stringByExpandingTildeInPath(QStringLiteral("~/Applications")),
                                      QStringLiteral("/Applications")}) {
            if (const std::optional<QString> executable =
                    bundleExecutable(PathString::stringByAppendingPathComponent(folder, bundleName)))
                return startProgram(*executable);
        }
        if (launchDesktopEntry(name))
            return true;
        const QString onPath = QStandardPaths::findExecutable(name);
        return !onPath.isEmpty() && startProgram(onPath);
    }

    bool openURL(const Url &url) override { return launchDefaultHandlerForUri(url.absoluteString()); }
};

} // namespace

Workspace &Workspace::realInstance()
{
    // Built on the first call and kept until the program exits.
    static DesktopWorkspace workspace;
    return workspace;
}

template class SharedService<Workspace>;

} // namespace platform

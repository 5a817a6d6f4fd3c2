/*
 * Opens files and URLs alike by handing a URI to the desktop's default handler.
 */
#include "Workspace.h"

#include "GioLauncher.h"

#include <QUrl>

namespace {

class DesktopWorkspace final : public Workspace {
public:
    bool openFile(const QString &path) override
    {
        return launchDefaultHandlerForUri(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
    }

    bool launchApplication(const QString &) override { return false; }

    bool openURL(const Url &url) override { return launchDefaultHandlerForUri(url.absoluteString()); }
};

} // namespace

Workspace &Workspace::realInstance()
{
    static DesktopWorkspace workspace;
    return workspace;
}

/*
 * Sends desktop notifications as asynchronous D-Bus calls and logs the ones that fail. A post goes
 * out on the session bus, and a watcher object waits for the reply, so failure is reported either
 * at once, when there is no bus, or later from the event loop.
 */
#include "platform/desktop/DesktopNotifications.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Nothing separates the prefix from the text, so a caller's prefix must bring its own trailing
// blank.
void logNotShown(const QString &logPrefix, const QString &reason)
{
    logLine(QStringLiteral("%@Desktop notification not shown: %@"), logPrefix, reason);
}

class SessionBusNotifications final : public DesktopNotifications {
public:
    void postNotification(const QString &applicationName, const QString &summary, const QString &body,
                          const QString &logPrefix) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            const QString reason = bus.lastError().message();
            logNotShown(logPrefix, reason.isEmpty() ? QStringLiteral("no session bus") : reason);
            return;
        }
        // kService appears twice because the service's interface has the same name as its bus
        // name.
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's default)
        call << applicationName << quint32(0) << QString() << summary << body << QStringList() << QVariantMap()
             << qint32(-1);
        // Owned by the application: a process that ends first takes it along.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
        // The prefix is captured by value, since the reply arrives after postNotification has
        // returned. The watcher is freed with deleteLater() because it is still emitting its
        // signal here.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [logPrefix](QDBusPendingCallWatcher *finished) {
                             if (finished->isError())
                                 logNotShown(logPrefix, finished->error().message());
                             finished->deleteLater();
                         });
    }
};

} // namespace

DesktopNotifications &DesktopNotifications::realInstance()
{
    // Built on first use, and not at all while a replacement is installed from the start.
    static SessionBusNotifications notifications;
    return notifications;
}

// The one instantiation that the header's extern template declaration relies on.
template class SharedService<DesktopNotifications>;

} // namespace platform

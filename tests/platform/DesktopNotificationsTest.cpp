#include "platform/desktop/DesktopNotifications.h"

#include "CapturedLog.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform;

// A session bus of its own on which nobody serves notifications: the call
// returns at once, and the error that comes back is one log line.
TEST(DesktopNotifications, WithoutANotificationServiceTheCallReturnsAtOnceAndLogsOneLine)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is missing (package dbus)";
    QTemporaryDir socketFolder;
    QProcess bus;
    bus.start(daemon,
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:dir=") + socketFolder.path()});
    ASSERT_TRUE(bus.waitForStarted());
    QByteArray address;
    for (int round = 0; round < 100 && !address.contains('\n'); ++round) {
        bus.waitForReadyRead(100);
        address += bus.readAllStandardOutput();
    }
    ASSERT_TRUE(address.contains('\n')) << "dbus-daemon gave no address";
    // Read by the first use of the session bus in this process, which is this one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());

    CapturedLog log;
    DesktopNotifications::realInstance().postNotification(QStringLiteral("Tolva Crash Reporter"),
                                                          QStringLiteral("Tolva Crash Reporter"),
                                                          QStringLiteral("Sent."),
                                                          QStringLiteral("Tolva Crash Reporter: "));
    // Nothing waited for the bus: its answer comes through the event loop, afterwards.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&log] { return !log.lines.isEmpty(); }, 20000));
    QTest::qWait(100);
    EXPECT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines.first().startsWith(QStringLiteral("Tolva Crash Reporter: Desktop notification not shown: ")))
        << log.lines.first().toStdString();

    bus.terminate();
    bus.waitForFinished();
}

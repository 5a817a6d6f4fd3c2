/*
 * Judges from the environment alone whether a window system can be reached, and catches Qt's
 * messages while it is being opened. The guard's constructor installs a message handler that
 * shares two file-level variables with it: the handler to go back to and the messages held so far.
 * A fatal message turns the held ones into a single line and ends the process; otherwise the
 * destructor passes them on. Because that state is shared, only one guard may live at a time.
 */
#include "Crash/DisplayCheck.h"

#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct HeldMessage {
    QtMsgType type;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage> heldMessages;

void noDisplay(const QString &why)
{
    std::fprintf(stderr, "TolvaCrashReporter: %s\n", why.toLocal8Bit().constData());
}

bool isWindowSystemMessage(const QMessageLogContext &context)
{
    // Compares the first six characters, so subcategories such as qt.qpa.plugin match too; a null
    // category does not.
    return context.category && std::strncmp(context.category, "qt.qpa", 6) == 0;
}

void handleWhileOpening(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        QStringList said;
        for (const HeldMessage &message : std::as_const(heldMessages))
            said.append(message.text);
        noDisplay(said.isEmpty() ? QStringLiteral("cannot open the display")
                                 : QStringLiteral("cannot open the display (%1)").arg(said.join(QStringLiteral("; "))));
        // _Exit runs no destructors or exit handlers and need not flush streams, so the line is
        // flushed here.
        std::fflush(stderr);
        std::_Exit(kNoDisplayExitCode);
    }
    if (isWindowSystemMessage(context)) {
        heldMessages.append({type, text});
        return;
    }
    previousHandler(type, context, text);
}

bool isSet(const char *variable)
{
    return !qEnvironmentVariableIsEmpty(variable);
}

} // namespace

std::optional<QString> missingDisplay()
{
    const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    // A list ("xcb;offscreen") falls back by itself.
    if (platforms.contains(QLatin1Char(';')))
        return std::nullopt;
    // Options may follow a colon: "wayland:x" gives "wayland", and an unset variable gives an
    // empty name.
    const QString platform = platforms.section(QLatin1Char(':'), 0, 0);
    const QString advice = QStringLiteral("; QT_QPA_PLATFORM=offscreen runs it without one");
    if (platform.isEmpty()) {
        if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
            return std::nullopt;
        return QStringLiteral("no display to show its windows on: neither DISPLAY nor WAYLAND_DISPLAY is set") + advice;
    }
    if (platform == QLatin1String("xcb") && !isSet("DISPLAY"))
        return QStringLiteral("no display to show its windows on: QT_QPA_PLATFORM is xcb and DISPLAY is not set")
            + advice;
    // The prefix also covers variants such as wayland-egl.
    if (platform.startsWith(QLatin1String("wayland")) && !isSet("WAYLAND_DISPLAY"))
        return QStringLiteral(
                   "no display to show its windows on: QT_QPA_PLATFORM is wayland and WAYLAND_DISPLAY is not set")
            + advice;
    return std::nullopt;
}

DisplayOpeningGuard::DisplayOpeningGuard()
{
    previousHandler = qInstallMessageHandler(handleWhileOpening);
}

DisplayOpeningGuard::~DisplayOpeningGuard()
{
    // Restored first, or the messages passed on below would be held again.
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage &message : std::as_const(heldMessages)) {
        const QMessageLogContext context(nullptr, 0, nullptr, "qt.qpa");
        qt_message_output(message.type, context, message.text);
    }
    heldMessages.clear();
}

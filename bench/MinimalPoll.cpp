// The floor for the reporter's wait for a crash log: a bare Qt program that
// looks for a file every 0.2 s and does nothing else.
// Usage: minimal_poll PATH
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/nonexistent");
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QFileInfo::exists(path))
            QCoreApplication::quit();
    });
    poll.start(200);
    return application.exec();
}

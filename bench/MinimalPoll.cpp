// The floor for the reporter's wait for a crash log: a bare Qt program with
// the reporter's two timers, one that looks for a file every 0.2 s and one that
// ticks every 0.1 s (where the reporter keeps the crash dialog away), and
// nothing else; with --log it also writes one line to standard error at every
// tick, as the reporter's log does.
// Usage: minimal_poll [--log] PATH
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool log = argc > 1 && std::strcmp(argv[1], "--log") == 0;
    const int pathArgument = log ? 2 : 1;
    const QString path = argc > pathArgument ? QString::fromLocal8Bit(argv[pathArgument])
                                             : QStringLiteral("/nonexistent");
    int polls = 0;
    int ticks = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (log)
            std::fprintf(stderr, "minimal_poll: look for the crash log, %d\n", ++polls);
        if (QFileInfo::exists(path))
            QCoreApplication::quit();
    });
    poll.start(200);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (log)
            std::fprintf(stderr, "minimal_poll: tick, %d\n", ++ticks);
    });
    tick.start(100);
    return application.exec();
}

#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The reporter's command line: user defaults as "-Key value" pairs (the
// argument domain, "-TLAutoSubmit YES"), then options and client paths read
// with QCommandLineParser.
struct ReporterCommandLine {
    // What the reporter does with it.
    enum class Action {
        Run,         // the usual run, with `defaults` and `clients`
        Help,        // print `text` (the usage) and exit 0
        Version,     // print `text` ("TolvaCrashReporter VERSION") and exit 0
        ListReports, // print the pending and the last sent reports and exit 0
        Error,       // print `text` (one line) and exit with kUsageExitCode
    };
    Action action = Action::Run;
    QString text;
    // The "-Key value" pairs; a later pair for the same key wins.
    QMap<QString, QString> defaults;
    // The client bundles to reopen, in order.
    QStringList clients;
};

// The exit status for a command line the reporter cannot follow.
inline constexpr int kUsageExitCode = 2;

// `arguments` excludes the program name. An unknown option ("--bogus", a
// "-Key" without its value) is an error naming it.
ReporterCommandLine parseReporterCommandLine(const QStringList &arguments);

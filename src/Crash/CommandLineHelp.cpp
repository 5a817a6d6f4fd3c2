/*
 * Matches whole arguments against two fixed option words and hands back a finished text; printing
 * it and ending the run are left to the caller.
 */
#include "Crash/CommandLineHelp.h"

namespace {

// The delimiter `usage` is needed: the text holds `"(null)"`, whose parenthesis and quote would
// end a raw string without one. Line breaks and indentation come out as laid out here. The exit
// statuses under TLAutoSubmit repeat the values of ReporterExitStatus by hand, so a change there
// has to be made here too.
const char kUsage[] = R"usage(Usage: TolvaCrashReporter [-Key value]... [CLIENT]

Runs after the Tolva client has quit unexpectedly: finds the crash log, asks
what to do, shows the log, and sends it with a description to Tolva's crash
report service when asked to.

  CLIENT      the client's application bundle (Tolva.app) to reopen;
              without it the client is started by the name "Tolva"
  --help      prints this text and exits
  --version   prints the version and exits
  --list-reports
              prints the reports waiting to be sent and the last 50 sent
              ones (when, the report id, at once or later) and exits

Crash logs, under the home folder:
  ~/Library/Logs/CrashReporter/Tolva.exception.log
              the client's own log, looked for once at start-up
  ~/Library/Logs/CrashReporter/Tolva.crash.log
              the system's crash log, looked for every 0.2 s for 40 s

Settings, as -Key value on the command line, or in
$XDG_CONFIG_HOME/Tolva/com.tolva.TolvaCrashReporter.conf
(~/.config/Tolva/... by default) under [General]:
  TLServiceBaseURL  the service's address: http or https, ending in "/"
  TLDebug           YES writes debug lines to standard output
  TLAutoSubmit      YES sends the report without asking or showing anything
                    (exit status 0 taken, 2 kept pending, 3 client too old,
                    4 no crash log, 5 not taken and not kept)
  TLSendPending     YES only sends the reports kept from earlier runs, needs
                    no display, and exits (0 none left pending, 1 otherwise)
  AppleLanguages    the languages to speak, best first (de,fr); without it
                    the system's (LANGUAGE, LANG)

Reports that were not taken wait in
$XDG_DATA_HOME/Tolva/CrashReporter/Pending/ (~/.local/share/... by default)
until a later run delivers them; the ids of the reports the service took are
kept in $XDG_STATE_HOME/Tolva/CrashReporter/sent-reports
(~/.local/state/... by default).

The client's version and language are read from Tolva.app beside the
reporter's own bundle, or else from the bundle three folders above it; a
reporter that finds neither reports version "(null)", which the service
counts as an old client.
)usage";

} // namespace

std::optional<QString> commandLineHelpText(const QStringList &otherArguments)
{
    // Tested first, so `--version --help` gives the usage text whatever the order of the
    // arguments. The match is exact and case-sensitive: `--Help` falls through.
    if (otherArguments.contains(QStringLiteral("--help")))
        return QString::fromUtf8(kUsage);
    // TOLVA_VERSION has to be a string literal, since it is joined to its neighbours at compile
    // time.
    if (otherArguments.contains(QStringLiteral("--version")))
        return QStringLiteral("TolvaCrashReporter " TOLVA_VERSION "\n");
    // `--list-reports` on its own also ends up here.
    return std::nullopt;
}

// tolva-ab-action: a small address-book host for trying action plug-ins by hand.
// It reads people from a vCard file, loads the action plug-ins of a folder,
// shows every phone number with the title and enabled state of each action
// that applies to phone numbers, and performs one action on a chosen number.

#include "platform/addressbook/ActionPluginLoader.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Bundle.h"
#include "StableIdentifiers.h"
#include "VCardReader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <memory>
#include <optional>

using namespace platform;

namespace {

// A command line it cannot follow is 2, as for the other programs.
enum ExitCode { Success = 0, UnreadableContacts = 1, UsageError = 2, NothingToPerform = 3, ActionFailed = 4 };

// The real workspace, noting whether a plug-in's request to open something was refused.
class WatchedWorkspace final : public Workspace {
public:
    // Each request goes on to realInstance() and its answer is handed back unchanged, so the
    // plug-in gets the same result as without the watcher.
    bool openFile(const QString &path) override { return noted(realInstance().openFile(path)); }
    bool launchApplication(const QString &name) override { return noted(realInstance().launchApplication(name)); }
    bool openURL(const Url &url) override { return noted(realInstance().openURL(url)); }

    // Stays true once set: a request that succeeds after a refused one does not clear it.
    // perform() reads it after the action has returned.
    bool refused = false;

private:
    bool noted(bool opened)
    {
        refused = refused || !opened;
        return opened;
    }
};

// One stream shared by all callers, so buffered text keeps its order. A line ended with '\n' may
// stay in the buffer until Qt::endl, fail() or the end of the program flushes it.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Flushes the listing first, so that text already written comes before the error when both streams
// go to the same terminal. Returns the code, so a caller can write "return fail(...)".
int fail(ExitCode code, const QString &message)
{
    out().flush();
    QTextStream(stderr) << "tolva-ab-action: " << message << Qt::endl;
    return code;
}

bool appliesToPhones(const ActionPlugin &action)
{
    return action.plugin->actionProperty() == kABPhoneProperty;
}

// Only the last suffix is dropped: "/plugins/My.Dialer.bundle" gives "My.Dialer".
QString bundleName(const ActionPlugin &action)
{
    return QFileInfo(action.bundlePath).completeBaseName();
}

// The "P:N" printed before a number and the identifier printed after it are both accepted by
// --perform, because perform() indexes the same lists.
void listPeople(const QList<ABPerson> &people, const QList<ActionPlugin> &actions)
{
    for (qsizetype p = 0; p < people.size(); ++p) {
        const ABPerson &person = people[p];
        out() << "person " << p << ": "
              << (person.displayName().isEmpty() ? QStringLiteral("(no name)") : person.displayName()) << '\n';
        // The reader sets this property only for a card with at least one TEL, so a person without
        // numbers has no value here rather than an empty one.
        const std::optional<ABMultiValue> phones = person.valueForProperty(kABPhoneProperty);
        if (!phones) {
            out() << "  (no phone numbers)\n";
            continue;
        }
        for (qsizetype n = 0; n < phones->count(); ++n) {
            const QString identifier = phones->identifierAtIndex(n).value_or(QString());
            const QString label = phones->labelAtIndex(n).value_or(QString());
            out() << "  number " << p << ':' << n << " \"" << phones->valueAtIndex(n).value_or(QString()) << "\""
                  << (label.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(label)) << " id " << identifier << '\n';
            for (const ActionPlugin &action : actions) {
                // The plug-in is asked anew for each number, as title and enabled state may both
                // depend on it. perform() asks in the same order.
                const QString title = action.plugin->titleForPerson(person, identifier);
                const bool enabled = action.plugin->shouldEnableActionForPerson(person, identifier);
                out() << "    " << action.principalClass << ": \"" << title << "\" "
                      << (enabled ? "enabled" : "disabled") << '\n';
            }
        }
    }
}

// "P:N" with N an index into the person's numbers, or "P:IDENTIFIER", which is
// handed to the plug-in as it is (also when no number has it).
int perform(const QString &choice, const QList<ABPerson> &people, const QList<ActionPlugin> &actions,
            const QString &actionName)
{
    // Splits at the first colon, since the person part is digits only: "2:a:b" means person 2 and
    // identifier "a:b". "2:" also matches and leaves an empty identifier, which is no index and
    // goes to the plug-in as it is.
    static const QRegularExpression form(QStringLiteral("^(\\d+):(.*)$"));
    const QRegularExpressionMatch match = form.match(choice);
    if (!match.hasMatch())
        return fail(UsageError,
                    QStringLiteral("--perform wants PERSON:NUMBER or PERSON:IDENTIFIER, not \"%1\"").arg(choice));
    bool ok = false;
    // The pattern lets no sign through, so only the upper bound needs a check. Digits too long for
    // a 64-bit number clear ok and are reported as a missing person, not as a usage error.
    const qsizetype p = match.captured(1).toLongLong(&ok);
    if (!ok || p >= people.size())
        return fail(
            NothingToPerform,
            QStringLiteral("there is no person %1 (the file holds %2)").arg(match.captured(1)).arg(people.size()));
    const ABPerson &person = people[p];

    QString identifier = match.captured(2);
    bool isIndex = false;
    // Text that reads as a whole number is taken as an index, so an identifier made only of digits
    // cannot be chosen by its text.
    const qsizetype n = identifier.toLongLong(&isIndex);
    if (isIndex) {
        const std::optional<ABMultiValue> phones = person.valueForProperty(kABPhoneProperty);
        // A person without any numbers ends in the same error as an index past the last one.
        const std::optional<QString> found = phones ? phones->identifierAtIndex(n) : std::nullopt;
        if (!found)
            return fail(NothingToPerform, QStringLiteral("person %1 has no number %2").arg(p).arg(n));
        identifier = *found;
    }

    // Points into the caller's list, which outlives this call. The first match wins, names are
    // compared with case, and an empty name takes the first action.
    const ActionPlugin *chosen = nullptr;
    for (const ActionPlugin &action : actions) {
        if (actionName.isEmpty() || action.principalClass == actionName || bundleName(action) == actionName) {
            chosen = &action;
            break;
        }
    }
    if (!chosen)
        return fail(NothingToPerform,
                    actionName.isEmpty() ? QStringLiteral("no action plug-in for phone numbers is loaded")
                                         : QStringLiteral("no loaded action is named %1").arg(actionName));

    // As a menu would: show the entry, and only an enabled one can be picked.
    const QString title = chosen->plugin->titleForPerson(person, identifier);
    if (!chosen->plugin->shouldEnableActionForPerson(person, identifier))
        return fail(NothingToPerform, QStringLiteral("\"%1\" is disabled for that number").arg(title));
    // Qt::endl flushes, so this line is out before the plug-in's own code runs and perhaps logs
    // something.
    out() << "performing \"" << title << "\" for person " << p << ", identifier " << identifier << Qt::endl;
    // Declared outside the block below so that its flag can still be read once the override has
    // ended.
    WatchedWorkspace workspace;
    {
        // Limits the watching to the action itself: requests made before or after this block are
        // not noted.
        const ScopedOverride<Workspace> watching(workspace);
        chosen->plugin->performActionForPerson(person, identifier);
    }
    // The plug-in has logged why (no application handles its URL, say).
    if (workspace.refused)
        return fail(ActionFailed, QStringLiteral("\"%1\" failed: nothing could open what it asked for").arg(title));
    // Means that no request was refused, which is also the case when the plug-in asked to open
    // nothing.
    return Success;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolva-ab-action"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists the phone numbers of a vCard file with the address-book actions that apply to them,\n"
                       "or performs one action on one number."));
    // Not addHelpOption(): its --help-all would list Qt's own options, which this host does not take.
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Prints this help and exits."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption pluginsOption(
        QStringLiteral("plugins"),
        QStringLiteral("Loads the *.bundle plug-ins of <dir> (default: those of %1).")
            .arg(actionPluginsFolders().join(QStringLiteral(", "))),
        QStringLiteral("dir"));
    const QCommandLineOption hostBundleOption(
        QStringLiteral("host-bundle"),
        QStringLiteral("Uses <dir> as this host's main bundle, whose strings tables translate the plug-ins' titles."),
        QStringLiteral("dir"));
    const QCommandLineOption performOption(
        QStringLiteral("perform"),
        QStringLiteral("Performs the action on number N (an index, or an entry identifier) of person P."),
        QStringLiteral("P:N"));
    const QCommandLineOption actionOption(
        QStringLiteral("action"),
        QStringLiteral("With --perform: the action to use, by principal class or bundle name (default: the first)."),
        QStringLiteral("name"));
    parser.addOptions({pluginsOption, hostBundleOption, performOption, actionOption});
    parser.addPositionalArgument(QStringLiteral("contacts.vcf"),
                                 QStringLiteral("A vCard file (2.1, 3.0 or 4.0), as address books export."));
    // parse() instead of process(), which would print its own message and exit with 1, the code
    // for unreadable contacts here.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(UsageError, parser.errorText() + QStringLiteral(" (tolva-ab-action --help lists the options)"));
    // showHelp() and showVersion() end the program, so both work without a vCard file only because
    // they come before the argument count is checked.
    if (parser.isSet(helpOption))
        parser.showHelp(Success);
    if (parser.isSet(versionOption))
        parser.showVersion();

    if (parser.positionalArguments().size() != 1)
        return fail(UsageError, QStringLiteral("give one vCard file (see --help)"));

    // Held at function level so that it lasts until main() returns. Inside the if it would end
    // before any plug-in is asked for a title.
    std::unique_ptr<ScopedMainBundle> hostBundle;
    if (parser.isSet(hostBundleOption)) {
        const std::optional<Bundle> bundle = Bundle::bundleWithPath(parser.value(hostBundleOption));
        if (!bundle)
            return fail(UsageError, QStringLiteral("no host bundle at %1").arg(parser.value(hostBundleOption)));
        hostBundle = std::make_unique<ScopedMainBundle>(*bundle);
    }

    VCardReadResult contacts = readVCardFile(parser.positionalArguments().constFirst());
    if (!contacts.people)
        return fail(UnreadableContacts, contacts.error);
    // Has to come before listing and performing, as both look identifiers up in this list.
    giveStableIdentifiers(*contacts.people);

    // --plugins replaces the default folders, it does not add to them.
    const QStringList pluginsFolders = parser.isSet(pluginsOption) ? QStringList{parser.value(pluginsOption)}
                                                                   : actionPluginsFolders();
    QList<ActionPlugin> actions;
    // Keeps the loader's order, which decides what the "first" action is when --action is absent.
    for (const ActionPlugin &action : loadActionPluginsInFolders(pluginsFolders)) {
        if (appliesToPhones(action))
            actions.append(action);
    }
    // Only a warning: the listing still shows people and numbers and ends with 0, while --perform
    // with a valid choice finds no action and ends with 3.
    if (actions.isEmpty())
        QTextStream(stderr) << "tolva-ab-action: no action plug-in for phone numbers in "
                            << pluginsFolders.join(QStringLiteral(", ")) << Qt::endl;

    // --action has an effect only here. When it is not given, its value is empty.
    if (parser.isSet(performOption))
        return perform(parser.value(performOption), *contacts.people, actions, parser.value(actionOption));
    listPeople(*contacts.people, actions);
    return Success;
}

// tolva-ab-action run as a child process, on vCard fixtures, with the built
// dial plug-in and a home of its own.
#include "DialerTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

using namespace Qt::StringLiterals;

namespace {

// The plug-in logs these two lines when it is asked for an action's title and whether the action
// is enabled. The tests compare them as whole lists, so their number and order count as well.
const QString titleLine = u"TolvaABPlugin titleForPerson called"_s;
const QString enableLine = u"TolvaABPlugin shouldEnableActionForPerson called"_s;

// --plugins takes the folder that holds the bundle, so the last part of the bundle's path is cut
// off. The option goes in front, and the caller's arguments follow unchanged.
QStringList withPlugins(QStringList arguments)
{
    return QStringList{u"--plugins"_s, QFileInfo(dialerBundlePath()).path()} + arguments;
}

// The log lines of a child's standard error, without their time and process.
QStringList logMessages(const QString &standardError)
{
    // Static, so the expression is compiled once for all calls. It is tied to the start of the
    // line, which is why the length of the match below is also the place where the message begins.
    static const QRegularExpression prefix(
        u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} tolva-ab-action\\[\\d+\\] "_s);
    QStringList messages;
    for (const QString &line : standardError.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = prefix.match(line);
        // Lines without the prefix are dropped. The tool's own errors, which start with
        // "tolva-ab-action: ", are among them, so tests look for those in the raw text.
        if (match.hasMatch())
            messages.append(line.mid(match.capturedLength()));
    }
    return messages;
}

} // namespace

TEST(AbActionTool, ListsEveryNumberWithTheDialAction)
{
    // False gives a home without a callto handler, which is enough where nothing is dialled.
    const CalltoHandlerHome home(false);
    const ChildResult run = runAbAction(withPlugins({fixturePath(u"contacts.vcf"_s)}), home.environment());
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    // The identifiers are replaced by a fixed word so that the rest of the listing can be compared
    // as a whole. That they stay the same between runs has its own test.
    static const QRegularExpression identifiers(u" id [0-9A-F-]{36}"_s);
    QString listing = run.standardOutput;
    listing.replace(identifiers, u" id ID"_s);
    // Expected below each number, but not for a person without numbers, because the action belongs
    // to a number and not to a person.
    const QString action = u"    TolvaABPlugin: \"Dial with Tolva\" enabled\n"_s;
    EXPECT_EQ(listing, u"person 0: Jürgen Müller\n"_s
                       u"  number 0:0 \"+49 (30) 123-4567\" (office) id ID\n"_s + action +
                       u"  number 0:1 \"+1 555 0100\" (cell,voice) id ID\n"_s + action +
                       u"  number 0:2 \"0800 café\" id ID\n"_s + action +
                       u"person 1: Zoë Ångström\n"_s
                       u"  number 1:0 \"+46-8-555-0123\" (voice,cell) id ID\n"_s + action +
                       u"  number 1:1 \"+46 8 555 0199\" (home) id ID\n"_s + action +
                       u"person 2: Nora Nophone\n"_s
                       u"  (no phone numbers)\n"_s);
    // One title and one enable question per number shown.
    QStringList expectedLog;
    // Person 0 has three numbers and person 1 has two, which makes five pairs. Person 2 adds none.
    for (int i = 0; i < 5; ++i)
        expectedLog << titleLine << enableLine;
    EXPECT_EQ(logMessages(run.standardError), expectedLog);
}

TEST(AbActionTool, TitleComesFromTheHostBundle)
{
    const CalltoHandlerHome home(false);
    // The host bundle brings its own wording for the title, so the action must appear in French
    // although the plug-in is the same.
    const ChildResult run = runAbAction(withPlugins({u"--host-bundle"_s, QStringLiteral(TOLVA_SAMPLE_HOST_BUNDLE),
                                                     fixturePath(u"contacts.vcf"_s)}),
                                        home.environment());
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardOutput.contains(u"TolvaABPlugin: \"Composer avec Tolva\" enabled"_s))
        << run.standardOutput.toStdString();
    // The title has to be replaced and not listed a second time.
    EXPECT_FALSE(run.standardOutput.contains(u"Dial with Tolva"_s));
}

TEST(AbActionTool, RefusesWhatIsNotAReadableVCard)
{
    QTemporaryDir scratch;
    writeFile(scratch.filePath(u"empty.vcf"_s), QByteArray());
    // Inputs that once crashed the parser, a card with text after it, and a FIFO
    // that would block a reader waiting for a writer.
    writeFile(scratch.filePath(u"dot.vcf"_s), ".");
    writeFile(scratch.filePath(u"begin.vcf"_s), "BEGIN");
    writeFile(scratch.filePath(u"begin-twice.vcf"_s), "BEGIN:VCARD\r\nBEGIN");
    writeFile(scratch.filePath(u"empty-group.vcf"_s), ".TEL:1");
    writeFile(scratch.filePath(u"trailing.vcf"_s), "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nFN:B\r\n");
    // Nobody opens the other end, so a tool that simply opened the path for reading would hang
    // here. It has to look at the kind of file first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.filePath(u"fifo.vcf"_s)).constData(), 0600), 0);
    struct Case {
        QString file;
        QString message;
    };
    // A lone "BEGIN" never opens a card and so is no vCard, while "BEGIN:VCARD" followed by a
    // broken line has opened one and counts as cut short. Text after a complete card makes the
    // whole input unacceptable. missing.vcf is never written, so that case is about a path that
    // does not exist.
    const Case cases[] = {
        {scratch.filePath(u"dot.vcf"_s), u": not a vCard file"_s},
        {scratch.filePath(u"begin.vcf"_s), u": not a vCard file"_s},
        {scratch.filePath(u"begin-twice.vcf"_s), u": cut short, its last card has no END:VCARD"_s},
        {scratch.filePath(u"empty-group.vcf"_s), u": not a vCard file"_s},
        {scratch.filePath(u"trailing.vcf"_s), u": not a vCard file"_s},
        {scratch.filePath(u"fifo.vcf"_s), u": cannot be read (a FIFO, not a regular file)"_s},
        {QDir::tempPath(), u": cannot be read (a directory, not a regular file)"_s},
        {fixturePath(u"not-a-vcard.txt"_s), u": not a vCard file"_s},
        {fixturePath(u"calendar.ics"_s), u": not a vCard file (it holds a VCALENDAR)"_s},
        {fixturePath(u"truncated.vcf"_s), u": cut short, its last card has no END:VCARD"_s},
        {scratch.filePath(u"empty.vcf"_s), u": not a vCard file"_s},
        {scratch.filePath(u"missing.vcf"_s), u": cannot be read"_s},
    };
    const CalltoHandlerHome home(false);
    for (const Case &c : cases) {
        const ChildResult run = runAbAction(withPlugins({c.file}), home.environment());
        EXPECT_EQ(run.exitCode, 1) << c.file.toStdString();
        // Nothing may be listed before the input is known to be good: trailing.vcf starts with a
        // complete card, and even that must not appear.
        EXPECT_TRUE(run.standardOutput.isEmpty()) << c.file.toStdString();
        // The message names the path just as it was given, so a user can tell which input was
        // refused.
        EXPECT_TRUE(run.standardError.contains(u"tolva-ab-action: "_s + c.file + c.message))
            << run.standardError.toStdString();
    }
}

// A property with an empty group, a line that is no property, the bare 2.1
// type list, escapes and values split at ";" all read as the address book
// writes them.
TEST(AbActionTool, ReadsTheFormsCardsComeIn)
{
    QTemporaryDir scratch;
    // Three cards with both kinds of line end and a blank line between two of them. In the first,
    // the line without a colon is skipped and ".TEL:1" counts as a plain number. The second has no
    // FN, so the name is put together from N, and Doe;Jane becomes Jane Doe.
    writeFile(scratch.filePath(u"forms.vcf"_s),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nitem1.X-Broken\r\nFN:Empty Group\r\n.TEL:1\r\nEND:VCARD\r\n"
              "\r\n"
              "BEGIN:VCARD\nVERSION:2.1\nN:Doe;Jane\nTEL;CELL;VOICE:+1 555\nTEL;WORK:2\\;3\nEND:VCARD\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\\, B\\nC\r\nTEL;TYPE=work:1\\,2;ext\r\nEND:VCARD\r\n");
    const CalltoHandlerHome home(false);
    const ChildResult run = runAbAction(withPlugins({scratch.filePath(u"forms.vcf"_s)}), home.environment());
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();

    // In multiline mode ^ and $ match at each line, and the dot stops at a line break. The third
    // name has an escaped line break after B, so only "A, B" is picked up.
    static const QRegularExpression numberLines(u"^(person|  number) .*$"_s, QRegularExpression::MultilineOption);
    QStringList lines;
    for (QRegularExpressionMatchIterator it = numberLines.globalMatch(run.standardOutput); it.hasNext();)
        lines.append(it.next().captured(0).section(u" id "_s, 0, 0));
    // The extra parentheses are needed because the preprocessor would take the commas between the
    // braces as further macro arguments. In the values \; and \, lose their backslash, and a bare
    // ; in a number does not cut it, so 1\,2;ext reads as 1,2;ext.
    EXPECT_EQ(lines,
              (QStringList{u"person 0: Empty Group"_s, u"  number 0:0 \"1\""_s, u"person 1: Jane Doe"_s,
                           u"  number 1:0 \"+1 555\" (cell,voice)"_s, u"  number 1:1 \"2;3\" (work)"_s,
                           u"person 2: A, B"_s, u"  number 2:0 \"1,2;ext\" (work)"_s}))
        << run.standardOutput.toStdString();
}

TEST(AbActionTool, RefusesAChoiceThatIsNotThere)
{
    struct Case {
        QStringList arguments;
        // The tests here expect 1 for input that cannot be used, 2 for a choice that is not
        // written as PERSON:NUMBER, 3 for a well-formed choice that matches nothing and 4 for a
        // dial that failed.
        int exitCode;
        QString message;
    };
    // Persons and numbers count from 0. 2:0 fails because person 2 has no number at all, and the
    // case with --action fails although 0:0 exists.
    const Case cases[] = {
        {{u"--perform"_s, u"7:0"_s}, 3, u"there is no person 7"_s},
        {{u"--perform"_s, u"0:9"_s}, 3, u"person 0 has no number 9"_s},
        {{u"--perform"_s, u"2:0"_s}, 3, u"person 2 has no number 0"_s},
        {{u"--perform"_s, u"0:0"_s, u"--action"_s, u"Nothing"_s}, 3, u"no loaded action is named Nothing"_s},
        {{u"--perform"_s, u"zero"_s}, 2, u"PERSON:NUMBER"_s},
    };
    // A handler is registered although no case should reach it; otherwise a wrong dial would go
    // unnoticed.
    const CalltoHandlerHome home(true);
    for (const Case &c : cases) {
        const ChildResult run =
            runAbAction(withPlugins(c.arguments + QStringList{fixturePath(u"contacts.vcf"_s)}), home.environment());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.message.toStdString();
        EXPECT_TRUE(run.standardError.contains(c.message)) << run.standardError.toStdString();
    }
    // One home serves all five cases, so this single look covers them all.
    EXPECT_EQ(home.waitForReceivedUrl(0), QString()) << "nothing was dialled";
}

// The real thing: a handler registered for callto:// in the child's XDG home
// gets exactly the escaped URL; GIO starts it, no shell sees the number.
TEST(AbActionTool, DialsThroughTheRegisteredCalltoHandler)
{
    struct Case {
        QString choice;
        QString url;
    };
    // Spaces become %20 and é becomes the two UTF-8 bytes %C3%A9, while the plus sign, the
    // parentheses and the hyphens stay as they are.
    const Case cases[] = {
        {u"0:0"_s, u"callto://+49%20(30)%20123-4567"_s},
        {u"0:2"_s, u"callto://0800%20caf%C3%A9"_s},
        {u"1:0"_s, u"callto://+46-8-555-0123"_s},
    };
    for (const Case &c : cases) {
        // A new home for each case, so the URL received can only come from this run and not from
        // the one before.
        const CalltoHandlerHome home(true);
        const ChildResult run =
            runAbAction(withPlugins({u"--perform"_s, c.choice, fixturePath(u"contacts.vcf"_s)}), home.environment());
        ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        // The handler runs as a process of its own and may write its URL after the tool has ended,
        // hence the wait of up to 20 seconds.
        EXPECT_EQ(home.waitForReceivedUrl(20000), c.url);
        // The menu's two questions, then a dial that logs nothing.
        EXPECT_EQ(logMessages(run.standardError), QStringList({titleLine, enableLine}))
            << run.standardError.toStdString();
    }
}

TEST(AbActionTool, EmptyNumberDialsTheBareScheme)
{
    QTemporaryDir scratch;
    // TEL with nothing after the colon still counts as number 0:0, so it can be chosen and dialled
    // like the others.
    writeFile(scratch.filePath(u"empty-number.vcf"_s),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Empty\r\nTEL:\r\nEND:VCARD\r\n");
    const CalltoHandlerHome home(true);
    const ChildResult run =
        runAbAction(withPlugins({u"--perform"_s, u"0:0"_s, scratch.filePath(u"empty-number.vcf"_s)}),
                    home.environment());
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // Only the scheme is left, since an empty number adds nothing to it.
    EXPECT_EQ(home.waitForReceivedUrl(20000), u"callto://"_s);
}

TEST(AbActionTool, WithoutAHandlerTheFailureLineShowsTheTypedNumberAndTheRunFails)
{
    const CalltoHandlerHome home(false);
    const ChildResult run =
        runAbAction(withPlugins({u"--perform"_s, u"0:2"_s, fixturePath(u"contacts.vcf"_s)}), home.environment());
    EXPECT_EQ(run.exitCode, 4) << run.standardError.toStdString();
    // This line is the tool's own and has no log prefix, so it is searched for in the raw error
    // output.
    EXPECT_TRUE(run.standardError.contains(u"tolva-ab-action: \"Dial with Tolva\" failed"_s))
        << run.standardError.toStdString();
    // The plug-in logs the number as it was typed, with its space and é, and not the escaped form
    // that a handler would receive.
    EXPECT_EQ(logMessages(run.standardError),
              QStringList({titleLine, enableLine, u"TolvaABPlugin: NSWorkspace cannot open url callto://0800 café"_s}));
}

// An identifier from one listing dials the same number in a later run.
TEST(AbActionTool, IdentifiersStayTheSameFromRunToRun)
{
    const CalltoHandlerHome home(true);
    // Taken from number 0:2 only: the dot does not cross a line break, so the match cannot run on
    // into the next number's line.
    static const QRegularExpression numberLine(u"number 0:2 .* id ([0-9A-F-]{36})\n"_s);
    QStringList identifiers;
    for (int run = 0; run < 2; ++run) {
        const ChildResult listing = runAbAction(withPlugins({fixturePath(u"contacts.vcf"_s)}), home.environment());
        ASSERT_EQ(listing.exitCode, 0) << listing.standardError.toStdString();
        const QRegularExpressionMatch match = numberLine.match(listing.standardOutput);
        ASSERT_TRUE(match.hasMatch()) << listing.standardOutput.toStdString();
        identifiers.append(match.captured(1));
    }
    EXPECT_EQ(identifiers[0], identifiers[1]);

    // After the colon an identifier may stand in place of the index. The URL below is that of 0:2,
    // the number it was read from.
    const ChildResult dial =
        runAbAction(withPlugins({u"--perform"_s, u"0:"_s + identifiers[0], fixturePath(u"contacts.vcf"_s)}),
                    home.environment());
    ASSERT_EQ(dial.exitCode, 0) << dial.standardError.toStdString();
    EXPECT_EQ(home.waitForReceivedUrl(20000), u"callto://0800%20caf%C3%A9"_s);
}

// An identifier the person's numbers do not hold reaches the plug-in as it is.
TEST(AbActionTool, UnknownIdentifierIsLoggedByThePlugin)
{
    const CalltoHandlerHome home(true);
    const ChildResult run =
        runAbAction(withPlugins({u"--perform"_s, u"0:no-such-entry"_s, fixturePath(u"contacts.vcf"_s)}),
                    home.environment());
    // The run succeeds although nothing is dialled. An index out of range such as 0:9 is refused
    // by the tool with 3, but an identifier is passed on, and the plug-in only logs that it knows
    // no such entry.
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(logMessages(run.standardError),
              QStringList({titleLine, enableLine, u"TolvaABPlugin: no phone number with identifier no-such-entry"_s}));
    EXPECT_EQ(home.waitForReceivedUrl(0), QString());
}

TEST(AbActionTool, FindsPluginsInTheUsersFolder)
{
    const CalltoHandlerHome home(false);
    QProcessEnvironment environment = home.environment();
    // Built from the child's own XDG_DATA_HOME, so the link ends up in the temporary home and not
    // in that of the user who runs the tests.
    const QString folder = environment.value(u"XDG_DATA_HOME"_s) + u"/Tolva/AddressBook/Plug-Ins"_s;
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(dialerBundlePath(), folder + u"/TolvaABDialer.bundle"_s));
    // Called without withPlugins, so the folder above is where the tool has to find the action by
    // itself, through a link.
    const ChildResult run = runAbAction({fixturePath(u"contacts.vcf"_s)}, environment);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_TRUE(run.standardOutput.contains(u"TolvaABPlugin: \"Dial with Tolva\" enabled"_s));
}

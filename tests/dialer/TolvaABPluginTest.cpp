#include "CapturedLog.h"
#include "DialerTestSupport.h"
#include "platform/addressbook/ActionPluginLoader.h"
#include "platform/foundation/Bundle.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

using namespace Qt::StringLiterals;

namespace {

const QString titleLine = u"TolvaABPlugin titleForPerson called"_s;
const QString enableLine = u"TolvaABPlugin shouldEnableActionForPerson called"_s;

// The dial plug-in as a host gets it: from the built bundle, through the loader.
ABActionPlugin *dialer()
{
    const ActionPluginLoadResult result = loadActionPluginBundle(dialerBundlePath());
    EXPECT_TRUE(result.plugin) << result.error.toStdString();
    return result.plugin ? result.plugin->plugin : nullptr;
}

// A person whose one phone entry holds `number`, under the identifier "phone-0".
ABPerson personWithNumber(const QString &number)
{
    ABPerson person(u"Test Person"_s);
    person.setValueForProperty(kABPhoneProperty, ABMultiValue({{u"phone-0"_s, u"work"_s, number}}));
    return person;
}

} // namespace

TEST(TolvaABPlugin, ActsOnPhoneNumbersWithoutLogging)
{
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    CapturedLog log;
    EXPECT_EQ(plugin->actionProperty(), kABPhoneProperty);
    EXPECT_TRUE(log.lines.isEmpty());
}

// The host asks as often as it likes; every question is one log line, and the
// answer is the same for any person and number.
TEST(TolvaABPlugin, EveryTitleAndEnableQueryWritesItsLine)
{
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    CapturedLog log;
    const ABPerson withNumber = personWithNumber(u"+1 555 0100"_s);
    const ABPerson withEmptyNumber = personWithNumber(QString());
    const ABPerson nobody;

    EXPECT_EQ(plugin->titleForPerson(withNumber, u"phone-0"_s), u"Dial with Tolva"_s);
    EXPECT_TRUE(plugin->shouldEnableActionForPerson(withNumber, u"phone-0"_s));
    EXPECT_TRUE(plugin->shouldEnableActionForPerson(withEmptyNumber, u"phone-0"_s));
    EXPECT_EQ(plugin->titleForPerson(nobody, u"no-such-entry"_s), u"Dial with Tolva"_s);
    EXPECT_TRUE(plugin->shouldEnableActionForPerson(nobody, QString()));

    EXPECT_EQ(log.lines, QStringList({titleLine, enableLine, enableLine, titleLine, enableLine}));
}

// The title is looked up in the host's main bundle, not the plug-in's.
TEST(TolvaABPlugin, TitleFollowsTheHostsStringsTable)
{
    struct Case {
        const char *what;
        QByteArray strings; // the host's en.lproj/Localizable.strings; empty: none
        QString title;
    };
    const Case cases[] = {
        {"no strings table", QByteArray(), u"Dial with Tolva"_s},
        {"table without the key", "\"Cancel\" = \"Abbrechen\";\n", u"Dial with Tolva"_s},
        {"translated", "\"Dial with Tolva\" = \"Mit Tolva w\xc3\xa4hlen\";\n", u"Mit Tolva wählen"_s},
    };
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    for (const Case &c : cases) {
        QTemporaryDir host;
        writeFile(host.filePath(u"Host.app/Contents/Info.plist"_s),
                  infoPlist({{u"CFBundleDevelopmentRegion"_s, u"en"_s},
                             {u"CFBundleIdentifier"_s, u"org.tolva.tests.host"_s}}));
        if (!c.strings.isEmpty())
            writeFile(host.filePath(u"Host.app/Contents/Resources/en.lproj/Localizable.strings"_s), c.strings);
        const std::optional<Bundle> hostBundle = Bundle::bundleWithPath(host.filePath(u"Host.app"_s));
        ASSERT_TRUE(hostBundle);
        ScopedMainBundle mainBundle(*hostBundle);
        CapturedLog log;
        EXPECT_EQ(plugin->titleForPerson(ABPerson(), QString()), c.title) << c.what;
        EXPECT_EQ(log.lines, QStringList{titleLine}) << c.what;
    }
}

// The number goes into the URL exactly as typed, escaped only where a URL
// cannot hold it; a successful dial logs nothing.
TEST(TolvaABPlugin, DialOpensTheEscapedCalltoUrl)
{
    struct Case {
        QString number;
        QString url;
    };
    const Case cases[] = {
        {u"+1 (555) 123-4567"_s, u"callto://+1%20(555)%20123-4567"_s},
        {u"555.123.4567"_s, u"callto://555.123.4567"_s},
        {u"+49-30-1234567"_s, u"callto://+49-30-1234567"_s},
        {u"1-800-caf\u00e9"_s, u"callto://1-800-caf%C3%A9"_s},
        {u""_s, u"callto://"_s},
        {u"*31#0123"_s, u"callto://*31%230123"_s},
        {u"100%"_s, u"callto://100%25"_s},
        {u"0800 \U0001F4DE"_s, u"callto://0800%20%F0%9F%93%9E"_s},
        {u"tel\tx"_s, u"callto://tel%09x"_s},
    };
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    for (const Case &c : cases) {
        RecordingWorkspace workspace(true);
        CapturedLog log;
        plugin->performActionForPerson(personWithNumber(c.number), u"phone-0"_s);
        EXPECT_EQ(workspace.openedUrls, QStringList{c.url}) << c.number.toStdString();
        EXPECT_TRUE(log.lines.isEmpty()) << c.number.toStdString();
    }
}

TEST(TolvaABPlugin, PicksTheEntryByIdentifier)
{
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    ABPerson person;
    person.setValueForProperty(kABPhoneProperty,
                               ABMultiValue({{u"home-id"_s, u"home"_s, u"111"_s},
                                             {u"work-id"_s, u"work"_s, u"222"_s}}));
    RecordingWorkspace workspace(true);
    plugin->performActionForPerson(person, u"work-id"_s);
    plugin->performActionForPerson(person, u"home-id"_s);
    EXPECT_EQ(workspace.openedUrls, QStringList({u"callto://222"_s, u"callto://111"_s}));
}

// Without a handler the one line shows the URL text as it was before escaping.
TEST(TolvaABPlugin, FailedOpenLogsTheUnescapedUrl)
{
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    RecordingWorkspace workspace(false);
    CapturedLog log;
    plugin->performActionForPerson(personWithNumber(u"+1 (555) caf\u00e9"_s), u"phone-0"_s);
    EXPECT_EQ(workspace.openedUrls, QStringList{u"callto://+1%20(555)%20caf%C3%A9"_s});
    EXPECT_EQ(log.lines, QStringList{u"TolvaABPlugin: NSWorkspace cannot open url callto://+1 (555) caf\u00e9"_s});
}

// Half a surrogate pair cannot become UTF-8, so there is no URL to open: the
// dial fails the way an unopenable URL does.
TEST(TolvaABPlugin, NumberThatCannotBeEscapedIsNotOpened)
{
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    const QString number = u"555"_s + QChar(0xD83D);
    RecordingWorkspace workspace(true);
    CapturedLog log;
    plugin->performActionForPerson(personWithNumber(number), u"phone-0"_s);
    EXPECT_TRUE(workspace.openedUrls.isEmpty());
    EXPECT_EQ(log.lines, QStringList{u"TolvaABPlugin: NSWorkspace cannot open url callto://"_s + number});
}

// A host that passes something the person does not hold gets one line and no call.
TEST(TolvaABPlugin, NothingToDialWritesOneLineAndOpensNothing)
{
    struct Case {
        const char *what;
        ABPerson person;
        QString identifier;
        QString line;
    };
    ABPerson emptyPhones;
    emptyPhones.setValueForProperty(kABPhoneProperty, ABMultiValue());
    const Case cases[] = {
        {"no phone property", ABPerson(u"Nobody"_s), u"phone-0"_s, u"TolvaABPlugin: person has no phone numbers"_s},
        {"empty phone list", emptyPhones, u"phone-0"_s, u"TolvaABPlugin: person has no phone numbers"_s},
        {"unknown identifier", personWithNumber(u"555"_s), u"phone-9"_s,
         u"TolvaABPlugin: no phone number with identifier phone-9"_s},
        {"empty identifier", personWithNumber(u"555"_s), QString(),
         u"TolvaABPlugin: no phone number with identifier "_s},
    };
    ABActionPlugin *plugin = dialer();
    ASSERT_TRUE(plugin);
    for (const Case &c : cases) {
        RecordingWorkspace workspace(true);
        CapturedLog log;
        plugin->performActionForPerson(c.person, c.identifier);
        EXPECT_TRUE(workspace.openedUrls.isEmpty()) << c.what;
        EXPECT_EQ(log.lines, QStringList{c.line}) << c.what;
    }
}

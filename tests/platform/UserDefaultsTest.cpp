/*
 * Checks how settings are found: arguments on the command line are split into defaults and other
 * arguments, and a lookup asks the argument domain first and then the settings file of the main
 * bundle's domain. The tests build bundles and files in a temporary home and swap the main bundle
 * and the arguments through scoped objects. The defaults object itself is shared by the process,
 * so those scoped objects must be in place before a lookup.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "ScopedArgumentDomain.h"
#include "TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <functional>

#include <cstdio>

#include <gtest/gtest.h>

using namespace platform;

// A dash, a name and a following argument make one default. The value may itself start with a
// dash, as in "-Offset -5", and the last of several equal names wins, so "-A 1 -A 2" gives "2". A
// name with nothing after it, a lone "-" and names with two dashes stay ordinary arguments, in
// their order.
TEST(UserDefaults, SplitCommandLine)
{
    struct Case {
        QStringList arguments;
        QMap<QString, QString> defaults;
        QStringList others;
    };
    const Case cases[] = {
        {{"-TLDebug", "YES"}, {{"TLDebug", "YES"}}, {}},
        {{"/Apps/Tolva.app", "-TLDebug", "1", "extra"}, {{"TLDebug", "1"}}, {"/Apps/Tolva.app", "extra"}},
        {{"-Offset", "-5"}, {{"Offset", "-5"}}, {}},
        {{"-A", "1", "-A", "2"}, {{"A", "2"}}, {}},
        {{"file", "-TLDebug"}, {}, {"file", "-TLDebug"}},
        {{"-", "x", "--long", "y"}, {}, {"-", "x", "--long", "y"}},
        {{"-AppleLanguages", "(de, en)"}, {{"AppleLanguages", "(de, en)"}}, {}},
        {{}, {}, {}},
    };
    for (const Case &c : cases) {
        const CommandLine line = splitCommandLine(c.arguments);
        EXPECT_EQ(line.defaults, c.defaults) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.otherArguments, c.others) << c.arguments.join(' ').toStdString();
    }
}

// Yes and true count in any of the letter cases listed, and so do whole numbers other than zero,
// "-1" included. Everything else here is false, even "Y", "on" and "1.0".
TEST(UserDefaults, TextIsTrue)
{
    struct Case {
        QString text;
        bool expected;
    };
    const Case cases[] = {
        {"YES", true}, {"yes", true}, {"Yes", true},    {"true", true}, {"TRUE", true},   {"1", true},
        {"-1", true},  {"42", true},  {"NO", false},    {"no", false},  {"false", false}, {"0", false},
        {"", false},   {"Y", false},  {"maybe", false}, {"1.0", false}, {"on", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(userDefaultTextIsTrue(c.text), c.expected) << c.text.toStdString();
}

TEST(UserDefaults, ArgumentDomainBeforePersistentDomain)
{
    TemporaryHome home;
    home.writeFile("Reporter.app/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>org.tolva.reporter</string></dict></plist>\n");
    // The bundle's files must be written before this line, because the identifier in Info.plist
    // decides which settings file is read below.
    ScopedMainBundle main(*Bundle::bundleWithPath(home.filePath("Reporter.app")));
    ASSERT_EQ(applicationDomainName(), "org.tolva.reporter");
    const QString settings = persistentDomainFilePath(applicationDomainName());
    EXPECT_EQ(settings, home.filePath(".config/Tolva/org.tolva.reporter.conf"));
    home.writeFile(".config/Tolva/org.tolva.reporter.conf",
                   "[General]\nTLDebug=NO\nSavedOnly=YES\nAppleLanguages=de, en\n");

    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    {
        // The file says NO for the same key, so a YES can only come from the arguments. It lasts
        // until the end of this scope.
        ScopedArgumentDomain arguments({{"TLDebug", "YES"}});
        EXPECT_TRUE(defaults.boolForKey("TLDebug"));
        EXPECT_EQ(defaults.stringForKey("TLDebug"), QString("YES"));
    }
    // An empty argument domain leaves the file as the source, whatever arguments the test program
    // itself was started with.
    ScopedArgumentDomain none({});
    EXPECT_FALSE(defaults.boolForKey("TLDebug"));
    EXPECT_TRUE(defaults.boolForKey("SavedOnly"));
    EXPECT_EQ(defaults.stringForKey("Missing"), std::nullopt);
    EXPECT_FALSE(defaults.boolForKey("Missing"));
    // The unquoted comma in the file makes "de, en" a list of two languages.
    EXPECT_EQ(userPreferredLanguages(), QStringList({"de", "en"}));
}

// Slashes become underscores and another underscore is put in front, so "../../etc/passwd" turns
// into "_.._.._etc_passwd", a single file name that cannot climb out of the folder. An empty name
// becomes "_".
TEST(UserDefaults, DomainNameStaysInsideTheSettingsFolder)
{
    TemporaryHome home;
    EXPECT_EQ(persistentDomainFilePath("../../etc/passwd"), home.filePath(".config/Tolva/_.._.._etc_passwd.conf"));
    EXPECT_EQ(persistentDomainFilePath(""), home.filePath(".config/Tolva/_.conf"));
}

TEST(UserDefaults, ApplicationNameWithoutBundleIdentifier)
{
    TemporaryHome home;
    // A folder without an Info.plist still opens as a bundle but has no identifier, so the
    // application's own name is used as the domain.
    QDir(home.path()).mkpath("Plain");
    ScopedMainBundle main(*Bundle::bundleWithPath(home.filePath("Plain")));
    EXPECT_EQ(applicationDomainName(), QCoreApplication::applicationName());
}

// The persistent domain is read again only when its file changed: each step
// changes the file (or its folder) between two lookups, the way a test, an
// editor or another process does.
TEST(UserDefaults, SeesEachChangeOfTheSettingsFile)
{
    TemporaryHome home;
    home.writeFile("Reporter.app/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>org.tolva.reporter</string></dict></plist>\n");
    ScopedMainBundle main(*Bundle::bundleWithPath(home.filePath("Reporter.app")));
    ScopedArgumentDomain none({});
    // Creates the parent folder alone; the first lookup has to cope with a missing Tolva folder
    // and the second step then creates it.
    QDir(home.path()).mkpath(".config");
    const QString settings = ".config/Tolva/org.tolva.reporter.conf";
    const QString target = home.filePath("elsewhere/target.conf");

    struct Step {
        const char *name;
        std::function<void()> change;
        std::optional<QString> expected;
    };
    // The steps build on one another and must stay in this order. Each value is a digit longer
    // than the one before, so the file's size changes with every new content, even if two writes
    // get the same time stamp.
    const Step steps[] = {
        {"no folder yet", [] {}, std::nullopt},
        {"folder and file created", [&] { home.writeFile(settings, "[General]\nKey=1\n"); }, "1"},
        {"rewritten in place", [&] { home.writeFile(settings, "[General]\nKey=22\n"); }, "22"},
        {"replaced by a file moved in",
         [&] {
             const QString replacement = home.writeFile("staging/new.conf", "[General]\nKey=333\n");
             // A rename puts a different file under the same path, unlike the rewriting in place
             // before it.
             ASSERT_EQ(::rename(QFile::encodeName(replacement), QFile::encodeName(home.filePath(settings))), 0);
         },
         "333"},
        {"a link to a file elsewhere",
         [&] {
             home.writeFile("elsewhere/target.conf", "[General]\nKey=4444\n");
             // Creating a link does not overwrite an existing file, so the old one has to go
             // first.
             ASSERT_TRUE(QFile::remove(home.filePath(settings)));
             ASSERT_TRUE(QFile::link(target, home.filePath(settings)));
         },
         "4444"},
        {"the link's target rewritten", [&] { home.writeFile("elsewhere/target.conf", "[General]\nKey=55555\n"); },
         "55555"},
        {"removed", [&] { ASSERT_TRUE(QFile::remove(home.filePath(settings))); }, std::nullopt},
    };
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    for (const Step &step : steps) {
        // An ASSERT that fails inside a step leaves only that step's function; the lookups below
        // still run and report under the step's name.
        step.change();
        EXPECT_EQ(defaults.stringForKey("Key"), step.expected) << step.name;
        // Asked again with no change in between, the answer must be the same, whether it is read
        // anew or remembered.
        EXPECT_EQ(defaults.stringForKey("Key"), step.expected) << step.name << ", asked again";
    }
}

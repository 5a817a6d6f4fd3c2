/*
 * Checks how bundles are located, how their Info.plist is read, which localizations they choose
 * and how strings are looked up. The tests build small bundle folders in a temporary home, open
 * them and compare the results. Language choice depends on process-wide state, namely the main
 * bundle and the AppleLanguages argument, so tests put both in place through scoped objects that
 * must stay alive during the lookups. Tables of cases cover the matching and fallback rules.
 */
#include "CapturedLog.h"
#include "platform/foundation/Bundle.h"
#include "ScopedArgumentDomain.h"
#include "TemporaryHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <plist/plist.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;

namespace {

// Holds one value of each kind that XmlInfoPlist reads back; the character reference in the nested
// dictionary must arrive as a single é.
const QByteArray xmlInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
    <key>CFBundleIdentifier</key><string>org.tolva.test</string>
    <key>CFBundleVersion</key><string>2.5.0.79</string>
    <key>Count</key><integer>-3</integer>
    <key>Ratio</key><real>0.5</real>
    <key>Enabled</key><true/>
    <key>Names</key><array><string>a</string><string>b</string></array>
    <key>Nested</key><dict><key>Inner</key><string>caf&#233;</string></dict>
</dict>
</plist>
)";

// Takes over the tree and frees it, so callers must not use root afterwards. The bytes are copied
// into the QByteArray before the library's buffer is released.
QByteArray binaryPlist(plist_t root)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    const QByteArray data(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    plist_free(root);
    return data;
}

// Throws when there is no bundle, so that a wrongly built folder fails the test with its path
// instead of dereferencing an empty optional.
Bundle bundleAt(const QString &path)
{
    std::optional<Bundle> bundle = Bundle::bundleWithPath(path);
    if (!bundle)
        throw std::runtime_error("no bundle at " + path.toStdString());
    return *bundle;
}

// The entries are inserted as raw XML, so callers pass complete key and value elements.
QByteArray infoWith(const QString &entries)
{
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n")
        .toUtf8();
}

} // namespace

TEST(Bundle, BundleWithPathTakesAnyReadableFolder)
{
    TemporaryHome home;
    const QString file = home.writeFile("file.txt", "x");
    QDir(home.path()).mkpath("Plain Folder");

    EXPECT_EQ(Bundle::bundleWithPath(home.filePath("Plain Folder"))->bundlePath(), home.filePath("Plain Folder"));
    // A trailing slash must not become part of the bundle path.
    EXPECT_EQ(Bundle::bundleWithPath(home.filePath("Plain Folder/"))->bundlePath(), home.filePath("Plain Folder"));
    EXPECT_TRUE(Bundle::bundleWithPath(home.filePath("Plain Folder"))->infoDictionary().isEmpty());
    // An ordinary file, a missing path and a null path all give no bundle.
    EXPECT_FALSE(Bundle::bundleWithPath(file).has_value());
    EXPECT_FALSE(Bundle::bundleWithPath(home.filePath("missing")).has_value());
    EXPECT_FALSE(Bundle::bundleWithPath(QString()).has_value());
}

TEST(Bundle, MainBundlePath)
{
    struct Case {
        QString executable, bundle;
    };
    // The path is cut back to the bundle only when the executable lies in MacOS inside Contents.
    // With just one of the two folder names, as in the last two cases, the result is the
    // executable's own folder.
    const Case cases[] = {
        {"/Apps/Tolva Crash Reporter.app/Contents/MacOS/TolvaCrashReporter", "/Apps/Tolva Crash Reporter.app"},
        {"/opt/tools/reporter", "/opt/tools"},
        {"/opt/MacOS/reporter", "/opt/MacOS"},
        {"/opt/Contents/bin/reporter", "/opt/Contents/bin"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mainBundlePathForExecutable(c.executable), c.bundle) << c.executable.toStdString();

    // This test program is not in a bundle: its main bundle is its own folder.
    EXPECT_EQ(Bundle::mainBundle().bundlePath(), QCoreApplication::applicationDirPath());
}

// Leaving a scope must bring back the bundle that was current when it was entered, which is the
// outer one after the inner scope and the real one at the end.
TEST(Bundle, ScopedMainBundleNestsAndRestores)
{
    TemporaryHome home;
    QDir(home.path()).mkpath("A.app");
    QDir(home.path()).mkpath("B.app");
    const QString real = Bundle::mainBundle().bundlePath();
    {
        ScopedMainBundle outer(bundleAt(home.filePath("A.app")));
        EXPECT_EQ(Bundle::mainBundle().bundlePath(), home.filePath("A.app"));
        {
            ScopedMainBundle inner(bundleAt(home.filePath("B.app")));
            EXPECT_EQ(Bundle::mainBundle().bundlePath(), home.filePath("B.app"));
        }
        EXPECT_EQ(Bundle::mainBundle().bundlePath(), home.filePath("A.app"));
    }
    EXPECT_EQ(Bundle::mainBundle().bundlePath(), real);
}

TEST(Bundle, XmlInfoPlist)
{
    TemporaryHome home;
    home.writeFile("R.app/Contents/Info.plist", xmlInfoPlist);
    // The same list in a folder without Contents, this time with a UTF-8 byte order mark in front,
    // which the reader must skip.
    home.writeFile("Flat/Info.plist", "\xEF\xBB\xBF" + xmlInfoPlist);
    for (const QString name : {"R.app", "Flat"}) {
        const Bundle bundle = bundleAt(home.filePath(name));
        const QVariantMap info = bundle.infoDictionary();
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion"), QString("2.5.0.79")) << name.toStdString();
        EXPECT_EQ(info.value("Count"), QVariant(qint64(-3)));
        EXPECT_EQ(info.value("Ratio"), QVariant(0.5));
        EXPECT_EQ(info.value("Enabled"), QVariant(true));
        EXPECT_EQ(info.value("Names").toStringList(), QStringList({"a", "b"}));
        EXPECT_EQ(info.value("Nested").toMap().value("Inner"), QVariant(QStringLiteral("caf\u00e9")));
        // The accessor for single keys answers only for strings, although the integer is present
        // in the dictionary.
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("Count"), std::nullopt) << "not a string";
        EXPECT_EQ(bundle.objectForInfoDictionaryKey("Missing"), std::nullopt);
    }
}

TEST(Bundle, BinaryInfoPlist)
{
    TemporaryHome home;
    // Items set in the dictionary belong to it, and binaryPlist later frees the whole tree, so
    // nothing is released here.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleVersion", plist_new_string("2.5.3.154"));
    // The literal is split because a hex escape takes in all hex digits that follow; the "e" of
    // "en" would otherwise become part of it.
    plist_dict_set_item(root, "Name",
                        plist_new_string("Schlie\xc3\x9f"
                                         "en"));
    plist_dict_set_item(root, "Size", plist_new_uint(4096));
    // The length is passed explicitly since the data contains a zero byte, at which a C string
    // would end.
    plist_dict_set_item(root, "Blob", plist_new_data("\x01\x00\x02", 3));
    plist_dict_set_item(root, "When", plist_new_date(0, 0));
    home.writeFile("R.app/Contents/Info.plist", binaryPlist(root));

    const Bundle bundle = bundleAt(home.filePath("R.app"));
    const QVariantMap info = bundle.infoDictionary();
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion"), QString("2.5.3.154"));
    EXPECT_EQ(info.value("Name"), QVariant(QStringLiteral("Schlie\u00dfen")));
    EXPECT_EQ(info.value("Size"), QVariant(qint64(4096)));
    EXPECT_EQ(info.value("Blob"), QVariant(QByteArray("\x01\x00\x02", 3)));
    // Property list dates count from the start of 2001 in UTC, so an offset of zero is midnight on
    // that day.
    EXPECT_EQ(info.value("When").toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
}

TEST(Bundle, DamagedInfoPlistIsEmpty)
{
    // A binary list whose UTF-16 key and value hold U+0000: the library's own
    // getters would stop the process on an assertion.
    plist_t root = plist_new_dict();
    // The é makes the library store both strings as UTF-16 in place of ASCII, which gives the loop
    // below two-byte characters to damage.
    plist_dict_set_item(root, "q\xc3\xa9q", plist_new_string("z\xc3\xa9z"));
    QByteArray withNul = binaryPlist(root);
    // In big-endian UTF-16 the letter q is the byte 0 followed by its ASCII code. Clearing that
    // second byte turns it into U+0000 without changing any length, so the rest of the list stays
    // readable.
    for (qsizetype i = 0; i + 1 < withNul.size(); ++i) {
        if (withNul[i] == 0 && (withNul[i + 1] == 'q' || withNul[i + 1] == 'z'))
            withNul[i + 1] = 0;
    }
    // The last list is well formed, but its root is an array and not a dictionary, so it too must
    // give an empty result.
    const QByteArray files[] = {
        withNul,
        "<plist><dict><key>a</key><string>unclosed</dict></plist>",
        "bplist00 and nothing sensible",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>",
    };
    for (const QByteArray &file : files) {
        TemporaryHome home;
        home.writeFile("R.app/Contents/Info.plist", file);
        CapturedLog log;
        EXPECT_TRUE(bundleAt(home.filePath("R.app")).infoDictionary().isEmpty()) << file.toStdString();
    }
}

TEST(Bundle, PreferredLocalizations)
{
    struct Case {
        QString languages;
        QStringList folders;
        QString developmentRegion;
        QStringList expected;
    };
    // A language may be given as a code or as an English name, and the expected names are those of
    // the folders. An exact region comes before the plain language: en-US picks en_US, then en.
    // Case matters, so DE does not match de. When nothing matches, the development region decides,
    // or English without one; if no folder fits that either, its name is returned all the same, as
    // with ja.
    const Case cases[] = {
        {"de,en", {"de", "English"}, "", {"de"}},
        {"fr, en", {"de", "English"}, "", {"English"}},
        {"German", {"de", "fr"}, "", {"de"}},
        {"de", {"German", "de"}, "", {"de", "German"}},
        {"en-US", {"en", "en_US", "fr"}, "", {"en_US", "en"}},
        {"pt-BR", {"pt", "es"}, "", {"pt"}},
        {"pt_BR", {"pt-BR", "es"}, "", {"pt-BR"}},
        {"zh_CN", {"zh-Hans", "zh-Hant"}, "", {"zh-Hans"}},
        {"zh-Hans-CN", {"zh-Hans", "ja"}, "", {"zh-Hans"}},
        {"zh-TW", {"zh-Hans", "zh-Hant"}, "", {"zh-Hant"}},
        {"(ja, \"fr\")", {"fr", "Japanese"}, "", {"Japanese"}},
        {"DE", {"de", "English"}, "", {"English"}},
        {"fr", {"de", "English"}, "German", {"de"}},
        {"fr", {"de", "English"}, "", {"English"}},
        {"fr", {"de"}, "", {"en"}},
        {"fr", {"de"}, "ja", {"ja"}},
        {"fr", {}, "", {"en"}},
    };
    for (const Case &c : cases) {
        TemporaryHome home;
        for (const QString &folder : c.folders)
            QDir(home.path()).mkpath("R.app/Contents/Resources/" + folder + ".lproj");
        // Without a region no Info.plist is written, but the Contents folder is still made. The
        // case with no folders would otherwise leave no bundle to open.
        if (!c.developmentRegion.isEmpty())
            home.writeFile("R.app/Contents/Info.plist",
                           infoWith("<key>CFBundleDevelopmentRegion</key><string>" + c.developmentRegion
                                    + "</string>"));
        else
            QDir(home.path()).mkpath("R.app/Contents");
        const Bundle bundle = bundleAt(home.filePath("R.app"));
        // The bundle under test is also made the main one, because a bundle that is not follows
        // the main bundle's choice of language, as PlugInFollowsTheHostLanguage shows.
        ScopedMainBundle main(bundle);
        ScopedArgumentDomain languages({{"AppleLanguages", c.languages}});
        EXPECT_EQ(bundle.preferredLocalizations(), c.expected)
            << c.languages.toStdString() << " with " << c.folders.join(' ').toStdString();
    }
}

// A language declared in Info.plist counts like one with a folder: sv has no lproj folder here,
// yet it is listed and chosen ahead of de.
TEST(Bundle, DeclaredLocalizationsCount)
{
    TemporaryHome home;
    home.writeFile("R.app/Contents/Info.plist",
                   infoWith("<key>CFBundleLocalizations</key><array><string>sv</string></array>"));
    QDir(home.path()).mkpath("R.app/Contents/Resources/de.lproj");
    const Bundle bundle = bundleAt(home.filePath("R.app"));
    ScopedMainBundle main(bundle);
    ScopedArgumentDomain languages({{"AppleLanguages", "sv,de"}});
    EXPECT_EQ(bundle.localizations(), QStringList({"de", "sv"}));
    EXPECT_EQ(bundle.preferredLocalizations(), QStringList{"sv"});
}

TEST(Bundle, PlugInFollowsTheHostLanguage)
{
    // The user prefers de over fr, but the host has only French. By default the plug-in therefore
    // takes fr although it has de; once the host allows mixed localizations, the plug-in follows
    // the user and takes de.
    for (const bool mixed : {false, true}) {
        TemporaryHome home;
        home.writeFile("Host.app/Contents/Info.plist",
                       infoWith(mixed ? "<key>CFBundleAllowMixedLocalizations</key><true/>" : ""));
        QDir(home.path()).mkpath("Host.app/Contents/Resources/French.lproj");
        QDir(home.path()).mkpath("Dial.bundle/Contents/Resources/de.lproj");
        QDir(home.path()).mkpath("Dial.bundle/Contents/Resources/fr.lproj");
        ScopedMainBundle host(bundleAt(home.filePath("Host.app")));
        ScopedArgumentDomain languages({{"AppleLanguages", "de,fr"}});
        EXPECT_EQ(Bundle::mainBundle().preferredLocalizations(), QStringList{"French"});
        EXPECT_EQ(bundleAt(home.filePath("Dial.bundle")).preferredLocalizations(), QStringList{mixed ? "de" : "fr"})
            << (mixed ? "mixed localizations allowed" : "host's choice");
    }
}

TEST(Bundle, LocalizedStrings)
{
    TemporaryHome home;
    home.writeFile("R.app/Contents/Info.plist",
                   infoWith("<key>CFBundleDevelopmentRegion</key><string>English</string>"));
    // The literal is split for the same reason as above: the "e" would extend the hex escape.
    home.writeFile("R.app/Contents/Resources/de.lproj/Localizable.strings",
                   "\"Close\" = \"Schlie\xc3\x9f"
                   "en\";\n\"Empty\" = \"\";");
    home.writeFile("R.app/Contents/Resources/de.lproj/Alerts.strings", "\"Report...\" = \"Melden...\";");
    home.writeFile("R.app/Contents/Resources/English.lproj/Localizable.strings",
                   "\"Close\" = \"Close\"; \"Only English\" = \"en\";");
    home.writeFile("R.app/Contents/Resources/English.lproj/Menu.strings",
                   "\"Dial with Tolva\" = \"Dial with Tolva!\";");
    const Bundle bundle = bundleAt(home.filePath("R.app"));
    ScopedMainBundle main(bundle);
    ScopedArgumentDomain languages({{"AppleLanguages", "de"}});

    struct Case {
        QString key, value, table, expected;
    };
    // A key that is present wins even with an empty text, so "Empty" ignores its fallback. A
    // missing key gives the passed value, or the key itself if that value is empty. A table that
    // exists in no language behaves as if the key were missing.
    const Case cases[] = {
        {"Close", "", "", u"Schlie\u00dfen"_qs},
        {"Close", "", "Localizable", u"Schlie\u00dfen"_qs},
        {"Empty", "fallback", "", ""},
        {"Missing", "", "", "Missing"},
        {"Missing", "Default", "", "Default"},
        {"Only English", "", "", "Only English"}, // the German table answers, without a fallback to English
        {QString(), QString(), "", ""},
        {QString(), "Value", "", "Value"},
        {"Report...", "", "Alerts", "Melden..."},
        {"Dial with Tolva", "", "Menu", "Dial with Tolva!"}, // no German table: the development region's
        {"Close", "", "NoSuchTable", "Close"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bundle.localizedStringForKey(c.key, c.value, c.table), c.expected)
            << c.key.toStdString() << " in " << c.table.toStdString();
}

// In a bundle without Contents or Info.plist, the language folders are found directly in the
// bundle folder.
TEST(Bundle, LocalizedStringsOfAFlatBundle)
{
    TemporaryHome home;
    home.writeFile("Flat/fr.lproj/Localizable.strings", "\"Close\" = \"Fermer\";");
    const Bundle bundle = bundleAt(home.filePath("Flat"));
    ScopedMainBundle main(bundle);
    ScopedArgumentDomain languages({{"AppleLanguages", "fr"}});
    EXPECT_EQ(bundle.localizedStringForKey("Close", "", ""), "Fermer");
}

TEST(Bundle, MalformedTableIsLoggedOnceAndFallsBack)
{
    TemporaryHome home;
    home.writeFile("R.app/Contents/Resources/en.lproj/Localizable.strings", "\"Close\" = ;");
    const Bundle bundle = bundleAt(home.filePath("R.app"));
    ScopedMainBundle main(bundle);
    ScopedArgumentDomain languages({{"AppleLanguages", "en"}});
    // Capture starts before the first lookup, since that is the one expected to report the broken
    // table.
    CapturedLog log;
    EXPECT_EQ(bundle.localizedStringForKey("Close", "", ""), "Close");
    EXPECT_EQ(bundle.localizedStringForKey("Close", "Shut", ""), "Shut");
    // Two lookups but one line: the second must fall back to its value without reporting the table
    // again.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().contains("en.lproj/Localizable.strings")) << log.lines.first().toStdString();
}

/*
 * Checks the loading of address book plug-ins from bundle folders, from a single bundle up to a
 * whole folder, and where the user's own folder lies. Broken bundles are put together by
 * makeBundle in temporary folders, with the real dialer module copied in where a case needs one
 * that loads. A CapturedLog has to exist before the loader is called, since the tests count the
 * lines written during the call. The last test changes the environment of the whole process and
 * puts it back at its end.
 */
#include "CapturedLog.h"
#include "DialerTestSupport.h"
#include "platform/addressbook/ActionPluginLoader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

using namespace Qt::StringLiterals;

namespace {

const QString dialerModule = u"TolvaABDialer"_s;

// A bundle in `folder` with the given Info.plist text and, when `module` names
// a file, that file copied in as Contents/MacOS/<executable>.
QString makeBundle(const QString &folder, const QString &name, const QByteArray &plist, const QString &executable,
                   const QString &module)
{
    const QString bundle = folder + u'/' + name;
    QDir().mkpath(bundle + u"/Contents/MacOS"_s);
    // Null and empty differ here: a null array leaves Info.plist out, while an empty one that is
    // not null would still be written as an empty file.
    if (!plist.isNull())
        writeFile(bundle + u"/Contents/Info.plist"_s, plist);
    if (!module.isEmpty())
        QFile::copy(module, bundle + u"/Contents/MacOS/"_s + executable);
    return bundle;
}

// The module's file name equals the CFBundleExecutable entry, with no "lib" in front and no
// suffix.
QString builtDialerModule()
{
    return dialerBundlePath() + u"/Contents/MacOS/"_s + dialerModule;
}

} // namespace

TEST(ActionPluginLoader, LoadsTheDialerBundle)
{
    CapturedLog log;
    const ActionPluginLoadResult result = loadActionPluginBundle(dialerBundlePath());
    ASSERT_TRUE(result.plugin) << result.error.toStdString();
    EXPECT_EQ(result.plugin->principalClass, u"TolvaABPlugin"_s);
    // The name in Info.plist and the class of the created object are checked apart, since the
    // first is just text from a file.
    EXPECT_EQ(QString::fromLatin1(result.plugin->instance->metaObject()->className()), u"TolvaABPlugin"_s);
    EXPECT_TRUE(result.plugin->plugin);
    EXPECT_TRUE(log.lines.isEmpty());
}

// Each broken bundle is refused with its reason and one log line naming it.
TEST(ActionPluginLoader, RefusesBrokenBundles)
{
    struct Case {
        const char *what;
        QByteArray plist; // null: no Info.plist at all
        QString executable;
        QString module; // file copied in as the executable; empty: none
        QString reason; // a part of the error
    };
    const QByteArray good =
        infoPlist({{u"CFBundleExecutable"_s, dialerModule}, {u"NSPrincipalClass"_s, u"TolvaABPlugin"_s}});
    // Seen from Contents/MacOS, "../../../Elsewhere" leads to the folder around the bundle, so the
    // name itself has to be refused. Two rows have an empty reason, which any text contains; for
    // them the test asks just for some error. In the row for another kind of plug-in the principal
    // class is named correctly, so the refusal must come from its interface.
    const Case cases[] = {
        {"no Info.plist", QByteArray(), dialerModule, builtDialerModule(), u"Info.plist"_s},
        {"Info.plist is not a plist", "<plist><dict><key>", dialerModule, builtDialerModule(), u"Info.plist"_s},
        {"no executable named", infoPlist({{u"NSPrincipalClass"_s, u"TolvaABPlugin"_s}}), dialerModule,
         builtDialerModule(), u"CFBundleExecutable"_s},
        {"no principal class", infoPlist({{u"CFBundleExecutable"_s, dialerModule}}), dialerModule, builtDialerModule(),
         u"NSPrincipalClass"_s},
        {"executable outside the bundle",
         infoPlist({{u"CFBundleExecutable"_s, u"../../../Elsewhere"_s}, {u"NSPrincipalClass"_s, u"TolvaABPlugin"_s}}),
         dialerModule, builtDialerModule(), u"not a file name"_s},
        {"module missing", good, dialerModule, QString(), u"no module"_s},
        {"module is a text file", good, dialerModule, fixturePath(u"not-a-vcard.txt"_s), u""_s},
        {"module is a library but no plug-in", good, dialerModule, QStringLiteral(TOLVA_PLAIN_SHARED_LIBRARY), u""_s},
        {"principal class differs",
         infoPlist({{u"CFBundleExecutable"_s, dialerModule}, {u"NSPrincipalClass"_s, u"TolvaDialer"_s}}), dialerModule,
         builtDialerModule(), u"not the principal class TolvaDialer"_s},
        {"plug-in of another kind",
         infoPlist({{u"CFBundleExecutable"_s, u"Other"_s}, {u"NSPrincipalClass"_s, u"NotAnActionPlugin"_s}}),
         u"Other"_s, notAnActionPluginModulePath(), u"not an address book action plug-in"_s},
    };
    for (const Case &c : cases) {
        // Every case builds a bundle of the same name, and QFile::copy does not overwrite. In a
        // shared folder the module of an earlier case would stay in place.
        QTemporaryDir folder;
        const QString bundle = makeBundle(folder.path(), u"Broken.bundle"_s, c.plist, c.executable, c.module);
        CapturedLog log;
        const ActionPluginLoadResult result = loadActionPluginBundle(bundle);
        EXPECT_FALSE(result.plugin) << c.what;
        EXPECT_FALSE(result.error.isEmpty()) << c.what;
        EXPECT_TRUE(result.error.contains(c.reason)) << c.what << ": " << result.error.toStdString();
        // The loader's own line; reading a damaged Info.plist may add the bundle's.
        const QStringList loaderLines = log.lines.filter(u"Address book plug-in "_s);
        // This has to be an ASSERT, because the next check reads loaderLines[0].
        ASSERT_EQ(loaderLines.size(), 1) << c.what;
        EXPECT_TRUE(loaderLines[0].startsWith(u"Address book plug-in "_s + bundle + u" not loaded: "_s))
            << loaderLines[0].toStdString();
    }
}

TEST(ActionPluginLoader, RefusesAMissingFolder)
{
    CapturedLog log;
    const ActionPluginLoadResult result = loadActionPluginBundle(u"/nonexistent/Nothing.bundle"_s);
    EXPECT_FALSE(result.plugin);
    // A folder that does not exist is reported like a broken bundle, with one line and no plug-in.
    EXPECT_EQ(log.lines.size(), 1);
}

// Only "*.bundle" folders count; a broken one is left out and the rest load.
TEST(ActionPluginLoader, LoadsTheBundlesOfAFolder)
{
    QTemporaryDir folder;
    const QByteArray dialerPlist =
        infoPlist({{u"CFBundleExecutable"_s, dialerModule}, {u"NSPrincipalClass"_s, u"TolvaABPlugin"_s}});
    // One good bundle stands among three that must not load. A-Broken sorts before it, so a
    // failure must not end the search. Dialer.plugin has the same good contents and differs only
    // in its suffix.
    makeBundle(folder.path(), u"B-Dialer.bundle"_s, dialerPlist, dialerModule, builtDialerModule());
    makeBundle(folder.path(), u"A-Broken.bundle"_s, QByteArray(), QString(), QString());
    makeBundle(folder.path(), u"Dialer.plugin"_s, dialerPlist, dialerModule, builtDialerModule());
    writeFile(folder.filePath(u"File.bundle"_s), "not a folder");

    CapturedLog log;
    const QList<ActionPlugin> plugins = loadActionPluginsInFolder(folder.path());
    ASSERT_EQ(plugins.size(), 1);
    EXPECT_EQ(plugins[0].bundlePath, folder.filePath(u"B-Dialer.bundle"_s));
    // The one line belongs to A-Broken. Dialer.plugin and the plain file File.bundle are passed
    // over without a word, since neither counts as a bundle folder.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains(u"A-Broken.bundle"_s));

    EXPECT_TRUE(loadActionPluginsInFolder(folder.filePath(u"missing"_s)).isEmpty());
}

TEST(ActionPluginLoader, UserPluginFolderFollowsXdgDataHome)
{
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // qgetenv gives an empty result both for an unset variable and for an empty one, so a flag of
    // its own records which it was.
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("HOME", "/home/someone");
    struct Case {
        const char *dataHome; // nullptr: unset
        QString folder;
    };
    // Unset, empty and relative values all fall back to .local/share under HOME. Only an absolute
    // path is taken over.
    const Case cases[] = {
        {nullptr, u"/home/someone/.local/share/Tolva/AddressBook/Plug-Ins"_s},
        {"", u"/home/someone/.local/share/Tolva/AddressBook/Plug-Ins"_s},
        {"relative/data", u"/home/someone/.local/share/Tolva/AddressBook/Plug-Ins"_s},
        {"/srv/data", u"/srv/data/Tolva/AddressBook/Plug-Ins"_s},
    };
    for (const Case &c : cases) {
        if (c.dataHome)
            qputenv("XDG_DATA_HOME", c.dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        // An EXPECT lets the loop go on after a failure. An ASSERT would leave the test before
        // HOME and XDG_DATA_HOME are restored, and later tests would see the changed values.
        EXPECT_EQ(userActionPluginsFolder(), c.folder) << (c.dataHome ? c.dataHome : "(unset)");
    }
    qputenv("HOME", savedHome);
    if (hadDataHome)
        qputenv("XDG_DATA_HOME", savedDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

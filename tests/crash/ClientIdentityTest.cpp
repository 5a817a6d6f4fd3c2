/*
 * Checks how the controller finds the client and derives from it the version, the language and the
 * service URL. The tests write small bundles into the temporary home, choose which one is the
 * reporter's, and call the controller's private steps through `steps()`. Settings that would come
 * from the command line go through the argument domain, which is shared by the whole process and
 * therefore emptied after each use. The later tests cover the base URL and the order in which its
 * sources are tried.
 */
#include "ControllerFixture.h"
#include "NamedCases.h"

#include "Crash/ServiceBaseURL.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>

#include <ostream>

using namespace platform;
namespace {

// The argument domain for as long as it lives, as if given on the command line.
class ScopedArgumentDomain {
public:
    explicit ScopedArgumentDomain(const QMap<QString, QString> &defaults) { UserDefaults::setArgumentDomain(defaults); }
    // This sets an empty domain, not the one that was there before, so two of these objects must
    // not be alive at the same time.
    ~ScopedArgumentDomain() { UserDefaults::setArgumentDomain({}); }
};

// Writes a client bundle with the given version and localization folders.
void writeClient(const TemporaryHome &home, const QString &relativePath, const QString &version,
                 const QStringList &localizations)
{
    // Only the version key is written here. Each localization is just an empty ".lproj" folder,
    // and an empty list creates none.
    home.writeFile(relativePath + QStringLiteral("/Contents/Info.plist"),
                   infoPlistWith(QStringLiteral("<key>CFBundleVersion</key><string>%1</string>\n").arg(version)));
    for (const QString &localization : localizations)
        QDir().mkpath(home.filePath(relativePath + QStringLiteral("/Contents/Resources/") + localization
                                    + QStringLiteral(".lproj")));
}

// The fixture's reporter is in "Apps", so a client written to the same folder is its sibling.
TEST_F(ControllerTest, ClientBesideTheReporterIsFound)
{
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.79"), {});
    EXPECT_EQ(steps().TL_getTolvaPath(), home.filePath(QStringLiteral("Apps/Tolva.app")));
}

TEST_F(ControllerTest, ReporterInsideTheClientFindsTheClientThreeLevelsUp)
{
    // Counting up from R.app, Q is the first level, P the second and Tolva.app the third.
    useReporterBundle(QStringLiteral("X/Tolva.app/P/Q/R.app"));
    writeClient(home, QStringLiteral("X/Tolva.app"), QStringLiteral("2.5.0.79"), {});
    EXPECT_EQ(steps().TL_getTolvaPath(), home.filePath(QStringLiteral("X/Tolva.app")));
    EXPECT_EQ(steps().TL_getLongTolvaVersionString(), std::optional<QString>("2.5.0.79"));
}

// Both places hold a client here, so the result shows which one is tried first.
TEST_F(ControllerTest, SiblingWinsOverTheClientThreeLevelsUp)
{
    useReporterBundle(QStringLiteral("X/Tolva.app/P/Q/R.app"));
    writeClient(home, QStringLiteral("X/Tolva.app"), QStringLiteral("1.0"), {});
    writeClient(home, QStringLiteral("X/Tolva.app/P/Q/Tolva.app"), QStringLiteral("2.0"), {});
    EXPECT_EQ(steps().TL_getTolvaPath(), home.filePath(QStringLiteral("X/Tolva.app/P/Q/Tolva.app")));
}

TEST(TolvaPath, ReporterAtTheTopOfTheDiskGivesTheRootFolder)
{
    // A client at the top of the disk would be found as a sibling and change the result, so the
    // test insists that there is none. Going up from "/" stays at "/", which is why the fallback
    // gives the root folder.
    ASSERT_FALSE(QFile::exists(QStringLiteral("/Tolva.app")));
    EXPECT_EQ(tolvaPathFromReporterLocation(QStringLiteral("/R.app")), "/");
}

struct LanguageCase {
    const char *name;
    QStringList localizations;
    const char *userLanguages;
};

// ControllerTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class LanguageCode : public ControllerTest, public ::testing::WithParamInterface<LanguageCase> {};

// The table knows only "English"; every other name falls back to "en" too.
TEST_P(LanguageCode, IsEnglishWhateverTheClientPrefers)
{
    const ScopedArgumentDomain languages({{QStringLiteral("AppleLanguages"),
                                           QString::fromLatin1(GetParam().userLanguages)}});
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.79"), GetParam().localizations);
    EXPECT_EQ(steps().TL_getLanguageCode(), "en");
}

// "German" has both a client folder and a user preference other than English, and still the code
// is "en".
INSTANTIATE_TEST_SUITE_P(Localizations, LanguageCode,
                         ::testing::Values(LanguageCase{"English", {"English"}, "en"},
                                           LanguageCase{"IsoEnglish", {"en"}, "en"},
                                           LanguageCase{"French", {"fr"}, "fr"},
                                           LanguageCase{"German", {"German"}, "de"},
                                           LanguageCase{"NoLocalizations", {}, "en"}),
                         NamedCases::testName);

TEST_F(ControllerTest, LanguageTableHoldsOnlyEnglish)
{
    const ScopedArgumentDomain languages({{QStringLiteral("AppleLanguages"), QStringLiteral("fr,en")}});
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.79"), {"English", "fr"});
    EXPECT_EQ(steps().TL_getLanguageCode(), "en");
    // The table is static and reached through a pointer, so it is looked at after a language call;
    // the assertion stops the test before the next line would dereference null.
    ASSERT_NE(CrashReporterProcessState::sLanguageCodesDict, nullptr);
    EXPECT_EQ(*CrashReporterProcessState::sLanguageCodesDict, (QHash<QString, QString>{{"English", "en"}}));
}

TEST_F(ControllerTest, ServiceUrlCarriesVersionLanguageAndCommand)
{
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.79"), {"English"});
    // The parts are the base URL, "ui/3/", the client's version, the language code and the
    // command, in that order.
    EXPECT_EQ(steps().TL_getWWWCommandLineWithCommand(QStringLiteral("errorreport")),
              "https://ui.tolva.example/ui/3/2.5.0.79/en/errorreport");
}

TEST_F(ControllerTest, ServiceUrlRereadsTheClientOnEveryCall)
{
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.79"), {"English"});
    const QString first = steps().TL_getWWWCommandLineWithCommand(QStringLiteral("getlatestversion"));
    // The old bundle is removed first, since writing over it would leave its English.lproj beside
    // the new fr.lproj. The version going from 79 to 154 then proves that nothing was remembered
    // from the first call.
    QDir(home.filePath(QStringLiteral("Apps/Tolva.app"))).removeRecursively();
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.154"), {"fr"});
    const QString second = steps().TL_getWWWCommandLineWithCommand(QStringLiteral("getlatestversion"));

    EXPECT_EQ(first, "https://ui.tolva.example/ui/3/2.5.0.79/en/getlatestversion");
    EXPECT_EQ(second, "https://ui.tolva.example/ui/3/2.5.0.154/en/getlatestversion");
}

// No client is written at all. The missing version becomes the text "(null)" in the path, and the
// URL is built all the same.
TEST_F(ControllerTest, WithoutAClientTheVersionShowsAsNull)
{
    EXPECT_EQ(steps().TL_getLongTolvaVersionString(), std::nullopt);
    EXPECT_EQ(steps().TL_getLanguageCode(), "en");
    EXPECT_EQ(steps().TL_getWWWCommandLineWithCommand(QStringLiteral("latestversion")),
              "https://ui.tolva.example/ui/3/(null)/en/latestversion");
}

TEST_F(ControllerTest, ClientWithoutAVersionKeyShowsAsNull)
{
    // The property list is well formed but its dictionary is empty, so the client exists and only
    // the key is missing.
    home.writeFile(QStringLiteral("Apps/Tolva.app/Contents/Info.plist"), infoPlistWith(QString()));
    EXPECT_EQ(steps().TL_getLongTolvaVersionString(), std::nullopt);
}

// A source that is nullopt is not set at all, which differs from an empty string: "Empty" is
// refused and logged, "NoSetting" is not. `refusals` is the number of log lines expected.
struct BaseUrlCase {
    const char *name;
    std::optional<QString> fromDefaults;
    std::optional<QString> fromInfoPlist;
    QString expected;
    int refusals;
};

class ServiceBaseUrl : public ControllerTest, public ::testing::WithParamInterface<BaseUrlCase> {};

TEST_P(ServiceBaseUrl, ComesFromTheFirstSourceWithAUsableValue)
{
    const BaseUrlCase &setting = GetParam();
    QMap<QString, QString> defaults;
    if (setting.fromDefaults)
        defaults.insert(QStringLiteral("TLServiceBaseURL"), *setting.fromDefaults);
    const ScopedArgumentDomain domain(defaults);
    // The second source is the main bundle's Info.plist, so the fixture's bundle is replaced by
    // one that has the key, or lacks it when the case gives no value.
    useReporterBundle(
        QStringLiteral("Apps/TolvaCrashReporter.app"),
        setting.fromInfoPlist
            ? QStringLiteral("<key>TLServiceBaseURL</key><string>%1</string>\n").arg(*setting.fromInfoPlist)
            : QString());

    // The user defaults come first, then the Info.plist, then the built-in URL. In
    // "NoTrailingSlash" the first is refused with one log line and the second is taken; in
    // "BothRefused" two lines are logged and the built-in URL remains.
    EXPECT_EQ(serviceBaseURL(), setting.expected);
    EXPECT_EQ(log.lines.size(), setting.refusals) << log.lines.join('\n').toStdString();
}

// Without a length, fromUtf16 reads up to a terminating zero, so the constant has to end with one.
const QString kBuiltIn = QString::fromUtf16(kBuiltInServiceBaseURL);

// An accepted value is kept as written, even with an upper-case scheme. "Query" does end in "/",
// but a path appended to it would become part of the query. "BadPort" is above 65535, the highest
// port number.
INSTANTIATE_TEST_SUITE_P(
    Sources, ServiceBaseUrl,
    ::testing::Values(
        BaseUrlCase{"NoSetting", std::nullopt, std::nullopt, kBuiltIn, 0},
        BaseUrlCase{"UserDefault", "http://127.0.0.1:8080/", "https://plist.example/", "http://127.0.0.1:8080/", 0},
        BaseUrlCase{"InfoPlist", std::nullopt, "https://plist.example/svc/", "https://plist.example/svc/", 0},
        BaseUrlCase{"UpperCaseScheme", "HTTPS://svc.example/", std::nullopt, "HTTPS://svc.example/", 0},
        BaseUrlCase{"NoTrailingSlash", "http://svc.example/base", "https://plist.example/", "https://plist.example/",
                    1},
        BaseUrlCase{"OtherScheme", "ftp://svc.example/", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"Relative", "/ui/", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"NoHost", "http:///", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"Blank", "http://svc example/", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"Query", "http://svc.example/?q=/", std::nullopt, kBuiltIn, 1},
        // Hosts Qt's strict parser refuses: every request would fail.
        BaseUrlCase{"HostQtRefuses", "hTtp://127$0/", "https://plist.example/", "https://plist.example/", 1},
        BaseUrlCase{"BadPort", "http://svc.example:99999/", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"UnclosedAddress", "http://[::1/", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"Empty", "", std::nullopt, kBuiltIn, 1},
        BaseUrlCase{"BothRefused", "svc.example/", "mailto:ops@svc.example/", kBuiltIn, 2}),
    NamedCases::testName);

TEST_F(ControllerTest, RefusedServiceBaseUrlIsLoggedInOneClearLine)
{
    const ScopedArgumentDomain domain({{QStringLiteral("TLServiceBaseURL"),
                                        QStringLiteral("http://svc.example/base")}});
    // The returned URL does not matter here; the call is made only because building it reads the
    // setting.
    steps().TL_getWWWCommandLineWithCommand(QStringLiteral("errorreport"));
    EXPECT_EQ(log.lines,
              QStringList{"Tolva Crash Reporter: ignoring TLServiceBaseURL \"http://svc.example/base\" from "
                          "the user defaults: not an absolute http or https URL ending in \"/\""});
}

TEST_F(ControllerTest, ServiceUrlUsesTheConfiguredBase)
{
    // The base has a path of its own, "/t/", which must survive: the rest is appended right after
    // the final slash.
    const ScopedArgumentDomain domain({{QStringLiteral("TLServiceBaseURL"), QStringLiteral("http://127.0.0.1:9/t/")}});
    writeClient(home, QStringLiteral("Apps/Tolva.app"), QStringLiteral("2.5.0.79"), {"English"});
    EXPECT_EQ(steps().TL_getWWWCommandLineWithCommand(QStringLiteral("errorreport")),
              "http://127.0.0.1:9/t/ui/3/2.5.0.79/en/errorreport");
}

} // namespace

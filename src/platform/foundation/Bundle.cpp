#include "platform/foundation/Bundle.h"

#include "platform/foundation/FileChangeMark.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <mutex>
#include <utility>

namespace platform {

namespace {

// Language codes and the English names that older bundles use for their
// localization folders ("English.lproj"). A name may stand for several codes;
// the first row of a code gives its name.
struct LegacyLanguage {
    const char *code;
    const char *name;
};
constexpr LegacyLanguage legacyLanguages[] = {
    {"en", "English"},     {"fr", "French"},     {"de", "German"},      {"it", "Italian"},    {"nl", "Dutch"},
    {"sv", "Swedish"},     {"es", "Spanish"},    {"da", "Danish"},      {"pt", "Portuguese"}, {"no", "Norwegian"},
    {"nb", "Norwegian"},   {"he", "Hebrew"},     {"ja", "Japanese"},    {"ar", "Arabic"},     {"fi", "Finnish"},
    {"el", "Greek"},       {"is", "Icelandic"},  {"mt", "Maltese"},     {"tr", "Turkish"},    {"hr", "Croatian"},
    {"zh", "Chinese"},     {"ur", "Urdu"},       {"hi", "Hindi"},       {"th", "Thai"},       {"ko", "Korean"},
    {"lt", "Lithuanian"},  {"pl", "Polish"},     {"hu", "Hungarian"},   {"et", "Estonian"},   {"lv", "Latvian"},
    {"fo", "Faroese"},     {"fa", "Farsi"},      {"ru", "Russian"},     {"ga", "Irish"},      {"sq", "Albanian"},
    {"ro", "Romanian"},    {"cs", "Czech"},      {"sk", "Slovak"},      {"sl", "Slovenian"},  {"yi", "Yiddish"},
    {"sr", "Serbian"},     {"mk", "Macedonian"}, {"bg", "Bulgarian"},   {"uk", "Ukrainian"},  {"be", "Byelorussian"},
    {"uz", "Uzbek"},       {"kk", "Kazakh"},     {"az", "Azerbaijani"}, {"hy", "Armenian"},   {"ka", "Georgian"},
    {"mo", "Moldavian"},   {"ky", "Kirghiz"},    {"tg", "Tajiki"},      {"tk", "Turkmen"},    {"mn", "Mongolian"},
    {"ps", "Pashto"},      {"ku", "Kurdish"},    {"ks", "Kashmiri"},    {"sd", "Sindhi"},     {"bo", "Tibetan"},
    {"ne", "Nepali"},      {"sa", "Sanskrit"},   {"mr", "Marathi"},     {"bn", "Bengali"},    {"as", "Assamese"},
    {"gu", "Gujarati"},    {"pa", "Punjabi"},    {"or", "Oriya"},       {"ml", "Malayalam"},  {"kn", "Kannada"},
    {"ta", "Tamil"},       {"te", "Telugu"},     {"si", "Sinhalese"},   {"my", "Burmese"},    {"km", "Khmer"},
    {"lo", "Lao"},         {"vi", "Vietnamese"}, {"id", "Indonesian"},  {"tl", "Tagalog"},    {"ms", "Malay"},
    {"am", "Amharic"},     {"ti", "Tigrinya"},   {"om", "Oromo"},       {"so", "Somali"},     {"sw", "Swahili"},
    {"rw", "Kinyarwanda"}, {"rn", "Rundi"},      {"ny", "Nyanja"},      {"mg", "Malagasy"},   {"eo", "Esperanto"},
    {"cy", "Welsh"},       {"eu", "Basque"},     {"ca", "Catalan"},     {"la", "Latin"},      {"qu", "Quechua"},
    {"gn", "Guarani"},     {"ay", "Aymara"},     {"tt", "Tatar"},       {"ug", "Uighur"},     {"dz", "Dzongkha"},
    {"jv", "Javanese"},    {"su", "Sundanese"},  {"gl", "Galician"},    {"af", "Afrikaans"},  {"br", "Breton"},
    {"iu", "Inuktitut"},   {"gd", "Scottish"},   {"gv", "Manx"},        {"to", "Tongan"},
};

// Gives a null string for a code outside the table; matchingLocalizations drops such empty
// candidates.
QString legacyNameForCode(const QString &code)
{
    for (const LegacyLanguage &language : legacyLanguages) {
        if (code == QLatin1String(language.code))
            return QString::fromLatin1(language.name);
    }
    return QString();
}

// Row order decides a shared name: "Norwegian" gives "no", because that row precedes "nb", while
// legacyNameForCode turns both codes back into "Norwegian".
QString codeForLegacyName(const QString &name)
{
    for (const LegacyLanguage &language : legacyLanguages) {
        if (name == QLatin1String(language.name))
            return QString::fromLatin1(language.code);
    }
    return QString();
}

// "en_US", "en-US" and "English" all stand for "en".
QString isoAbbreviation(const QString &language)
{
    const QString code = codeForLegacyName(language);
    if (!code.isEmpty())
        return code;
    // Starts at 1 so that a leading separator cannot produce an empty abbreviation.
    for (qsizetype i = 1; i < language.size(); ++i) {
        if (language[i] == QLatin1Char('-') || language[i] == QLatin1Char('_'))
            return language.left(i);
    }
    return language;
}

// "zh_CN", "zh-Hans-CN" and "zh" are written in "zh-Hans"; empty for a
// language without a script of its own in the name.
QString languageAndScript(const QString &language)
{
    const QLocale locale(language);
    // QLocale falls back to the C locale for a name it cannot use, which would give a meaningless
    // candidate.
    if (locale.language() == QLocale::C || locale.script() == QLocale::AnyScript)
        return QString();
    return QLocale::languageToCode(locale.language()) + QLatin1Char('-') + QLocale::scriptToCode(locale.script());
}

// The localizations of `available` that stand for `language`, in the order
// the language is spelt (with "-" or "_"), its abbreviation, its legacy name,
// its language and script ("zh-Hans"). Matching is exact.
QStringList matchingLocalizations(const QString &language, const QStringList &available)
{
    // The order here is the order of the result, and spellings that coincide are dropped below.
    // For "en-US" the list begins "en-US", "en_US", "en-US", "en", "English"; with "English" and
    // "en_US" available, the result is "en_US", "English".
    QStringList candidates{language};
    candidates.append(QString(language).replace(QLatin1Char('-'), QLatin1Char('_')));
    candidates.append(QString(language).replace(QLatin1Char('_'), QLatin1Char('-')));
    const QString abbreviation = isoAbbreviation(language);
    candidates.append(abbreviation);
    candidates.append(legacyNameForCode(abbreviation));
    // Anything longer or shorter is not a two- or three-letter language code, so it is not given
    // to QLocale.
    if (abbreviation.size() == 2 || abbreviation.size() == 3)
        candidates.append(languageAndScript(language));
    QStringList matches;
    for (const QString &candidate : std::as_const(candidates)) {
        if (!candidate.isEmpty() && available.contains(candidate) && !matches.contains(candidate))
            matches.append(candidate);
    }
    return matches;
}

struct BundleState {
    std::mutex mutex;
    std::unique_ptr<Bundle> mainBundleOverride;
    // Each with the mark of the file it was read from, so that a replaced
    // Info.plist is read again (a client updated while the reporter runs).
    QHash<QString, std::pair<FileChangeMark, QVariantMap>> infoDictionaries;
    // Tables are read once per bundle, localization and name; nullopt when there is no such file.
    QHash<QString, std::optional<StringsTable>> tables;
    // The *.lproj folders of each bundle's Resources, listed once: every
    // localized text asks for them.
    QHash<QString, QStringList> localizationFolders;
};

// A function-local static is built on first use, so bundles also work during the static
// initialisation of other files.
BundleState &state()
{
    static BundleState bundleState;
    return bundleState;
}

bool isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

// A bundle without Contents/ keeps its Info.plist and *.lproj folders at its top.
QString contentsFolder(const QString &bundlePath)
{
    const QString contents = bundlePath + QStringLiteral("/Contents");
    return isDirectory(contents) ? contents : bundlePath;
}

QString resourcesFolder(const QString &bundlePath)
{
    // The presence of Contents/ alone decides the layout: with it, *.lproj folders at the top are
    // ignored, even if Contents/Resources does not exist.
    const QString contents = bundlePath + QStringLiteral("/Contents");
    return isDirectory(contents) ? contents + QStringLiteral("/Resources") : bundlePath;
}

QString infoPlistPath(const QString &bundlePath)
{
    return contentsFolder(bundlePath) + QStringLiteral("/Info.plist");
}

QVariantMap readInfoDictionary(const QString &bundlePath)
{
    QFile file(infoPlistPath(bundlePath));
    // A missing or unreadable file is an ordinary case and gives an empty dictionary silently;
    // only a file that fails to parse is logged.
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    QString error;
    const std::optional<QVariant> list = propertyListFromData(file.readAll(), &error);
    if (!list) {
        logLine(QStringLiteral("Could not read the property list %@: %@"), file.fileName(), error);
        return {};
    }
    // A list whose root is not a dictionary becomes an empty map.
    return list->toMap();
}

QString standardizedPath(const QString &path)
{
    // Gives one spelling per path, since paths are compared and used as cache keys: "/a/b/../c/"
    // becomes "/a/c". Symbolic links are not resolved, so a bundle reached through two links
    // counts as two.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString executablePath()
{
    // The kernel's link gives the full path however the program was started; the name it was
    // invoked with serves only when the link cannot be read.
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return executable.isEmpty() ? QString::fromLocal8Bit(program_invocation_name) : executable;
}

} // namespace

// Works on the path text, stepping up only when both folder names fit:
// "/opt/A.app/Contents/MacOS/a" gives "/opt/A.app", while "/usr/bin/a" gives "/usr/bin".
QString mainBundlePathForExecutable(const QString &executable)
{
    const QFileInfo executableInfo(executable);
    const QDir folder = executableInfo.absoluteDir();
    const QString folderPath = folder.absolutePath();
    if (QFileInfo(folderPath).fileName() == QLatin1String("MacOS")) {
        const QString contents = QFileInfo(folderPath).path();
        if (QFileInfo(contents).fileName() == QLatin1String("Contents"))
            return QFileInfo(contents).path();
    }
    return folderPath;
}

Bundle::Bundle(QString path) : path_(std::move(path))
{
}

std::optional<Bundle> Bundle::bundleWithPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isDir() || !info.isReadable())
        return std::nullopt;
    // Made absolute now, so the bundle stays the same if the working directory changes later.
    return Bundle(standardizedPath(path));
}

// The override is checked on each call, while the real main bundle is worked out once. A reference
// to the override is valid only as long as its ScopedMainBundle lives, so do not keep it.
const Bundle &Bundle::mainBundle()
{
    {
        BundleState &bundles = state();
        std::lock_guard<std::mutex> lock(bundles.mutex);
        if (bundles.mainBundleOverride)
            return *bundles.mainBundleOverride;
    }
    static const Bundle real(standardizedPath(mainBundlePathForExecutable(executablePath())));
    return real;
}

const QString &Bundle::bundlePath() const
{
    return path_;
}

// The file is read again only when its mark reports a change. The result is a copy made under the
// lock, so a later reload by another thread cannot alter what the caller holds.
QVariantMap Bundle::infoDictionary() const
{
    BundleState &bundles = state();
    std::lock_guard<std::mutex> lock(bundles.mutex);
    auto &[mark, dictionary] = bundles.infoDictionaries[path_];
    if (mark.renew(infoPlistPath(path_)))
        dictionary = readInfoDictionary(path_);
    return dictionary;
}

std::optional<QString> Bundle::objectForInfoDictionaryKey(const QString &key) const
{
    const QVariant value = infoDictionary().value(key);
    // Checks the stored type rather than converting, so a number such as 12 gives nullopt, not
    // "12".
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QStringList Bundle::localizations() const
{
    QStringList names;
    {
        BundleState &bundles = state();
        std::lock_guard<std::mutex> lock(bundles.mutex);
        auto found = bundles.localizationFolders.constFind(path_);
        if (found == bundles.localizationFolders.constEnd()) {
            QStringList folders =
                QDir(resourcesFolder(path_))
                    .entryList({QStringLiteral("*.lproj")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (QString &folder : folders)
                folder.chop(6);
            found = bundles.localizationFolders.insert(path_, folders);
        }
        names = *found;
    }
    const QVariantList declared = infoDictionary().value(QStringLiteral("CFBundleLocalizations")).toList();
    for (const QVariant &name : declared) {
        if (name.typeId() == QMetaType::QString && !name.toString().isEmpty() && !names.contains(name.toString()))
            names.append(name.toString());
    }
    return names;
}

// The first language with a match supplies the whole result, and later languages add nothing: with
// "fr", "de" wanted and "de", "en" available, the result is "de" alone. The list is never empty,
// since the last step names a language whether or not the bundle has it.
QStringList Bundle::preferredLocalizations() const
{
    const QStringList available = localizations();
    QStringList languages;
    const Bundle &main = mainBundle();
    // A plug-in speaks the language its host chose, where it can.
    if (main.bundlePath() != path_
        && !main.infoDictionary().value(QStringLiteral("CFBundleAllowMixedLocalizations")).toBool()) {
        // The main bundle's own call skips this branch, because its path equals the main path, so
        // the recursion ends after one level. Setting CFBundleAllowMixedLocalizations in the main
        // bundle lets a plug-in follow the user's languages directly.
        const QStringList hostLocalizations = main.preferredLocalizations();
        if (!hostLocalizations.isEmpty())
            languages.append(hostLocalizations.first());
    }
    languages.append(userPreferredLanguages());

    for (const QString &language : std::as_const(languages)) {
        const QStringList matches = matchingLocalizations(language, available);
        if (!matches.isEmpty())
            return matches;
    }
    const QString developmentRegion =
        objectForInfoDictionaryKey(QStringLiteral("CFBundleDevelopmentRegion")).value_or(QString());
    // For a bundle with only "English" and no development region, "en_US" still matches through
    // its legacy name.
    for (const QString &fallback : {developmentRegion, QStringLiteral("en_US")}) {
        if (fallback.isEmpty())
            continue;
        const QStringList matches = matchingLocalizations(fallback, available);
        if (!matches.isEmpty())
            return matches;
    }
    return {developmentRegion.isEmpty() ? QStringLiteral("en") : developmentRegion};
}

QString Bundle::localizedStringForKey(const QString &key, const QString &value, const QString &table) const
{
    // Only a null key stops here, and the answer is never null; an empty key is looked up like any
    // other.
    if (key.isNull())
        return value.isNull() ? QStringLiteral("") : value;
    const QString tableName = table.isEmpty() ? QStringLiteral("Localizable") : table;

    // The preferred localizations, then the development region's, as a last resort.
    QStringList searchList = preferredLocalizations();
    const QString developmentRegion =
        objectForInfoDictionaryKey(QStringLiteral("CFBundleDevelopmentRegion")).value_or(QString());
    if (!developmentRegion.isEmpty()) {
        // Appended after the preferred names, so it serves only when none of those has the table
        // file. With "fr" preferred and region "en", a missing French file leads to the English
        // one, but a French file lacking the key does not.
        for (const QString &localization : matchingLocalizations(developmentRegion, localizations())) {
            if (!searchList.contains(localization))
                searchList.append(localization);
        }
    }

    for (const QString &localization : std::as_const(searchList)) {
        const std::optional<StringsTable> strings = cachedTable(localization, tableName);
        if (!strings)
            continue;
        // The first table found answers; a key it lacks falls back, not on to other languages.
        const auto found = strings->constFind(key);
        if (found != strings->constEnd())
            return *found;
        break;
    }
    // A null and an empty value are treated alike: both give the key.
    return value.isEmpty() ? key : value;
}

std::optional<StringsTable> Bundle::cachedTable(const QString &localization, const QString &tableName) const
{
    // The null character cannot occur in a file path, so it keeps the three parts apart: "ab" with
    // "c" and "a" with "bc" get different keys.
    const QString cacheKey = path_ + QChar(0) + localization + QChar(0) + tableName;
    BundleState &bundles = state();
    std::lock_guard<std::mutex> lock(bundles.mutex);
    auto found = bundles.tables.constFind(cacheKey);
    if (found == bundles.tables.constEnd()) {
        const QString file = resourcesFolder(path_) + QLatin1Char('/') + localization + QStringLiteral(".lproj/")
            + tableName + QStringLiteral(".strings");
        std::optional<StringsTable> strings;
        if (QFileInfo(file).isFile())
            strings = readStringsTableFile(file);
        // A missing file is remembered too, as nullopt. Unlike the info dictionary, tables carry
        // no change mark, so a strings file added or edited later is not noticed while the program
        // runs.
        found = bundles.tables.insert(cacheKey, strings);
    }
    return *found;
}

// Copies the bundle and keeps the override it displaces, so scopes can nest. They must end in the
// reverse order of their creation, or an outer bundle would be put back at the wrong time.
ScopedMainBundle::ScopedMainBundle(const Bundle &bundle)
{
    BundleState &bundles = state();
    std::lock_guard<std::mutex> lock(bundles.mutex);
    previous_ = std::exchange(bundles.mainBundleOverride, std::make_unique<Bundle>(bundle));
}

ScopedMainBundle::~ScopedMainBundle()
{
    BundleState &bundles = state();
    std::lock_guard<std::mutex> lock(bundles.mutex);
    // This destroys the scope's own copy, and with it the target of references mainBundle() gave
    // out meanwhile.
    bundles.mainBundleOverride = std::move(previous_);
}

QStringList userPreferredLanguages()
{
    // Also takes the old property-list spelling of a list: (de, "en").
    const std::optional<QString> setting =
        UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("AppleLanguages"));
    if (setting) {
        // Both spellings come down to one comma-separated text: (de, "en") loses its parentheses,
        // is split at the comma and has its quotes removed, giving "de" and "en".
        QString text = setting->trimmed();
        if (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
            text = text.mid(1, text.size() - 2);
        QStringList languages;
        for (QString language : text.split(QLatin1Char(','))) {
            language = language.trimmed();
            // Needs two characters, so a lone quote mark is not taken as both the opening and the
            // closing one; the two must also be the same kind.
            if (language.size() >= 2
                && (language.startsWith(QLatin1Char('"')) || language.startsWith(QLatin1Char('\'')))
                && language.endsWith(language[0]))
                language = language.mid(1, language.size() - 2).trimmed();
            if (!language.isEmpty())
                languages.append(language);
        }
        // A setting with nothing but commas and blanks counts as unset.
        if (!languages.isEmpty())
            return languages;
    }
    return QLocale::system().uiLanguages();
}

} // namespace platform

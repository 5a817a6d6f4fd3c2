#pragma once

#include "platform/foundation/StringsTable.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace platform {

// A bundle: a folder with Contents/Info.plist and Contents/Resources/<name>.lproj/
// (or, without Contents/, the Info.plist and *.lproj folders at its top).
class Bundle {
public:
    // Any existing, readable folder is a bundle; anything else gives none.
    static std::optional<Bundle> bundleWithPath(const QString &path);
    // The .app that holds the running executable in Contents/MacOS/, else the executable's folder.
    static const Bundle &mainBundle();

    const QString &bundlePath() const;
    // The Info.plist read as a dictionary (strings, numbers, booleans, arrays,
    // dictionaries); empty when there is none or it cannot be read.
    QVariantMap infoDictionary() const;
    // A string value of the info dictionary, or nullopt when missing or not a string.
    std::optional<QString> objectForInfoDictionaryKey(const QString &key) const;
    // The names of the bundle's *.lproj folders, then those its Info.plist
    // declares in CFBundleLocalizations.
    QStringList localizations() const;
    // The bundle's localizations that stand for the first of the user's
    // languages it has, matched exactly, by abbreviation ("en_US" and "English"
    // stand for "en") and by legacy name ("en" stands for "English"); a bundle
    // that is not the main bundle first tries the main bundle's choice. With no
    // match, those of CFBundleDevelopmentRegion, then of "en_US"; with none of
    // those either, the development region itself, or "en".
    QStringList preferredLocalizations() const;
    // The translation of `key` in `table` (default "Localizable"); without one,
    // `value`, or the key itself when `value` is empty. The table is the first
    // <localization>.lproj/<table>.strings found among the preferred
    // localizations and then the development region's; each file is read once.
    QString localizedStringForKey(const QString &key, const QString &value, const QString &table = QString()) const;

private:
    explicit Bundle(QString path);
    std::optional<StringsTable> cachedTable(const QString &localization, const QString &tableName) const;
    QString path_;
};

// Replaces the main bundle while it lives (tests, and hosts that load plug-ins).
class ScopedMainBundle {
public:
    explicit ScopedMainBundle(const Bundle &bundle);
    ~ScopedMainBundle();
    ScopedMainBundle(const ScopedMainBundle &) = delete;
    ScopedMainBundle &operator=(const ScopedMainBundle &) = delete;

private:
    std::unique_ptr<Bundle> previous_;
};

// The user's languages, best first: the user default "AppleLanguages" (a
// comma-separated list) when set, else the system's UI languages.
QStringList userPreferredLanguages();

// The folder of the main bundle for an executable: the folder that holds
// Contents/MacOS/<executable>, else the executable's own folder.
QString mainBundlePathForExecutable(const QString &executablePath);

} // namespace platform

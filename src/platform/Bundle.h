#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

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
    // The bundle's localizations, best first for the user's languages.
    QStringList preferredLocalizations() const;
    // The translation of `key` in `table` (default "Localizable"); without one,
    // `value`, or the key itself when `value` is empty.
    QString localizedStringForKey(const QString &key, const QString &value, const QString &table = QString()) const;

private:
    explicit Bundle(QString path);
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

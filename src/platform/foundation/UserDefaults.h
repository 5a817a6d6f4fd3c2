#pragma once

#include "platform/foundation/SharedService.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The command line split into the argument domain ("-Key value" pairs) and
// everything else, in order. A "-Key" (one dash, then a name) takes the next
// argument as its value, whatever that looks like; a later pair for the same
// key wins. A "-Key" that is the last argument, "-" alone, "--options" and
// every other argument go to otherArguments.
struct CommandLine {
    QMap<QString, QString> defaults;
    QStringList otherArguments;
};
// `arguments` excludes the program name.
CommandLine splitCommandLine(const QStringList &arguments);

// The standard user defaults: the argument domain first, then the persistent
// domain of the running application, an INI file read through QSettings at
// persistentDomainFilePath(applicationDomainName()), which is
// ~/.config/Tolva/<domain>.conf (or $XDG_CONFIG_HOME/Tolva/<domain>.conf):
//
//     [General]
//     TLDebug=YES
//
// QSettings reads an unquoted value with commas as a list; it comes back
// joined by "," (write "a, b" in quotes to keep it exactly).
//
// The domain's name is learnt once for each main bundle; the file is read
// once and again only after it changed on disk (see FileChangeMark).
class UserDefaults : public SharedService<UserDefaults> {
public:
    virtual ~UserDefaults() = default;
    static UserDefaults &standardUserDefaults() { return shared(); }

    virtual std::optional<QString> stringForKey(const QString &key) const = 0;
    // YES/true in any letter case, or a non-zero integer, reads as true; anything else, or no value, as false.
    virtual bool boolForKey(const QString &key) const;

    static UserDefaults &realInstance();
    // The argument domain of this launch; the application main sets it from the command line.
    static void setArgumentDomain(const QMap<QString, QString> &defaults);
    static QMap<QString, QString> argumentDomain();
};

extern template class SharedService<UserDefaults>;

// The name of the running application's persistent domain: the main bundle's
// CFBundleIdentifier when it has one, else the application's name.
QString applicationDomainName();
// The file that holds a persistent domain; characters that do not belong in a
// file name are replaced by "_".
QString persistentDomainFilePath(const QString &domainName);

// How boolForKey reads a stored text.
bool userDefaultTextIsTrue(const QString &text);

} // namespace platform

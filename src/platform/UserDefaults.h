#pragma once

#include "SharedService.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The command line split into the argument domain ("-Key value" pairs) and
// everything else, in order.
struct CommandLine {
    QMap<QString, QString> defaults;
    QStringList otherArguments;
};
// `arguments` excludes the program name.
CommandLine splitCommandLine(const QStringList &arguments);

// The standard user defaults: the argument domain first, then the persistent
// domain of the running application.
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
};

// How boolForKey reads a stored text.
bool userDefaultTextIsTrue(const QString &text);

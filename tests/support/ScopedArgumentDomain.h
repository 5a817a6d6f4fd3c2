#pragma once

#include "platform/foundation/UserDefaults.h"

#include <QMap>
#include <QString>

// Sets the argument domain of the standard user defaults (as "-Key value" on
// the command line would) while it lives, then puts the previous one back.
class ScopedArgumentDomain {
public:
    explicit ScopedArgumentDomain(const QMap<QString, QString> &defaults)
        : previous_(platform::UserDefaults::argumentDomain())
    {
        platform::UserDefaults::setArgumentDomain(defaults);
    }
    ~ScopedArgumentDomain() { platform::UserDefaults::setArgumentDomain(previous_); }
    ScopedArgumentDomain(const ScopedArgumentDomain &) = delete;
    ScopedArgumentDomain &operator=(const ScopedArgumentDomain &) = delete;

private:
    QMap<QString, QString> previous_;
};

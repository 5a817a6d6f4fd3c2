#pragma once

#include "platform/addressbook/AddressBook.h"

#include <QObject>
#include <QString>

namespace platform {

// What an address-book action plug-in answers. The host asks which property
// the action applies to, then, for an entry of that property (a person and the
// entry's identifier), the menu title, whether the entry is enabled, and, when
// the user picks it, performs the action. The host calls these in any order
// and any number of times.
class ABActionPlugin {
public:
    virtual ~ABActionPlugin() = default;

    virtual QString actionProperty() = 0;
    virtual QString titleForPerson(const ABPerson &person, const QString &identifier) = 0;
    virtual bool shouldEnableActionForPerson(const ABPerson &person, const QString &identifier) = 0;
    virtual void performActionForPerson(const ABPerson &person, const QString &identifier) = 0;
};

#define ABActionPlugin_iid "org.tolva.AddressBook.ABActionPlugin/1.0"

} // namespace platform

Q_DECLARE_INTERFACE(platform::ABActionPlugin, ABActionPlugin_iid)

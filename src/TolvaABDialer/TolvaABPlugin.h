#pragma once

#include "platform/addressbook/ABActionPlugin.h"

#include <QObject>

// "Dial with Tolva" on every phone number: hands the number to the
// application registered for callto:// URLs. Keeps nothing between calls.
class TolvaABPlugin : public QObject, public platform::ABActionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ABActionPlugin_iid)
    Q_INTERFACES(platform::ABActionPlugin)

public:
    QString actionProperty() override;
    QString titleForPerson(const platform::ABPerson &person, const QString &identifier) override;
    bool shouldEnableActionForPerson(const platform::ABPerson &person, const QString &identifier) override;
    void performActionForPerson(const platform::ABPerson &person, const QString &identifier) override;
};

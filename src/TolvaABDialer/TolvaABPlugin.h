#pragma once

#include "ABActionPlugin.h"

#include <QObject>

// "Dial with Tolva" on every phone number: hands the number to the
// application registered for callto:// URLs. Keeps nothing between calls.
class TolvaABPlugin : public QObject, public ABActionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ABActionPlugin_iid)
    Q_INTERFACES(ABActionPlugin)

public:
    QString actionProperty() override;
    QString titleForPerson(const ABPerson &person, const QString &identifier) override;
    bool shouldEnableActionForPerson(const ABPerson &person, const QString &identifier) override;
    void performActionForPerson(const ABPerson &person, const QString &identifier) override;
};

// A Qt plug-in that is not an address-book action: a bundle naming it must be refused.
#include <QObject>

class NotAnActionPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.tolva.tests.SomethingElse/1.0")
};

#include "NotAnActionPlugin.moc"

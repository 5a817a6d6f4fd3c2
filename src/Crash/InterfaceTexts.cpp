/*
 * Translates a widget tree in place, root first, by looking up each text a widget currently holds
 * as a key in the main bundle. A second pass over the same tree would take the translations for
 * keys.
 */
#include "Crash/InterfaceTexts.h"

#include "platform/foundation/Bundle.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

using namespace platform;

QString localized(const QString &english)
{
    if (english.isEmpty())
        return english;
    return Bundle::mainBundle().localizedStringForKey(english, QString());
}

namespace {

void localizeWidget(QWidget *widget)
{
    if (widget->isWindow())
        widget->setWindowTitle(localized(widget->windowTitle()));
    widget->setToolTip(localized(widget->toolTip()));
    widget->setAccessibleName(localized(widget->accessibleName()));
    widget->setAccessibleDescription(localized(widget->accessibleDescription()));
    if (auto *label = qobject_cast<QLabel *>(widget))
        label->setText(localized(label->text()));
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->setText(localized(button->text()));
}

} // namespace

void localizeInterface(QWidget *root)
{
    localizeWidget(root);
    // The search is recursive by default, so widgets nested inside other containers are reached
    // too, but not the root itself.
    const QList<QWidget *> children = root->findChildren<QWidget *>();
    for (QWidget *child : children)
        localizeWidget(child);
}

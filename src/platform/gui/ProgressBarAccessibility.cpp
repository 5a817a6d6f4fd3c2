/*
 * Supplies the accessible interface for progress bars through a factory registered with Qt.
 * Whether a bar is busy is worked out from its range at each query and never stored, so the state,
 * text and value interface agree with one another. Qt is told of a change separately, through an
 * event sent after the range is set.
 */
#include "platform/gui/ProgressBarAccessibility.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QProgressBar>

namespace platform {

namespace {

class ProgressBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressBarAccessible(QProgressBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = busy();
        return state;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return busy() ? QString() : bar()->text();
        return QAccessibleWidget::text(kind);
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // A busy bar has no value to tell.
        if (type == QAccessible::ValueInterface)
            return busy() ? nullptr : static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return bar()->value(); }
    // Assistive tools may read the value but not move the bar.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    QProgressBar *bar() const { return static_cast<QProgressBar *>(widget()); }
    // A range of 0..0 is busy, 0..1 is not, whatever the value.
    bool busy() const { return bar()->minimum() == bar()->maximum(); }
};

QAccessibleInterface *progressBarFactory(const QString &className, QObject *object)
{
    // Qt also asks with the names of base classes, so subclasses of QProgressBar match too; null
    // leaves other objects to the other factories.
    if (className == QLatin1String("QProgressBar") && object && object->isWidgetType())
        return new ProgressBarAccessible(static_cast<QProgressBar *>(object));
    return nullptr;
}

} // namespace

void installProgressBarAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(progressBarFactory);
        return true;
    }();
    (void)installed;
}

void announceProgressBarBusyChange(QProgressBar *bar)
{
    // The flags set here name what changed, not the new value: busy is true even when the bar has
    // just stopped, and listeners read the outcome from state().
    QAccessible::State changed;
    changed.busy = true;
    QAccessibleStateChangeEvent event(bar, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace platform

#pragma once

#include "platform/gui/Views.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPlainTextEdit;
class QWidget;

namespace platform {

// The views over real Qt widgets. They do not own their widgets.

class WidgetWindow final : public QObject, public Window {
public:
    explicit WidgetWindow(QWidget *widget);

    void orderOut(const void *sender) override;
    void makeKeyAndOrderFront(const void *sender) override;
    void performClose(const void *sender) override;
    bool isVisible() const override;
    void setDelegate(WindowDelegate *delegate) override;
    void beginSheet(Window &parent) override;
    void endSheet() override;

    QWidget *widget() const { return widget_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> widget_;
    WindowDelegate *delegate_ = nullptr;
};

// A plain-text editor: one font for all of its text, which is set in one call
// and laid out only where it is on screen.
class WidgetTextView final : public TextView {
public:
    explicit WidgetTextView(QPlainTextEdit *edit) : edit_(edit) {}
    QString string() const override;
    void setAttributedString(const AttributedString &text) override;

private:
    QPlainTextEdit *edit_;
};

class WidgetTextField final : public TextField {
public:
    explicit WidgetTextField(QLabel *label) : label_(label) {}
    QString stringValue() const override;
    void setStringValue(const QString &text) override;

private:
    QLabel *label_;
};

class WidgetButton final : public Button {
public:
    explicit WidgetButton(QAbstractButton *button) : button_(button) {}
    QString title() const override;
    void makeFocused() override;

private:
    QAbstractButton *button_;
};

class WidgetProgressIndicator final : public ProgressIndicator {
public:
    // Screen readers then hear the bar as busy while it animates.
    explicit WidgetProgressIndicator(QProgressBar *bar);
    void startAnimation(const void *sender) override;
    void stopAnimation(const void *sender) override;
    void setStateDescription(const QString &text) override;

private:
    QProgressBar *bar_;
};

} // namespace platform

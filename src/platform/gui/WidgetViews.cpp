#include "platform/gui/WidgetViews.h"

#include "platform/gui/Application.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QWidget>

namespace platform {

WidgetWindow::WidgetWindow(QWidget *widget) : widget_(widget)
{
    widget_->installEventFilter(this);
}

void WidgetWindow::orderOut(const void *)
{
    widget_->hide();
}

void WidgetWindow::makeKeyAndOrderFront(const void *)
{
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void WidgetWindow::performClose(const void *)
{
    widget_->close();
}

bool WidgetWindow::isVisible() const
{
    return widget_ && widget_->isVisible();
}

void WidgetWindow::setDelegate(WindowDelegate *delegate)
{
    delegate_ = delegate;
}

void WidgetWindow::beginSheet(Window &parent)
{
    if (auto *parentWindow = dynamic_cast<WidgetWindow *>(&parent); parentWindow && parentWindow->widget()) {
        widget_->setParent(parentWindow->widget(), widget_->windowFlags() | Qt::Sheet);
        widget_->setWindowModality(Qt::WindowModal);
    }
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}

void WidgetWindow::endSheet()
{
    widget_->hide();
}

bool WidgetWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget_ && event->type() == QEvent::Close && event->isAccepted() && widget_->isVisible()) {
        if (delegate_)
            delegate_->windowWillClose({QStringLiteral("NSWindowWillCloseNotification"), this});
        Application::shared().windowDidClose();
    }
    return false;
}

QString WidgetTextView::string() const
{
    return edit_->toPlainText();
}

void WidgetTextView::setAttributedString(const AttributedString &text)
{
    edit_->setFont(text.font);
    // Text set from outside is not the user's to undo, and an undo step would keep a copy of it.
    const bool undo = edit_->isUndoRedoEnabled();
    edit_->setUndoRedoEnabled(false);
    edit_->setPlainText(text.string);
    edit_->setUndoRedoEnabled(undo);
}

QString WidgetTextField::stringValue() const
{
    return label_->text();
}

void WidgetTextField::setStringValue(const QString &text)
{
    label_->setText(text);
}

QString WidgetButton::title() const
{
    return button_->text();
}

void WidgetButton::makeFocused()
{
    button_->setFocus(Qt::OtherFocusReason);
}

void WidgetProgressIndicator::startAnimation(const void *)
{
    bar_->setRange(0, 0); // an indeterminate bar animates
}

void WidgetProgressIndicator::stopAnimation(const void *)
{
    bar_->setRange(0, 1);
    bar_->setValue(0);
}

void WidgetProgressIndicator::setStateDescription(const QString &text)
{
    bar_->setAccessibleDescription(text);
}

} // namespace platform

#include "platform/gui/WidgetViews.h"

#include "platform/gui/Application.h"
#include "platform/gui/ProgressBarAccessibility.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

namespace platform {

WidgetWindow::WidgetWindow(QWidget *widget) : widget_(widget)
{
    widget_->installEventFilter(this);
}

void WidgetWindow::orderOut(const void *)
{
    // Hiding sends no close event, so the delegate hears nothing, unlike with performClose().
    widget_->hide();
}

void WidgetWindow::makeKeyAndOrderFront(const void *)
{
    widget_->show();
    // Centred at the foot of its window, over the buttons it stands for:
    // the window's labels and the top of its fields stay in sight.
    if (const QWidget *over = widget_->parentWidget(); over && over->isVisible()) {
        const QPoint origin = over->mapToGlobal(QPoint(0, 0));
        const QSize size = widget_->frameGeometry().size();
        widget_->move(origin.x() + (over->width() - size.width()) / 2,
                      origin.y() + qMax(0, over->height() - size.height()));
    }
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
    // Centred at the foot of its window, over the buttons it stands for:
    // the window's labels and the top of its fields stay in sight.
    if (const QWidget *over = widget_->parentWidget(); over && over->isVisible()) {
        const QPoint origin = over->mapToGlobal(QPoint(0, 0));
        const QSize size = widget_->frameGeometry().size();
        widget_->move(origin.x() + (over->width() - size.width()) / 2,
                      origin.y() + qMax(0, over->height() - size.height()));
    }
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
    // False lets the widget go on to handle the event itself.
    return false;
}

QString WidgetTextView::string() const
{
    // toPlainText would turn no-break spaces into spaces and line separators
    // into line feeds: the text goes out as typed, only the document's own
    // paragraph breaks become line feeds.
    QString text = edit_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void WidgetTextView::setAttributedString(const AttributedString &text)
{
    edit_->setFont(text.font);
    // Text set from outside is not the user's to undo, and an undo step would keep a copy of it.
    const bool undo = edit_->isUndoRedoEnabled();
    // Turning undo off also drops the steps already recorded.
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

WidgetProgressIndicator::WidgetProgressIndicator(QProgressBar *bar) : bar_(bar)
{
    installProgressBarAccessibility();
}

void WidgetProgressIndicator::startAnimation(const void *)
{
    bar_->setRange(0, 0); // an indeterminate bar animates
    announceProgressBarBusyChange(bar_);
}

void WidgetProgressIndicator::stopAnimation(const void *)
{
    bar_->setRange(0, 1);
    bar_->setValue(0);
    announceProgressBarBusyChange(bar_);
}

void WidgetProgressIndicator::setStateDescription(const QString &text)
{
    bar_->setAccessibleDescription(text);
}

} // namespace platform

/*
 * Widens buttons by raising their minimum width to fit the label measured in the button's own
 * font, so the font should be set first.
 */
#include "platform/gui/ButtonPadding.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QStyle>

namespace platform {

void padButton(QAbstractButton *button)
{
    const QFontMetrics metrics = button->fontMetrics();
    QString text = button->text();
    text.remove(QLatin1Char('&'));
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int room = 2 * metrics.averageCharWidth();
    // With a 40-pixel label, average character 6 and frame 1: 40 + 2 * (12 + 1) = 66.
    const int width = metrics.horizontalAdvance(text) + 2 * (room + frame);
    if (button->minimumWidth() < width)
        button->setMinimumWidth(width);
}

void padButtonsIn(QWidget *root)
{
    const QList<QPushButton *> buttons = root->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        padButton(button);
}

} // namespace platform

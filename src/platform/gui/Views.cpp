/*
 * Builds system fonts at a requested size and reads the application font's size.
 */
#include "platform/gui/Views.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace platform {

QFont systemFontOfSize(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    return font;
}

double systemFontSize()
{
    // Yields -1 when the application font's size was set in pixels.
    return QGuiApplication::font().pointSizeF();
}

QFont userFixedPitchFontOfSize(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace platform

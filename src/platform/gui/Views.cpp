/*
 * Takes the general or fixed-pitch system font as Qt reports it and changes only the point size,
 * which must be above zero.
 */
#include "platform/gui/Views.h"

#include <QFontDatabase>

namespace platform {

QFont systemFontOfSize(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    return font;
}

QFont userFixedPitchFontOfSize(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

} // namespace platform

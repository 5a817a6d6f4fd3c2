/*
 * Takes the desktop's general font and changes only its size.
 */
#include "Views.h"

#include <QFontDatabase>

QFont systemFontOfSize(double pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(pointSize);
    return font;
}

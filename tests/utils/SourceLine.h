#pragma once

#include <QFile>
#include <QString>

// One line of a source file of the library, for checking the line an
// assertion names. Empty when there is no such line.
inline QString sourceLine(const QString &module, int line)
{
    QFile file(QStringLiteral(TOLVA_SOURCE_DIR "/") + module + QStringLiteral(".cpp"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    for (int number = 1; !file.atEnd(); ++number) {
        const QByteArray text = file.readLine();
        if (number == line)
            return QString::fromUtf8(text);
    }
    return QString();
}

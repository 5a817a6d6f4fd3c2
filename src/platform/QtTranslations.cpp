/*
 * Loads Qt's catalogue for the given localization into a translator owned by the application
 * object, then installs it.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(const QString &localization)
{
    const QLocale locale(localization);
    // QLocale turns a name it cannot parse into the C locale, which has nothing to translate.
    if (locale.language() == QLocale::C)
        return false;
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

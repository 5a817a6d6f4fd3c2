/*
 * Loads Qt's translation for a language code and installs it, discarding the translator if either
 * step fails.
 */
#include "platform/gui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace platform {

std::unique_ptr<QTranslator> installQtTranslations(const QString &localization)
{
    const QLocale locale(localization);
    // QLocale turns a code it does not know into the C locale.
    if (locale.language() == QLocale::C)
        return nullptr;
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

} // namespace platform

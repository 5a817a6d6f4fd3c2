#pragma once

#include <QString>
#include <QTranslator>

#include <memory>

namespace platform {

// Installs Qt's own translations (qtbase_<language>.qm from Qt's translations
// folder) for a bundle localization named by its code, such as "de", "pt-BR"
// or "zh-Hans", so that the standard texts of the widgets (context menus, the
// file dialog) speak the language the bundle chose. They stay installed while
// the translator lives. Needs the application object; null, with nothing
// installed, when Qt has no translation for the language.
std::unique_ptr<QTranslator> installQtTranslations(const QString &localization);

} // namespace platform

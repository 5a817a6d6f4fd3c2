#pragma once

#include <QString>

// Installs Qt's own translations (qtbase_<language>.qm from Qt's translations
// folder) for a bundle localization such as "de", "pt-BR", "zh-Hans" or
// "French", so that the standard texts of the widgets (context menus, the file
// dialog) speak the language the bundle chose. Needs the application object;
// false, with nothing installed, when Qt has no translation for it.
bool installQtTranslations(const QString &localization);

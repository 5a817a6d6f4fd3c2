#include "platform/gui/QtTranslations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace platform;

// Qt's own texts follow each language the reporter ships, named as its .lproj folders are.
TEST(QtTranslations, EveryShippedLanguageHasQtsOwnTexts)
{
    const QString english = QStringLiteral("Select All");
    for (const char *localization : {"de", "fr", "es", "it", "pt-BR", "ja", "zh-Hans", "ru"}) {
        const std::unique_ptr<QTranslator> translator = installQtTranslations(QString::fromLatin1(localization));
        ASSERT_NE(translator, nullptr) << localization;
        const QString translated = QCoreApplication::translate("QWidgetTextControl", "Select All");
        EXPECT_NE(translated, english) << localization;
    }
    // Gone with the translator.
    EXPECT_EQ(QCoreApplication::translate("QWidgetTextControl", "Select All"), english);
    EXPECT_EQ(installQtTranslations(QStringLiteral("tlh")), nullptr);
}

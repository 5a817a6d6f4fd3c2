/*
 * Checks the lookup of a language code by its English name, first against a small table in a
 * made-up main bundle and then by parsing the real generated table. The first part shows how
 * lookup and fallback behave, the second that the shipped data parses and its values have the
 * expected form.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringsTable.h"
#include "ScopedArgumentDomain.h"
#include "TemporaryHome.h"
#include "TolvaUtils.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace platform;

TEST(TolvaLanguageCodeForEnglishName, LooksUpTheMainBundlesTable)
{
    TemporaryHome home;
    home.writeFile("Reporter.app/Contents/Resources/en.lproj/EnglishToISO.strings",
                   "\"English\" = \"en\";\n\"French\" = \"fr\";\n\"Norwegian Bokm\xc3\xa5l\" = \"nb\";\n");
    // The strings file is written first because it creates the bundle's folders, and the result of
    // bundleWithPath is dereferenced unchecked.
    ScopedMainBundle main(*Bundle::bundleWithPath(home.filePath("Reporter.app")));
    // The table has only an English localization; other users fall back to it.
    for (const QString languages : {"en", "de, fr"}) {
        ScopedArgumentDomain arguments({{"AppleLanguages", languages}});
        struct Case {
            QString name, code;
        };
        // A name the table lacks comes back unchanged, and case counts: "french" is not "French",
        // so it returns as "french".
        const Case cases[] = {
            {"French", "fr"},     {"English", "en"},      {u"Norwegian Bokm\u00e5l"_qs, "nb"},
            {"french", "french"}, {"Klingon", "Klingon"}, {"", ""},
        };
        for (const Case &c : cases)
            EXPECT_EQ(TolvaLanguageCodeForEnglishName(c.name), c.code)
                << c.name.toStdString() << " for " << languages.toStdString();
    }
}

TEST(TolvaLanguageCodeForEnglishName, GeneratedTableIsWellFormed)
{
    QFile file(QStringLiteral(TOLVA_ENGLISH_TO_ISO_TABLE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << TOLVA_ENGLISH_TO_ISO_TABLE;
    QString error;
    const std::optional<StringsTable> table = parseStringsTable(file.readAll(), &error);
    // Must be an ASSERT, since the lines below dereference the table.
    ASSERT_TRUE(table.has_value()) << error.toStdString();
    EXPECT_EQ(table->value("French"), "fr");
    EXPECT_EQ(table->value("English"), "en");
    EXPECT_EQ(table->value("German"), "de");
    EXPECT_EQ(table->value("Japanese"), "ja");
    EXPECT_GT(table->size(), 150);
    // ISO 639-1 codes, and the reporter's regional localizations ("pt-BR", "zh-Hans").
    const QRegularExpression code(QStringLiteral("\\A[a-z]{2}(-[A-Z][A-Za-z]{1,3})?\\z"));
    // The pattern takes "pt-BR" and "zh-Hans" (one capital and up to three more letters) but
    // refuses a three-letter code.
    for (auto it = table->cbegin(); it != table->cend(); ++it)
        EXPECT_TRUE(code.match(it.value()).hasMatch()) << it.key().toStdString() << " = " << it.value().toStdString();
}

/*
 * Checks the translations in the built bundle, first as tables on disk and then as texts in the
 * running interface. The table tests list the .lproj folders, parse each table and hold it against
 * the English one, whose keys are the reference for keys, format specifiers and mnemonics. The
 * interface tests put the built bundle and German in place through their fixture before
 * MainInterface::load(), since the texts are chosen from those two. A new .lproj folder joins the
 * table tests by itself, but a new control has to be entered by hand in the mnemonic lists.
 */
#include "ControllerFixture.h"

#include "Crash/MainInterface.h"
#include "platform/foundation/StringsTable.h"
#include "platform/network/UrlError.h"
#include "ScopedArgumentDomain.h"
#include "ui_ProgressPanel.h"
#include "ui_ReviewWindow.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>

#include <memory>

using namespace platform;

namespace {

// The build passes the bundle's path as a string literal, which the compiler joins with the folder
// behind it.
const QString kResources = QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE "/Contents/Resources");

// The localizations the built bundle ships, English first.
QStringList shippedLocalizations()
{
    QStringList names;
    // Six characters are cut off because ".lproj" has six: "pt-BR.lproj" becomes "pt-BR".
    for (const QString &folder : QDir(kResources).entryList({QStringLiteral("*.lproj")}, QDir::Dirs, QDir::Name))
        names.append(folder.chopped(6));
    // Removed from its sorted place and put first. It is put there even when the folder is
    // missing, so that a bundle without English fails on reading the table instead of passing
    // unnoticed.
    names.removeAll(QStringLiteral("en"));
    names.prepend(QStringLiteral("en"));
    return names;
}

// Gives nothing both when the file does not open and when it does not parse. `error` must point to
// a string, since a failed open writes through it.
std::optional<StringsTable> readTable(const QString &localization, QString *error)
{
    QFile file(kResources + QLatin1Char('/') + localization + QStringLiteral(".lproj/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return parseStringsTable(file.readAll(), error);
}

// The conversions of a format text in order ("%@", "%d", "%1$@", "%.2f"...), "%%" left out.
QStringList formatSpecifiers(const QString &text)
{
    // "%%" has to match as a whole, or its second sign could begin a conversion of its own: "%1$@
    // of %%d" gives just "%1$@". A space counts as a flag, so a bare percent sign can match too:
    // "50% off" gives "% o". Such a text has to keep the same match in its translation.
    static const QRegularExpression specifier(
        QStringLiteral(R"(%(\d+\$)?[-+ #0']*(\d+|\*)?(\.(\d+|\*))?(hh|h|ll|l|q|L|z|t|j)?[@dDiuUxXoOfFeEgGcCsSpaA%])"));
    QStringList found;
    for (QRegularExpressionMatchIterator it = specifier.globalMatch(text); it.hasNext();) {
        const QString match = it.next().captured();
        if (match != QLatin1String("%%"))
            found.append(match);
    }
    return found;
}

TEST(StringsTables, EveryTableParsesAndHasEveryEnglishKeyWithItsFormatSpecifiers)
{
    const QStringList localizations = shippedLocalizations();
    // A lower bound on what ships: further languages are welcome, but losing one of these eight
    // fails.
    for (const char *expected : {"de", "fr", "es", "it", "pt-BR", "ja", "zh-Hans", "ru"})
        EXPECT_TRUE(localizations.contains(QLatin1String(expected))) << "no " << expected << ".lproj";

    QString error;
    const std::optional<StringsTable> english = readTable(QStringLiteral("en"), &error);
    ASSERT_TRUE(english.has_value()) << "en.lproj/Localizable.strings: " << error.toStdString();
    for (const QString &localization : localizations) {
        const std::string table = (localization + QStringLiteral(".lproj/Localizable.strings")).toStdString();
        const std::optional<StringsTable> translated = readTable(localization, &error);
        if (!translated) {
            // Recorded with ADD_FAILURE and passed over, not asserted, so that one run reports the
            // trouble in all the tables.
            ADD_FAILURE() << table << " does not parse: " << error.toStdString();
            continue;
        }
        // Goes from English to the translation and finds missing keys; the second loop goes the
        // other way and finds leftover ones.
        for (auto entry = english->cbegin(); entry != english->cend(); ++entry) {
            const auto found = translated->constFind(entry.key());
            if (found == translated->cend()) {
                ADD_FAILURE() << table << " lacks the key \"" << entry.key().toStdString() << "\"";
                continue;
            }
            EXPECT_FALSE(found->isEmpty()) << table << ": empty text for \"" << entry.key().toStdString() << "\"";
            // The key is the English text, so it supplies the expected conversions, for the
            // English table too. The lists are compared in order: a translation that puts "%2$@"
            // ahead of "%1$@" fails, even though its numbered arguments would still fit.
            EXPECT_EQ(formatSpecifiers(*found), formatSpecifiers(entry.key()))
                << table << ": the format specifiers of \"" << entry.key().toStdString() << "\"";
        }
        for (auto entry = translated->cbegin(); entry != translated->cend(); ++entry)
            EXPECT_TRUE(english->contains(entry.key()))
                << table << " has \"" << entry.key().toStdString() << "\", which the English table does not";
    }
}

// Two controls of one window with the same letter would compete for one Alt key. The lists below
// are kept by hand: a control that is not entered here is not checked.
TEST(StringsTables, MnemonicsAreOnePerControlAndNeverClashInAWindow)
{
    // The controls of each window or alert, by their English keys.
    const struct {
        const char *name;
        QStringList keys;
    } windows[] = {
        {"review window",
         {QStringLiteral("Please describe what you were doing when the problem happened:"),
          QStringLiteral("Problem details:"), QStringLiteral("Details of this report"),
          QStringLiteral("Send and Reopen"), QStringLiteral("Send")}},
        {"crash alert", {QStringLiteral("Reopen"), QStringLiteral("Close"), QStringLiteral("Report...")}},
        {"failure alert", {QStringLiteral("Try Again"), QStringLiteral("Quit")}},
        {"old version alert", {QStringLiteral("Update Now"), QStringLiteral("Cancel")}},
        {"progress sheet", {QStringLiteral("Send Later"), QStringLiteral("Cancel")}},
    };
    // Captures the character behind the ampersand: "Senden und &erneut öffnen" gives "e".
    static const QRegularExpression mnemonic(QStringLiteral("&([^&])"));
    for (const QString &localization : shippedLocalizations()) {
        QString error;
        const std::optional<StringsTable> table = readTable(localization, &error);
        ASSERT_TRUE(table.has_value()) << localization.toStdString() << ": " << error.toStdString();
        for (const auto &window : windows) {
            // Begins empty for each window, since a letter may come back in another window or
            // language.
            QStringList letters;
            for (const QString &key : window.keys) {
                // A key that the table lacks gives an empty text, which has no mnemonic and so
                // fails the count below.
                const QString text = table->value(key);
                QStringList found;
                // In lower case, because the keyboard shortcut makes no difference between "&S"
                // and "&s".
                for (QRegularExpressionMatchIterator it = mnemonic.globalMatch(text); it.hasNext();)
                    found.append(it.next().captured(1).toLower());
                EXPECT_EQ(found.size(), 1)
                    << localization.toStdString() << ", " << window.name << ": \"" << text.toStdString() << "\"";
                if (!found.isEmpty() && letters.contains(found.first()))
                    ADD_FAILURE() << localization.toStdString() << ", " << window.name << ": \""
                                  << found.first().toStdString() << "\" marks two controls, again in \""
                                  << text.toStdString() << "\"";
                letters.append(found);
            }
        }
    }
}

// Every shipped localization has an English name that the language-code lookup knows.
TEST(StringsTables, EnglishToIsoNamesEveryShippedLocalization)
{
    // The table maps English names to codes, so the folder names are looked up among its values
    // and the two spot checks go through its keys.
    QFile file(kResources + QStringLiteral("/en.lproj/EnglishToISO.strings"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<StringsTable> table = parseStringsTable(file.readAll());
    ASSERT_TRUE(table.has_value());
    const QStringList codes = table->values();
    for (const QString &localization : shippedLocalizations())
        EXPECT_TRUE(codes.contains(localization)) << localization.toStdString();
    EXPECT_EQ(table->value(QStringLiteral("Portuguese (Brazil)")), "pt-BR");
    EXPECT_EQ(table->value(QStringLiteral("Chinese (Simplified)")), "zh-Hans");
}

// The real interface with the built bundle's tables, in one language.
class TranslatedInterface : public ::testing::Test, protected RealInterfaceServices {
protected:
    // Both members are set up before a test's body runs and undone after it, so load() sees the
    // built bundle and German, and later tests get their own settings back.
    ScopedMainBundle mainBundle{*Bundle::bundleWithPath(QStringLiteral(TOLVA_CRASH_REPORTER_BUNDLE))};
    ScopedArgumentDomain languages{{{QStringLiteral("AppleLanguages"), QStringLiteral("de")}}};
};

TEST_F(TranslatedInterface, GermanEverywhereQtsOwnTextsIncluded)
{
    home.writeFile(kExceptionLog, "Exception: boom\n");
    alerts.answers = {AlertOtherReturn};
    const std::unique_ptr<MainInterface> interface = MainInterface::load();
    const Ui::ReviewWindow &review = interface->reviewWindowUi();
    const Ui::ProgressPanel &sheet = interface->progressPanelUi();

    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Das Programm Tolva wurde unerwartet beendet.");
    // The recorded titles still hold their ampersands, which is how the mnemonic of an alert's
    // button can be checked here.
    EXPECT_EQ(alerts.shown[0].defaultButton, "&Erneut öffnen");
    EXPECT_EQ(alerts.shown[0].alternateButton, std::optional<QString>("&Schließen"));
    EXPECT_EQ(alerts.shown[0].otherButton, std::optional<QString>("&Melden …"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Tolva-Absturzbericht");

    EXPECT_EQ(interface->reviewWindow()->windowTitle(), "Tolva-Absturzbericht");
    EXPECT_EQ(review.tolvaNameText->text(), "Tolva wurde unerwartet beendet.");
    EXPECT_EQ(review.detailsLabel->text(), "Bitte &beschreiben Sie, was Sie getan haben, als das Problem auftrat:");
    EXPECT_EQ(review.crashLogLabel->text(), "&Problemdetails:");
    EXPECT_EQ(review.sendButton->text(), "&Senden");
    EXPECT_EQ(review.sendAndRelaunchButton->text(), "Senden und &erneut öffnen");
    EXPECT_EQ(review.detailsText->accessibleName(), "Beschreibung");
    EXPECT_EQ(review.sendButton->accessibleDescription(), "Sendet den Bericht an Tolva.");
    EXPECT_EQ(interface->progressPanel()->windowTitle(), "Bericht wird gesendet");
    EXPECT_EQ(sheet.progressLabel->text(), "Der Absturzbericht wird an Tolva gesendet …");
    EXPECT_EQ(sheet.progressIndicator->accessibleName(), "Bericht wird gesendet");
    EXPECT_EQ(sheet.cancelButton->text(), "&Abbrechen");

    // Qt's own menu of the description field.
    const std::unique_ptr<QMenu> menu(review.detailsText->createStandardContextMenu());
    QStringList actions;
    for (const QAction *action : menu->actions())
        actions.append(action->text());
    // Qt puts the shortcut behind a tab in the action's text. "Strg" shows that the key names are
    // translated as well, not just the command.
    EXPECT_TRUE(actions.contains(QStringLiteral("Alles auswählen\tStrg+A"))) << actions.join(" | ").toStdString();
    // Loading in German must not have logged anything.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

// The failure alert shows the transport's error in the user's language too.
TEST_F(TranslatedInterface, TransportErrorsSpeakTheUsersLanguage)
{
    EXPECT_EQ(UrlError(UrlError::CannotConnectToHost).localizedDescription(),
              "Es konnte keine Verbindung zum Server hergestellt werden.");
    // The given detail goes into the German sentence as it came; it is not translated.
    EXPECT_EQ(UrlError(UrlError::Unknown, QStringLiteral("Host requires authentication")).localizedDescription(),
              "Die Anfrage ist fehlgeschlagen: Host requires authentication");
}

TEST_F(TranslatedInterface, QtsOwnTextsGoBackToEnglishWithTheInterface)
{
    home.writeFile(kExceptionLog, "Exception: boom\n");
    alerts.answers = {AlertOtherReturn};
    // Loads the interface and destroys it within one statement, so what follows sees the state it
    // leaves behind.
    MainInterface::load().reset();
    // Made after the interface is gone: its menu takes whatever translation is installed at this
    // point.
    QTextEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList actions;
    for (const QAction *action : menu->actions())
        actions.append(action->text());
    EXPECT_TRUE(actions.contains(QStringLiteral("Select All\tCtrl+A"))) << actions.join(" | ").toStdString();
}

} // namespace

/*
 * Pins down what TLDebugLog prints on standard output and when it prints at all. The TLDebug
 * default comes either from an argument domain set for one scope or from a settings file written
 * into the temporary home. Output is captured and compared as a whole, using a shared pattern for
 * the time stamp and process id, which change from run to run.
 */
#include "CapturedOutput.h"
#include "ScopedArgumentDomain.h"
#include "TemporaryHome.h"
#include "TolvaUtils.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace platform;

namespace {

// What one debug line looks like up to the message.
const QString prefixPattern =
    QStringLiteral("\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} Tolva\\[%1\\] DEBUG ").arg(getpid());

} // namespace

TEST(TLDebugLog, LineEnds)
{
    TemporaryHome home;
    ScopedArgumentDomain arguments({{"TLDebug", "YES"}});
    struct Case {
        const char *name;
        std::function<void()> log;
        QByteArray message;
    };
    const Case cases[] = {
        {"own line feed", [] { TLDebugLog("hello\n"); }, "hello\n"},
        {"line feed added", [] { TLDebugLog("hello"); }, "hello\n"},
        {"message ends in a line feed, format does not", [] { TLDebugLog("%@", QStringLiteral("ends\n")); },
         "ends\n\n"},
        {"carriage return is no line end", [] { TLDebugLog("cr\r"); }, "cr\r\n"},
        {"empty format", [] { TLDebugLog(""); }, "\n"},
        {"arguments", [] { TLDebugLog("%d of %@ (%s)\n", 3, QStringLiteral("caf\u00e9"), "x"); },
         "3 of caf\xc3\xa9 (x)\n"},
        {"percent signs in the message", [] { TLDebugLog("100%% %@", QStringLiteral("50% %d %s")); },
         "100% 50% %d %s\n"},
    };
    for (const Case &c : cases) {
        CapturedOutput output(stdout);
        c.log();
        const QString text = QString::fromUtf8(output.text());
        // Anchoring with \A and \z makes the pattern cover the whole output, so a missing or
        // second line feed fails; a plain $ would also match before a final line feed. The message
        // is escaped because texts such as "(x)" hold characters that mean something in a pattern.
        const QRegularExpression line(QStringLiteral("\\A") + prefixPattern
                                      + QRegularExpression::escape(QString::fromUtf8(c.message))
                                      + QStringLiteral("\\z"));
        EXPECT_TRUE(line.match(text).hasMatch()) << c.name << ": " << text.toStdString();
    }
}

TEST(TLDebugLog, SilentUnlessSwitchedOn)
{
    TemporaryHome home;
    struct Case {
        const char *name;
        QMap<QString, QString> arguments;
        std::optional<QString> format;
    };
    const Case cases[] = {
        {"TLDebug absent", {}, QStringLiteral("hello")},
        {"TLDebug NO", {{"TLDebug", "NO"}}, QStringLiteral("hello")},
        {"TLDebug 0", {{"TLDebug", "0"}}, QStringLiteral("hello")},
        {"null format", {{"TLDebug", "YES"}}, std::nullopt},
    };
    for (const Case &c : cases) {
        ScopedArgumentDomain arguments(c.arguments);
        CapturedOutput output(stdout);
        // The null format is paired with TLDebug YES, so its silence comes from the format and not
        // from the switch.
        TLDebugLog(c.format, 1);
        EXPECT_EQ(output.text(), QByteArray()) << c.name;
    }
}

TEST(TLDebugLog, ReadsTheSavedDefaultOnEveryCall)
{
    TemporaryHome home;
    const QString settings = persistentDomainFilePath(applicationDomainName());
    CapturedOutput output(stdout);
    TLDebugLog("before");
    // writeFile takes a path relative to the home, so the home's path and the slash behind it are
    // cut from the front of the settings path.
    home.writeFile(settings.mid(home.path().size() + 1), "[General]\nTLDebug=true\n");
    TLDebugLog("after");
    const QString text = QString::fromUtf8(output.text());
    // Both calls share one capture, and the anchors leave room for the "after" line only, so
    // "before" must have printed nothing.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\A") + prefixPattern + QStringLiteral("after\n\\z")).match(text).hasMatch())
        << text.toStdString();
}

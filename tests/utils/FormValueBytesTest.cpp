#include "NSAdditions/NSStringAdditions.h"

#include <gtest/gtest.h>

using namespace platform;

using namespace NSStringAdditions;

namespace {

QString text(const char16_t *units, qsizetype length = -1)
{
    return length < 0 ? QString::fromUtf16(units) : QString::fromUtf16(units, length);
}

// The bytes, written into a buffer of exactly the counted size with a guard
// behind it, so that a write past the count shows.
QByteArray writtenBytes(const QString &input)
{
    const qsizetype count = formValueByteCount(input);
    QByteArray buffer(count + 16, '#');
    char *end = writeFormValueBytes(buffer.data(), input);
    EXPECT_EQ(end - buffer.data(), count);
    EXPECT_EQ(buffer.sliced(count), QByteArray(16, '#'));
    return buffer.first(count);
}

// The text with each lone surrogate as U+FFFD, which the bytes write in its place.
QString withLoneSurrogatesReplaced(const QString &input)
{
    QString text = input;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

TEST(FormValueBytes, AreTheBytesOfTheTextEscaping)
{
    const QString pieces[] = {
        QStringLiteral("plain ascii text, "),
        QStringLiteral("é"),
        QStringLiteral("€"),
        text(u"\U0001F600"),
        text(u"\xd800"),
        text(u"\xdc00"),
        QStringLiteral("a+b=c&d%"),
        QStringLiteral("\n\t"),
        QStringLiteral("ß"),
        text(u"\0", 1),
        QStringLiteral("\x7f~ "),
    };
    // Pieces in many orders and offsets, so that every kind of character falls
    // at every place of the sixteen-unit runs and at the very end.
    QString mixed;
    for (int round = 0; round < 300; ++round) {
        mixed += pieces[(round * 7) % std::size(pieces)];
        mixed += QString(round % 17, QLatin1Char('x'));
    }
    QStringList inputs = {QString(),
                          QStringLiteral("a"),
                          QString(16, QLatin1Char('a')),
                          QString(5000, QChar(0x20AC)),
                          text(u"\U0001F600").repeated(3000),
                          QStringLiteral("=").repeated(40)};
    for (qsizetype end = mixed.size() - 40; end <= mixed.size(); ++end)
        inputs.append(mixed.first(end));
    for (const QString &input : inputs)
        ASSERT_EQ(writtenBytes(input), stringByEncodingFormValue(withLoneSurrogatesReplaced(input)).toLatin1())
            << input.size();
}

TEST(FormValueBytes, WriteALoneSurrogateAsTheReplacementCharacter)
{
    const struct {
        QString input;
        QByteArray bytes;
    } cases[] = {
        {text(u"a\xd800"), "a%ef%bf%bd"},
        {text(u"\xdc00"
              u"b"),
         "%ef%bf%bdb"},
        {text(u"\xd800x\xdc00"), "%ef%bf%bdx%ef%bf%bd"},
        {text(u"\xdbff\xdbff\xdc00"), "%ef%bf%bd%f4%8f%b0%80"},
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(writtenBytes(testCase.input), testCase.bytes);
}

} // namespace

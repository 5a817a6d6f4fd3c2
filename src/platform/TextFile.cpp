/*
 * Reads whole files and turns their bytes into text. stringWithContentsOfFile joins
 * dataWithContentsOfFile and stringFromFileBytes; only reading can fail, since the decoding falls
 * back to Latin-1.
 */
#include "TextFile.h"

#include <QFile>
#include <QStringDecoder>

QString stringFromFileBytes(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringDecoder::Utf16LE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16BE);
        return decoder(bytes.mid(2));
    }
    const QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
    // Stateless makes a sequence cut off at the end an error, so a file ending in a lone 0xC3 is
    // read as Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: storing the result as a QString runs it, and hasError means
    // something only afterwards.
    const QString text = utf8(body);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

std::optional<QString> stringFromASCIIBytes(const QByteArray &bytes)
{
    for (const char byte : bytes)
        if (static_cast<unsigned char>(byte) > 0x7F)
            return std::nullopt;
    return QString::fromLatin1(bytes);
}

std::optional<QByteArray> dataWithContentsOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // An empty array alone could also be an empty file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<QString> stringWithContentsOfFile(const QString &path)
{
    const std::optional<QByteArray> bytes = dataWithContentsOfFile(path);
    if (!bytes)
        return std::nullopt;
    return stringFromFileBytes(*bytes);
}

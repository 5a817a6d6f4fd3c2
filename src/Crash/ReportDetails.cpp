/*
 * Turns the facts about one report into the translated lines shown to the user, and computes two
 * kinds of value such lines need: the host and port of a URL, and the size of a text in UTF-8. The
 * functions keep no state and do not call one another; a caller fills a ReportDetails and passes
 * it in.
 */
#include "Crash/ReportDetails.h"

#include "Crash/InterfaceTexts.h"
#include "platform/foundation/Format.h"

#include <QLocale>
#include <QUrl>

using namespace platform;

QString serviceAddressOfURL(const QString &urlText)
{
    // Text that strict parsing rejects gives an empty host and port -1, so the result is an empty
    // string rather than an error.
    const QUrl url(urlText, QUrl::StrictMode);
    const QString host = url.host(QUrl::PrettyDecoded);
    // The port is -1 unless the text names one; a scheme's default port is not added.
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
}

qint64 utf8Length(QStringView text)
{
    // Counted without building the encoded copy: "aé€" gives 1 + 2 + 3 = 6.
    qint64 length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80)
            length += 1;
        else if (unit < 0x800)
            length += 2;
        else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // The pair is one code point of four bytes, so its low half is skipped too.
            length += 4;
            ++i;
        } else
            length += 3; // the BMP, and a lone surrogate as U+FFFD
    }
    return length;
}

QString reportDetailsText(const ReportDetails &details)
{
    const QLocale locale;
    const QStringList lines = {
        formatString(localized(QStringLiteral("Sent to: %@")), details.serviceAddress),
        formatString(localized(QStringLiteral("Client version: %@")),
                     details.clientVersion.value_or(localized(QStringLiteral("unknown")))),
        formatString(localized(QStringLiteral("Language: %@")), details.language),
        formatString(localized(QStringLiteral("Report id: %@")), details.reportId),
        formatString(localized(QStringLiteral("Description: %@")), locale.formattedDataSize(details.descriptionBytes)),
        formatString(localized(QStringLiteral("Crash log: %@")), locale.formattedDataSize(details.logBytes)),
        QString(),
        formatString(localized(QStringLiteral(
                         "A report that cannot be sent at once is kept in %@ until the service has taken it.")),
                     details.pendingFolder),
    };
    return lines.join(QLatin1Char('\n'));
}

#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Everything a report sends besides the texts the user sees in the review
// window, as its Details show it.
struct ReportDetails {
    QString serviceAddress;               // the service's host (and port), where the report goes
    std::optional<QString> clientVersion; // none without a client beside the reporter
    QString language;                     // the language code sent
    QString reportId;
    qint64 descriptionBytes = 0; // the fields as UTF-8, before form escaping
    qint64 logBytes = 0;
    QString pendingFolder; // where a report waits that could not go at once
};

// The host and port of a service URL text: "ui.tolva.example", "127.0.0.1:8080".
QString serviceAddressOfURL(const QString &urlText);

// The length of the text in UTF-8, a lone surrogate counted as U+FFFD.
qint64 utf8Length(QStringView text);

// The details in the user's language, one line each, then a sentence on what
// is kept where.
QString reportDetailsText(const ReportDetails &details);

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The version gate: whether the service's "getlatestversion" answer says that
// the client is too old for its crash to be worth a report.

// The client's version against the latest text (a leading "F" dropped), each
// packed as TolvaVersionIntFromString does, the third component ignored. A
// client without a version is older than any latest version that packs to
// more than 0; no answer, or one that is not a version, lets the report go.
bool clientIsOlderThanLatest(const std::optional<QString> &clientVersion, const std::optional<QString> &latestText);

// The version answer cut to one short line for the log: "(null)" for no answer.
QString versionAnswerForLog(const std::optional<QString> &latestText);

// The version text of a "getlatestversion" answer: its body as ASCII text
// when the status is 2xx. Any other status (an error page, a maintenance
// notice) gives no text, as no answer does: such a page is no version.
std::optional<QString> versionTextFromAnswer(int statusCode, const QByteArray &body);

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// The pieces of the send flow that also deliver pending reports later
// (CrashReporterSending.cpp).

// The form body of a report: "name=value" pairs joined by "&", each value
// escaped for a form decoder, as UTF-8.
QByteArray reportFormBody(const QHash<QString, QString> &fields);

// The outcome of one POST of a report.
struct ReportUploadAttempt {
    enum class Result {
        Accepted,    // a status below 400 with a non-empty body, and no redirect
        Refused,     // a status of 400 or more, no body, a redirect elsewhere, too many redirects
        Unreachable, // no answer: refused, lost or timed-out connection, bad URL, quit
    };
    Result result = Result::Unreachable;
    // What went wrong, for the log and for support: the transfer's error, the
    // status, where the service moved (301, 302, 303), or nothing for an empty answer.
    QString failure;
    // The answer's status; 0 when none came.
    int statusCode = 0;
    // When a 429 or 503 asked with Retry-After to wait: the time it named,
    // at most a day away.
    std::optional<QDateTime> retryAfter;

    bool accepted() const { return result == Result::Accepted; }
};

// One POST of `body` to the "errorreport" URL text, with the header fields
// X-Tolva-Bug-Report and X-Tolva-Report-Id (`reportId`). The answer is waited
// for at most the upload timeout and read only up to a small limit. A 307 or
// 308 is followed with the same body, at most five hops (six POSTs); a 301,
// 302 or 303 is not an acceptance: its target would get no body.
ReportUploadAttempt attemptReportUpload(const QString &urlText, const QByteArray &body, const QString &reportId);

// The clear text for an answer with an error status, from the strings table:
// "The service answered 500 (Internal Server Error)."
QString serviceStatusMessage(int statusCode);

// The failure alert's message, in the user's language: what failed in plain
// words (the service is busy or down, the report is too large for it, the
// connection failed, the service moved, it did not take the report), that
// Quit keeps the report for later, and in parentheses the status or the
// transfer's error for support.
QString failureAlertMessage(const ReportUploadAttempt &attempt);

// The longest wait a Retry-After field may ask for: a day.
constexpr qint64 kLongestRetryAfterSeconds = 24 * 60 * 60;

// The time a Retry-After field names (seconds, or an HTTP date), counted from
// `now` and held to at most kLongestRetryAfterSeconds later; nothing when it names none.
std::optional<QDateTime> retryAfterTime(const QByteArray &field, const QDateTime &now);

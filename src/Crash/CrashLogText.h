#pragma once

#include <QString>

// The crash log's text on its way from the file to the review window.

// Cuts the log before its first "PPC Thread State" and then drops one leading
// "**********\n\n" separator. Works in place: a log held only here is not copied.
void trimCrashLog(QString &log);

// Logs up to this many characters are shown whole; a longer one is shown as its
// first and last kReviewPieceLength characters (cut at line breaks where there
// are any) with one line between them that says what is left out.
inline constexpr qsizetype kReviewWholeLength = 3 * 1024 * 1024;
inline constexpr qsizetype kReviewPieceLength = 1024 * 1024;

// What of a log the review window shows: the head and the tail, and what lies between.
struct ReviewExcerpt {
    QStringView head;
    QStringView tail;
    qsizetype omittedLines = 0;
    qsizetype omittedCharacters = 0;
    bool isWhole() const { return omittedCharacters == 0; }
};

// The excerpt of `log` to show; it views `log`, which must outlive it.
ReviewExcerpt reviewExcerptOfLog(const QString &log);

// The line between head and tail: a format with the number of lines and the size left out.
inline const QString kReviewOmissionFormat =
    QStringLiteral("[... %@ lines (%@) are not shown here; the report holds the whole log ...]");

// The log as the review window shows it: whole, or a huge one as its head and
// tail around a line made from `omissionFormat` (see kReviewOmissionFormat).
QString reviewTextForLog(const QString &log, const QString &omissionFormat);

#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One report as the user sent it: its form fields ("desc", "log") and what
// was true when it was made.
struct CrashReport {
    QString reportId;                     // a random UUID, sent as X-Tolva-Report-Id
    QDateTime created;                    // UTC
    std::optional<QString> clientVersion; // the client's CFBundleVersion then; none without a client
    QString language;                     // the language code then
    QHash<QString, QString> fields;
};

// A new report with a fresh id, made now.
CrashReport newCrashReport(const std::optional<QString> &clientVersion, const QString &language,
                           const QHash<QString, QString> &fields);

// A pending report's file: a binary property list holding a dictionary
//   "Format"        integer 1
//   "ReportId"      string, the report's UUID
//   "Created"       date
//   "ClientVersion" string (left out when the version was unknown)
//   "Language"      string
//   "Fields"        dictionary from field name to data, the field's text in UTF-8
// A reader skips keys it does not know.
QByteArray pendingReportData(const CrashReport &report);
std::optional<CrashReport> crashReportFromPendingData(const QByteArray &data);

// The reports that were sent but not yet accepted, one file each in a private
// folder, oldest first by name. The folder is made when the first report is kept.
class PendingReports {
public:
    static constexpr int kMaximumCount = 20;
    static constexpr qint64 kMaximumBytes = qint64(512) * 1024 * 1024;

    // ${XDG_DATA_HOME:-~/.local/share}/Tolva/CrashReporter/Pending
    static QString defaultFolder();

    explicit PendingReports(QString folder = defaultFolder(), int maximumCount = kMaximumCount,
                            qint64 maximumBytes = kMaximumBytes);

    const QString &folder() const { return folder_; }

    // Writes the report (again, under the same name, when it was kept before)
    // and then removes the oldest others while more than the bounds are kept;
    // the new one always stays. The file's path, or nothing, with one log
    // line, when it could not be written.
    std::optional<QString> keep(const CrashReport &report);

    struct Entry {
        QString path;
        std::optional<CrashReport> report; // none when the file cannot be read as a report
    };
    // Oldest first. Every file is read: for a look at all of them.
    QList<Entry> entries() const;
    // The files' paths, oldest first, and one file read as a report (none
    // when it cannot be read as one): for going through them one at a time.
    QStringList paths() const;
    std::optional<CrashReport> read(const QString &path) const;
    bool remove(const QString &path);
    // How many files are kept, without reading them.
    qsizetype count() const;
    bool isEmpty() const { return count() == 0; }

private:
    QString pathFor(const CrashReport &report) const;
    void keepWithinBounds(const QString &newest);

    QString folder_;
    int maximumCount_;
    qint64 maximumBytes_;
};

#pragma once

#include "platform/foundation/TextFile.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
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

// Why a report read from (or about to be written to) a pending file is not
// one the reporter itself would write: an id that is no UUID, a client
// version or a language code of another form, a field it never sends. Empty
// when the report checks out.
QString pendingReportProblem(const CrashReport &report);

class PendingFolder;

// The reports that were sent but not yet accepted, one file each in a private
// folder (see PendingFolder), oldest first by name. Only files named as the
// reporter names them ("<time>-<id>.plist") are reports; anything else in the
// folder is left alone and counts toward nothing. A report file that cannot
// be read or does not check out is moved into "Damaged" beside the reports,
// never sent. The folder is made when the first report is kept.
class PendingReports {
public:
    static constexpr int kMaximumCount = 20;
    static constexpr qint64 kMaximumBytes = qint64(512) * 1024 * 1024;
    static constexpr int kMaximumDamagedCount = 20;
    static constexpr qint64 kMaximumDamagedBytes = qint64(64) * 1024 * 1024;
    // The most a pending file may hold: a crash log at the read limit with
    // room for the description and the envelope. A larger report is not kept.
    static constexpr qint64 kMaximumFileBytes = platform::kTextFileSizeLimit + qint64(16) * 1024 * 1024;
    // A temporary file of a write this old is left over, whoever wrote it.
    static constexpr qint64 kTemporaryFileAge = 60 * 60;
    // An unlocked temporary file younger than this may be a write that has not
    // taken its lock yet: it stays until a later look.
    static constexpr qint64 kUnlockedTemporaryGrace = 60;
    static inline const QString kDamagedFolderName = QStringLiteral("Damaged");

    // ${XDG_DATA_HOME:-~/.local/share}/Tolva/CrashReporter/Pending
    static QString defaultFolder();
    // Whether the reporter makes file names like this one.
    static bool isReportFileName(const QString &name);

    explicit PendingReports(QString folder = defaultFolder(), int maximumCount = kMaximumCount,
                            qint64 maximumBytes = kMaximumBytes);
    ~PendingReports();
    PendingReports(const PendingReports &) = delete;
    PendingReports &operator=(const PendingReports &) = delete;

    const QString &folder() const { return folder_; }

    // Writes the report (again, under the same name, when it was kept before)
    // and then removes the oldest others while more than the bounds are kept;
    // the new one always stays. The file's path, or nothing, with one log
    // line, when it could not be written, does not check out or is larger
    // than kMaximumFileBytes.
    std::optional<QString> keep(const CrashReport &report);

    struct Entry {
        QString path;
        std::optional<CrashReport> report; // none when the file cannot be read as a report (it is Damaged now)
    };
    // Oldest first. Every file is read: for a look at all of them.
    QList<Entry> entries();
    // The report files' paths, oldest first: for going through them one at a time.
    QStringList paths();
    // How reading one report file went.
    enum class ReadOutcome {
        Read,       // the report
        Gone,       // no such file (any more): another run took it
        Damaged,    // moved into Damaged, with a log line
        Unreadable, // could not be read this time (no descriptors, memory, an I/O error): left in place
        Refused,    // the folder does not check out: nothing is read
    };
    // One file read as a report; one that does not check out goes to Damaged.
    std::optional<CrashReport> read(const QString &path, ReadOutcome *outcome = nullptr);
    // Removes a report file; `error` says why not.
    bool remove(const QString &path, QString *error = nullptr);
    // How many reports are kept, without reading them.
    qsizetype count();
    bool isEmpty() { return count() == 0; }

    // Whether the folder exists and checks out (it is opened on first use, with
    // one log line when it is refused, and temporary files that no living
    // writer holds and that are a minute old, or that are over an hour old, are then removed).
    bool isUsable();
    // Why the folder was refused; empty when it was not (or is missing).
    const QString &refusal() const { return refusal_; }

    // The exclusive right to deliver: one delivery at a time, across processes.
    // False when another holds it, or the folder is not usable.
    bool lockForDelivery();

private:
    QString pathFor(const CrashReport &report) const;
    QString nameOf(const QString &path) const;
    // The folder, opened (and with `create`, made) on first use; null when missing or refused.
    PendingFolder *openedFolder(bool create);
    void removeLeftoverTemporaryFiles();
    QStringList reportNames();
    void keepWithinBounds(const QString &newestName);
    void moveToDamaged(const QString &name, const QString &why);

    QString folder_;
    int maximumCount_;
    qint64 maximumBytes_;
    std::unique_ptr<PendingFolder> opened_;
    QString refusal_;
    int lockDescriptor_ = -1;
};

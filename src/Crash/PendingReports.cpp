/*
 * Stores crash reports as property-list files in a private folder until they are delivered, reads
 * them back and keeps their number and size bounded. The folder is opened lazily, and the open
 * handle or the reason for its refusal is then shared by the methods for the life of the object.
 * Keeping a report checks it, writes it and then drops the oldest ones beyond the bounds. Reading
 * applies the same check again and moves a file that fails it into a subfolder for damaged ones.
 * File names carry time and report id, so sorting by name gives age order without opening a file.
 */
#include "Crash/PendingReports.h"

#include "Crash/PendingFolder.h"
#include "Crash/PendingReportWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListWriter.h"
#include "platform/foundation/TextFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <QVariantMap>

#include <cerrno>
#include <functional>
#include <unistd.h>

using namespace platform;

namespace {

// The patterns in isReportFileName and removeLeftoverTemporaryFiles spell this suffix out again;
// all three must change together, or kept files are no longer listed.
const QString kSuffix = QStringLiteral(".plist");

// Removes files of `names` (oldest first: the names begin with their time)
// until at most `maximumCount` of at most `maximumBytes` in all are left,
// never `keep`; `removed` is told the path of each one removed.
void removeOldestBeyond(const PendingFolder &folder, const QStringList &names, qsizetype maximumCount,
                        qint64 maximumBytes, const QString &keep, const std::function<void(const QString &)> &removed)
{
    // sizeOf gives -1 for an entry that has vanished; counting it as 0 keeps the total from
    // shrinking below what the other files hold.
    qint64 total = 0;
    for (const QString &name : names)
        total += std::max<qint64>(0, folder.sizeOf(name));
    qsizetype count = names.size();
    for (const QString &name : names) {
        // Both bounds must hold before the loop ends. With five names and a maximum of three, the
        // two oldest go, and more follow if the remaining three still exceed maximumBytes.
        if (count <= maximumCount && total <= maximumBytes)
            break;
        // The kept file still counts in both sums. If it alone exceeds maximumBytes, the other
        // files are removed and it stays.
        if (name == keep)
            continue;
        const qint64 size = std::max<qint64>(0, folder.sizeOf(name));
        // A file that cannot be removed still takes up its room, so the sums stay as they are and
        // the next newer file is tried instead.
        if (!folder.remove(name))
            continue;
        removed(folder.pathOf(name));
        total -= size;
        --count;
    }
}

// Errors of the moment (descriptors, memory, an interrupted call, the disk), not
// of the file: such a file is tried again later, never moved aside.
bool isPassingOpenError(int error)
{
    // read consults this for a file that could not be opened; an error outside this list, such as
    // EACCES, gets the file moved aside as damaged.
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case EIO:
    case ENOBUFS:
        return true;
    default:
        return false;
    }
}
// Must equal the number PendingReportWriter.cpp writes. A file with another number is taken for
// damaged when read, so raising it also turns away the reports already pending.
constexpr qint64 kFormat = 1;

} // namespace

CrashReport newCrashReport(const std::optional<QString> &clientVersion, const QString &language,
                           const QHash<QString, QString> &fields)
{
    // The form without braces is what pendingReportProblem and the file name pattern expect. Id
    // and time are fixed here once and together make the file name, so the report keeps one path.
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), QDateTime::currentDateTimeUtc(), clientVersion,
            language, fields};
}

// Builds the whole file in memory, while keep streams it through writePendingReportFile. Both must
// use the same keys and value types, since crashReportFromPendingData reads either.
QByteArray pendingReportData(const CrashReport &report)
{
    QVariantMap fields;
    // The texts are stored as data, not as strings; the reader refuses a field of another type.
    for (auto field = report.fields.cbegin(); field != report.fields.cend(); ++field)
        fields.insert(field.key(), field.value().toUtf8());
    QVariantMap root{{QStringLiteral("Format"), kFormat},
                     {QStringLiteral("ReportId"), report.reportId},
                     {QStringLiteral("Created"), report.created},
                     {QStringLiteral("Language"), report.language},
                     {QStringLiteral("Fields"), fields}};
    // The key is left out rather than written empty, so that a missing version is read back as no
    // version.
    if (report.clientVersion)
        root.insert(QStringLiteral("ClientVersion"), *report.clientVersion);
    return binaryPropertyListData(root);
}

std::optional<CrashReport> crashReportFromPendingData(const QByteArray &data)
{
    const std::optional<QVariant> list = propertyListFromData(data);
    if (!list || list->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap root = list->toMap();
    const QVariant id = root.value(QStringLiteral("ReportId"));
    const QVariant created = root.value(QStringLiteral("Created"));
    const QVariant fields = root.value(QStringLiteral("Fields"));
    // A missing key yields an invalid QVariant: its number is 0, not kFormat, and its type matches
    // none of those asked for. Absent and mistyped entries are thus refused by one test.
    if (root.value(QStringLiteral("Format")).toLongLong() != kFormat || id.metaType().id() != QMetaType::QString
        || created.metaType().id() != QMetaType::QDateTime || fields.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;

    CrashReport report;
    report.reportId = id.toString();
    report.created = created.toDateTime();
    // A language of the wrong type is left empty here instead of failing; pendingReportProblem
    // refuses it afterwards, as its pattern needs at least two letters.
    const QVariant language = root.value(QStringLiteral("Language"));
    if (language.metaType().id() == QMetaType::QString)
        report.language = language.toString();
    // The version is optional, so a value of the wrong type counts as none and the report stays
    // usable.
    const QVariant version = root.value(QStringLiteral("ClientVersion"));
    if (version.metaType().id() == QMetaType::QString)
        report.clientVersion = version.toString();
    const QVariantMap fieldMap = fields.toMap();
    for (auto field = fieldMap.cbegin(); field != fieldMap.cend(); ++field) {
        // One field of the wrong type refuses the whole report, so that no report is passed on
        // with a part silently dropped.
        if (field.value().metaType().id() != QMetaType::QByteArray)
            return std::nullopt;
        report.fields.insert(field.key(), QString::fromUtf8(field.value().toByteArray()));
    }
    return report;
}

// Returns an empty string when the report is in order. keep asks before writing and read asks
// after parsing, so a stricter rule here also sends files already pending to the damaged ones.
QString pendingReportProblem(const CrashReport &report)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // Whatever a client's CFBundleVersion holds ("2.5.0.154", "2.6 beta 2"), but
    // nothing that would leave its path segment or break a line.
    static const QRegularExpression version(QStringLiteral("^[^\\x00-\\x1F\\x7F/\\\\?#%]+$"));
    // The codes of the language table: "en", "pt-BR", "zh-Hans".
    static const QRegularExpression language(QStringLiteral("^[a-z]{2,3}(-[A-Za-z0-9]{2,8})*$"));
    // Counted in UTF-16 units, as QString::size does.
    constexpr qsizetype kLongestVersion = 64;

    if (!uuid.match(report.reportId).hasMatch())
        return QStringLiteral("its report id is no UUID");
    if (!report.created.isValid())
        return QStringLiteral("it has no valid creation time");
    if (report.clientVersion
        && (report.clientVersion->size() > kLongestVersion || !version.match(*report.clientVersion).hasMatch()))
        return QStringLiteral("its client version is not of a version's form");
    if (!language.match(report.language).hasMatch())
        return QStringLiteral("its language is not of a language code's form");
    // Either field may be missing, and a report without fields passes; what is refused is a key
    // other than these two.
    for (auto field = report.fields.cbegin(); field != report.fields.cend(); ++field)
        if (field.key() != QLatin1String("desc") && field.key() != QLatin1String("log"))
            return QStringLiteral("it holds a field the reporter does not send");
    return QString();
}

QString PendingReports::defaultFolder()
{
    // The XDG base directory rules call for ignoring a relative path, so it is treated like an
    // unset one and the folder does not depend on the working directory.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Tolva/CrashReporter/Pending");
}

bool PendingReports::isReportFileName(const QString &name)
{
    // Mirrors what pathFor builds: 20240131T101502123Z is 31 January 2024, 10:15:02.123 UTC,
    // followed by the id. The fixed widths make the order of names the order of time. Temporary
    // files and the lock file begin with a dot and so do not match.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]{8}T[0-9]{9}Z-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.plist$"));
    return pattern.match(name).hasMatch();
}

// Touches no disk; the folder is opened by the first method that needs it.
PendingReports::PendingReports(QString folder, int maximumCount, qint64 maximumBytes)
    : folder_(std::move(folder))
    , maximumCount_(maximumCount)
    , maximumBytes_(maximumBytes)
{
}

PendingReports::~PendingReports()
{
    // Closing the descriptor lets go of the delivery lock; a negative value means that none is
    // held.
    if (lockDescriptor_ >= 0)
        ::close(lockDescriptor_);
}

QString PendingReports::pathFor(const CrashReport &report) const
{
    // The time first, so that names sort oldest first.
    return folder_ + QLatin1Char('/') + report.created.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"))
        + QLatin1Char('-') + report.reportId + kSuffix;
}

QString PendingReports::nameOf(const QString &path) const
{
    // Drops the directory part, so that read and remove reach an entry of the opened folder
    // whatever directory the given path names.
    return QFileInfo(path).fileName();
}

PendingFolder *PendingReports::openedFolder(bool create)
{
    // A refusal is remembered as firmly as a success and is not tried again. A missing folder sets
    // neither member, so a later call looks again, and callers can tell the two apart: null with
    // an empty refusal_ means missing.
    if (opened_ || !refusal_.isEmpty())
        return opened_.get();
    QString error;
    bool missing = false;
    opened_ = PendingFolder::open(folder_, create, &error, &missing);
    if (!opened_) {
        if (!missing) {
            refusal_ = error;
            // Keeping says so in its own line.
            if (!create)
                logLine(QStringLiteral("Tolva Crash Reporter: the pending folder is refused, nothing in it is read "
                                       "or removed: %@"),
                        error);
        }
        return nullptr;
    }
    // Runs once, right after the folder is first opened; it works on opened_, which must be set by
    // then.
    removeLeftoverTemporaryFiles();
    return opened_.get();
}

bool PendingReports::isUsable()
{
    // False for a missing folder as well as for a refused one; asking does not create it.
    return openedFolder(false) != nullptr;
}

void PendingReports::removeLeftoverTemporaryFiles()
{
    // What writeFileSafely leaves behind when its writer dies: ".<name>.XXXXXX".
    static const QRegularExpression temporary(QStringLiteral("^\\..+\\.plist\\.[A-Za-z0-9]{6}$"));
    for (const QString &name : opened_->names()) {
        if (!temporary.match(name).hasMatch())
            continue;
        const std::optional<qint64> age = opened_->ageOf(name);
        // Past kTemporaryFileAge a file goes even if it is locked. Between kUnlockedTemporaryGrace
        // and that age it goes only when nobody holds its lock, which spares a write still under
        // way. An entry that has vanished has no age and is skipped.
        if ((age && *age > kTemporaryFileAge) || (age && *age > kUnlockedTemporaryGrace && opened_->isUnlocked(name))) {
            if (opened_->remove(name))
                logLine(QStringLiteral("Tolva Crash Reporter: removed %@, left over from a write that did not end"),
                        opened_->pathOf(name));
        }
    }
}

std::optional<QString> PendingReports::keep(const CrashReport &report)
{
    const QString path = pathFor(report);
    const auto fail = [&](const QString &why) -> std::optional<QString> {
        logLine(QStringLiteral("Tolva Crash Reporter: could not keep the report pending: %@"), why);
        return std::nullopt;
    };
    // Checked before the folder is opened, so a refused report does not create it. The check also
    // comes before the id is used in a file name.
    if (const QString problem = pendingReportProblem(report); !problem.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(path, problem));
    PendingFolder *folder = openedFolder(true);
    // Without a recorded refusal there is no reason to give, so the folder's path stands in for
    // it.
    if (!folder)
        return fail(refusal_.isEmpty() ? folder_ : refusal_);
    // Written in one streaming pass, not made in memory first: a file that
    // could never be read back (over kMaximumFileBytes) is not kept at all.
    QString error;
    bool tooLarge = false;
    if (!writePendingReportFile(*folder, nameOf(path), report, kMaximumFileBytes, &error, &tooLarge))
        return fail(tooLarge ? QStringLiteral("%1: the report holds more than the %2 a pending report may hold")
                                   .arg(path)
                                   .arg(kMaximumFileBytes)
                             : (error.isEmpty() ? path : error));
    // Done after the write, so that a failed write costs no older report. The new name is exempt,
    // and the path returned therefore still names a file that was not pruned.
    keepWithinBounds(nameOf(path));
    return path;
}

QStringList PendingReports::reportNames()
{
    PendingFolder *folder = openedFolder(false);
    if (!folder)
        return {};
    QStringList names = folder->names();
    // names() is sorted and filtering keeps that order, which removeOldestBeyond relies on to
    // begin with the oldest.
    names.removeIf([](const QString &name) { return !isReportFileName(name); });
    return names;
}

void PendingReports::keepWithinBounds(const QString &newestName)
{
    // Needs opened_ to be set, which keep has seen to. The size in the message is a whole number
    // of MiB, rounded down.
    removeOldestBeyond(*opened_, reportNames(), maximumCount_, maximumBytes_, newestName, [this](const QString &path) {
        logLine(QStringLiteral("Tolva Crash Reporter: removed the oldest pending report %@: more than %d reports or "
                               "%@ MiB were pending"),
                path, maximumCount_, QString::number(maximumBytes_ / (1024 * 1024)));
    });
}

void PendingReports::moveToDamaged(const QString &name, const QString &why)
{
    QString error;
    const std::unique_ptr<PendingFolder> damaged = opened_->subfolder(kDamagedFolderName, true, &error);
    // When the move fails the file stays under its name, so a later read finds it damaged again
    // and retries the move.
    if (!damaged || !opened_->moveInto(*damaged, name, &error)) {
        logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ is damaged (%@) and cannot be moved aside: "
                               "%@; it is not sent"),
                opened_->pathOf(name), why, error);
        return;
    }
    logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ is damaged (%@); moved to %@"),
            opened_->pathOf(name), why, damaged->path());

    // Damaged files have a bound of their own; the one just moved stays.
    removeOldestBeyond(*damaged, damaged->names(), kMaximumDamagedCount, kMaximumDamagedBytes, name,
                       [](const QString &path) {
                           logLine(QStringLiteral("Tolva Crash Reporter: removed the oldest damaged report %@: more "
                                                  "than %d files or %@ MiB were damaged"),
                                   path, kMaximumDamagedCount, QString::number(kMaximumDamagedBytes / (1024 * 1024)));
                       });
}

QList<PendingReports::Entry> PendingReports::entries()
{
    QList<Entry> entries;
    // The list of paths is complete before the first read, so files that read moves aside do not
    // disturb the loop.
    for (const QString &path : paths()) {
        ReadOutcome outcome = ReadOutcome::Read;
        std::optional<CrashReport> report = read(path, &outcome);
        // A report that is damaged or cannot be read now still gets an entry, with its path and no
        // report; one that has vanished gets none.
        if (outcome != ReadOutcome::Gone)
            entries.append({path, std::move(report)});
    }
    return entries;
}

QStringList PendingReports::paths()
{
    QStringList paths;
    for (const QString &name : reportNames())
        paths.append(folder_ + QLatin1Char('/') + name);
    return paths;
}

std::optional<CrashReport> PendingReports::read(const QString &path, ReadOutcome *outcome)
{
    ReadOutcome ignored;
    if (!outcome)
        outcome = &ignored;
    PendingFolder *folder = openedFolder(false);
    if (!folder) {
        *outcome = refusal_.isEmpty() ? ReadOutcome::Gone : ReadOutcome::Refused;
        return std::nullopt;
    }
    const QString name = nameOf(path);
    const FileRead file = folder->read(name, kMaximumFileBytes);
    // The file may disappear between listing and reading; that is no damage, and there is nothing
    // to move aside.
    if (file.outcome == FileReadOutcome::CannotOpen && file.systemError == ENOENT) {
        *outcome = ReadOutcome::Gone;
        return std::nullopt;
    }
    QString why;
    std::optional<CrashReport> report;
    // Each branch that finds fault with the file fills why; it stays empty only for a report that
    // passed, and the code after the switch relies on that.
    switch (file.outcome) {
    case FileReadOutcome::Read:
        report = crashReportFromPendingData(file.bytes);
        if (!report)
            why = QStringLiteral("not a pending report's property list");
        else if (const QString problem = pendingReportProblem(*report); !problem.isEmpty())
            why = problem;
        else if (!name.endsWith(QLatin1Char('-') + report->reportId + kSuffix))
            why = QStringLiteral("its name says another report id");
        break;
    case FileReadOutcome::ReadCut:
        why = QStringLiteral("larger than %1 bytes").arg(kMaximumFileBytes);
        break;
    case FileReadOutcome::NotRegularFile:
        why = file.description + QStringLiteral(", not a regular file");
        break;
    case FileReadOutcome::CannotOpen:
    case FileReadOutcome::ReadFailed:
        // A passing failure says nothing about the file: it stays for a later run.
        if (file.outcome == FileReadOutcome::ReadFailed || isPassingOpenError(file.systemError)) {
            logLine(QStringLiteral("Tolva Crash Reporter: pending report %@ cannot be read now (%@); left in place"),
                    path, file.description);
            *outcome = ReadOutcome::Unreadable;
            return std::nullopt;
        }
        why = QStringLiteral("cannot be read: ") + file.description;
        break;
    }
    if (!why.isEmpty()) {
        // The outcome is Damaged even if the move fails, so the caller does not get the report
        // either way.
        moveToDamaged(name, why);
        *outcome = ReadOutcome::Damaged;
        return std::nullopt;
    }
    *outcome = ReadOutcome::Read;
    return report;
}

bool PendingReports::remove(const QString &path, QString *error)
{
    PendingFolder *folder = openedFolder(false);
    if (!folder) {
        if (error)
            *error = refusal_;
        return false;
    }
    // An entry that is already gone counts as removed, so removing a report twice succeeds.
    return folder->remove(nameOf(path), error);
}

qsizetype PendingReports::count()
{
    // Counts by file name in a fresh listing, without opening the files; a damaged one is included
    // until a read moves it aside.
    return reportNames().size();
}

bool PendingReports::lockForDelivery()
{
    // Once taken, the lock is held until this object is destroyed, so asking again succeeds at
    // once.
    if (lockDescriptor_ >= 0)
        return true;
    PendingFolder *folder = openedFolder(false);
    if (!folder)
        return false;
    const int lock = folder->tryLock(QStringLiteral(".delivery.lock"));
    // Where no lock can be made, nothing can be removed either: no other run can take a report away.
    if (lock == PendingFolder::kLockUnavailable)
        return true;
    // A busy lock is stored as its negative code: this call returns false, the destructor has
    // nothing to close, and the next call tries again.
    lockDescriptor_ = lock;
    return lockDescriptor_ >= 0;
}

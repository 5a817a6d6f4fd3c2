#include "Crash/PendingReports.h"

#include "Crash/PendingReportWriter.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListWriter.h"
#include "platform/foundation/TextFile.h"

#include <QDir>
#include <QUuid>
#include <QVariantMap>

using namespace platform;

namespace {

const QString kSuffix = QStringLiteral(".plist");
constexpr qint64 kFormat = 1;

} // namespace

CrashReport newCrashReport(const std::optional<QString> &clientVersion, const QString &language,
                           const QHash<QString, QString> &fields)
{
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), QDateTime::currentDateTimeUtc(), clientVersion,
            language, fields};
}

QByteArray pendingReportData(const CrashReport &report)
{
    QVariantMap fields;
    for (auto field = report.fields.cbegin(); field != report.fields.cend(); ++field)
        fields.insert(field.key(), field.value().toUtf8());
    QVariantMap root{{QStringLiteral("Format"), kFormat},
                     {QStringLiteral("ReportId"), report.reportId},
                     {QStringLiteral("Created"), report.created},
                     {QStringLiteral("Language"), report.language},
                     {QStringLiteral("Fields"), fields}};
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
    if (root.value(QStringLiteral("Format")).toLongLong() != kFormat || id.metaType().id() != QMetaType::QString
        || created.metaType().id() != QMetaType::QDateTime || fields.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;

    CrashReport report;
    report.reportId = id.toString();
    report.created = created.toDateTime();
    report.language = root.value(QStringLiteral("Language")).toString();
    const QVariant version = root.value(QStringLiteral("ClientVersion"));
    if (version.metaType().id() == QMetaType::QString)
        report.clientVersion = version.toString();
    const QVariantMap fieldMap = fields.toMap();
    for (auto field = fieldMap.cbegin(); field != fieldMap.cend(); ++field) {
        if (field.value().metaType().id() != QMetaType::QByteArray)
            return std::nullopt;
        report.fields.insert(field.key(), QString::fromUtf8(field.value().toByteArray()));
    }
    return report;
}

QString PendingReports::defaultFolder()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Tolva/CrashReporter/Pending");
}

PendingReports::PendingReports(QString folder, int maximumCount, qint64 maximumBytes)
    : folder_(std::move(folder))
    , maximumCount_(maximumCount)
    , maximumBytes_(maximumBytes)
{
}

QString PendingReports::pathFor(const CrashReport &report) const
{
    // The time first, so that names sort oldest first.
    return folder_ + QLatin1Char('/') + report.created.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"))
        + QLatin1Char('-') + report.reportId + kSuffix;
}

std::optional<QString> PendingReports::keep(const CrashReport &report)
{
    const QString path = pathFor(report);
    QString error;
    if (!createPrivateFolder(folder_, &error) || !writePendingReportFile(path, report, &error)) {
        logLine(QStringLiteral("Tolva Crash Reporter: could not keep the report pending: %@"),
                error.isEmpty() ? path : error);
        return std::nullopt;
    }
    keepWithinBounds(path);
    return path;
}

void PendingReports::keepWithinBounds(const QString &newest)
{
    QStringList paths;
    qint64 total = 0;
    for (const QString &name : fileNamesInFolder(folder_, kSuffix)) {
        paths.append(folder_ + QLatin1Char('/') + name);
        total += std::max<qint64>(0, sizeOfFile(paths.last()));
    }
    qsizetype count = paths.size();
    for (const QString &path : std::as_const(paths)) {
        if (count <= maximumCount_ && total <= maximumBytes_)
            break;
        if (path == newest)
            continue;
        const qint64 size = std::max<qint64>(0, sizeOfFile(path));
        if (!removeFile(path))
            continue;
        logLine(QStringLiteral("Tolva Crash Reporter: removed the oldest pending report %@: more than %d reports or "
                               "%@ MiB were pending"),
                path, maximumCount_, QString::number(maximumBytes_ / (1024 * 1024)));
        total -= size;
        --count;
    }
}

QList<PendingReports::Entry> PendingReports::entries() const
{
    QList<Entry> entries;
    for (const QString &path : paths())
        entries.append({path, read(path)});
    return entries;
}

QStringList PendingReports::paths() const
{
    QStringList paths;
    for (const QString &name : fileNamesInFolder(folder_, kSuffix))
        paths.append(folder_ + QLatin1Char('/') + name);
    return paths;
}

std::optional<CrashReport> PendingReports::read(const QString &path) const
{
    const std::optional<QByteArray> data = dataWithContentsOfFile(path);
    return data ? crashReportFromPendingData(*data) : std::nullopt;
}

bool PendingReports::remove(const QString &path)
{
    return removeFile(path);
}

qsizetype PendingReports::count() const
{
    return fileNamesInFolder(folder_, kSuffix).size();
}

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The reports the service took, newest last, so that the user can quote one:
// one line each ("2027-01-03T19:20:00Z<TAB>REPORT-ID<TAB>at once|later") in a
// private file, the last kMaximumCount of them.
class ReportHistory {
public:
    static constexpr int kMaximumCount = 50;

    // How a report reached the service.
    enum class Delivery {
        AtOnce, // by the run it was made in
        Later,  // kept pending, sent by a later run
    };

    struct Entry {
        QDateTime sent; // UTC
        QString reportId;
        Delivery delivery = Delivery::AtOnce;
    };

    // ${XDG_STATE_HOME:-~/.local/state}/Tolva/CrashReporter/sent-reports
    static QString defaultPath();

    explicit ReportHistory(QString path = defaultPath());

    const QString &path() const { return path_; }

    // Adds a report taken now, dropping the oldest beyond kMaximumCount; false
    // (with a log line) when the file could not be written.
    bool record(const QString &reportId, Delivery delivery, const QDateTime &sent = QDateTime::currentDateTimeUtc());

    // Oldest first; lines that cannot be read are passed over.
    QList<Entry> entries() const;

private:
    QString path_;
};

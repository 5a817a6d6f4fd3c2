/*
 * Picks the back end by the start of the database name, and deletes reports in bulk through the
 * store interface, one batch to a transaction.
 */
#include "store/ReportStore.h"

#include "store/PostgresReportStore.h"
#include "store/SqliteReportStore.h"

std::unique_ptr<ReportStore> openReportStore(const std::string &database, std::string *error)
{
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
        return openPostgresReportStore(database, error);
    return openSqliteReportStore(database, error);
}

std::int64_t deleteReportsBefore(ReportStore &store, const std::string &before)
{
    std::int64_t deleted = 0;
    for (;;) {
        // Deleted reports drop out of the next query, so repeating it walks the whole list.
        const std::vector<std::int64_t> numbers = store.numbersReceivedBefore(before, deletionBatch);
        if (numbers.empty())
            return deleted;
        deleted += store.deleteReports(numbers);
    }
}

std::int64_t deleteSignature(ReportStore &store, const std::string &signatureId)
{
    std::int64_t deleted = 0;
    for (;;) {
        const std::vector<std::int64_t> numbers = store.numbersOfSignature(signatureId, deletionBatch);
        if (numbers.empty())
            break;
        deleted += store.deleteReports(numbers);
    }
    // Last, so that a batch that throws leaves the triage beside the remaining reports.
    store.forgetTriage(signatureId);
    return deleted;
}

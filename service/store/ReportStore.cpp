#include "store/ReportStore.h"

#include "store/PostgresReportStore.h"
#include "store/SqliteReportStore.h"

std::unique_ptr<ReportStore> openReportStore(const std::string &database, std::string *error)
{
    if (database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0)
        return openPostgresReportStore(database, error);
    return openSqliteReportStore(database, error);
}

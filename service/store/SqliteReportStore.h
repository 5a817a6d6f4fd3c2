#pragma once

#include "store/ReportStore.h"

#include <memory>
#include <string>

// The embedded back end: one SQLite file, searched with its FTS5 index.
std::unique_ptr<ReportStore> openSqliteReportStore(const std::string &path, std::string *error);

#pragma once

#include "store/ReportStore.h"

#include <memory>
#include <string>

// The back end for several services on one database: PostgreSQL, searched
// with its own text search. `uri` is a libpq connection URI.
std::unique_ptr<ReportStore> openPostgresReportStore(const std::string &uri, std::string *error);

// How much of a report's texts the PostgreSQL search index holds: its text
// vectors are limited to 1 MiB, and crash logs can be larger.
constexpr size_t postgresSearchedLogCharacters = 100000;
constexpr size_t postgresSearchedDescriptionCharacters = 20000;

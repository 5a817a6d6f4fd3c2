#pragma once

#include "ReportStore.h"

#include <string>
#include <string_view>
#include <vector>

// The service's HTML pages. Every stored or received text on them is escaped.
std::string htmlEscape(std::string_view text);

std::string reportListPage(const std::vector<Report> &reports);
std::string reportPage(const Report &report);
std::string downloadPage(const std::string &latestVersion);
std::string indexPage();

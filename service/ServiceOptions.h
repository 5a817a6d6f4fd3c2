#pragma once

#include "ReportService.h"

#include <optional>
#include <string>
#include <vector>

struct ServiceOptions {
    int port = 0; // 0: any free port
    std::string databasePath;
    ServiceSettings settings;
    // Print one stored report ("latest" or its number) and exit, without serving.
    std::optional<std::string> printReport;
    bool help = false;
};

// Nothing, with `error` set, for an unknown option or a bad value.
std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string> &arguments, std::string *error);

extern const char *const serviceUsage;

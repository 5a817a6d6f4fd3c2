#pragma once

#include "ReportService.h"
#include "front/FrontLimits.h"

#include <optional>
#include <string>
#include <vector>

struct ServiceOptions {
    std::string listenAddress = "127.0.0.1";
    int port = 0;         // 0: any free port
    std::string database; // an SQLite file, or a postgresql:// URI
    ServiceSettings settings;
    // What connections may take: --header-bytes, --connections, --trusted-proxy and the like.
    FrontLimits limits;
    // Readers of the reports must show the token in this file.
    std::optional<std::string> readerTokenFile;
    // Triagers who may change statuses show a token from this file.
    std::optional<std::string> writerTokenFile;
    // The modules left out of signatures, one name prefix a line.
    std::optional<std::string> systemLibrariesFile;
    // Print one stored report ("latest" or its number) and exit, without serving.
    std::optional<std::string> printReport;
    // Compute every stored report's signature again and exit.
    bool recomputeSignatures = false;
    // --help or --version: print serviceUsage or serviceVersion and exit 0.
    bool help = false;
    bool version = false;
};

// `arguments` excludes the program name. Nothing, with `error` set to one line,
// for an unknown option, a bad value, or a listening address beyond this
// machine without a reader token file. Options for the tests begin "--test-"
// and are left out of the usage.
std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string> &arguments, std::string *error);

// True for 127.0.0.0/8 and ::1 written as addresses.
bool isLoopbackAddress(const std::string &address);
// True for an IPv4 or IPv6 address (not a host name).
bool isIpAddress(const std::string &address);

// What --help prints.
extern const char *const serviceUsage;
// What --version prints: "tolva-service VERSION".
extern const char *const serviceVersion;

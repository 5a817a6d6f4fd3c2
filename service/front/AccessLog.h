#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

// One answered request, as the front saw it.
struct AccessRecord {
    std::string time;   // UTC, when the request came in
    std::string client; // the client's address, after the proxy rules
    std::string method;
    std::string path; // without the query's values: "/reports?q&page"
    int status = 0;
    std::int64_t bytes = 0; // the answer's body
    double milliseconds = 0;
};

// One stored report, for the operator.
struct StoredRecord {
    std::string time;
    std::int64_t number = 0;
    std::string signatureId;
    std::string clientVersion;
    std::int64_t bodyBytes = 0;
    std::string triage; // "new signature", "regressed" or ""
};

// The service's lines for operators, one per request and one per stored
// report, to a stream (standard error), as text or as one JSON object a line.
class AccessLog {
public:
    enum class Format { Text, Json };

    AccessLog(std::ostream &out, Format format) : out_(out), format_(format) {}

    void request(const AccessRecord &record);
    void stored(const StoredRecord &record);

private:
    std::mutex mutex_;
    std::ostream &out_;
    const Format format_;
};

// `path` and the names of `query` ("q=a&page=2" gives "?q&page").
std::string pathWithoutValues(const std::string &path, const std::string &queryNames);

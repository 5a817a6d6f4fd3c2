// What an operator sees: one access log line per request and one per stored
// report on standard error, and /metrics in the Prometheus text format, read
// back with the Prometheus project's own parser.
#include "ServiceProcess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Written to the service's token file and sent as the bearer token, so both sides agree.
constexpr const char *readerToken = "reader-token-0123456789";

// The samples of a Prometheus text, parsed by prometheus_client: name,
// labels, value and the family's type of each; null when it does not parse.
nlohmann::json parsedMetrics(const std::string &text)
{
    QProcess python;
    python.start("/usr/bin/python3",
                 {"-c",
                  "import sys, json\n"
                  "from prometheus_client.parser import text_string_to_metric_families\n"
                  "print(json.dumps([{'name': s.name, 'labels': s.labels, 'value': s.value, 'type': f.type}\n"
                  "    for f in text_string_to_metric_families(sys.stdin.read()) for s in f.samples]))\n"});
    // A null result is not an array, so the caller's check stops the test when Python cannot be
    // started.
    if (!python.waitForStarted())
        return nullptr;
    python.write(text.data(), static_cast<qint64>(text.size()));
    // The script reads its input to the end. Without this close it would wait for more, and the
    // wait below would time out.
    python.closeWriteChannel();
    // A text that the parser rejects, or a Python without prometheus_client, ends the script with
    // an exception and a nonzero exit code. Its traceback then becomes the failure message.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        return nullptr;
    }
    // With exceptions switched off, bad output gives a discarded value, which the caller's
    // is_array() check refuses.
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString(), nullptr, false);
}

// The value of the sample `name` with `labels`; -1 when there is none.
double sample(const nlohmann::json &samples, const std::string &name,
              const nlohmann::json &labels = nlohmann::json::object())
{
    for (const auto &one : samples) {
        // The whole label set has to be equal. With the default empty object, only a sample
        // without labels matches.
        if (one["name"] == name && one["labels"] == labels)
            return one["value"].get<double>();
    }
    // Counts are never negative, so -1 cannot be mistaken for one, and a "less than 1" test also
    // covers a sample that does not exist yet.
    return -1;
}

} // namespace

TEST(OperatorTest, LogsEveryRequestAndStoredReportAndCountsThemForPrometheus)
{
    QTemporaryDir directory;
    {
        // The inner block closes the file, which writes the token out before the service starts
        // and reads it.
        QFile token(directory.filePath("reader"));
        ASSERT_TRUE(token.open(QIODevice::WriteOnly));
        token.write(readerToken);
        ASSERT_TRUE(token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // The limit of 4000 bytes is what makes the third upload too large, and the JSON format lets
    // the log be parsed line by line below.
    ServiceProcess service({"--reader-token-file", directory.filePath("reader"), "--max-report-bytes", "4000",
                            "--log-format", "json"});
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    httplib::Client client("127.0.0.1", service.port());
    const httplib::Headers reader{{"Authorization", std::string("Bearer ") + readerToken}};
    const auto upload = [&](const std::string &body) {
        const httplib::Result result =
            client.Post("/ui/3/2.5.0.154/en/errorreport", body, "application/x-www-form-urlencoded");
        // Without a response there is no status to read; -1 then fails the comparison.
        return result ? result->status : -1;
    };
    // The two stored uploads name different exceptions, A and B, so they make two signatures.
    EXPECT_EQ(upload("desc=one&log=Exception:%20A"), 200);
    EXPECT_EQ(upload("desc=two&log=Exception:%20B"), 200);
    // 5 bytes of "desc=" and 5000 of filler make 5005, above the limit of 4000.
    EXPECT_EQ(upload("desc=" + std::string(5000, 'x')), 413);
    EXPECT_EQ(upload("neither=field"), 400);
    // The search word is looked for in the log at the end, where it must not appear.
    ASSERT_TRUE(client.Get("/reports?q=secretword&page=1", reader));
    ASSERT_TRUE(client.Get("/reports/1", reader));
    // Paths that the service does not know are counted together under the route "other", not under
    // their own text.
    ASSERT_TRUE(client.Get("/no/such/page/4711", reader));
    const httplib::Result anonymous = client.Get("/metrics");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);

    // A request is counted once its answer is done, on the thread that
    // answered it, so not always in the order sent: wait for every one.
    const auto everyRequestCounted = [](const nlohmann::json &samples) {
        for (const auto &[route, status] : {std::pair{".../errorreport", "413"},
                                            {"/reports", "200"},
                                            {"/reports/:n", "200"},
                                            {"other", "404"},
                                            {"/metrics", "401"}}) {
            if (sample(samples, "tolva_requests_total", {{"route", route}, {"status", status}}) < 1)
                return false;
        }
        return sample(samples, "tolva_requests_total", {{"route", ".../errorreport"}, {"status", "200"}}) >= 2;
    };
    nlohmann::json samples;
    // Each attempt is itself a request, so the number of requests in the log varies from run to
    // run. If the counts never arrive, the loop ends and the exact checks below fail.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const httplib::Result metrics = client.Get("/metrics", reader);
        ASSERT_TRUE(metrics);
        ASSERT_EQ(metrics->status, 200);
        EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        samples = parsedMetrics(metrics->body);
        ASSERT_TRUE(samples.is_array()) << metrics->body;
        if (everyRequestCounted(samples))
            break;
    }
    EXPECT_EQ(sample(samples, "tolva_requests_total", {{"route", ".../errorreport"}, {"status", "200"}}), 2);
    EXPECT_EQ(sample(samples, "tolva_requests_total", {{"route", ".../errorreport"}, {"status", "413"}}), 1);
    EXPECT_EQ(sample(samples, "tolva_requests_total", {{"route", "/reports"}, {"status", "200"}}), 1);
    EXPECT_EQ(sample(samples, "tolva_requests_total", {{"route", "/reports/:n"}, {"status", "200"}}), 1);
    EXPECT_EQ(sample(samples, "tolva_requests_total", {{"route", "other"}, {"status", "404"}}), 1);
    EXPECT_EQ(sample(samples, "tolva_uploads_stored_total"), 2);
    EXPECT_EQ(sample(samples, "tolva_uploads_refused_total", {{"reason", "too_large"}}), 1);
    EXPECT_EQ(sample(samples, "tolva_uploads_refused_total", {{"reason", "bad_form"}}), 1);
    // The stored bodies have 27 bytes each and "neither=field" has 13, which makes 67. The upload
    // refused for its size adds nothing.
    EXPECT_EQ(sample(samples, "tolva_received_bytes_total"), 2 * 27 + 13);
    // The connection that fetches these metrics is itself open, so the gauge cannot be zero.
    EXPECT_GE(sample(samples, "tolva_open_connections"), 1);
    EXPECT_EQ(sample(samples, "tolva_store_seconds_count", {{"operation", "add"}}), 2);
    // The +Inf bucket of a Prometheus histogram takes in every observation, so it must equal the
    // count.
    EXPECT_EQ(sample(samples, "tolva_store_seconds_bucket", {{"operation", "add"}, {"le", "+Inf"}}), 2);
    EXPECT_EQ(sample(samples, "tolva_reports"), 2);
    EXPECT_EQ(sample(samples, "tolva_signatures"), 2);

    // The log is read only after the service has stopped, so that lines written late are included.
    ASSERT_TRUE(service.stop());
    int requests = 0, stored = 0;
    const std::string log = service.errorOutput().toStdString();
    EXPECT_EQ(log.find("secretword"), std::string::npos) << "a query's values stay out of the log";
    for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        // Lines that are not JSON objects are passed over instead of failing the test.
        const nlohmann::json line = nlohmann::json::parse(log.substr(start, end - start), nullptr, false);
        if (!line.is_object())
            continue;
        // Lines with an "event" tell of a stored report; the other objects are access log lines.
        if (line.contains("event")) {
            EXPECT_EQ(line["event"], "stored");
            EXPECT_EQ(line["triage"], "new signature");
            // The uploads went out one after the other, so the reports appear in the log as 1 and
            // then 2.
            EXPECT_EQ(line["report"], ++stored);
            continue;
        }
        ++requests;
        EXPECT_EQ(line["client"], "127.0.0.1");
        EXPECT_TRUE(line["ms"].is_number());
        // The log keeps the names of the query's parameters without their values:
        // "q=secretword&page=1" becomes "page&q".
        if (line["path"] == "/reports?page&q") {
            EXPECT_EQ(line["method"], "GET");
            EXPECT_EQ(line["status"], 200);
            EXPECT_GT(line["bytes"].get<int>(), 0);
        }
    }
    EXPECT_EQ(stored, 2);
    // Four uploads, three reads with the token and one without make 8. The metrics requests in the
    // loop come on top, hence "at least".
    EXPECT_GE(requests, 8) << log;
}

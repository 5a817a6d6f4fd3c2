// What the service answers when its database goes away and comes back, what
// it stores that PostgreSQL once refused, and how it shows a long log.
#include "store/ReportStore.h"
#include "ServiceProcess.h"
#include "SharedPostgres.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string formValue(const std::string &text)
{
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

// -1 stands for no answer at all, so a dropped connection shows up as a wrong status instead of
// reading an empty Result.
int upload(httplib::Client &client, const std::string &path = "/ui/3/2.5.0.154/en/errorreport",
           const httplib::Headers &headers = {})
{
    const httplib::Result result = client.Post(path.c_str(), headers, "desc=d&log=Exception:%20EXC_BAD_ACCESS",
                                               "application/x-www-form-urlencoded");
    return result ? result->status : -1;
}

// Every reading route, with whether it answers JSON.
const std::pair<const char *, bool> readingRoutes[] = {
    {"/reports", false},       {"/reports?page=2", false}, {"/signatures/none", false}, {"/reports/1", false},
    {"/reports/1/raw", false}, {"/reports/1/log", false},  {"/api/reports", true},      {"/api/reports/1", true},
    {"/api/signatures", true}, {"/api/reports?q=x", true},
};

} // namespace

// The order matters: fill the pool, restart quietly, then stop the database for the reads, then
// bring it back. The final count builds on the uploads of the earlier steps.
TEST(PostgresOutage, ReadsAnswer503UntilTheDatabaseIsBackAndBrokenConnectionsAreReplaced)
{
    // A server of its own: this test stops it.
    TemporaryPostgres postgres;
    if (postgres.isMissing())
        GTEST_SKIP() << postgres.problem();
    ASSERT_TRUE(postgres.isRunning()) << postgres.problem();
    const std::optional<std::string> database = postgres.newDatabase();
    ASSERT_TRUE(database) << postgres.problem();
    ServiceProcess service({}, QString::fromStdString(*database));
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    httplib::Client client("127.0.0.1", service.port());

    // 16 senders at once leave 16 connections in the pool.
    std::atomic<int> stored = 0;
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        // Each thread has a client of its own, so the uploads can overlap and need several
        // connections at once.
        senders.emplace_back([&] {
            httplib::Client own("127.0.0.1", service.port());
            if (upload(own) == 200)
                ++stored;
        });
    }
    for (std::thread &sender : senders)
        sender.join();
    ASSERT_EQ(stored, 16);

    // A quiet restart breaks every pooled connection; none of it is seen.
    ASSERT_TRUE(postgres.pause()) << postgres.problem();
    ASSERT_TRUE(postgres.resume()) << postgres.problem();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(upload(client), 200) << "upload " << i << " after the restart";

    // Now the database stays down while requests come in. Report 1 exists, so an answer other than
    // 503 could not be put down to a missing report.
    ASSERT_TRUE(postgres.pause()) << postgres.problem();
    for (const auto &[path, json] : readingRoutes) {
        const httplib::Result result = client.Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 503) << path << ": " << result->body;
        EXPECT_FALSE(result->get_header_value("Retry-After").empty()) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"),
                  json ? "application/json; charset=utf-8" : "text/html; charset=utf-8")
            << path;
        if (json) {
            // With exceptions turned off, a body that is not JSON parses to a discarded value, and
            // contains() then returns false: the check fails instead of the test throwing.
            EXPECT_TRUE(nlohmann::json::parse(result->body, nullptr, false).contains("error")) << path;
        }
    }
    // Refused means not stored: the total of 24 below is the 16 uploads of the threads and the 8
    // after the restart, without this one.
    EXPECT_EQ(upload(client), 503);
    // /readyz follows the database, while /healthz still answers 200 without it.
    EXPECT_EQ(client.Get("/readyz")->status, 503);
    EXPECT_EQ(client.Get("/healthz")->status, 200);

    ASSERT_TRUE(postgres.resume()) << postgres.problem();
    // The first request after the return must already succeed, without a pause or a retry on this
    // side.
    EXPECT_EQ(client.Get("/readyz")->status, 200);
    const httplib::Result list = client.Get("/api/reports");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    EXPECT_EQ(nlohmann::json::parse(list->body)["total"], 24);
    EXPECT_EQ(client.Get("/reports/1")->status, 200);
    EXPECT_TRUE(service.stop());
}

TEST(PostgresBytes, StoresVersionsLanguagesAndHeadersThatAreNotUtf8ExactlyAsSent)
{
    // A shared server is enough here because this test does not stop it; the new database makes
    // the report numbers start at 1.
    TemporaryPostgres &postgres = sharedPostgres();
    if (postgres.isMissing())
        GTEST_SKIP() << postgres.problem();
    ASSERT_TRUE(postgres.isRunning()) << postgres.problem();
    const std::optional<std::string> database = postgres.newDatabase();
    ASSERT_TRUE(database) << postgres.problem();
    ServiceProcess service({}, QString::fromStdString(*database));
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    httplib::Client client("127.0.0.1", service.port());

    // The path is percent-decoded to bytes: %FF becomes the single byte 0xff, which is not valid
    // UTF-8 and which a PostgreSQL text column in that encoding would refuse.
    EXPECT_EQ(upload(client, "/ui/3/%FF/en/errorreport"), 200);
    EXPECT_EQ(upload(client, "/ui/3/1.0%00evil/%FE/errorreport", {{"X-Tolva-Bug-Report", "\xff"}}), 200);
    std::string error;
    // Reads the same database directly, past the service, so the bytes are compared without the
    // escaping of a page.
    const std::unique_ptr<ReportStore> store = openReportStore(*database, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->find(1)->clientVersion, "\xff");
    const std::optional<Report> second = store->find(2);
    ASSERT_TRUE(second);
    // The length 8 is needed: without it the string would end at the nul and hold only "1.0".
    EXPECT_EQ(second->clientVersion, std::string("1.0\0evil", 8));
    EXPECT_EQ(second->language, "\xfe");
    EXPECT_EQ(second->bugReportHeader, "\xff");
    // Shown escaped.
    const httplib::Result page = client.Get("/reports/2");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_TRUE(service.stop());
}

TEST(LongLog, ThePageShowsItsStartAndEndAndTheDownloadHoldsItWhole)
{
    ServiceProcess service;
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    httplib::Client client("127.0.0.1", service.port());
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    EXPECT_EQ(client.Get("/readyz")->status, 200);

    const std::string filler(1024 * 1024, 'x');
    // The middle mark lies 1 MiB from the start and 2 MiB from the end, so it falls in the part
    // that the page leaves out.
    const std::string log = "Exception: START-MARK\n" + filler + "MIDDLE-MARK" + filler + filler + "END-MARK\n";
    const httplib::Result stored = client.Post("/ui/3/2.5.0.154/en/errorreport", "desc=long&log=" + formValue(log),
                                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200) << stored->body;

    const httplib::Result page = client.Get("/reports/1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("START-MARK"), std::string::npos);
    EXPECT_NE(page->body.find("END-MARK"), std::string::npos);
    EXPECT_EQ(page->body.find("MIDDLE-MARK"), std::string::npos);
    EXPECT_NE(page->body.find("not shown here"), std::string::npos);
    EXPECT_NE(page->body.find("<a href=\"/reports/1/log\" download>"), std::string::npos);
    EXPECT_LT(page->body.size(), log.size());

    const httplib::Result download = client.Get("/reports/1/log");
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes, not two texts of 3 MiB.
    EXPECT_TRUE(download->body == log) << download->body.size() << " bytes of " << log.size();
    const nlohmann::json json = nlohmann::json::parse(client.Get("/api/reports/1")->body);
    // For a log this long the JSON gives null, the size of 3145770 bytes and where to fetch it,
    // rather than the text.
    EXPECT_TRUE(json["log"].is_null());
    EXPECT_EQ(json["log_bytes"], log.size());
    EXPECT_EQ(json["log_url"], "/reports/1/log");
    EXPECT_EQ(client.Get("/reports/2/log")->status, 404);
    EXPECT_TRUE(service.stop());
}

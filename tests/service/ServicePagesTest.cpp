// What a reader of the reports sees: the grouped lists, a report's page, the
// JSON API, and who may see them.
#include "ServiceProcess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

namespace {

std::string formValue(const std::string &text)
{
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string crashLog(const std::string &frame)
{
    return "Exception:  EXC_BAD_ACCESS (0x0001)\nCodes:      KERN_PROTECTION_FAILURE (0x0002) at 0x00000000\n\n"
           "Thread 0 Crashed:\n0   libobjc.A.dylib  0x90a594c7 objc_msgSend + 23\n1   com.tolva.Tolva  0x0003b2f4 "
        + frame + " + 212\n\nThread 1:\n0   libSystem.B.dylib  0x9000ab48 mach_msg_trap + 8\n";
}

class ServicePagesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        client_.reset();
        if (service_) {
            EXPECT_TRUE(service_->stop()) << service_->errorOutput().toStdString();
        }
    }
    void startService(const QStringList &arguments = {})
    {
        service_.emplace(arguments);
        ASSERT_TRUE(service_->isListening()) << service_->errorOutput().toStdString();
        client_.emplace("127.0.0.1", service_->port());
    }
    std::string post(const std::string &description, const std::string &log, const std::string &version = "2.5.0.154",
                     const std::optional<std::string> &reportId = std::nullopt)
    {
        httplib::Headers headers{{"X-Tolva-Bug-Report", "Tolva"}};
        if (reportId)
            headers.emplace("X-Tolva-Report-Id", *reportId);
        const httplib::Result result = client_->Post(("/ui/3/" + version + "/en/errorreport").c_str(), headers,
                                                     "desc=" + formValue(description) + "&log=" + formValue(log),
                                                     "application/x-www-form-urlencoded");
        EXPECT_TRUE(result);
        if (!result)
            return {};
        EXPECT_EQ(result->status, 200) << result->body;
        return result->body;
    }
    std::string page(const std::string &path, int expectedStatus = 200)
    {
        const httplib::Result result = client_->Get(path.c_str());
        EXPECT_TRUE(result) << path;
        if (!result)
            return {};
        EXPECT_EQ(result->status, expectedStatus) << path;
        return result->body;
    }
    nlohmann::json api(const std::string &path, int expectedStatus = 200)
    {
        const httplib::Result result = client_->Get(path.c_str());
        EXPECT_TRUE(result) << path;
        if (!result)
            return nullptr;
        EXPECT_EQ(result->status, expectedStatus) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
        return nlohmann::json::parse(result->body, nullptr, false);
    }

    std::optional<ServiceProcess> service_;
    std::optional<httplib::Client> client_;
};

} // namespace

TEST_F(ServicePagesTest, GroupsSearchesAndShowsEveryFieldEscaped)
{
    startService({"--latest-version", "F2.5.0.154<i>"});
    const std::string longWord(3000, 'W');
    std::string manyLines;
    for (int line = 1; line <= 80; ++line)
        manyLines += "line " + std::to_string(line) + "\n";
    const std::string hostile =
        "<script>alert('x')</script> & \"q\" evil\xe2\x80\xae"
        "exe.live "
        + longWord + "\n" + manyLines;
    post(hostile, crashLog("-[TLCallController hangUp:]") + "<tag> & unique-log-line", "%3Cb%3E");
    post("the window froze", crashLog("-[TLCallController hangUp:]"), "2.5.0.79");
    post("again", crashLog("-[TLCallController hangUp:]"), "2.5.0.79");
    post("elsewhere", crashLog("TLAudioThreadMain"), "2.5.0.154");

    const std::string list = page("/reports");
    EXPECT_EQ(occurrences(list, "<td class=\"number reports\">3</td>"), 1u) << list;
    EXPECT_EQ(occurrences(list, "<td class=\"number reports\">1</td>"), 1u);
    EXPECT_NE(list.find("com.tolva.Tolva -[TLCallController hangUp:]"), std::string::npos);
    EXPECT_NE(list.find("<span class=\"version\">&lt;b&gt;</span>"), std::string::npos);
    EXPECT_EQ(list.find("<b>"), std::string::npos);
    EXPECT_EQ(list.find("objc_msgSend"), std::string::npos); // a system frame
    EXPECT_EQ(list.find("0x0003b2f4"), std::string::npos);

    // A search keeps the signatures that have a matching report, counting those only.
    const std::string searched = page("/reports?q=froze");
    EXPECT_EQ(occurrences(searched, "<td class=\"number reports\">1</td>"), 1u);
    EXPECT_EQ(searched.find("TLAudioThreadMain"), std::string::npos);
    EXPECT_NE(searched.find("value=\"froze\""), std::string::npos);
    EXPECT_NE(page("/reports?q=nothinglikethis").find("No reports match these filters."), std::string::npos);
    EXPECT_EQ(occurrences(page("/reports?version=2.5.0.79"), "<td class=\"number reports\">2</td>"), 1u);
    EXPECT_NE(page("/reports?from=yesterday", 400).find("YYYY-MM-DD"), std::string::npos);

    // The signature's page lists its reports with clipped descriptions.
    const size_t link = list.rfind("/signatures/", list.find("hangUp:"));
    ASSERT_NE(link, std::string::npos);
    const std::string signaturePath = list.substr(link, std::string("/signatures/").size() + 16);
    const std::string reports = page(signaturePath);
    EXPECT_EQ(occurrences(reports, "<a href=\"/reports/"), 3u);
    EXPECT_NE(
        reports.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot; evil&lt;U+202E&gt;exe.live"),
        std::string::npos);
    EXPECT_EQ(reports.find(longWord), std::string::npos);
    EXPECT_EQ(reports.find("line 80"), std::string::npos);
    EXPECT_EQ(reports.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_EQ(reports.find("<script>"), std::string::npos);
    EXPECT_NE(reports.find("<td class=\"number\">316 bytes</td>"), std::string::npos)
        << reports; // the hostile report's log
    EXPECT_NE(page("/signatures/0123456789abcdef", 404).find("<h1>404 Not found</h1>"), std::string::npos);

    // The report's page: the whole description, the log once, the body as a download.
    const std::string one = page("/reports/1");
    EXPECT_NE(one.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(one.find(longWord), std::string::npos);
    EXPECT_NE(one.find("line 80"), std::string::npos);
    EXPECT_NE(one.find("<td>&lt;b&gt;</td>"), std::string::npos);
    EXPECT_EQ(occurrences(one, "unique-log-line"), 1u);
    EXPECT_NE(one.find("&lt;tag&gt; &amp; unique-log-line"), std::string::npos);
    EXPECT_EQ(one.find("<script>"), std::string::npos);
    EXPECT_EQ(one.find("<tag>"), std::string::npos);
    EXPECT_EQ(one.find("\xe2\x80\xae"), std::string::npos);
    EXPECT_NE(one.find("<a href=\"/reports/1/raw\" download>"), std::string::npos);
    EXPECT_NE(one.find("href=\"" + signaturePath + "\""), std::string::npos);

    const httplib::Result raw = client_->Get("/reports/1/raw");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 200);
    EXPECT_EQ(raw->get_header_value("Content-Disposition"), "attachment; filename=\"crash-report-1.txt\"");
    EXPECT_EQ(raw->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(raw->body, storedReports(service_->databasePath()).front().rawBody);
    page("/reports/9", 404);
    page("/reports/9/raw", 404);

    const std::string download = page("/tolva/ui/3/2.5.0.79/en/latestversion");
    EXPECT_NE(download.find("F2.5.0.154&lt;i&gt;"), std::string::npos);
    EXPECT_EQ(download.find("<i>"), std::string::npos);

    // Every answer, commands included, carries the security headers; the style sheet is the only resource.
    for (const char *path : {"/reports", "/reports/1", "/reports/1/raw", "/api/reports", "/ui/3/1/en/getlatestversion",
                             "/style.css", "/nothing"}) {
        const httplib::Result result = client_->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(result->get_header_value("Referrer-Policy"), "no-referrer") << path;
        const std::string policy = result->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path;
        EXPECT_EQ(policy.find("script-src"), std::string::npos) << path;
    }
    EXPECT_EQ(list.find("<script"), std::string::npos);
    EXPECT_EQ(list.find("style="), std::string::npos);
}

TEST_F(ServicePagesTest, PagesOfFifty)
{
    startService();
    for (int i = 0; i < 51; ++i)
        post("report " + std::to_string(i + 1), crashLog("-[TLCallWindow close]"));
    const std::string list = page("/reports");
    EXPECT_NE(list.find("<td class=\"number\">51</td>"), std::string::npos);
    const size_t link = list.find("/signatures/");
    const std::string signaturePath = list.substr(link, std::string("/signatures/").size() + 16);

    const std::string first = page(signaturePath + "?sort=oldest");
    EXPECT_EQ(occurrences(first, "<a href=\"/reports/"), 50u);
    EXPECT_NE(first.find("Page 1 of 2 (51 reports)"), std::string::npos);
    EXPECT_NE(first.find("<a rel=\"next\" href=\"" + signaturePath + "?sort=oldest&amp;page=2\">"), std::string::npos)
        << first;
    const std::string second = page(signaturePath + "?sort=oldest&page=2");
    EXPECT_EQ(occurrences(second, "<a href=\"/reports/"), 1u);
    EXPECT_NE(second.find("<a href=\"/reports/51\">"), std::string::npos);
    EXPECT_NE(second.find("rel=\"prev\""), std::string::npos);
    EXPECT_EQ(second.find("rel=\"next\""), std::string::npos);
}

TEST_F(ServicePagesTest, JsonApiHasTheSameListsAndFilters)
{
    startService();
    post("it froze \xe2\x80\xae", crashLog("-[TLCallController hangUp:]"), "2.5.0.79");
    post("second", crashLog("-[TLCallController hangUp:]"), "2.5.0.154");
    post("other", crashLog("TLAudioThreadMain"), "2.5.0.154");

    const nlohmann::json signatures = api("/api/signatures?sort=most");
    ASSERT_TRUE(signatures.is_object()) << signatures;
    EXPECT_EQ(signatures["total"], 2);
    EXPECT_EQ(signatures["per_page"], 50);
    const nlohmann::json &top = signatures["signatures"][0];
    EXPECT_EQ(top["report_count"], 2);
    EXPECT_EQ(top["client_versions"], nlohmann::json::array({"2.5.0.154", "2.5.0.79"}));
    EXPECT_EQ(top["newest_report"], 2);

    const nlohmann::json ofTop = api(top["reports_url"].get<std::string>());
    ASSERT_EQ(ofTop["reports"].size(), 2u);
    EXPECT_EQ(ofTop["reports"][0]["number"], 2);
    const nlohmann::json searched = api("/api/reports?q=froze&version=2.5.0.79");
    ASSERT_EQ(searched["reports"].size(), 1u);
    EXPECT_EQ(searched["reports"][0]["description_start"], "it froze \xe2\x80\xae"); // data, exactly as stored

    const nlohmann::json report = api("/api/reports/1");
    EXPECT_EQ(report["description"], "it froze \xe2\x80\xae");
    EXPECT_EQ(report["log"], crashLog("-[TLCallController hangUp:]"));
    EXPECT_EQ(report["bug_report_header"], "Tolva");
    EXPECT_EQ(report["report_id"], nullptr);
    EXPECT_EQ(report["raw_url"], "/reports/1/raw");
    EXPECT_EQ(report["signature"]["id"], top["signature"]["id"]);

    EXPECT_TRUE(api("/api/reports/7", 404).contains("error"));
    EXPECT_TRUE(api("/api/reports?to=2026-02-30x", 400).contains("error"));
    EXPECT_EQ(api("/api/reports?page=9")["reports"].size(), 0u);
}

TEST_F(ServicePagesTest, AReportIdIsStoredOnceAndAnsweredAlike)
{
    startService();
    const std::string first = post("first attempt", "log", "2.5.0.154", "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    const std::string repeat = post("first attempt", "log", "2.5.0.154", "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(first, "Thank you: crash report 1 received.\n");
    EXPECT_EQ(repeat, first);
    EXPECT_EQ(post("another", "log", "2.5.0.154", "6fa459ea-ee8a-3ca4-894e-db77e160355e"),
              "Thank you: crash report 2 received.\n");
    // The id is matched exactly as sent: a percent-encoded letter is another id.
    EXPECT_EQ(post("encoded", "log", "2.5.0.154", "%31b4e28ba-2fa1-11d2-883f-0016d3cca427"),
              "Thank you: crash report 3 received.\n");
    // Without an id (older reporters), or with one that is not an id, each request is stored.
    post("no id", "log");
    post("no id", "log");
    post("odd id", "log", "2.5.0.154", std::string(200, 'x'));
    post("odd id", "log", "2.5.0.154", std::string(200, 'x'));
    const std::vector<StoredReport> rows = storedReports(service_->databasePath());
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].description, "first attempt");
}

TEST_F(ServicePagesTest, ReadersNeedTheTokenWhenThereIsOne)
{
    QTemporaryDir directory;
    const QString tokenFile = directory.filePath("token");
    {
        QFile file(tokenFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("correct-horse-battery\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    startService({"--reader-token-file", tokenFile});
    // Submission stays open: the reporter sends no credentials.
    EXPECT_EQ(post("desc", crashLog("main")), "Thank you: crash report 1 received.\n");
    EXPECT_EQ(page("/ui/3/2.5.0.79/en/getlatestversion"), "F2.5.0.154");
    page("/tolva/ui/3/2.5.0.79/en/latestversion");
    page("/style.css");

    const char *readingRoutes[] = {"/",
                                   "/reports",
                                   "/reports/",
                                   "/reports/1",
                                   "/reports/1/raw",
                                   "/reports/2",
                                   "/signatures/none",
                                   "/signatures/0123456789abcdef",
                                   "/api/reports",
                                   "/api/reports/1",
                                   "/api/signatures",
                                   "/reports?q=desc"};
    for (const char *path : readingRoutes) {
        const httplib::Result refused = client_->Get(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401) << path;
        EXPECT_EQ(refused->get_header_value("WWW-Authenticate"),
                  "Basic realm=\"Tolva crash reports\", charset=\"UTF-8\"")
            << path;
        EXPECT_EQ(refused->body.find("desc"), std::string::npos) << path;
        const httplib::Result wrong = client_->Get(path, {{"Authorization", "Bearer correct-horse-batter"}});
        EXPECT_EQ(wrong->status, 401) << path;
        // Header values are taken as sent: a percent-encoded token is not the token.
        const httplib::Result encoded = client_->Get(path, {{"Authorization", "Bearer %63orrect-horse-battery"}});
        EXPECT_EQ(encoded->status, 401) << path;
    }
    const httplib::Result bearer = client_->Get("/reports/1", {{"Authorization", "Bearer correct-horse-battery"}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);
    client_->set_basic_auth("anyone", "correct-horse-battery");
    EXPECT_NE(page("/api/reports/1").find("\"description\": \"desc\""), std::string::npos);
    page("/reports");
}

TEST(ServiceListening, RefusesAnAddressBeyondThisMachineWithoutAToken)
{
    struct Case {
        QStringList arguments;
        const char *message;
    };
    const Case cases[] = {
        {{"--listen", "0.0.0.0"}, "without --reader-token-file"},
        {{"--listen", "192.0.2.1"}, "without --reader-token-file"},
        {{"--listen", "::"}, "without --reader-token-file"},
        {{"--listen", "localhost"}, "IPv4 or IPv6 address"},
    };
    QTemporaryDir directory;
    for (const Case &c : cases) {
        QProcess service;
        service.start(ServiceProcess::executablePath(),
                      QStringList{"--database", directory.filePath("r.sqlite"), "--port", "0"} + c.arguments);
        ASSERT_TRUE(service.waitForFinished(10000));
        EXPECT_EQ(service.exitCode(), 2) << c.arguments.join(' ').toStdString();
        EXPECT_NE(service.readAllStandardError().indexOf(c.message), -1) << c.arguments.join(' ').toStdString();
    }
    // An empty token file is refused too, before anything listens.
    QFile empty(directory.filePath("empty"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QProcess service;
    service.start(ServiceProcess::executablePath(),
                  {"--database", directory.filePath("r.sqlite"), "--reader-token-file", empty.fileName()});
    ASSERT_TRUE(service.waitForFinished(10000));
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_TRUE(service.readAllStandardOutput().isEmpty());
}

TEST(ServiceDatabase, AnOlderFileIsUpgradedAndItsSignaturesComputedByCommand)
{
    QTemporaryDir directory;
    const QString path = directory.filePath("old.sqlite");
    sqlite3 *database = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &database), SQLITE_OK);
    const std::string log = crashLog("-[TLCallController hangUp:]");
    const std::string insert =
        "CREATE TABLE reports (number INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL,"
        " client_version TEXT NOT NULL, language TEXT NOT NULL, bug_report_header TEXT, description TEXT,"
        " log TEXT, raw_body BLOB NOT NULL);"
        "INSERT INTO reports (received_at, client_version, language, description, log, raw_body)"
        " VALUES ('2026-01-02T03:04:05Z', '2.5.0.79', 'en', 'an old froze report', '"
        + log + "', 'desc=...');";
    ASSERT_EQ(sqlite3_exec(database, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(database);
    sqlite3_close(database);

    {
        ServiceProcess service({}, path);
        ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
        httplib::Client client("127.0.0.1", service.port());
        const httplib::Result list = client.Get("/reports?q=froze");
        ASSERT_TRUE(list);
        EXPECT_NE(list->body.find("Not computed yet: run tolva-service --recompute-signatures"), std::string::npos)
            << list->body;
        EXPECT_NE(list->body.find("/signatures/none"), std::string::npos);
        EXPECT_EQ(client.Get("/signatures/none")->status, 200);
        EXPECT_TRUE(service.stop());
    }

    QProcess recompute;
    recompute.start(ServiceProcess::executablePath(), {"--database", path, "--recompute-signatures"});
    ASSERT_TRUE(recompute.waitForFinished(10000));
    EXPECT_EQ(recompute.exitCode(), 0) << recompute.readAllStandardError().toStdString();
    EXPECT_EQ(recompute.readAllStandardOutput(), "signatures recomputed: 1 changed\n");

    ServiceProcess service({}, path);
    ASSERT_TRUE(service.isListening());
    httplib::Client client("127.0.0.1", service.port());
    const httplib::Result list = client.Get("/reports");
    ASSERT_TRUE(list);
    EXPECT_NE(list->body.find("com.tolva.Tolva -[TLCallController hangUp:]"), std::string::npos);
    EXPECT_EQ(storedReports(path).size(), 1u);
}

/*
 * Drives a running service over local HTTP and checks its answers, what it stores and how its
 * program ends. A fixture holds the service with an HTTP client for its port, and startService
 * must run before a test uses either. Ordinary requests go through that client; malformed,
 * unfinished or dropped ones go over a raw socket, where the answer is seen byte for byte. What
 * was kept is read back from the service's own database path.
 */
#include "ServiceProcess.h"

#include <httplib.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// What a standard form encoder writes: everything but the unreserved
// characters percent-encoded.
std::string formValue(const std::string &text)
{
    // Only letters, digits and "-._~" stay as they are. A space becomes "%20", not "+", so "a b"
    // gives "a%20b".
    return QByteArray::fromStdString(text).toPercentEncoding().toStdString();
}

// Sends raw bytes and returns what comes back up to the end of the answer's
// header fields, or until the service closes the connection.
QByteArray exchangeRaw(int port, const QByteArray &bytes)
{
    // No event loop runs here, so each step blocks in a waitFor call of at most 5000 ms. An empty
    // result can mean no connection, no answer in time, or a connection closed without a byte.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Stops at the blank line after the header fields, so a connection that stays open does not
    // cost the full wait.
    while (!answer.contains("\r\n\r\n") && socket.state() == QAbstractSocket::ConnectedState
           && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// client_ is declared after service_ and so is destroyed before it; stopService keeps the same
// order by hand. TearDown runs even when an ASSERT has left the test early.
class ServiceTest : public ::testing::Test {
protected:
    void TearDown() override { stopService(); }

    void stopService()
    {
        client_.reset();
        // Empty before the first start. After a test that stopped the service itself, this calls
        // stop() again, which must still return true.
        if (service_) {
            EXPECT_TRUE(service_->stop()) << service_->errorOutput().toStdString();
        }
        service_.reset();
    }
    // Can be called again within a test: the running service is stopped first. The client is built
    // last because the port is known only from the new service.
    void startService(const QStringList &arguments = {})
    {
        stopService();
        service_.emplace(arguments);
        ASSERT_TRUE(service_->isListening()) << service_->errorOutput().toStdString();
        client_.emplace("127.0.0.1", service_->port());
    }
    httplib::Result postReport(const std::string &path, const std::string &body, bool withHeader = true)
    {
        httplib::Headers headers;
        if (withHeader)
            headers.emplace("X-Tolva-Bug-Report", "Tolva");
        return client_->Post(path.c_str(), headers, body, "application/x-www-form-urlencoded");
    }

    std::optional<ServiceProcess> service_;
    std::optional<httplib::Client> client_;
};

} // namespace

// The part before "/ui/3/" may be empty or have several segments, and the version need not be
// digits: "(null)" is answered too. Without the language segment, or with "/ui/2/", the path gives
// 404.
TEST_F(ServiceTest, AnswersTheLatestVersionUnderAnyBasePath)
{
    startService({"--latest-version", "F2.6.0.12"});
    EXPECT_EQ(service_->baseUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(service_->port()));
    for (const char *path : {"/ui/3/2.5.0.79/en/getlatestversion", "/tolva/ui/3/2.5.0.79/en/getlatestversion",
                             "/a/b/ui/3/(null)/en/getlatestversion"}) {
        const httplib::Result result = client_->Get(path);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, 200) << path;
        EXPECT_EQ(result->body, "F2.6.0.12") << path;
    }
    EXPECT_EQ(client_->Get("/ui/3/2.5.0.79/getlatestversion")->status, 404);
    EXPECT_EQ(client_->Get("/ui/2/2.5.0.79/en/getlatestversion")->status, 404);
}

TEST_F(ServiceTest, VersionReplyModesForTheReportersFailurePaths)
{
    {
        startService({"--version-reply", "empty"});
        const httplib::Result result = client_->Get("/ui/3/2.5.0.79/en/getlatestversion");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, "");
    }
    {
        startService({"--version-reply", "close"});
        EXPECT_TRUE(exchangeRaw(service_->port(), "GET /ui/3/2.5.0.79/en/getlatestversion HTTP/1.1\r\nHost: x\r\n\r\n")
                        .isEmpty());
        // The other commands still answer.
        EXPECT_EQ(postReport("/ui/3/2.5.0.79/en/errorreport", "desc=&log=x")->status, 200);
    }
    {
        startService({"--version-reply", "never"});
        // Zero seconds plus 300000 microseconds, so 0.3 s. The limit stays on this client and also
        // holds for the upload below.
        client_->set_read_timeout(0, 300000);
        const httplib::Result held = client_->Get("/ui/3/2.5.0.79/en/getlatestversion");
        EXPECT_FALSE(held);
        EXPECT_EQ(held.error(), httplib::Error::Read);
        EXPECT_EQ(postReport("/ui/3/2.5.0.79/en/errorreport", "desc=&log=x")->status, 200);
        // A held request does not keep the service from quitting.
        EXPECT_TRUE(service_->stop());
    }
}

TEST_F(ServiceTest, StoresEachReportExactly)
{
    startService();
    // The characters that structure a form body appear here as plain text. "%41" is sent as
    // "%2541": decoding twice would turn it into "A", and "%zz" would then be refused.
    const std::string description =
        "a&b=c + d 50% done\nline two\r\n\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xa5 %41 %zz";
    std::string log = "Exception: x + y, a&b, k=v, 50%\n\tat caf\xc3\xa9()\n";
    // Larger than the server library's own 8 KiB limit for form bodies.
    while (log.size() < 200000)
        log += log;
    // The 44-byte log has doubled 13 times by now, to 360448 bytes, before encoding makes it
    // larger still.
    const std::string body = "desc=" + formValue(description) + "&log=" + formValue(log);

    const httplib::Result first = postReport("/tolva/ui/3/2.5.0.79/fr/errorreport", body);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_NE(first->body.find(" 1 "), std::string::npos) << first->body;
    // Pairs in the other order, an empty description, no header.
    const httplib::Result second = postReport("/ui/3/2.5.0.154/en/errorreport", "log=x%2By&desc=", false);
    ASSERT_TRUE(second);
    EXPECT_NE(second->body.find(" 2 "), std::string::npos) << second->body;

    const std::vector<StoredReport> rows = storedReports(service_->databasePath());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].description, description);
    EXPECT_EQ(rows[0].log, log);
    EXPECT_EQ(rows[0].rawBody, body);
    EXPECT_EQ(rows[0].clientVersion, "2.5.0.79");
    EXPECT_EQ(rows[0].language, "fr");
    EXPECT_EQ(rows[0].bugReportHeader, "Tolva");
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")
                    .match(QString::fromStdString(rows[0].receivedAt))
                    .hasMatch())
        << rows[0].receivedAt;
    // An empty description is stored as an empty text, while a header that was not sent is stored
    // as no value.
    EXPECT_EQ(rows[1].description, "");
    EXPECT_EQ(rows[1].log, "x+y");
    EXPECT_EQ(rows[1].bugReportHeader, std::nullopt);
    EXPECT_EQ(rows[1].clientVersion, "2.5.0.154");
}

TEST_F(ServiceTest, RefusesWhatItCannotParseAndStoresNothing)
{
    startService();
    // Each body breaks a rule: an escape without two hex digits, bytes that are not UTF-8 once
    // decoded, a repeated field, or neither field present. %C0%AF is a two-byte spelling of "/",
    // which UTF-8 forbids.
    const std::string bodies[] = {
        "desc=50%&log=x", // the unescaped "%" of an old client
        "desc=%zz&log=x",
        "desc=a&log=%4",
        "desc=a&log=%ff%fe",   // not UTF-8
        "desc=%C0%AF&log=x",   // overlong UTF-8
        "desc=a&desc=b&log=x", // which description?
        "",
        "name=value",
    };
    for (const std::string &body : bodies) {
        const httplib::Result result = postReport("/ui/3/2.5.0.79/en/errorreport", body);
        ASSERT_TRUE(result) << body;
        EXPECT_EQ(result->status, 400) << body;
        EXPECT_FALSE(result->body.empty()) << body;
    }
    const QByteArray garbage = exchangeRaw(service_->port(), "NOT HTTP AT ALL\r\n\r\n");
    EXPECT_TRUE(garbage.startsWith("HTTP/1.1 400")) << garbage.toStdString();
    EXPECT_TRUE(storedReports(service_->databasePath()).empty());
}

TEST_F(ServiceTest, RefusesReportsAboveTheSizeLimit)
{
    {
        startService({"--max-report-bytes", "4096"});
        // The field names add 10 bytes: 5010 is above 4096, and the 4010 sent next are below it.
        const httplib::Result tooLarge =
            postReport("/ui/3/2.5.0.79/en/errorreport", "desc=&log=" + std::string(5000, 'x'));
        ASSERT_TRUE(tooLarge);
        EXPECT_EQ(tooLarge->status, 413);
        const httplib::Result fits = postReport("/ui/3/2.5.0.79/en/errorreport", "desc=&log=" + std::string(4000, 'x'));
        ASSERT_TRUE(fits);
        EXPECT_EQ(fits->status, 200);
        EXPECT_EQ(storedReports(service_->databasePath()).size(), 1u);
    }
    {
        // The default limit, 64 MiB, judged from the announced length alone.
        startService();
        // 67108865 is 64 * 1024 * 1024 + 1, one byte too many. Only five bytes of the body follow,
        // so a service that waited for the rest would not answer in time.
        const QByteArray answer = exchangeRaw(service_->port(),
                                              "POST /ui/3/2.5.0.79/en/errorreport HTTP/1.1\r\nHost: x\r\n"
                                              "Content-Type: application/x-www-form-urlencoded\r\n"
                                              "Content-Length: 67108865\r\n\r\ndesc=");
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 413")) << answer.left(200).toStdString();
        // This service has a database of its own: the report stored in the block above must not
        // turn up here.
        EXPECT_TRUE(storedReports(service_->databasePath()).empty());
    }
}

TEST_F(ServiceTest, PrintsAStoredReport)
{
    startService();
    ASSERT_EQ(postReport("/ui/3/2.5.0.79/en/errorreport", "desc=first&log=l1")->status, 200);
    ASSERT_EQ(postReport("/ui/3/2.5.0.79/en/errorreport",
                         "desc=" + formValue("second\nline") + "&log=" + formValue("log & more"))
                  ->status,
              200);

    struct Case {
        const char *which;
        int exitCode;
        const char *expected;
    };
    // "latest" and "2" pick the same report and check different parts of its output. There is no
    // report 7, so that run ends with 1; its empty expected text is found in any output, and the
    // exit code alone decides.
    const Case cases[] = {
        {"latest", 0, "description:\nsecond\nline\nlog:\nlog & more\n"},
        {"2", 0, "X-Tolva-Report-Id: (none)\nsignature 9ef55e69b104bacf:\nUnrecognised log\n"},
        {"1", 0, "description:\nfirst\nlog:\nl1\n"},
        {"7", 1, ""},
    };
    for (const Case &c : cases) {
        QProcess print;
        print.start(ServiceProcess::executablePath(),
                    {"--database", service_->databasePath(), "--print-report", c.which});
        ASSERT_TRUE(print.waitForFinished(10000));
        EXPECT_EQ(print.exitCode(), c.exitCode) << c.which;
        const std::string output = print.readAllStandardOutput().toStdString();
        EXPECT_NE(output.find(c.expected), std::string::npos) << c.which << ": " << output;
    }
}

TEST(ServiceCommandLine, RefusesBadOptions)
{
    // After the first row, each names a database, so the refusal must come from the other option.
    const QStringList refused[] = {
        {"--port", "0"},
        {"--database", "x.sqlite", "--port", "70000"},
        {"--database", "x.sqlite", "--version-reply", "sometimes"},
        {"--database", "x.sqlite", "--max-report-bytes", "0"},
        {"--database", "x.sqlite", "--bogus", "1"},
        {"--database", "x.sqlite", "--connections", "0"},
        {"--database", "x.sqlite", "--min-body-rate", "fast"},
        {"--database", "x.sqlite", "--header-seconds", "-1"},
        {"--database", "x.sqlite", "--trusted-proxy", "proxy.example"},
    };
    for (const QStringList &arguments : refused) {
        QProcess service;
        service.start(ServiceProcess::executablePath(), arguments);
        ASSERT_TRUE(service.waitForFinished(10000));
        EXPECT_EQ(service.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(service.readAllStandardError().isEmpty());
    }
}

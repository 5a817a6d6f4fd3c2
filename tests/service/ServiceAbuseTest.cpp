#include "ServiceProcess.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A TCP connection from `source` (any address of 127.0.0.0/8) to the service.
class RawConnection {
public:
    // Binding before connecting sets the source address, which lets one machine appear as several
    // clients; the port stays 0, so the system picks one. On failure the descriptor is closed and
    // set to -1, and the caller must check isOpen before use.
    RawConnection(int port, const char *source = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
            || connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would close the same descriptor a second time, possibly after it was given to another
    // connection.
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool send(const std::string &bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return false;
            sent += static_cast<size_t>(count);
        }
        return true;
    }
    void shutdownSending() { shutdown(fd_, SHUT_WR); }
    bool hasAnswer(int waitMilliseconds = 0)
    {
        pollfd watched = {fd_, POLLIN, 0};
        return poll(&watched, 1, waitMilliseconds) > 0;
    }
    // Everything until the service closes, or what came within `waitMilliseconds` of silence.
    std::string answer(int waitMilliseconds = 10000)
    {
        std::string bytes;
        char chunk[4096];
        while (hasAnswer(waitMilliseconds)) {
            const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            bytes.append(chunk, static_cast<size_t>(count));
        }
        return bytes;
    }
    // The first bytes the service sends, waiting for them up to 10 s.
    std::string firstBytes()
    {
        char chunk[4096];
        if (!hasAnswer(10000))
            return {};
        const ssize_t count = recv(fd_, chunk, sizeof chunk, 0);
        return count > 0 ? std::string(chunk, static_cast<size_t>(count)) : std::string();
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Adds no length of its own: the caller passes Content-Length or Transfer-Encoding in
// extraHeaders, each line ended by CR LF, and may so contradict the body on purpose.
std::string post(const std::string &body, const std::string &extraHeaders = "")
{
    return "POST /ui/3/2.5.0.154/en/errorreport HTTP/1.1\r\nHost: x\r\nX-Tolva-Bug-Report: Tolva\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
        + extraHeaders + "\r\n" + body;
}

// A field of /proc/PID/status, in KiB.
long statusKiB(qint64 pid, const std::string &field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon keeps a field from matching a longer name that starts the same way. stol skips
        // the blanks before the number and stops at the unit; a missing field or a process that is
        // gone gives -1.
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

class ServiceAbuseTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override
    {
        if (service_) {
            EXPECT_TRUE(service_->stop()) << service_->errorOutput().toStdString();
        }
    }
    // Starts the service again with these limits.
    void start(const QStringList &limits = {})
    {
        if (service_) {
            EXPECT_TRUE(service_->stop()) << service_->errorOutput().toStdString();
        }
        service_ = std::make_unique<ServiceProcess>(limits);
        ASSERT_TRUE(service_->isListening()) << service_->errorOutput().toStdString();
    }

    // A normal upload and a normal page, each from a client that gives up
    // after a few seconds.
    void expectServed(const std::string &what)
    {
        // The timeouts turn a starved service into a failure instead of a hanging test. A failed
        // ASSERT leaves just this helper, and the calling test goes on.
        httplib::Client client("127.0.0.1", service_->port());
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        const httplib::Result upload = client.Post("/ui/3/2.5.0.154/en/errorreport", {{"X-Tolva-Bug-Report", "Tolva"}},
                                                   "desc=while+" + what + "&log=x",
                                                   "application/x-www-form-urlencoded");
        ASSERT_TRUE(upload) << what << ": " << upload.error();
        EXPECT_EQ(upload->status, 200) << what;
        const httplib::Result page = client.Get("/reports");
        ASSERT_TRUE(page) << what << ": " << page.error();
        EXPECT_EQ(page->status, 200) << what;
    }

    std::unique_ptr<ServiceProcess> service_;
};

} // namespace

namespace {

// The common headers, on the front's own refusals as on every answer.
void expectSecurityHeaders(const std::string &answer)
{
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    for (const char *field : {"\r\nContent-Security-Policy: default-src 'none';",
                              "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nReferrer-Policy: no-referrer\r\n"})
        EXPECT_NE((head + "\r\n").find(field), std::string::npos) << field << " missing in: " << head;
}

} // namespace

TEST_F(ServiceAbuseTest, ConnectionsPastTheLimitsAreRefusedAndOthersServed)
{
    // Each address may hold 8 connections; the header deadline is far off,
    // so none of them is let go while the test holds them.
    start({"--connections-per-address", "8", "--header-seconds", "600"});
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 16; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 2);
        held.push_back(std::make_unique<RawConnection>(service_->port(), source.c_str()));
        ASSERT_TRUE(held.back()->isOpen()) << i;
        if (i % 4 < 2) {
            ASSERT_TRUE(held.back()->send("GET /rep"));
        }
    }
    expectServed("16 connections are held");

    // One more from a full address is turned away at once, with an answer.
    RawConnection oneTooMany(service_->port(), "127.0.0.2");
    const std::string refused = oneTooMany.answer();
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("Retry-After:"), std::string::npos) << refused;
    expectSecurityHeaders(refused);
    expectServed("one was refused");
}

TEST_F(ServiceAbuseTest, SlowAndIdleHeaderBlocksAreCutAtTheDeadline)
{
    start({"--header-seconds", "1"});
    RawConnection dribbling(service_->port(), "127.0.0.2");
    RawConnection idle(service_->port(), "127.0.0.3");
    ASSERT_TRUE(dribbling.send("GET /rep"));
    // Dribbling keeps nobody past the deadline: the answer comes while it dribbles.
    while (!dribbling.hasAnswer(200)) {
        if (!dribbling.send("o"))
            break;
    }
    for (RawConnection *connection : {&dribbling, &idle}) {
        const std::string answer = connection->answer(60000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
        expectSecurityHeaders(answer);
    }
    expectServed("after the deadline");
}

TEST_F(ServiceAbuseTest, AnEndlessHeaderBlockIsRefusedAndCostsNoMemory)
{
    // Taken before the flood, as the base for both limits. VmRSS is the memory resident now and
    // VmHWM its highest value so far.
    const long before = statusKiB(service_->processId(), "VmRSS");
    RawConnection connection(service_->port());
    ASSERT_TRUE(connection.send("GET /reports HTTP/1.1\r\nHost: x\r\n"));
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    std::string chunk;
    // A line is 1012 bytes, so the chunk ends a little above 1 MiB with 1037 whole lines.
    while (chunk.size() < 1024 * 1024)
        chunk += line;
    // Up to 500 MB, or until the service answers or stops reading.
    for (int sent = 0; sent < 500 && !connection.hasAnswer(); ++sent) {
        // A failed send is expected here: the service may refuse and close while the flood is
        // still under way. The answer read below decides the test.
        if (!connection.send(chunk))
            break;
    }
    const std::string answer = connection.answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 200);

    const long after = statusKiB(service_->processId(), "VmRSS");
    const long peak = statusKiB(service_->processId(), "VmHWM");
    EXPECT_LT(after - before, 16 * 1024) << "KiB before " << before << ", after " << after;
    // The peak is checked as well, since memory taken during the flood and given back would not
    // show in the value afterwards. The limits are in KiB: 16 MiB of lasting growth and 32 MiB at
    // the peak.
    EXPECT_LT(peak - before, 32 * 1024) << "KiB before " << before << ", peak " << peak;
    expectServed("after the header block");
}

TEST_F(ServiceAbuseTest, FramingMustBeUnambiguous)
{
    struct Case {
        const char *name;
        std::string request;
        const char *status;
    };
    const std::vector<Case> cases = {
        {"two different lengths", post("desc=a&log=b", "Content-Length: 12\r\nContent-Length: 5\r\n"), "400"},
        {"length and chunked",
         post("c\r\ndesc=a&log=b\r\n0\r\n\r\n", "Content-Length: 12\r\nTransfer-Encoding: chunked\r\n"), "400"},
        {"a length that is no number", post("desc=a&log=b", "Content-Length: 12, 12\r\n"), "400"},
        {"the same length twice", post("desc=a&log=b", "Content-Length: 12\r\ncontent-length: 12\r\n"), "200"},
        {"one header line above the limit",
         post("desc=a&log=b", "Content-Length: 12\r\nX-Long: " + std::string(70000, 'a') + "\r\n"), "431"},
    };
    for (const Case &c : cases) {
        RawConnection connection(service_->port());
        ASSERT_TRUE(connection.send(c.request)) << c.name;
        const std::string answer = connection.answer();
        EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.name << ": " << answer.substr(0, 200);
        // A length that is no number is refused by the HTTP library itself, in its own words.
        if (std::string(c.name) != "a length that is no number") {
            expectSecurityHeaders(answer);
        }
    }
    // Only the unambiguous request was stored.
    const std::vector<StoredReport> stored = storedReports(service_->databasePath());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].log, "b");
}

TEST_F(ServiceAbuseTest, SlowBodiesAreCutAndHoldUpNobody)
{
    // After a grace of one second a body must come at 1 KiB/s on average.
    start({"--body-grace-seconds", "1", "--min-body-rate", "1024"});
    RawConnection announced(service_->port(), "127.0.0.2");
    RawConnection sameAddress(service_->port(), "127.0.0.2");
    RawConnection chunked(service_->port(), "127.0.0.3");
    ASSERT_TRUE(announced.send(post("d", "Content-Length: 67108864\r\n")));
    ASSERT_TRUE(sameAddress.send(post("d", "Content-Length: 67108864\r\n")));
    ASSERT_TRUE(chunked.send(post("1\r\nd\r\n", "Transfer-Encoding: chunked\r\n")));
    // Uploads of any size go in at once while they dribble.
    expectServed("two dribble a 64 MiB body and one a chunked body");
    httplib::Client client("127.0.0.1", service_->port());
    const httplib::Result large = client.Post("/ui/3/2.5.0.154/en/errorreport",
                                              "desc=large&log=" + std::string(8 << 20, 'x'),
                                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(large) << large.error();
    EXPECT_EQ(large->status, 200);

    for (RawConnection *dribbler : {&announced, &sameAddress, &chunked}) {
        while (!dribbler->hasAnswer(200)) {
            if (!dribbler->send("d"))
                break;
        }
        const std::string answer = dribbler->answer(60000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
        expectSecurityHeaders(answer);
    }
    EXPECT_EQ(storedReports(service_->databasePath()).size(), 2u);
}

TEST_F(ServiceAbuseTest, ACompressedBodyIsRefused)
{
    // 64 KiB of zeros in gzip: what a client would send to have it inflated.
    const std::string gzipped = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(100, '\0');
    for (const char *coding : {"gzip", "deflate", "identity"}) {
        RawConnection connection(service_->port());
        ASSERT_TRUE(connection.send(post(gzipped,
                                         "Content-Encoding: " + std::string(coding)
                                             + "\r\nContent-Length: " + std::to_string(gzipped.size()) + "\r\n")));
        const std::string answer = connection.answer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 415", 0), 0u) << coding << ": " << answer.substr(0, 200);
        expectSecurityHeaders(answer);
    }
    EXPECT_TRUE(storedReports(service_->databasePath()).empty());
}

TEST_F(ServiceAbuseTest, AFloodOfConnectionsAddsNoThread)
{
    start({"--connections-per-address", "4", "--header-seconds", "600"});
    const long threads = statusKiB(service_->processId(), "Threads");
    ASSERT_GT(threads, 0);
    // 400 connections from 20 addresses that never send nor read: 80 are
    // held, the other 320 refused.
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 400; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i % 20);
        flood.push_back(std::make_unique<RawConnection>(service_->port(), source.c_str()));
        ASSERT_TRUE(flood.back()->isOpen()) << i;
    }
    expectServed("400 connections flood it");
    std::vector<bool> answered(flood.size(), false);
    int refused = 0;
    // Until the refusals are all in; a machine that is this slow fails anyway.
    for (int round = 0; round < 6000 && refused < 320; ++round) {
        for (size_t i = 0; i < flood.size(); ++i) {
            if (answered[i] || !flood[i]->hasAnswer(0))
                continue;
            answered[i] = true;
            const std::string answer = flood[i]->answer();
            EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
            ++refused;
        }
        usleep(10000);
    }
    EXPECT_EQ(refused, 320);
    EXPECT_EQ(statusKiB(service_->processId(), "Threads"), threads);
}

TEST_F(ServiceAbuseTest, SixtyFourClientsFromOneAddressAreAllServed)
{
    std::atomic<int> stored = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 64; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", service_->port());
            for (int i = 0; i < 4; ++i) {
                const httplib::Result answer = client.Post("/ui/3/2.5.0.154/en/errorreport",
                                                           "desc=client+" + std::to_string(c) + "&log=x",
                                                           "application/x-www-form-urlencoded");
                if (answer && answer->status == 200)
                    ++stored;
            }
        });
    }
    for (std::thread &client : clients)
        client.join();
    EXPECT_EQ(stored, 256);
    EXPECT_EQ(storedReports(service_->databasePath()).size(), 256u);
}

TEST_F(ServiceAbuseTest, BehindATrustedProxyTheForwardedAddressCounts)
{
    start({"--trusted-proxy", "127.0.0.9", "--connections-per-address", "2"});
    // The header fields in full, the body not yet: "100 Continue" says that
    // the service has read and counted them.
    const auto upload = [&](const char *source, const std::string &forwardedFor) {
        auto connection = std::make_unique<RawConnection>(service_->port(), source);
        EXPECT_TRUE(connection->send(
            post("", "Content-Length: 100\r\nExpect: 100-continue\r\nX-Forwarded-For: " + forwardedFor + "\r\n")));
        return connection;
    };
    const auto held = [&](const char *source, const std::string &forwardedFor) {
        std::unique_ptr<RawConnection> connection = upload(source, forwardedFor);
        EXPECT_EQ(connection->firstBytes().rfind("HTTP/1.1 100", 0), 0u) << source << " " << forwardedFor;
        return connection;
    };
    std::vector<std::unique_ptr<RawConnection>> holding;
    holding.push_back(held("127.0.0.9", "198.51.100.7"));
    holding.push_back(held("127.0.0.9", "203.0.113.1, 198.51.100.7"));
    // The proxy's own address is not limited: another client through it is served.
    holding.push_back(held("127.0.0.9", "198.51.100.8"));
    // A third from the same client is refused once its header fields are in.
    const std::string third = upload("127.0.0.9", "198.51.100.7")->answer();
    EXPECT_EQ(third.rfind("HTTP/1.1 503", 0), 0u) << third;
    expectSecurityHeaders(third);
    // Anyone else's X-Forwarded-For means nothing: its own address counts.
    holding.push_back(held("127.0.0.10", "198.51.100.7"));
}

TEST_F(ServiceAbuseTest, AClientThatHalfClosesAfterItsBodyHearsTheAnswer)
{
    RawConnection connection(service_->port());
    // The body is exactly 20 bytes, so the request is complete before the sending side closes, and
    // the close must not be taken for a client that has left.
    ASSERT_TRUE(connection.send(post("desc=half&log=closed", "Content-Length: 20\r\n")));
    connection.shutdownSending();
    const std::string answer = connection.answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_NE(answer.find("Thank you: crash report 1 received."), std::string::npos) << answer;
    EXPECT_EQ(storedReports(service_->databasePath()).size(), 1u);
}

namespace {

// Runs a command as an ordinary user when this test runs as root, who could
// write any file whatever its permissions say.
QStringList asOrdinaryUser()
{
    if (geteuid() != 0)
        return {};
    // These words go before the service's own command. Clearing the supplementary groups keeps
    // root's groups from granting access, and "--" ends the options of setpriv.
    return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
}

} // namespace

// The service must notice at start that it cannot write, and say so with the path, instead of
// starting and failing on the first report.
TEST(ServiceDatabase, AnUnwritableDatabaseIsRefusedAtStart)
{
    if (geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "running as root without setpriv to run the service as another user";
    struct Case {
        const char *name;
        QFile::Permissions file;
        QFile::Permissions folder;
    };
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    const QFile::Permissions enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // The second case has a writable file, but SQLite also creates journal files beside the
    // database and so needs to write to the folder.
    for (const Case &c : {Case{"a read-only file", readable, readable | enterable | writable},
                          Case{"a read-only folder", readable | writable, readable | enterable}}) {
        QTemporaryDir home;
        const QString folder = home.filePath("data");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString database = folder + "/reports.sqlite";
        {
            // A database made by an earlier run.
            ServiceProcess earlier({}, database);
            // This run uses the test's own user and ends before the permissions change, so the
            // second service meets a complete, existing database.
            ASSERT_TRUE(earlier.isListening()) << earlier.errorOutput().toStdString();
            ASSERT_TRUE(earlier.stop());
        }
        // QTemporaryDir makes its folder for the owner alone. Another user must be able to pass
        // through it, or the service would fail for a different reason than the one tested.
        QFile::setPermissions(home.path(), readable | enterable | QFile::WriteOwner);
        QFile::setPermissions(database, c.file);
        QFile::setPermissions(folder, c.folder);

        ServiceProcess service({}, database, asOrdinaryUser());
        EXPECT_FALSE(service.isListening()) << c.name;
        EXPECT_FALSE(service.stop()) << c.name;
        const std::string message = service.errorOutput().toStdString();
        EXPECT_NE(message.find("cannot open the database " + database.toStdString()
                               + ": the database cannot be written"),
                  std::string::npos)
            << c.name << ": " << message;
        // Removing a file takes write permission on its folder, so it is given back for
        // QTemporaryDir to clean up.
        QFile::setPermissions(folder, readable | enterable | QFile::WriteOwner);
    }
}

TEST(ServiceDatabase, AFailedInsertIsLoggedAndAnswered503)
{
    // The service may not write files beyond 1 MiB: the schema fits, a
    // 2 MiB report does not.
    ServiceProcess service({}, {}, {"sh", "-c", "trap '' XFSZ; ulimit -f 2048; exec \"$@\"", "sh"});
    ASSERT_TRUE(service.isListening()) << service.errorOutput().toStdString();
    httplib::Client client("127.0.0.1", service.port());
    // The log alone is 2 MiB and cannot fit under the file limit, so the insert must fail after
    // the request was read in full.
    const httplib::Result answer = client.Post("/ui/3/2.5.0.154/en/errorreport", {{"X-Tolva-Bug-Report", "Tolva"}},
                                               "desc=big&log=" + std::string(2 * 1024 * 1024, 'x'),
                                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(answer->get_header_value("Retry-After"), "60");
    EXPECT_EQ(answer->body, "The report could not be stored; please try again later.\n");
    // Small reports still go in.
    EXPECT_EQ(
        client.Post("/ui/3/2.5.0.154/en/errorreport", "desc=small&log=x", "application/x-www-form-urlencoded")->status,
        200);
    EXPECT_TRUE(service.stop());
    // Read after the stop, when the service has written all it will write.
    const std::string log = service.errorOutput().toStdString();
    EXPECT_NE(log.find("tolva-service: a report could not be stored: "), std::string::npos) << log;
}

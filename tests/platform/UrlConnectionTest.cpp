/*
 * Drives UrlConnection against HTTP servers on this machine and compares what was sent with what
 * the server received, and what was answered with what the caller got. Most tests build a
 * UrlRequest, pass it to the send helper and look at the Outcome: an answer fills data and
 * response, a failure fills only the error. The request blocks its caller but keeps the event loop
 * running inside a modal session, which one test observes with a timer. The last tests cover the
 * limit on answer length and the rules for redirected POSTs.
 */
#include "ClosingServer.h"
#include "LocalHttpServer.h"
#include "platform/gui/ModalSession.h"
#include "platform/network/UrlConnection.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <future>

using namespace platform;

namespace {

std::optional<Url> urlOf(const QString &text)
{
    return Url::URLWithString(text);
}

// What one request left behind. All three start empty, so a test can tell "not set" from an empty
// answer or a default error.
struct Outcome {
    std::optional<QByteArray> data;
    std::optional<UrlResponse> response;
    std::optional<UrlError> error;
};

// Sends through the shared connection and returns once the request has ended, gathering the two
// out-parameters and the result in one value.
Outcome send(const UrlRequest &request)
{
    Outcome outcome;
    outcome.data = UrlConnection::shared().sendSynchronousRequest(request, &outcome.response, &outcome.error);
    return outcome;
}

} // namespace

TEST(UrlConnection, SendsMethodUrlHeadersAndBodyAsGiven)
{
    LocalHttpServer server(LocalHttpServer::answering("stored"));
    // Mixes lowercase and uppercase escapes, "%3d" and "%0A", with two raw bytes at the end.
    // Decoding and encoding the body again anywhere on the way would change it and fail the
    // comparison.
    const QByteArray body = "desc=a%26b%3dc%2b%25&log=caf%C3%A9%0Aline\xc3\xa9";
    // The query has an escaped plus, an escaped space and a key without a value; the target must
    // reach the server letter for letter.
    UrlRequest request(urlOf(server.url("tolva/ui/3/2.5.0.79/en/errorreport?x=%2B%20%C3%A9&y")),
                       UrlRequest::ReloadIgnoringCacheData, 120);
    request.addValueForHTTPHeaderField("Tolva", "X-Tolva-Bug-Report");
    request.addValueForHTTPHeaderField("one", "X-Twice");
    request.addValueForHTTPHeaderField("two", "x-twice");
    request.setHTTPMethod("POST");
    request.setHTTPBody(body);

    const Outcome outcome = send(request);

    ASSERT_TRUE(outcome.data);
    EXPECT_EQ(*outcome.data, "stored");
    EXPECT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode, 200);
    const auto requests = server.receivedRequests();
    // Exactly one request: a POST that was quietly repeated would be stored twice by a real
    // server.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/tolva/ui/3/2.5.0.79/en/errorreport?x=%2B%20%C3%A9&y");
    EXPECT_EQ(requests[0].header("X-Tolva-Bug-Report"), "Tolva");
    // Adding a field again under another spelling joins the values with a comma, so the server
    // sees one header.
    EXPECT_EQ(requests[0].header("X-Twice"), "one,two");
    EXPECT_EQ(requests[0].body, body.toStdString());
    // Set by the layer so that Qt does not warn on every POST.
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(UrlConnection, ContentTypeIsAddedOnlyWhenABodyGoesOutWithoutOne)
{
    struct Case {
        const char *method;
        QByteArray body;
        const char *contentType; // set on the request, or nullptr
        const char *expected;    // as received, "" when absent
    };
    // The method decides, not the length of the body: an empty POST still gets the default type, a
    // GET gets none, and a type set by the caller is left alone.
    const Case cases[] = {
        {"POST", "a=1", nullptr, "application/x-www-form-urlencoded"},
        {"POST", "", nullptr, "application/x-www-form-urlencoded"},
        {"POST", "{}", "application/json", "application/json"},
        {"GET", "", nullptr, ""},
    };
    LocalHttpServer server;
    for (const Case &c : cases) {
        UrlRequest request(urlOf(server.url("x")));
        request.setHTTPMethod(c.method);
        request.setHTTPBody(c.body);
        if (c.contentType)
            request.setValueForHTTPHeaderField(c.contentType, "Content-Type");
        ASSERT_TRUE(send(request).data) << c.method;
        // One server takes all the cases, so the newest entry is the one that belongs to this
        // case.
        const auto received = server.receivedRequests().back();
        EXPECT_EQ(received.method, c.method);
        EXPECT_EQ(received.header("Content-Type"), c.expected) << c.method << " " << c.body.toStdString();
        EXPECT_EQ(received.body, c.body.toStdString());
    }
}

// An HTTP error status is not a UrlError: a 500 with "internal trouble" gives data, a response
// with status 500 and no error. Callers have to look at statusCode themselves.
TEST(UrlConnection, AnyAnswerFromTheServerIsData)
{
    struct Case {
        int status;
        std::string body;
        const char *contentType;
    };
    // httplib brotli-compresses text answers for clients that accept "br", as
    // Qt does: long texts check that what comes back is the text itself.
    const std::string longText(20000, 'x');
    const Case cases[] = {
        {200, "F2.5.0.154", "text/plain"},  {200, "", "text/plain"}, {500, "internal trouble", "text/plain"},
        {404, "no such page", "text/html"}, {400, "", "text/plain"}, {200, longText, "text/plain"},
        {200, longText, "text/html"},
    };
    for (const Case &c : cases) {
        LocalHttpServer server([&](const httplib::Request &, httplib::Response &response) {
            response.status = c.status;
            response.set_content(c.body, c.contentType);
        });
        const Outcome outcome = send(UrlRequest(urlOf(server.url("ui/3/2.5.0.79/en/getlatestversion"))));
        // Also holds for the rows with an empty body: the data is present but has no bytes, unlike
        // after a failure.
        ASSERT_TRUE(outcome.data) << c.status;
        EXPECT_EQ(outcome.data->toStdString(), c.body) << c.status;
        EXPECT_FALSE(outcome.error) << c.status;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode, c.status);
    }
}

// Each way of getting no answer must leave data and response empty and set an error with a fixed
// code and text.
TEST(UrlConnection, NoAnswerIsAnErrorWithADescription)
{
    // Accepts connections on the main thread and closes them unanswered.
    ClosingServer closingServer;
    ASSERT_TRUE(closingServer.isListening());
    LocalHttpServer silentServer;
    // Takes the request and keeps it open, so that only the client's timeout of 0.3 seconds can
    // end it.
    LocalHttpServer holdingServer([&](const httplib::Request &, httplib::Response &) {
        holdingServer.holdUntilStopped();
    });

    struct Case {
        const char *name;
        std::optional<Url> url;
        double timeout;
        UrlError::Code code;
        QString description;
    };
    // The 60-second timeouts are far longer than these failures take, so a TimedOut there would
    // mean that the real cause went unnoticed. The row without a URL has nowhere to connect to and
    // must still come back as an ordinary error.
    const Case cases[] = {
        {"refused", urlOf(QStringLiteral("http://127.0.0.1:%1/x").arg(LocalHttpServer::unusedPort())), 60,
         UrlError::CannotConnectToHost, "Could not connect to the server."},
        {"closed", urlOf(QStringLiteral("http://127.0.0.1:%1/x").arg(closingServer.port())), 60,
         UrlError::NetworkConnectionLost, "The network connection was lost."},
        {"timeout", urlOf(holdingServer.url("x")), 0.3, UrlError::TimedOut, "The request timed out."},
        {"no URL", std::nullopt, 60, UrlError::BadURL, "The address of the request is not a valid URL."},
    };
    for (const Case &c : cases) {
        UrlRequest request(c.url, UrlRequest::ReloadIgnoringCacheData, c.timeout);
        request.setHTTPMethod("POST");
        request.setHTTPBody("desc=&log=x");
        const Outcome outcome = send(request);
        EXPECT_FALSE(outcome.data) << c.name;
        EXPECT_FALSE(outcome.response) << c.name;
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->code(), c.code) << c.name;
        EXPECT_EQ(outcome.error->localizedDescription(), c.description) << c.name;
    }
    EXPECT_EQ(silentServer.requestCount(), 0u);
}

// The server's answer hangs on a promise that only a timer on the waiting thread fulfils. If the
// wait did not run the event loop, the timer would not fire and the answer would not come.
TEST(UrlConnection, WaitsInsideAModalSession)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LocalHttpServer server([&](const httplib::Request &, httplib::Response &response) {
        // Holds back the answer on the server's side until the timer has looked at the session.
        released.wait();
        response.set_content("done", "text/plain");
    });
    int endsSeen = 0;
    const int handler = ModalSession::addEndHandler([&] { ++endsSeen; });

    // Runs inside the request's wait (Qt's own timers must keep working there,
    // for the transfer timeout) and lets the server answer.
    std::optional<bool> modalDuringWait;
    // Starts at -1 so that a timer that never ran cannot pass for one that saw zero ends.
    int endsSeenDuringWait = -1;
    // Queued before the request is sent, but it can fire only once an event loop runs, which here
    // is the one inside the wait.
    QTimer::singleShot(0, [&] {
        modalDuringWait = ModalSession::isActive();
        endsSeenDuringWait = endsSeen;
        // Comes last, so both observations are made while the request is certainly still
        // unanswered.
        release.set_value();
    });

    EXPECT_FALSE(ModalSession::isActive());
    const Outcome outcome = send(UrlRequest(urlOf(server.url("x"))));
    // The handler refers to a local variable, so it must be gone before this test returns; a later
    // session would otherwise call it.
    ModalSession::removeEndHandler(handler);

    ASSERT_TRUE(outcome.data);
    EXPECT_EQ(*outcome.data, "done");
    ASSERT_TRUE(modalDuringWait);
    EXPECT_TRUE(*modalDuringWait);
    EXPECT_EQ(endsSeenDuringWait, 0);
    // Timers learn of the end of the session once, after the answer came.
    EXPECT_EQ(endsSeen, 1);
    EXPECT_FALSE(ModalSession::isActive());
}

// Adding joins values and setting replaces them, both without regard to case. The four calls leave
// two fields: "Tolva,again" and "application/json", whose earlier "text/plain" is gone.
TEST(UrlRequest, HeaderFieldsIgnoreCaseAndKeepTheirOrder)
{
    UrlRequest request(std::nullopt);
    request.addValueForHTTPHeaderField("Tolva", "X-Tolva-Bug-Report");
    request.addValueForHTTPHeaderField("text/plain", "Content-Type");
    request.addValueForHTTPHeaderField("again", "x-tolva-bug-report");
    request.setValueForHTTPHeaderField("application/json", "CONTENT-TYPE");

    EXPECT_EQ(request.valueForHTTPHeaderField("x-tolva-bug-report"), QString("Tolva,again"));
    EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), QString("application/json"));
    // A field that was never set gives nullopt, not an empty text.
    EXPECT_EQ(request.valueForHTTPHeaderField("Accept"), std::nullopt);
    ASSERT_EQ(request.allHTTPHeaderFields().size(), 2);
    // A joined field keeps its first place and the spelling it was first given.
    EXPECT_EQ(request.allHTTPHeaderFields()[0].first, "X-Tolva-Bug-Report");
    EXPECT_EQ(request.HTTPMethod(), "GET");
}

namespace {

// 1 GiB of "x", made as it is sent: the server holds no more than one chunk.
LocalHttpServer::Handler answeringOneGibibyte(int status = 200)
{
    // The status is captured by value because the handler runs long after this function has
    // returned.
    return [status](const httplib::Request &, httplib::Response &response) {
        response.status = status;
        // The total length is announced up front, then httplib calls the provider again and again
        // with the length still to be sent. Each call writes at most 65536 bytes, so the full
        // answer would take 16384 calls. When the client has hung up, the write fails, and passing
        // on its false ends the transfer.
        response.set_content_provider(size_t(1) << 30, "application/octet-stream",
                                      [](size_t, size_t length, httplib::DataSink &sink) {
                                          static const std::string chunk(65536, 'x');
                                          return sink.write(chunk.data(), std::min(length, chunk.size()));
                                      });
    };
}

} // namespace

// Reaching the limit is a success, not an error: the caller gets exactly that many bytes along
// with the status.
TEST(UrlConnection, HugeAnswerIsReadOnlyUpToTheLimit)
{
    LocalHttpServer server(answeringOneGibibyte());
    // Limit 0 asks for the status alone: the data is present and empty. The other two stop within
    // the first chunk and at its full 65536 bytes.
    for (const qint64 limit : {qint64(0), qint64(1), qint64(64 * 1024)}) {
        UrlRequest request(urlOf(server.url("errorreport")));
        request.setHTTPMethod(QStringLiteral("POST"));
        request.setHTTPBody("desc=x");
        request.setMaximumAnswerLength(limit);
        const Outcome outcome = send(request);
        ASSERT_TRUE(outcome.data) << limit;
        EXPECT_EQ(outcome.data->size(), limit);
        EXPECT_FALSE(outcome.error) << limit;
        ASSERT_TRUE(outcome.response) << limit;
        EXPECT_EQ(outcome.response->statusCode, 200);
    }
}

// The server echoes method and body at "/new", so a followed redirect proves by its answer that
// the POST arrived complete.
TEST(UrlConnection, PostFollowsOnlyRedirectsThatKeepTheBody)
{
    // 307 and 308 keep the method and the body (followed with a fresh copy of
    // the body, which is never sent twice otherwise); 301, 302 and 303 would
    // turn into a GET without the body, so they come back unfollowed.
    struct Case {
        int status;
        const char *arrived; // the answer's body
        size_t requests;
        int finalStatus;
    };
    // A followed redirect takes two requests, "/old" and then "/new", and ends with 200. An
    // unfollowed one takes a single request, and the redirect itself is the result, with its own
    // status and an empty body.
    for (const Case &c : {Case{307, "POST desc=x", 2, 200}, Case{308, "POST desc=x", 2, 200}, Case{301, "", 1, 301},
                          Case{302, "", 1, 302}, Case{303, "", 1, 303}}) {
        LocalHttpServer server([&](const httplib::Request &request, httplib::Response &response) {
            if (request.path == "/old") {
                response.status = c.status;
                response.set_header("Location", "/new");
                return;
            }
            response.set_content(request.method + " " + request.body, "text/plain");
        });
        UrlRequest request(urlOf(server.url("old")));
        request.setHTTPMethod(QStringLiteral("POST"));
        request.setHTTPBody("desc=x");
        const Outcome outcome = send(request);
        // An unfollowed redirect counts as an answer, so there is data in all five cases.
        ASSERT_TRUE(outcome.data) << c.status
                                  << (outcome.error ? outcome.error->localizedDescription().toStdString() : "");
        EXPECT_EQ(outcome.data->toStdString(), c.arrived) << c.status;
        EXPECT_EQ(server.requestCount(), c.requests) << c.status;
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->statusCode, c.finalStatus);
    }
}

TEST(UrlConnection, PostRedirectLoopsAndLongChainsEndAfterAtMostSixRequests)
{
    // "/hop/N" sends on to "/hop/N+1" up to `last`, which answers; "/self" points at itself.
    struct Case {
        const char *start;
        int last;
        size_t requests;
        bool answered;
    };
    // With last = 6, hops 1 to 5 redirect and the sixth request is answered. With last = 7, the
    // sixth request is redirected once more, and the chain ends there with an error. "/self" stops
    // after one request, because it leads back to the address just asked.
    for (const Case &c : {Case{"/self", 0, 1, false}, Case{"/hop/1", 6, 6, true}, Case{"/hop/1", 7, 6, false}}) {
        LocalHttpServer server([&](const httplib::Request &request, httplib::Response &response) {
            if (request.path == "/self") {
                response.status = 307;
                response.set_header("Location", "/self");
                return;
            }
            // "/hop/" is five characters long, so the rest is the number: "/hop/3" gives 3, and
            // the redirect goes to "/hop/4".
            const int hop = std::stoi(request.path.substr(5));
            if (hop < c.last) {
                response.status = 307;
                response.set_header("Location", "/hop/" + std::to_string(hop + 1));
                return;
            }
            response.set_content(request.method + " " + request.body, "text/plain");
        });
        // The start is written with its slash to match request.path, while url() is given paths
        // without one, so the first character is skipped.
        UrlRequest request(urlOf(server.url(QString::fromLatin1(c.start + 1))));
        request.setHTTPMethod(QStringLiteral("POST"));
        request.setHTTPBody("desc=x");
        const Outcome outcome = send(request);
        EXPECT_EQ(server.requestCount(), c.requests) << c.start << " " << c.last;
        // Every hop must carry the body, not only the last one.
        for (const auto &received : server.receivedRequests())
            EXPECT_EQ(received.body, "desc=x");
        if (c.answered) {
            ASSERT_TRUE(outcome.data);
            EXPECT_EQ(outcome.data->toStdString(), "POST desc=x");
        } else {
            // Unlike a redirect that is not followed at all, a chain given up midway yields no
            // data, so it cannot be mistaken for an answer.
            EXPECT_FALSE(outcome.data);
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), UrlError::HTTPTooManyRedirects);
        }
    }
}

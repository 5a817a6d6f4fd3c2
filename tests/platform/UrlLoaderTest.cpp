/*
 * Exercises the shared UrlLoader against HTTP servers on the local machine and checks which client
 * callback follows each kind of load, when it comes and what data is then kept. A recording client
 * notes each callback as a string. The tests start a load, run the Qt event loop until the client
 * has heard, and then compare the notes. The loader and its kept data are shared by the whole
 * process, so clients take themselves off it when they are destroyed, and the event loop must run
 * before any notice can be expected.
 */
#include "ClosingServer.h"
#include "LocalHttpServer.h"
#include "platform/gui/ModalSession.h"
#include "platform/network/NetworkAccess.h"
#include "platform/network/UrlLoader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Upper bound for each wait, in milliseconds. The waits return as soon as their condition holds,
// so only a failing test takes this long.
constexpr int answerWaitMs = 10000;

// Notes what the loader tells it. Finished and cancelled loads count as answers; failures are kept
// apart.
class RecordingClient final : public UrlLoaderClient {
public:
    // The loader outlives every client. A failed ASSERT can leave a test while its load is still
    // under way, and a late notice would then reach a destroyed object.
    ~RecordingClient() { UrlLoader::shared().forgetClient(*this); }

    void URLResourceDidFinishLoading(const Url &url) override
    {
        finished.append(url.absoluteString());
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        // Reading through the cache inside the callback checks that the data is already kept when
        // the client is told. Were it not, this would go to the server once more, which the test
        // with numbered answers would notice.
        data = UrlLoader::shared().resourceDataUsingCache(url, true);
    }
    void URLResourceDidCancelLoading(const Url &url) override
    {
        cancelled.append(url.absoluteString());
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    void URLResourceDidFailLoading(const Url &url, const UrlError &error) override
    {
        // URL and reason are joined by one space, so a single comparison checks both.
        failed.append(url.absoluteString() + QStringLiteral(" ") + error.localizedDescription());
    }

    // Failures are left out, so a wait for an answer to a load that fails runs into the timeout.
    int answers() const { return finished.size() + cancelled.size(); }

    QStringList finished;
    QStringList cancelled;
    QStringList failed;
    // Optional, so that an empty body can be told from no data at all.
    std::optional<QByteArray> data;
    bool onMainThread = false;
};

Url urlOf(const QString &text)
{
    // The text must parse as a URL, because the result is dereferenced without a check.
    return *Url::URLWithString(text);
}

// Waits until Qt has ended `count` more network replies, then runs everything
// that they posted, so that an answer that was going to come has come.
class ReplyEnds {
public:
    // The spy counts from its construction, so this object has to exist before the load whose
    // reply it is to count.
    ReplyEnds() : spy_(&sharedNetworkAccessManager(), &QNetworkAccessManager::finished) {}
    bool waitFor(int count)
    {
        const bool ended = QTest::qWaitFor([&] { return spy_.count() >= count; }, answerWaitMs);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return ended;
    }

private:
    QSignalSpy spy_;
};

} // namespace

// The HTTP status does not decide the outcome: 404 and 500 finish the load just as 200 does, and
// their bodies are delivered.
TEST(UrlLoader, AnyAnswerFinishesTheLoadOnTheMainThreadWithItsData)
{
    struct Case {
        int status;
        std::string body;
    };
    const Case cases[] = {
        {200, "F2.5.0.154"},
        {200, ""},
        {404, "<html>not here</html>"},
        {500, "trouble"},
    };
    for (const Case &c : cases) {
        LocalHttpServer server([&](const httplib::Request &, httplib::Response &response) {
            response.status = c.status;
            response.set_content(c.body, "text/plain");
        });
        // Declared after the server and so destroyed before it: the client is off the loader by
        // the time the server goes away.
        RecordingClient client;
        const Url url = urlOf(server.url("ui/3/2.5.0.79/en/getlatestversion"));

        UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
        // The loader may not call back from inside the load call itself; the caller must be able
        // to finish its own work first.
        EXPECT_EQ(client.answers(), 0) << "answered before the event loop ran";
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.answers() > 0; }, answerWaitMs)) << c.status;

        EXPECT_EQ(client.finished, QStringList{url.absoluteString()});
        EXPECT_TRUE(client.cancelled.isEmpty());
        EXPECT_TRUE(client.onMainThread);
        ASSERT_TRUE(client.data) << c.status;
        // For the case with the empty body, the data has to be present and empty.
        EXPECT_EQ(client.data->toStdString(), c.body);
        EXPECT_EQ(server.receivedRequests().at(0).target, "/ui/3/2.5.0.79/en/getlatestversion");
    }
}

TEST(UrlLoader, CancelledLoadTellsTheClient)
{
    // The handler keeps the request open, so the load cannot finish before the test cancels it.
    LocalHttpServer server([&](const httplib::Request &, httplib::Response &) { server.holdUntilStopped(); });
    RecordingClient client;
    const Url url = urlOf(server.url("ui/3/2.5.0.79/en/getlatestversion"));

    UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
    // Waiting until the request has arrived makes sure that the cancellation meets a load already
    // on the network, not one still to be sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, answerWaitMs));
    UrlLoader::shared().cancelLoading(url);
    EXPECT_EQ(client.answers(), 0) << "answered before the event loop ran";
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.answers() > 0; }, answerWaitMs));

    EXPECT_EQ(client.cancelled, QStringList{url.absoluteString()});
    EXPECT_TRUE(client.finished.isEmpty());
    EXPECT_TRUE(client.onMainThread);
}

// A failed load is no answer: it reaches only the failure notice, with its reason.
TEST(UrlLoader, FailedLoadIsToldAsAFailureOnly)
{
    ClosingServer closingServer;
    ASSERT_TRUE(closingServer.isListening());
    // The first port has no listener, so connecting fails. The second belongs to the closing
    // server, where the connection is made and then lost.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/ui/3/2.5.0.79/en/getlatestversion").arg(LocalHttpServer::unusedPort()),
         QStringLiteral("Could not connect to the server.")},
        {QStringLiteral("http://127.0.0.1:%1/ui/3/2.5.0.79/en/getlatestversion").arg(closingServer.port()),
         QStringLiteral("The network connection was lost.")},
    };
    for (const auto &[text, reason] : cases) {
        RecordingClient client;
        UrlLoader::shared().loadResourceDataNotifyingClient(urlOf(text), client, false);
        // This waits on the failure list because answers() does not count failures.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client.failed.isEmpty(); }, answerWaitMs)) << text.toStdString();
        EXPECT_EQ(client.failed, QStringList{urlOf(text).absoluteString() + QStringLiteral(" ") + reason});
        EXPECT_EQ(client.answers(), 0) << text.toStdString();
    }
}

TEST(UrlLoader, AnswerWaitsForTheModalSessionToEnd)
{
    LocalHttpServer server(LocalHttpServer::answering("F2.5.0.154"));
    RecordingClient client;
    const Url url = urlOf(server.url("ui/3/2.5.0.79/en/getlatestversion"));
    {
        // The session lasts until the end of this block, and its destruction is what lets the
        // answer through.
        ModalSession alertIsUp;
        ReplyEnds ends;
        UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
        // Once this returns, the reply has ended and its posted events have run. Zero answers then
        // means that the notice is being held back, not that the network is slow.
        ASSERT_TRUE(ends.waitFor(1));
        EXPECT_EQ(client.answers(), 0);
    }
    // No second load is started: the answer held back has to arrive by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.answers() > 0; }, answerWaitMs));
    EXPECT_EQ(client.finished, QStringList{url.absoluteString()});
    EXPECT_EQ(client.data, QByteArray("F2.5.0.154"));
}

TEST(UrlLoader, ForgottenClientHearsNothing)
{
    LocalHttpServer server(LocalHttpServer::answering("F2.5.0.154"));
    RecordingClient client;
    RecordingClient other;
    const Url url = urlOf(server.url("ui/3/2.5.0.79/en/getlatestversion"));

    UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
    // Both clients ask for the same URL. The second one shows when the answer has come, since
    // silence from the first alone would prove nothing.
    UrlLoader::shared().loadResourceDataNotifyingClient(url, other, false);
    UrlLoader::shared().forgetClient(client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.answers() > 0; }, answerWaitMs));
    // Delivers anything still queued, in case a notice to the forgotten client was posted after
    // the other's.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(client.answers(), 0);
    EXPECT_EQ(other.finished, QStringList{url.absoluteString()});
}

TEST(UrlLoader, KeptDataIsWhatTheLastLoadDelivered)
{
    // Numbering the answers shows which trip to the server each piece of data came from.
    int answered = 0;
    LocalHttpServer server([&](const httplib::Request &, httplib::Response &response) {
        response.set_content("answer " + std::to_string(++answered), "text/plain");
    });
    const Url url = urlOf(server.url("version"));

    // Nothing kept yet: the data is loaded there and then, and kept.
    EXPECT_EQ(UrlLoader::shared().resourceDataUsingCache(url, true), QByteArray("answer 1"));
    // Still the first answer: another trip would have brought "answer 2".
    EXPECT_EQ(UrlLoader::shared().resourceDataUsingCache(url, true), QByteArray("answer 1"));
    RecordingClient client;
    UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.answers() > 0; }, answerWaitMs));
    // A load for a client goes to the server even though data is kept, and replaces that data.
    EXPECT_EQ(client.data, QByteArray("answer 2"));
    // Without the cache it goes to the server again.
    EXPECT_EQ(UrlLoader::shared().resourceDataUsingCache(url, false), QByteArray("answer 3"));
    // One trip each for the first read, the client's load and the read without the cache. The
    // other cached reads cost none.
    EXPECT_EQ(server.requestCount(), 3u);
    // When nothing is kept and the load fails, the result is no value, not empty data.
    EXPECT_EQ(UrlLoader::shared().resourceDataUsingCache(
                  urlOf(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort())), true),
              std::nullopt);
}

TEST(UrlLoader, KeepsOnlyTheFirst64KiBOfAHugeAnswer)
{
    LocalHttpServer server([](const httplib::Request &, httplib::Response &response) {
        // Announces 1 GiB but produces it piece by piece, so the full body is never held in
        // memory.
        response.set_content_provider(size_t(1) << 30, "application/octet-stream",
                                      [](size_t, size_t length, httplib::DataSink &sink) {
                                          static const std::string chunk(65536, '7');
                                          // Writes at most what is asked for, so the last piece
                                          // does not run past the announced length.
                                          return sink.write(chunk.data(), std::min(length, chunk.size()));
                                      });
    });
    RecordingClient client;
    const Url url = urlOf(server.url("ui/3/2.5.0.79/en/getlatestversion"));
    UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.answers() > 0; }, answerWaitMs));

    // An answer cut at the limit still counts as a finished load.
    EXPECT_EQ(client.finished, QStringList{url.absoluteString()});
    ASSERT_TRUE(client.data.has_value());
    EXPECT_EQ(client.data->size(), 64 * 1024);
    EXPECT_EQ(*client.data, QByteArray(64 * 1024, '7'));
}

// The reporter's own network layer against the built service: what the send
// flow relies on, from the other side of a real connection.
#include "platform/network/NetworkAccess.h"
#include "platform/network/UrlConnection.h"
#include "platform/network/UrlLoader.h"
#include "ServiceProcess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Counts how often the loader reports an end, whether finished or cancelled. Data is set just on
// finishing, so an empty answer (a value of no bytes) differs from none (no value).
class VersionClient final : public UrlLoaderClient {
public:
    // The loader is shared and outlives this local object, so the client signs off before it is
    // gone.
    ~VersionClient() { UrlLoader::shared().forgetClient(*this); }
    void URLResourceDidFinishLoading(const Url &url) override
    {
        ++answers;
        data = UrlLoader::shared().resourceDataUsingCache(url, true);
    }
    void URLResourceDidCancelLoading(const Url &) override { ++answers; }

    int answers = 0;
    std::optional<QByteArray> data;
};

// The path is appended without a slash, so baseUrl has to end in one.
Url versionUrl(const ServiceProcess &service)
{
    return *Url::URLWithString(service.baseUrl() + "tolva/ui/3/2.5.0.79/en/getlatestversion");
}

} // namespace

TEST(ReporterTransport, VersionRequestFinishesOrFailsAsTheServiceAnswers)
{
    struct Case {
        const char *mode;
        bool answered;
        QByteArray data;
    };
    const Case cases[] = {
        {"answer", true, "F2.5.0.154"},
        {"empty", true, ""},
        {"close", false, {}},
    };
    for (const Case &c : cases) {
        ServiceProcess service({"--test-version-reply", c.mode});
        ASSERT_TRUE(service.isListening()) << c.mode;
        VersionClient client;
        QSignalSpy ended(&sharedNetworkAccessManager(), &QNetworkAccessManager::finished);
        UrlLoader::shared().loadResourceDataNotifyingClient(versionUrl(service), client, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended.count() > 0; }, 10000)) << c.mode;
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(client.answers, c.answered ? 1 : 0) << c.mode;
        if (c.answered) {
            EXPECT_EQ(client.data, c.data) << c.mode;
        }
    }
}

TEST(ReporterTransport, NeverAnsweringServiceLeavesTheLoadRunning)
{
    ServiceProcess service({"--test-version-reply", "never"});
    ASSERT_TRUE(service.isListening());
    VersionClient client;
    const Url url = versionUrl(service);
    UrlLoader::shared().loadResourceDataNotifyingClient(url, client, false);
    // A report still goes through while the version request hangs.
    UrlRequest request(Url::URLWithString(service.baseUrl() + "ui/3/2.5.0.79/en/errorreport"),
                       UrlRequest::ReloadIgnoringCacheData, 120);
    request.addValueForHTTPHeaderField("Tolva", "X-Tolva-Bug-Report");
    request.setHTTPMethod("POST");
    request.setHTTPBody("desc=hello&log=x%2By");
    std::optional<UrlError> error;
    const std::optional<QByteArray> answer = UrlConnection::shared().sendSynchronousRequest(request, nullptr, &error);
    ASSERT_TRUE(answer) << error->localizedDescription().toStdString();
    EXPECT_FALSE(answer->isEmpty());
    EXPECT_EQ(client.answers, 0);
    UrlLoader::shared().cancelLoading(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.answers == 1; }, 10000));
}

// The upload against services that fail in every way we know of. Each case
// ends with the report accepted once by the server, or with the failure alert
// and the report pending on disk exactly as the user sent it.
#include "Crash/ReportUpload_p.h"
#include "FaultServer.h"
#include "SendFlowFixture.h"
#include <ostream>
#include "FormOracle.h"
#include "NamedCases.h"

using namespace platform;
namespace {

enum class Where { FaultServer, NothingListening, UntrustedTls };

struct FaultCase {
    const char *name;
    Where where;
    FaultServer::Fault fault;
    const char *message;     // the failure alert's message ("{base}" is the server's base URL); nullptr: accepted
    int logLength = 400000;  // big enough that a reset halfway through the body comes while it still goes out
    int versionStatus = 200; // another status makes the version answer an error page
};

// The upload's 120 seconds, shortened for these cases.
constexpr double kShortUploadTimeout = 1.5;

class FaultMatrix : public SendFlowTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    FaultMatrix() { setReportUploadTimeoutForTesting(kShortUploadTimeout); }
    ~FaultMatrix() override { setReportUploadTimeoutForTesting(0); }
};

TEST_P(FaultMatrix, EndsAcceptedOnceOrPendingAsSent)
{
    using Fault = FaultServer::Fault;
    const FaultCase &fault = GetParam();
    FaultServer server(fault.fault);
    // Slow enough that the answer cannot be complete within the timeout, though bytes keep coming.
    server.dribbleInterval = std::chrono::milliseconds(200);
    server.versionStatus = fault.versionStatus;
    std::unique_ptr<UntrustedTlsServer> tls;
    switch (fault.where) {
    case Where::FaultServer:
        useServiceBaseUrl(server.baseUrl());
        break;
    case Where::NothingListening:
        useServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort()));
        break;
    case Where::UntrustedTls:
        tls = std::make_unique<UntrustedTlsServer>();
        useServiceBaseUrl(tls->baseUrl());
        break;
    }

    QString crashLog = QStringLiteral("Exception: x + y = 50% & more\nGrüße ☎\n");
    while (crashLog.size() < fault.logLength)
        crashLog +=
            QStringLiteral("Thread %1: 0x%2 mach_msg_trap + 8\n").arg(crashLog.size()).arg(crashLog.size(), 8, 16);
    reviewCrashLog(crashLog.toUtf8());
    const QString description = QStringLiteral("It froze & then = 100% \"gone\"\n😀");
    detailsText.text.string = description;
    alerts.answers = {AlertAlternateReturn}; // Quit

    if (fault.where == Where::FaultServer) {
        // The flow from the version request on: an error page there is no version.
        controller->sendCmd(nullptr);
        ASSERT_TRUE(waitForTerminateRequest(60000)) << log.lines.join('\n').toStdString();
    } else {
        // No version request reaches a service that is not there: the upload itself.
        controller->buildAndSendReport();
    }

    if (!fault.message) {
        EXPECT_TRUE(alerts.shown.empty());
        EXPECT_EQ(controller->reportState(), CrashReporter::ReportState::Accepted);
        ASSERT_EQ(server.bodies().size(), 1u);
        EXPECT_EQ(server.requests(), 1);
        const auto fields = decodeFormFields(server.bodies()[0]);
        EXPECT_TRUE(fields.contains({QStringLiteral("log"), crashLog}));
        EXPECT_TRUE(pendingReports().isEmpty());
        return;
    }

    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Unable to send crash report");
    // The alert says in plain words what failed and that Quit keeps the report;
    // the attempt's own error is in the log, and in the alert for support.
    EXPECT_TRUE(alerts.shown[0].message.contains(QStringLiteral("Quit keeps the report on this computer")))
        << alerts.shown[0].message.toStdString();
    const QString failure = QString::fromUtf8(fault.message).replace(QStringLiteral("{base}"), server.baseUrl());
    EXPECT_TRUE(log.lines.contains(QStringLiteral("Tolva Crash Reporter: crash report not accepted: %1")
                                       .arg(failure.isEmpty() ? QStringLiteral("empty answer") : failure)))
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(alerts.shown[0].defaultButton, "Try Again");
    // One attempt, at most one request on the wire.
    EXPECT_LE(server.requests(), 1);
    if (tls) {
        EXPECT_EQ(tls->requests(), 0);
    }
    if (fault.where == Where::FaultServer && fault.fault != Fault::ResetDuringUpload
        && fault.fault != Fault::StopReadingTheBody) {
        EXPECT_EQ(server.requests(), 1);
    }

    const auto pending = pendingReports();
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    const CrashReport &kept = *pending[0].report;
    EXPECT_EQ(kept.fields.value(QStringLiteral("desc")).toUtf8(), description.toUtf8());
    EXPECT_EQ(kept.fields.value(QStringLiteral("log")).toUtf8(), crashLog.toUtf8());
    EXPECT_EQ(kept.fields.size(), 2);
    EXPECT_EQ(kept.clientVersion, std::optional<QString>("2.5.0.154"));
    EXPECT_EQ(kept.language, "en");
    if (!server.reportIds().empty()) {
        EXPECT_EQ(QString::fromStdString(server.reportIds()[0]), kept.reportId);
    }
}

using Fault = FaultServer::Fault;
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(
        FaultCase{"ConnectionRefused", Where::NothingListening, Fault::Accept, "Could not connect to the server."},
        FaultCase{"ClosedWithoutAnswer", Where::FaultServer, Fault::CloseWithoutAnswer,
                  "The network connection was lost."},
        FaultCase{"Stalled", Where::FaultServer, Fault::Stall, "The request timed out."},
        FaultCase{"ErrorStatusWithBody", Where::FaultServer, Fault::ErrorWithBody,
                  "The service answered 500 (Internal Server Error)."},
        FaultCase{"PayloadTooLarge", Where::FaultServer, Fault::PayloadTooLarge,
                  "The service answered 413 (Content Too Large)."},
        FaultCase{"EmptyBody", Where::FaultServer, Fault::EmptyBody, ""},
        FaultCase{"ResetDuringUpload", Where::FaultServer, Fault::ResetDuringUpload,
                  "The network connection was lost."},
        // More than the socket buffers hold: the upload stops moving, and the inactivity limit ends it.
        FaultCase{"StopsReadingTheBody", Where::FaultServer, Fault::StopReadingTheBody, "The request timed out.",
                  24 << 20},
        FaultCase{"OneByteAtATime", Where::FaultServer, Fault::OneByteAtATime, "The request timed out."},
        FaultCase{"HugeAnswer", Where::FaultServer, Fault::HugeAnswer, nullptr},
        FaultCase{"UntrustedCertificate", Where::UntrustedTls, Fault::Accept,
                  "A secure connection to the server could not be made."},
        FaultCase{"Accepted", Where::FaultServer, Fault::Accept, nullptr},
        // A move is followed by nobody: the new address would get a GET without the report.
        FaultCase{"MovedPermanently", Where::FaultServer, Fault::MovedPermanently,
                  "The service moved to {base}moved/errorreport."},
        FaultCase{"SeeOther", Where::FaultServer, Fault::SeeOther, "The service moved to {base}moved/errorreport."},
        FaultCase{"RedirectToItself", Where::FaultServer, Fault::RedirectToItself,
                  "The service redirected the request too many times."},
        // A service in maintenance answers the version with an error page: no version, so the
        // upload decides.
        FaultCase{"VersionErrorPageThenAccepted", Where::FaultServer, Fault::Accept, nullptr, 400000, 503},
        FaultCase{"VersionErrorPageThenRefused", Where::FaultServer, Fault::ErrorWithBody,
                  "The service answered 500 (Internal Server Error).", 400000, 404}),
    NamedCases::testName);

} // namespace

/*
 * Drives the controller's send flow against a local HTTP service and checks both ends: the request
 * that arrives, and the alerts, report state and pending folder that remain. Most tests present a
 * crash log with reviewCrashLog, script the service and the alert answers, then call
 * buildAndSendReport, which returns when the upload has been accepted or the user has chosen Quit.
 * The parameterised suites run that path over kinds of transfer failure and over HTTP statuses.
 * The last test needs no service: it checks how a Retry-After field becomes a time.
 */
#include "Crash/ReportUpload.h"
#include "ClosingServer.h"
#include "FormOracle.h"
#include "NamedCases.h"
#include "SendFlowFixture.h"

#include <QUuid>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace platform;

namespace {

using Fields = QList<QPair<QString, QString>>;

// Orders the pairs by key, then by value, so that a decoded body can be compared whatever order
// its pairs were sent in. It works on its own copy.
Fields sorted(Fields fields)
{
    std::sort(fields.begin(), fields.end());
    return fields;
}

TEST_F(SendFlowTest, RequestCarriesMethodUrlHeaderAndFormBody)
{
    reviewCrashLog("Thread 0 Crashed\n");
    detailsText.text.string = QStringLiteral("It froze");

    controller->buildAndSendReport();

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const LocalHttpServer::ReceivedRequest &request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/ui/3/2.5.0.154/en/errorreport");
    EXPECT_EQ(request.header("X-Tolva-Bug-Report"), "Tolva");
    // The pairs come in the table's own order, which is not fixed.
    EXPECT_TRUE(request.body == "desc=It froze&log=Thread 0 Crashed%0a"
                || request.body == "log=Thread 0 Crashed%0a&desc=It froze")
        << request.body;
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(SendFlowTest, EveryCharacterOfDescriptionAndLogComesBackFromAFormDecoder)
{
    // Holds what a form encoder can get wrong: the separators & and =, a literal plus, text that
    // already looks like an escape (%41), a malformed one (%zz), both kinds of line ending,
    // characters of two to four UTF-8 bytes and a trailing space.
    const QString description = QStringLiteral("a&b=c+d 50% %41 %zz\nline two\r\nGrüße — ☎ 😀 ");
    QString log = QStringLiteral("Exception: x + y = 50% & more\n0x9000b348 mach_msg_trap + 8\n");
    while (log.size() < 20000) // well past the 8 KiB that some form readers stop at
        log +=
            QStringLiteral("Thread %1: 0x%2 + %3 & done = %4%\n").arg(log.size()).arg(log.size(), 8, 16).arg(7).arg(99);
    reviewCrashLog(log.toUtf8());
    detailsText.text.string = description;

    controller->buildAndSendReport();

    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The body has to be printable ASCII, 0x20 to 0x7E, with all else escaped. A raw UTF-8 byte
    // fails whether char is signed or not: it is negative in the first case and above 0x7F in the
    // second.
    EXPECT_TRUE(std::all_of(uploads[0].body.begin(), uploads[0].body.end(),
                            [](char byte) { return byte > 0x1F && byte < 0x7F; }));
    EXPECT_EQ(sorted(decodeFormFields(uploads[0].body)),
              Fields({{QStringLiteral("desc"), description}, {QStringLiteral("log"), log}}));
}

TEST_F(SendFlowTest, EmptyDescriptionStillSendsItsPairAndNoLogSendsNone)
{
    reviewCrashLog("x+y\n");
    // The description was left empty here and its key still goes out, as "desc=". A log that was
    // never stored is different: its key is absent from the second body.
    controller->buildAndSendReport();
    // A controller that never stored a log.
    useDefaults({});
    detailsText.text.string = QStringLiteral("abc");
    controller->buildAndSendReport();

    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(uploads[0].body == "desc=&log=x%2by%0a" || uploads[0].body == "log=x%2by%0a&desc=") << uploads[0].body;
    EXPECT_EQ(uploads[1].body, "desc=abc");
}

// --- Attempts that fail ---------------------------------------------------------

enum class Failure { EmptyBody, ErrorStatusWithBody, Refused, ClosedWithoutAnswer };

struct FailureCase {
    const char *name;
    Failure failure;
    const char *message; // the alert's message: what failed, that Quit keeps the report, the error or the status
};

class FailedUpload : public SendFlowTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUpload, OffersAnotherAttemptUntilQuitThenKeepsTheReportPending)
{
    const FailureCase &failure = GetParam();
    // Made for all four cases, but contacted just in ClosedWithoutAnswer, where the base URL is
    // pointed at it.
    ClosingServer closing;
    switch (failure.failure) {
    case Failure::EmptyBody:
        // A 200 without a body is a failure: the flow wants some text from the service before it
        // counts a report as taken.
        service.answerUploads({{200, ""}});
        break;
    case Failure::ErrorStatusWithBody:
        service.answerUploads({{500, "Something went wrong"}});
        break;
    case Failure::Refused:
        // Changes the address for the controller that already exists, which works because the
        // address is read when an attempt is made. useDefaults would make a new controller
        // instead.
        useServiceBaseUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort()));
        break;
    case Failure::ClosedWithoutAnswer:
        useServiceBaseUrl(closing.baseUrl());
        break;
    }
    reviewCrashLog("Thread 0 Crashed\n");
    detailsText.text.string = QStringLiteral("It froze");
    // Set after reviewCrashLog, which adds an answer of its own for the first alert. Three times
    // Try Again and then Quit make four attempts: the first one and three repeats, each ending in
    // one alert.
    alerts.answers = {AlertDefaultReturn, AlertDefaultReturn, AlertDefaultReturn, AlertAlternateReturn};

    controller->buildAndSendReport();

    ASSERT_EQ(alerts.shown.size(), 4u);
    for (const Alerts::Panel &shown : alerts.shown) {
        EXPECT_EQ(shown.title, "Unable to send crash report");
        EXPECT_EQ(shown.message, QLatin1String(failure.message));
        EXPECT_EQ(shown.defaultButton, "Try Again");
        EXPECT_EQ(shown.alternateButton, std::optional<QString>("Quit"));
        EXPECT_EQ(shown.otherButton, std::nullopt);
        EXPECT_FALSE(shown.critical);
    }
    switch (failure.failure) {
    case Failure::EmptyBody:
    case Failure::ErrorStatusWithBody: {
        const auto uploads = service.uploads();
        ASSERT_EQ(uploads.size(), 4u);
        for (const auto &upload : uploads) {
            // A repeat is the same report, so the body and the id must not change between
            // attempts; a new id would make one crash look like several.
            EXPECT_EQ(upload.body, uploads[0].body);
            EXPECT_EQ(upload.header("X-Tolva-Report-Id"), uploads[0].header("X-Tolva-Report-Id"));
        }
        // fromString gives a null UUID for text that is not one, so this also catches a missing or
        // empty header, which the comparison of equal values above would let through.
        EXPECT_FALSE(QUuid::fromString(QString::fromStdString(uploads[0].header("X-Tolva-Report-Id"))).isNull());
        break;
    }
    case Failure::Refused:
        break; // nothing to count at a closed port but the alerts
    case Failure::ClosedWithoutAnswer:
        // A connection closed before the request went out may be opened again;
        // the fault matrix counts the requests that reached a server.
        EXPECT_GE(closing.connections, 4);
        break;
    }
    // Quit does not drop what the user sent.
    const auto pending = pendingReports();
    ASSERT_EQ(pending.size(), 1);
    ASSERT_TRUE(pending[0].report.has_value());
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("desc")), "It froze");
    EXPECT_EQ(pending[0].report->fields.value(QStringLiteral("log")), "Thread 0 Crashed\n");
    // The state has to agree with the folder: the report was neither accepted nor dropped.
    EXPECT_EQ(controller->reportState(), CrashReporter::ReportState::KeptPending);
}

// Each message has the cause, then what Quit does, then, after an empty line, the technical detail
// in parentheses. EmptyBody has no detail, since its status was 200 and no transfer error
// occurred.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedUpload,
    ::testing::Values(
        FailureCase{"EmptyBody", Failure::EmptyBody,
                    "The service did not take the report.\nQuit keeps the report on this computer and sends it later."},
        FailureCase{
            "ErrorStatusWithBody", Failure::ErrorStatusWithBody,
            "The service is busy or down at the moment.\nQuit keeps the report on this computer and sends it later.\n\n"
            "(HTTP 500: Internal Server Error)"},
        FailureCase{
            "Refused", Failure::Refused,
            "The connection to the service failed.\nQuit keeps the report on this computer and sends it later.\n\n"
            "(Could not connect to the server.)"},
        FailureCase{
            "ClosedWithoutAnswer", Failure::ClosedWithoutAnswer,
            "The connection to the service failed.\nQuit keeps the report on this computer and sends it later.\n\n"
            "(The network connection was lost.)"}),
    NamedCases::testName);

struct StatusCase {
    int status;
    const char *message; // nullptr: accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StatusCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const StatusCase &status, std::ostream *out)
{
    *out << status.status;
}

class AnsweredUpload : public SendFlowTest, public ::testing::WithParamInterface<StatusCase> {};

// The body is the same non-empty text in all cases, so the status alone decides. Being below 400
// is needed but not enough: the 302 without a Location is kept pending like the errors.
TEST_P(AnsweredUpload, WithABodyCountsAsSentOnlyBelowStatus400)
{
    service.answerUploads({{GetParam().status, "Something went wrong"}});
    reviewCrashLog("Thread 0 Crashed\n");
    // One Quit is enough, because a failure must raise one alert after one upload. The accepted
    // cases leave this answer unused.
    alerts.answers = {AlertAlternateReturn};

    controller->buildAndSendReport();

    EXPECT_EQ(service.uploads().size(), 1u);
    if (!GetParam().message) {
        EXPECT_TRUE(alerts.shown.empty());
        EXPECT_EQ(controller->reportState(), CrashReporter::ReportState::Accepted);
        EXPECT_TRUE(pendingReports().isEmpty());
    } else {
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].message, QLatin1String(GetParam().message));
        EXPECT_EQ(pendingReports().size(), 1);
    }
}

// The lambda names each case by its number, so a status may appear once in the list. 418 shows the
// detail without a reason phrase, and 400 and 418 share one cause while 404 shares that of the
// 302.
INSTANTIATE_TEST_SUITE_P(
    Statuses, AnsweredUpload,
    ::testing::Values(
        StatusCase{200, nullptr}, StatusCase{201, nullptr},
        // A move without a Location: the body reached nobody.
        StatusCase{
            302,
            "The service has moved to another address.\nQuit keeps the report on this computer and sends it later.\n\n"
            "(The service moved to an address it does not give.)"},
        StatusCase{
            400,
            "The service did not take the report.\nQuit keeps the report on this computer and sends it later.\n\n(HTTP 400: Bad Request)"},
        StatusCase{
            404,
            "The service has moved to another address.\nQuit keeps the report on this computer and sends it later.\n\n(HTTP 404: Not Found)"},
        StatusCase{
            413,
            "The report is too large for the service.\nQuit keeps the report on this computer and sends it later.\n\n(HTTP 413: Content Too Large)"},
        StatusCase{
            418,
            "The service did not take the report.\nQuit keeps the report on this computer and sends it later.\n\n(HTTP 418)"},
        StatusCase{
            503,
            "The service is busy or down at the moment.\nQuit keeps the report on this computer and sends it later.\n\n(HTTP 503: Service Unavailable)"}),
    [](const ::testing::TestParamInfo<StatusCase> &info) { return std::to_string(info.param.status); });

TEST_F(SendFlowTest, RefusedUploadUrlFailsLikeATransferError)
{
    // The version becomes part of the upload path, and the space in it makes the address invalid.
    // The attempt then fails before anything is sent, yet the user gets the same Try Again and
    // Quit as after a lost connection.
    writeClient(QStringLiteral("2.5.0.154 beta"));
    reviewCrashLog("Thread 0 Crashed\n");
    alerts.answers = {AlertDefaultReturn, AlertAlternateReturn};

    controller->buildAndSendReport();

    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].message,
              "The connection to the service failed.\nQuit keeps the report on this computer and sends it later.\n\n"
              "(The address of the request is not a valid URL.)");
    EXPECT_TRUE(service.requests().empty());
}

// Answers Try Again once, after the client has been replaced by a newer one.
class UpdatingAlerts final : public Alerts {
public:
    // Members are built in the order of their declaration and destroyed in reverse. override_
    // stands last, so this object takes over the alerts when update_ is ready and gives them back
    // before update_ goes.
    explicit UpdatingAlerts(std::function<void()> update) : update_(std::move(update)), override_(*this) {}
    AlertAnswer runPanel(const Panel &) override
    {
        // The count is compared before it is raised: the first call sees 0, runs the update and
        // tries again. A later call answers Quit, so a second failure ends the flow instead of
        // repeating it forever.
        if (shown++ > 0)
            return AlertAlternateReturn;
        update_();
        return AlertDefaultReturn;
    }
    int shown = 0;

private:
    std::function<void()> update_;
    ScopedOverride<Alerts> override_;
};

TEST_F(SendFlowTest, EachAttemptReadsTheClientAgain)
{
    service.answerUploads({{200, ""}, {200, "Thank you"}});
    UpdatingAlerts updating([this] { writeClient(QStringLiteral("2.6.0.1")); });

    steps().TL_sendReport({{QStringLiteral("desc"), QStringLiteral("same")}});

    EXPECT_EQ(updating.shown, 1);
    const auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].target, "/ui/3/2.5.0.154/en/errorreport");
    EXPECT_EQ(uploads[1].target, "/ui/3/2.6.0.1/en/errorreport");
    EXPECT_EQ(uploads[0].body, "desc=same");
    EXPECT_EQ(uploads[1].body, "desc=same");
}

} // namespace

namespace {

TEST(RetryAfter, SecondsOrAnHttpDateAtMostADayAway)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-10-21T07:00:00Z"), Qt::ISODate);
    struct Case {
        const char *field;
        std::optional<QDateTime> expected;
    };
    // Results are held between now and one day ahead. 99999999 seconds is over 1157 days and
    // becomes one day; 08:00 on the next day is 25 hours away and is cut to 24; a date in the past
    // becomes now. Spaces around a number are accepted, while a negative number, a word or an
    // empty field gives no time at all.
    const Case cases[] = {
        {"120", now.addSecs(120)},
        {" 0 ", now},
        {"99999999", now.addDays(1)},
        {"Wed, 21 Oct 2026 07:28:00 GMT", now.addSecs(28 * 60)},
        {"Thu, 22 Oct 2026 08:00:00 GMT", now.addDays(1)}, // further than a day
        {"Tue, 20 Oct 2026 07:00:00 GMT", now},            // already past
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(retryAfterTime(QByteArray(c.field), now), c.expected) << c.field;
}

} // namespace

// A triager's morning through the service: the front page's new, regressed
// and rising signatures with their charts, status changes that only writers
// may make (with the form's token), and errors in the pages' own look.
#include "ServiceProcess.h"
#include "webhooks/Webhooks.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <string>

namespace {

// This token and the writer's are 23 characters long, above the 16 the service demands of a token,
// so tests can fail for other reasons only.
constexpr const char *readerToken = "reader-token-0123456789";
constexpr const char *writerToken = "writer-token-9876543210";

// Only the frame differs from one log to the next, so two posts with the same frame share a
// signature and two with different frames do not. The tests count on that to build up counts per
// signature.
std::string crashLog(const std::string &frame)
{
    return "Exception:  EXC_BAD_ACCESS (0x0001)\n\nThread 0 Crashed:\n0   com.tolva.Tolva  0x0003b2f4 " + frame
        + " + 212\n";
}

std::string bearer(const char *token)
{
    return std::string("Bearer ") + token;
}

// The value of the first `name="…" value="…"` input of a page.
std::string inputValue(const std::string &page, const std::string &name)
{
    // The value must directly follow the name and both must be in double quotes: for form_token
    // the search is for name="form_token" value=". An input with its attributes in another order
    // is not found.
    const std::string marker = "name=\"" + name + "\" value=\"";
    // A missing input gives an empty string, which the callers assert against before they use it.
    // The value comes back as it stands in the page, with HTML entities still encoded.
    const size_t at = page.find(marker);
    if (at == std::string::npos)
        return {};
    const size_t start = at + marker.size();
    // Without a closing quote the count becomes a huge number, which substr cuts to the rest of
    // the page.
    return page.substr(start, page.find('"', start) - start);
}

// Every <svg>…</svg> of a page, each parsed on its own as XML: the problem
// of the first that is not well-formed, or "" when all are.
std::string svgProblems(const std::string &page, int *charts)
{
    *charts = 0;
    // The search goes on one character past the last opening tag, so it finds each chart once. On
    // a problem it stops there, and the counter holds the charts that passed before it.
    for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) {
        // The first closing tag ends the chart, so this expects no svg nested inside another.
        const size_t end = page.find("</svg>", at);
        if (end == std::string::npos)
            return "an <svg> is not closed";
        // The 6 is the length of the closing tag, which must be part of the parsed text. With an
        // opening at 100 and a closing tag at 180 the piece is 86 characters long.
        QXmlStreamReader reader(QByteArray::fromStdString(page.substr(at, end + 6 - at)));
        bool titled = false;
        // The reader also counts as at its end once it has met an error, so broken XML ends this
        // loop and shows up in the check below.
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QStringLiteral("title"))
                titled = true;
        }
        // The error comes before the title check, because a parse that broke off early may not
        // have reached the title and would be reported as the wrong problem.
        if (reader.hasError())
            return reader.errorString().toStdString();
        if (!titled)
            return "a chart without a title";
        ++*charts;
    }
    return {};
}

// Each test calls startService itself, since the options differ between tests, and only then may
// use post, get, page and the helpers built on them: they all go through client_, which is empty
// until then. The service runs as a process of its own, so tests see it by its HTTP answers and
// its error output.
class TriageServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory_.isValid());
        // The reader's file holds the bare token, while a line of the writers' file starts with a
        // name. That name is what the service reports as changed_by, so the tests look for alice.
        writeFile("reader", std::string(readerToken) + "\n");
        writeFile("writers", std::string("alice ") + writerToken + "\n");
    }
    void TearDown() override
    {
        // The client goes before the service it talks to.
        client_.reset();
        // There may be no service here: a test may never have started one through the fixture, or
        // may have stopped it and reset the member so that it is not stopped twice.
        if (service_) {
            EXPECT_TRUE(service_->stop()) << service_->errorOutput().toStdString();
        }
    }
    // Opening for writing empties an existing file, so a second call with the same name replaces
    // the content; the clock file is moved on that way. A failed assertion leaves only this
    // helper, and the test itself runs on.
    void writeFile(const QString &name, const std::string &text)
    {
        QFile file(directory_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.data(), static_cast<qint64>(text.size()));
        // Token files are refused when others may read them.
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // Starts the service with the reader's token file, then the test's own options, then the
    // writers' file unless the test wants a service in which nobody can write.
    void startService(bool writers = true, const QStringList &more = {})
    {
        QStringList arguments = QStringList{"--reader-token-file", directory_.filePath("reader")} + more;
        if (writers)
            arguments << "--writer-token-file" << directory_.filePath("writers");
        service_.emplace(arguments);
        // The port is read only after this check, as a service that did not come up has none to
        // connect to. Its error output goes into the failure message.
        ASSERT_TRUE(service_->isListening()) << service_->errorOutput().toStdString();
        client_.emplace("127.0.0.1", service_->port());
    }
    // Sends a report the way a client does, without any token. The client version is part of the
    // path, and reports are numbered from 1 in the order of these calls, which later tests rely on
    // when they name a report.
    void post(const std::string &frame, const std::string &version)
    {
        // The log must be percent-encoded because a form body reads a plus as a space, as the
        // description here uses it. Unencoded, the " + 212" of the frame would lose its plus and
        // the log would not come back equal.
        const httplib::Result result =
            client_->Post(("/ui/3/" + version + "/en/errorreport").c_str(),
                          "desc=it+crashed&log="
                              + QByteArray::fromStdString(crashLog(frame)).toPercentEncoding().toStdString(),
                          "application/x-www-form-urlencoded");
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << result->body;
    }
    httplib::Result get(const std::string &path, const char *token = readerToken)
    {
        return client_->Get(path.c_str(), httplib::Headers{{"Authorization", bearer(token)}});
    }
    // For pages that must answer 200. When no answer came at all it returns an empty text after
    // noting the failure, so that callers go on searching a string instead of reading a missing
    // result.
    std::string page(const std::string &path, const char *token = readerToken)
    {
        const httplib::Result result = get(path, token);
        EXPECT_TRUE(result) << path;
        if (!result)
            return {};
        EXPECT_EQ(result->status, 200) << path;
        return result->body;
    }
    nlohmann::json signatures(const std::string &query)
    {
        // The last argument turns parse exceptions off: a body that is not JSON becomes a
        // discarded value here.
        return nlohmann::json::parse(page("/api/signatures" + query), nullptr, false);
    }
    // The id of the signature with `frame`, from the API.
    std::string idOf(const std::string &frame)
    {
        const nlohmann::json listed = signatures("");
        for (const auto &item : listed["signatures"]) {
            // A part of the text is enough, so "hangUp:" finds the signature of
            // "-[TLCallController hangUp:]". The first match wins, so the frames of one test must
            // not contain each other.
            if (item["signature"]["text"].get<std::string>().find(frame) != std::string::npos)
                return item["signature"]["id"];
        }
        ADD_FAILURE() << "no signature with " << frame;
        return {};
    }
    // The authorization is the whole header value, not just a token, so a case can use Bearer or
    // Basic, and nullopt sends no header at all.
    httplib::Result changeStatus(const std::string &id, const nlohmann::json &change,
                                 std::optional<std::string> authorization)
    {
        httplib::Headers headers;
        if (authorization)
            headers.emplace("Authorization", *authorization);
        return client_->Post(("/api/signatures/" + id + "/status").c_str(), headers, change.dump(), "application/json");
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // directory with the token files and the database outlives the service that uses it.
    QTemporaryDir directory_;
    std::optional<ServiceProcess> service_;
    std::optional<httplib::Client> client_;
};

} // namespace

TEST_F(TriageServiceTest, AMorningOfTriage)
{
    startService();
    for (int i = 0; i < 3; ++i)
        post("-[TLCallController hangUp:]", "2.5.0.99");
    post("TLAudioThreadMain", "2.5.0.154");
    const std::string hangUp = idOf("hangUp:");
    const std::string audio = idOf("TLAudioThreadMain");

    // The list: the most reports of the last 24 hours first, by default.
    const nlohmann::json listed = signatures("");
    ASSERT_EQ(listed["signatures"].size(), 2U);
    EXPECT_EQ(listed["signatures"][0]["signature"]["id"], hangUp);
    EXPECT_EQ(listed["signatures"][0]["last_24_hours"], 3);
    EXPECT_EQ(listed["signatures"][0]["last_30_days"], 3);
    EXPECT_EQ(listed["signatures"][1]["triage"]["new_in_latest_version"], true);
    // Only the audio signature counts as new, as the other one first came with 2.5.0.99.
    EXPECT_EQ(signatures("?triage=new")["signatures"].size(), 1U);

    // The front page: new and rising, each with its chart, and the day's
    // reports by version as a chart and a table.
    std::string front = page("/");
    EXPECT_NE(front.find("new in 2.5.0.154"), std::string::npos) << front;
    EXPECT_NE(front.find("<caption>Reports a day by client version</caption>"), std::string::npos);
    // svgProblems sets this to 0 at each call, so one variable serves all the pages of this test.
    int charts = 0;
    EXPECT_EQ(svgProblems(front, &charts), "");
    EXPECT_EQ(charts, 1 + 1 + 2) << "all reports, the new one, the two rising";

    EXPECT_EQ(svgProblems(page("/reports"), &charts), "");
    EXPECT_EQ(charts, 2) << "a small chart in each row";

    // Marking the new one fixed takes it out of "new".
    const httplib::Result fixed =
        changeStatus(audio, {{"status", "fixed"}, {"fixed_in", "2.5.0.160"}, {"note", "buffer size checked"}},
                     bearer(writerToken));
    ASSERT_TRUE(fixed);
    ASSERT_EQ(fixed->status, 200) << fixed->body;
    const nlohmann::json answer = nlohmann::json::parse(fixed->body);
    EXPECT_EQ(answer["triage"]["status"], "fixed");
    EXPECT_EQ(answer["triage"]["changed_by"], "alice");
    EXPECT_TRUE(signatures("?triage=new")["signatures"].empty());
    const std::string fixedList = page("/reports?status=fixed");
    EXPECT_NE(fixedList.find("<option value=\"fixed\" selected>Fixed</option>"), std::string::npos);
    EXPECT_NE(fixedList.find("href=\"/signatures/" + audio), std::string::npos);
    // The filter must also keep others out: the signature that nobody marked may not be linked
    // from the list of fixed ones.
    EXPECT_EQ(fixedList.find("href=\"/signatures/" + hangUp), std::string::npos);
    front = page("/");
    // The front page is fetched again, because the earlier text was taken before the change.
    EXPECT_EQ(front.find("new in 2.5.0.154"), std::string::npos);

    // An older version's report does not bring it back; one from the fixed version does.
    post("TLAudioThreadMain", "2.5.0.154");
    EXPECT_TRUE(signatures("?triage=regressed")["signatures"].empty());
    post("TLAudioThreadMain", "2.5.0.160");
    const nlohmann::json regressed = signatures("?triage=regressed");
    ASSERT_EQ(regressed["signatures"].size(), 1U);
    EXPECT_EQ(regressed["signatures"][0]["triage"]["regressed_in"], "2.5.0.160");
    // A regression sets the status back to new by itself. The checks further down show that the
    // note and the name of the one who set it are kept.
    EXPECT_EQ(regressed["signatures"][0]["triage"]["status"], "new");
    EXPECT_NE(page("/").find("regressed in 2.5.0.160"), std::string::npos);

    // The signature's page: its chart and table, the note and who set it.
    const std::string signaturePage = page("/signatures/" + audio);
    EXPECT_EQ(svgProblems(signaturePage, &charts), "");
    EXPECT_EQ(charts, 1);
    EXPECT_NE(signaturePage.find("buffer size checked"), std::string::npos);
    EXPECT_NE(signaturePage.find("changed by alice"), std::string::npos);
}

TEST_F(TriageServiceTest, OnlyWritersChangeAndFormsNeedTheirToken)
{
    startService();
    post("TLAudioThreadMain", "2.5.0.154");
    const std::string id = idOf("TLAudioThreadMain");
    const nlohmann::json acknowledged = {{"status", "acknowledged"}};

    struct Case {
        const char *who;
        std::optional<std::string> authorization;
        int status;
    };
    // The cases tell 401 from 403: the first is for a request with no token or one the service
    // does not know, the second for a known token that may not write. In the Basic case the token
    // is the password and the user name, "anyone", plays no part. Two cases succeed with the same
    // status, so setting it again is no error.
    const Case cases[] = {
        {"anonymous", std::nullopt, 401},
        {"a wrong token", bearer("not-a-token-at-all"), 401},
        {"the reader", bearer(readerToken), 403},
        {"the writer", bearer(writerToken), 200},
        {"the writer by Basic", "Basic " + QByteArray("anyone:").append(writerToken).toBase64().toStdString(), 200},
    };
    for (const Case &c : cases) {
        const httplib::Result result = changeStatus(id, acknowledged, c.authorization);
        ASSERT_TRUE(result) << c.who;
        EXPECT_EQ(result->status, c.status) << c.who << ": " << result->body;
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8") << c.who;
    }
    // The token is a writer's and the signature exists, so the content type alone is the reason
    // for the refusal.
    const httplib::Result notJson = client_->Post(("/api/signatures/" + id + "/status").c_str(),
                                                  httplib::Headers{{"Authorization", bearer(writerToken)}},
                                                  "status=ignored", "application/x-www-form-urlencoded");
    ASSERT_TRUE(notJson);
    EXPECT_EQ(notJson->status, 415);
    const httplib::Result badChange = changeStatus(id, {{"status", "fixed"}}, bearer(writerToken));
    ASSERT_TRUE(badChange);
    EXPECT_EQ(badChange->status, 400) << "fixed needs a version";
    // The change and the token are good here, so the 404 can only come from an id that no stored
    // signature has.
    const httplib::Result unknown = changeStatus("0123456789abcdef", acknowledged, bearer(writerToken));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // The page shows the form to the writer only, with its token.
    EXPECT_EQ(page("/signatures/" + id).find("<form class=\"triage\""), std::string::npos);
    const std::string writersPage = page("/signatures/" + id, writerToken);
    const std::string formToken = inputValue(writersPage, "form_token");
    ASSERT_FALSE(formToken.empty()) << writersPage;
    // Every post carries the writer's valid authorization, so a refusal must come from the form
    // token and not from the login.
    const auto postForm = [&](const std::string &body) {
        return client_->Post(("/signatures/" + id + "/status").c_str(),
                             httplib::Headers{{"Authorization", bearer(writerToken)}}, body,
                             "application/x-www-form-urlencoded");
    };
    // One body has no form token and the other has the real one with a character added, so a token
    // that merely starts right is refused too. The first text is wrapped in std::string because a
    // braced list needs elements of one type.
    for (const std::string &forged : {std::string("status=ignored"), "status=ignored&form_token=" + formToken + "x"}) {
        const httplib::Result refused = postForm(forged);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403) << forged;
        EXPECT_NE(refused->body.find("<h1>403"), std::string::npos);
    }
    // The refused forms must have changed nothing: the status is still the one that the API calls
    // above set.
    EXPECT_NE(page("/signatures/" + id).find("acknowledged"), std::string::npos);
    // The field for the version is sent empty, as a browser sends an empty input, and that is
    // accepted because the status is not fixed. The note arrives as "a plug-in's bug".
    const httplib::Result saved =
        postForm("form_token=" + formToken + "&status=ignored&fixed_in=&note=a+plug-in%27s+bug");
    ASSERT_TRUE(saved);
    // 303 makes the browser load the signature's page with a GET, so reloading that page does not
    // send the form again.
    EXPECT_EQ(saved->status, 303);
    EXPECT_EQ(saved->get_header_value("Location"), "/signatures/" + id);
    const std::string after = page("/signatures/" + id);
    EXPECT_NE(after.find("<span class=\"status\">ignored</span>"), std::string::npos);
    // The apostrophe of the note must come out as an HTML entity.
    EXPECT_NE(after.find("a plug-in&#39;s bug"), std::string::npos);
}

TEST_F(TriageServiceTest, WithoutWriterTokensNobodyChanges)
{
    startService(false);
    post("TLAudioThreadMain", "2.5.0.154");
    // The reader's token is known, so the answer is 403 and not 401. Its text names the option
    // that would allow changes, which helps whoever runs the service.
    const httplib::Result refused =
        changeStatus(idOf("TLAudioThreadMain"), {{"status", "ignored"}}, bearer(readerToken));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find("--writer-token-file"), std::string::npos);
}

TEST_F(TriageServiceTest, ErrorsInThePagesLookAndInJson)
{
    startService();
    // Three different frames make three signatures, the number that the text about the page past
    // the end gives below.
    for (int i = 0; i < 3; ++i)
        post("frame" + std::to_string(i), "2.5.0.154");
    const httplib::Result missing = get("/signatures/0123456789abcdef");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(missing->body.find("<link rel=\"stylesheet\" href=\"/style.css\">"), std::string::npos);
    // The same unknown id gives an HTML page under /signatures and JSON under /api: the path
    // decides the form of the error.
    const httplib::Result missingJson = get("/api/signatures/0123456789abcdef");
    ASSERT_TRUE(missingJson);
    EXPECT_EQ(missingJson->status, 404);
    EXPECT_EQ(nlohmann::json::parse(missingJson->body)["error"], "no report has this signature");
    const httplib::Result badQuery = get("/reports?sort=sideways");
    ASSERT_TRUE(badQuery);
    EXPECT_EQ(badQuery->status, 400);
    EXPECT_NE(badQuery->body.find("<h1>400 Bad request</h1>"), std::string::npos);

    // A page past the end says so and links to the last one.
    const std::string past = page("/reports?page=999&sort=most");
    EXPECT_NE(past.find("Page 999 is past the end: there are 1 pages of 3 signatures."), std::string::npos) << past;
    // The link keeps the sort order but has no page number, since the last page is the first one
    // here.
    EXPECT_NE(past.find("<a href=\"/reports?sort=most\">Go to the last page</a>"), std::string::npos);
}

TEST_F(TriageServiceTest, AReportShowsItsCrashedThreadFirstAndItsNeighbours)
{
    startService();
    // The posts become reports 1 to 4. Reports 1, 3 and 4 share a signature and report 2 has
    // another, so report 3 has a neighbour on each side and one of them is not the number next to
    // it.
    post("-[TLCallController hangUp:]", "2.5.0.154");
    post("TLAudioThreadMain", "2.5.0.154");
    post("-[TLCallController hangUp:]", "2.5.0.154");
    post("-[TLCallController hangUp:]", "2.5.0.154");

    const std::string middle = page("/reports/3");
    const size_t thread = middle.find("<h2>Crashed thread</h2>");
    ASSERT_NE(thread, std::string::npos) << middle;
    // A heading that is missing gives npos, the largest value. Without a description this line
    // would pass, but the next one, where it is on the left, would fail.
    EXPECT_LT(thread, middle.find("<h2>Description</h2>"));
    EXPECT_LT(middle.find("<h2>Description</h2>"), middle.find("<h2>Metadata</h2>"));
    EXPECT_LT(middle.find("<h2>Metadata</h2>"), middle.find("<h2>Log"));
    EXPECT_NE(middle.find("<strong class=\"line in-signature\">▶ 0   com.tolva.Tolva  0x0003b2f4 -[TLCallController "
                          "hangUp:] + 212</strong>"),
              std::string::npos)
        << middle;
    // Previous and next skip the report of another signature.
    EXPECT_NE(middle.find("<a rel=\"prev\" href=\"/reports/1\">"), std::string::npos);
    EXPECT_NE(middle.find("<a rel=\"next\" href=\"/reports/4\">"), std::string::npos);
    const std::string last = page("/reports/4");
    // Report 4 is the newest of its signature, so it has no link to a next one.
    EXPECT_EQ(last.find("rel=\"next\""), std::string::npos);
    EXPECT_NE(last.find("href=\"/reports/4/log\" download>The log as text"), std::string::npos);
    EXPECT_NE(last.find("href=\"/reports/4/raw\" download>The body as received"), std::string::npos);
    const httplib::Result log = get("/reports/4/log");
    ASSERT_TRUE(log);
    // The log must come back byte for byte as it was posted, after the form encoding and the
    // store.
    EXPECT_EQ(log->body, crashLog("-[TLCallController hangUp:]"));
}

TEST_F(TriageServiceTest, WritersDeleteReportsAndSignaturesAfterConfirming)
{
    startService();
    // Reports 1 and 2 have one signature, 3 and 4 the other. The first part deletes report 1
    // alone, the second the whole signature of 3 and 4.
    post("-[TLCallController hangUp:]", "2.5.0.154");
    post("-[TLCallController hangUp:]", "2.5.0.154");
    post("TLAudioThreadMain", "2.5.0.154");
    post("TLAudioThreadMain", "2.5.0.154");
    const std::string audio = idOf("TLAudioThreadMain");
    const httplib::Headers writer{{"Authorization", bearer(writerToken)}};

    // The page asks first; only writers see it, and only its form's token deletes.
    const httplib::Result asked = get("/reports/1/delete");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 403);
    const std::string confirmation = page("/reports/1/delete", writerToken);
    EXPECT_NE(confirmation.find("cannot be undone"), std::string::npos);
    const std::string formToken = inputValue(confirmation, "form_token");
    ASSERT_FALSE(formToken.empty());
    // The link to the deletion is on the writer's page and not on the reader's, just as the
    // confirmation itself is refused to the reader.
    EXPECT_NE(page("/reports/1", writerToken).find("href=\"/reports/1/delete\""), std::string::npos);
    EXPECT_EQ(page("/reports/1").find("/delete"), std::string::npos);
    const httplib::Result forged =
        client_->Post("/reports/1/delete", writer, "form_token=guess", "application/x-www-form-urlencoded");
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    const httplib::Result deleted =
        client_->Post("/reports/1/delete", writer, "form_token=" + formToken, "application/x-www-form-urlencoded");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 303);
    // Deleting a report must take away each way to reach it: its page, the raw body, the log and
    // the API.
    for (const char *path : {"/reports/1", "/reports/1/raw", "/reports/1/log", "/api/reports/1"}) {
        const httplib::Result gone = get(path);
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->status, 404) << path;
    }

    // The API needs the confirmation in the query.
    const httplib::Result unconfirmed = client_->Delete(("/api/signatures/" + audio).c_str(), writer);
    ASSERT_TRUE(unconfirmed);
    EXPECT_EQ(unconfirmed->status, 400);
    const httplib::Result byReader = client_->Delete(("/api/signatures/" + audio + "?confirm=yes").c_str(),
                                                     httplib::Headers{{"Authorization", bearer(readerToken)}});
    ASSERT_TRUE(byReader);
    EXPECT_EQ(byReader->status, 403);
    const httplib::Result whole = client_->Delete(("/api/signatures/" + audio + "?confirm=yes").c_str(), writer);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200) << whole->body;
    EXPECT_EQ(nlohmann::json::parse(whole->body)["deleted"], 2);
    const nlohmann::json left = signatures("");
    ASSERT_EQ(left["signatures"].size(), 1U);
    // The other signature had two reports, and its count went down when report 1 was deleted on
    // its own.
    EXPECT_EQ(left["signatures"][0]["report_count"], 1);
    // Report 3 went with its signature, so asking to delete it finds nothing.
    const httplib::Result again = client_->Delete("/api/reports/3?confirm=yes", writer);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

TEST_F(TriageServiceTest, KeepDaysDeletesTheOlderReportsWhileServing)
{
    // The service takes its time from this file while it runs, so writing the file anew moves the
    // clock between two posts.
    writeFile("clock", "2026-03-01T08:00:00Z\n");
    const QString database = directory_.filePath("kept.sqlite");
    const QStringList clock{"--test-clock-file", directory_.filePath("clock")};
    {
        // This service is a local one on a named database, so that a second one can open the same
        // reports after it has stopped. The client still has to be the fixture's, because post
        // uses that.
        ServiceProcess older(clock, database);
        ASSERT_TRUE(older.isListening());
        client_.emplace("127.0.0.1", older.port());
        post("TLAudioThreadMain", "2.5.0.154");
        post("-[TLCallController hangUp:]", "2.5.0.154");
        writeFile("clock", "2026-03-20T08:00:00Z\n");
        post("TLAudioThreadMain", "2.5.0.154");
        // The client has to be dropped here, before its service stops, as TearDown does for the
        // fixture's own.
        client_.reset();
        EXPECT_TRUE(older.stop());
    }
    // Ten days later, keeping ten days: the reports of the first day go.
    writeFile("clock", "2026-03-21T09:00:00Z\n");
    // Started by hand, since startService has no way to name a database. At 09:00 on 21 March, ten
    // days back is 09:00 on 11 March: the two reports of 1 March are older and go, the one of 20
    // March stays.
    service_.emplace(clock + QStringList{"--keep-days", "10", "--reader-token-file", directory_.filePath("reader")},
                     database);
    ASSERT_TRUE(service_->isListening()) << service_->errorOutput().toStdString();
    client_.emplace("127.0.0.1", service_->port());
    nlohmann::json reports;
    // The old reports are deleted while the service already answers, so the first answers may
    // still count three. Each attempt is a whole request, and the limit keeps a failure from
    // looping for ever.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        reports = nlohmann::json::parse(page("/api/reports"), nullptr, false);
        if (reports["total"] == 1)
            break;
    }
    ASSERT_EQ(reports["total"], 1);
    EXPECT_EQ(reports["reports"][0]["number"], 3);
    const nlohmann::json listed = signatures("");
    ASSERT_EQ(listed["signatures"].size(), 1U);
    // The signature was first seen on 1 March, but that report is gone, so the date moves to the
    // earliest one left.
    EXPECT_EQ(listed["signatures"][0]["first_seen"], "2026-03-20T08:00:00Z");
}

TEST_F(TriageServiceTest, ExportsWholeListsAsNdjson)
{
    startService();
    for (int i = 0; i < 60; ++i)
        post(i % 2 ? "TLAudioThreadMain" : "-[TLCallController hangUp:]", i % 3 ? "2.5.0.154" : "2.5.0.99");
    // Reads a list as one JSON value a line. It does not use page because the Accept header is
    // what asks for this format.
    const auto lines = [&](const std::string &path) {
        const httplib::Result result =
            client_->Get(path.c_str(),
                         httplib::Headers{{"Authorization", bearer(readerToken)}, {"Accept", "application/x-ndjson"}});
        std::vector<nlohmann::json> parsed;
        EXPECT_TRUE(result) << path;
        if (!result)
            return parsed;
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/x-ndjson; charset=utf-8");
        EXPECT_TRUE(result->body.empty() || result->body.back() == '\n');
        // Takes the text up to each newline. Anything after the last newline would be dropped
        // unseen, which is why the check above wants the body to end with one.
        for (size_t start = 0, end; (end = result->body.find('\n', start)) != std::string::npos; start = end + 1)
            parsed.push_back(nlohmann::json::parse(result->body.substr(start, end - start), nullptr, false));
        return parsed;
    };
    // All 60, past the 50 of a page, newest first.
    const std::vector<nlohmann::json> all = lines("/api/reports");
    ASSERT_EQ(all.size(), 60U);
    // Newest first: index 0 is report 60 and index 59 is report 1.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i]["number"], 60 - static_cast<int>(i));
    const std::vector<nlohmann::json> older = lines("/api/reports?version=2.5.0.99&sort=oldest");
    ASSERT_EQ(older.size(), 20U);
    EXPECT_EQ(older.front()["number"], 1);
    EXPECT_EQ(older.back()["client_version"], "2.5.0.99");
    // A search that finds nothing is still an answer with status 200, only with an empty body.
    EXPECT_EQ(lines("/api/reports?q=nothinglikethis").size(), 0U);
    const std::vector<nlohmann::json> signatureLines = lines("/api/signatures?sort=most");
    ASSERT_EQ(signatureLines.size(), 2U);
    EXPECT_EQ(signatureLines[0]["report_count"], 30);
    EXPECT_TRUE(signatureLines[0]["triage"].is_object());
}

TEST_F(TriageServiceTest, WebhooksTellOfNewAndRegressedSignaturesAndRetry)
{
    // A stand-in receiver that fails its first two deliveries.
    httplib::Server receiver;
    // Guards the bodies, which the receiver's threads fill while the test reads them.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> bodies;
    receiver.Post("/hook", [&](const httplib::Request &request, httplib::Response &response) {
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
        // The size is taken after the body was added, so deliveries 1 and 2 answer 500 and those
        // from the third on answer 200.
        response.status = bodies.size() <= 2 ? 500 : 200;
        arrived.notify_all();
    });
    // The port is bound before the service starts, because the service gets the address as an
    // option. Listening blocks, so it runs in a thread of its own.
    const int port = receiver.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { receiver.listen_after_bind(); });
    // The count is the total since the start, not the number still to come. The condition is
    // checked under the lock before waiting, so a delivery that came earlier is not missed.
    const auto waitFor = [&](size_t count) {
        std::unique_lock lock(mutex);
        // A safety net against a hang only; the test waits for the deliveries themselves.
        return arrived.wait_for(lock, std::chrono::minutes(2), [&] { return bodies.size() >= count; });
    };

    startService(true,
                 {"--webhook", QString("http://127.0.0.1:%1/hook").arg(port), "--test-webhook-first-retry-ms", "5"});
    post("TLAudioThreadMain", "2.5.0.154"); // answered at once, however the receiver fares
    post("TLAudioThreadMain", "2.5.0.154"); // nothing to tell
    // One event makes three deliveries: two that fail and the one that is accepted.
    ASSERT_TRUE(waitFor(3));
    {
        std::lock_guard lock(mutex);
        // Exactly three also shows that the second report of the same signature sent nothing by
        // then.
        ASSERT_EQ(bodies.size(), 3U);
        EXPECT_EQ(bodies[0], bodies[2]) << "the same event, tried again";
        const nlohmann::json event = nlohmann::json::parse(bodies[2]);
        EXPECT_EQ(event["event"], "new_signature");
        EXPECT_EQ(event["report"], 1);
        EXPECT_EQ(event["client_version"], "2.5.0.154");
        EXPECT_NE(event["signature"]["text"].get<std::string>().find("TLAudioThreadMain"), std::string::npos);
    }
    const std::string id = idOf("TLAudioThreadMain");
    const httplib::Result fixed =
        changeStatus(id, {{"status", "fixed"}, {"fixed_in", "2.5.0.154"}}, bearer(writerToken));
    ASSERT_TRUE(fixed);
    ASSERT_EQ(fixed->status, 200);
    post("TLAudioThreadMain", "2.5.0.160");
    ASSERT_TRUE(waitFor(4));
    {
        std::lock_guard lock(mutex);
        const nlohmann::json event = nlohmann::json::parse(bodies[3]);
        EXPECT_EQ(event["event"], "regression");
        EXPECT_EQ(event["report"], 3);
        EXPECT_EQ(event["signature"]["id"], id);
    }
    const std::string metrics = page("/metrics");
    // The failures are counted by attempt: a single event failed twice and then arrived.
    EXPECT_NE(metrics.find("tolva_webhooks_total{outcome=\"failed\"} 2"), std::string::npos) << metrics;
    // The fourth's outcome is counted after its answer: wait for it in the metrics.
    std::string later = metrics;
    for (int attempt = 0; attempt < 1000 && later.find("outcome=\"delivered\"} 2") == std::string::npos; ++attempt)
        later = page("/metrics");
    EXPECT_NE(later.find("tolva_webhooks_total{outcome=\"delivered\"} 2"), std::string::npos) << later;
    ASSERT_TRUE(service_->stop());
    const std::string log = service_->errorOutput().toStdString();
    EXPECT_NE(log.find("/hook (new_signature of signature " + id + ") failed: it answered 500"), std::string::npos)
        << log;
    // TearDown stops a service that is still there, and this one has been stopped already. The
    // receiver is stopped after it, which ends the listening and lets the thread be joined before
    // the mutex and the bodies go.
    service_.reset();
    receiver.stop();
    serving.join();
}

TEST(WebhookUrls, OnlyThisMachine)
{
    std::string problem;
    // The loopback address in both families and the name localhost are accepted, with or without a
    // port.
    for (const char *allowed : {"http://127.0.0.1:9000/hook", "http://localhost/x?y=1", "http://[::1]:80/"})
        EXPECT_TRUE(isWebhookUrl(allowed, &problem)) << allowed;
    for (const char *refused : {"https://127.0.0.1/", "http://example.com/hook", "http://127.0.0.1.example.com/",
                                "http://10.0.0.1/", "file:///etc/passwd", "http://127.0.0.1:9000/a b"})
        EXPECT_FALSE(isWebhookUrl(refused, &problem)) << refused;
}

TEST_F(TriageServiceTest, AWriterTokenFileFollowsTheTokenFileRules)
{
    struct Case {
        const char *name;
        std::string content;
        bool openToOthers;
        const char *message;
    };
    // Each file breaks one rule. The first has a good token but open permissions, the second a
    // token of 11 characters, and the third only a comment line, which does not count as a token.
    const Case cases[] = {
        {"open", std::string("alice ") + writerToken + "\n", true, "is open to group or others"},
        {"short", "alice short-token\n", false, "at least 16 are needed"},
        {"empty", "# nobody yet\n", false, "holds no token"},
    };
    for (const Case &c : cases) {
        writeFile(c.name, c.content);
        // The permissions are widened after writing, since writeFile always leaves the file to its
        // owner alone.
        if (c.openToOthers)
            QFile::setPermissions(directory_.filePath(c.name),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
        // A service with a bad token file must not come up at all, and must say why on its error
        // output.
        ServiceProcess refused({"--writer-token-file", directory_.filePath(c.name)});
        EXPECT_FALSE(refused.isListening()) << c.name;
        EXPECT_NE(refused.errorOutput().toStdString().find(c.message), std::string::npos) << c.name;
    }
}

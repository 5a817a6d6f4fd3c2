#pragma once

#include "ControllerFixture.h"
#include "Crash/PendingReports.h"
#include "LocalHttpServer.h"
#include "ScopedArgumentDomain.h"

#include <QDir>
#include <QList>
#include <QTest>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The web service on 127.0.0.1 as these tests need it: "getlatestversion"
// answers the latest version (or never answers), each "errorreport" attempt
// gets the next of the scripted answers (the last one repeats), anything else 404.
// Any path ending in "/errorreport" is an upload, so that a redirect may point elsewhere.
class TestService {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers = {};
    };

    TestService()
        : server_([this](const httplib::Request &request, httplib::Response &response) { handle(request, response); })
    {
    }

    // The version answer, with its status (an error page when not 2xx).
    void answerVersion(std::string text, int status = 200)
    {
        std::lock_guard lock(mutex_);
        latestVersion_ = std::move(text);
        versionStatus_ = status;
        holdVersion_ = false;
    }
    void neverAnswerVersion()
    {
        std::lock_guard lock(mutex_);
        holdVersion_ = true;
    }
    void answerUploads(std::vector<Answer> answers)
    {
        std::lock_guard lock(mutex_);
        uploadAnswers_ = std::move(answers);
    }

    QString baseUrl() const { return server_.baseUrl(); }
    std::vector<LocalHttpServer::ReceivedRequest> requests() const { return server_.receivedRequests(); }
    std::vector<LocalHttpServer::ReceivedRequest> uploads() const { return requestsFor("/errorreport"); }
    std::vector<LocalHttpServer::ReceivedRequest> versionRequests() const { return requestsFor("/getlatestversion"); }

private:
    static bool endsWith(const std::string &text, const std::string &tail)
    {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    std::vector<LocalHttpServer::ReceivedRequest> requestsFor(const std::string &command) const
    {
        std::vector<LocalHttpServer::ReceivedRequest> matching;
        for (const auto &request : server_.receivedRequests())
            if (endsWith(request.target, command))
                matching.push_back(request);
        return matching;
    }

    void handle(const httplib::Request &request, httplib::Response &response)
    {
        std::unique_lock lock(mutex_);
        if (endsWith(request.path, "/getlatestversion")) {
            if (holdVersion_) {
                lock.unlock();
                server_.holdUntilStopped();
                return;
            }
            response.status = versionStatus_;
            response.set_content(latestVersion_, "text/plain");
        } else if (endsWith(request.path, "/errorreport")) {
            const Answer answer = uploadAnswers_.empty()
                ? Answer{200, "Thank you"}
                : uploadAnswers_[std::min(uploadsAnswered_, uploadAnswers_.size() - 1)];
            ++uploadsAnswered_;
            response.status = answer.status;
            for (const auto &[name, value] : answer.headers)
                response.set_header(name, value);
            response.set_content(answer.body, "text/plain");
        } else {
            response.status = 404;
            response.set_content("no such command", "text/plain");
        }
    }

    mutable std::mutex mutex_;
    std::string latestVersion_ = "2.5.0.154";
    int versionStatus_ = 200;
    bool holdVersion_ = false;
    std::vector<Answer> uploadAnswers_;
    size_t uploadsAnswered_ = 0;
    LocalHttpServer server_; // last: its thread stops before the state above goes
};

class RecordingProgressIndicator final : public platform::ProgressIndicator {
public:
    void startAnimation(const void *) override { ++starts; }
    void stopAnimation(const void *) override { ++stops; }
    void setStateDescription(const QString &text) override { description = text; }
    int starts = 0;
    int stops = 0;
    QString description;
};

// The controller of ControllerTest with a progress panel, the reporter's bundle
// at ~/Applications/TolvaCrashReporter.app with a client bundle "Tolva.app" beside it (version 2.5.0.154 unless a test writes
// another), a crash log, and the service base URL pointing at a TestService.
class SendFlowTest : public ControllerTest {
protected:
    SendFlowTest()
    {
        // Without the argument domain the reporter's own Info.plist still names this service, not the
        // built-in address: nothing goes beyond 127.0.0.1 whatever a test does with the defaults.
        useReporterBundle(QStringLiteral("Applications/TolvaCrashReporter.app"),
                          QStringLiteral("<key>TLServiceBaseURL</key><string>%1</string>\n").arg(service.baseUrl()));
        useDefaults({});
        writeClient(QStringLiteral("2.5.0.154"));
    }

    // The argument domain: the service's base URL and `more`; the controller
    // is made again so that it reads them as a freshly started one would.
    void useDefaults(const QMap<QString, QString> &more)
    {
        QMap<QString, QString> defaults = more;
        defaults.insert(QStringLiteral("TLServiceBaseURL"), service.baseUrl());
        domain.reset();
        domain = std::make_unique<ScopedArgumentDomain>(defaults);
        makeController();
        controller->progressPanel = &panel;
        controller->progressIndicator = &indicator;
    }

    // Another service base URL for the controller already made.
    void useServiceBaseUrl(const QString &baseUrl)
    {
        // The previous domain goes first: it puts back what it found when it leaves.
        domain.reset();
        domain = std::make_unique<ScopedArgumentDomain>(QMap<QString, QString>{
            {QStringLiteral("TLServiceBaseURL"), baseUrl}});
    }

    void writeClient(const QString &version)
    {
        home.writeFile(QStringLiteral("Applications/Tolva.app/Contents/Info.plist"),
                       infoPlistWith(QStringLiteral("<key>CFBundleVersion</key><string>%1</string>\n").arg(version)));
    }

    // Presents a crash log as the start-up does, answering Report... in its alert.
    void reviewCrashLog(const QByteArray &contents)
    {
        alerts.answers.push_back(platform::AlertOtherReturn);
        ASSERT_TRUE(steps().TL_reportCrashForLogAtPath(writeLog(kExceptionLog, contents)));
        alerts.shown.clear();
    }

    // Runs the event loop until the flow has asked to quit.
    [[nodiscard]] bool waitForTerminateRequest(int milliseconds = 30000)
    {
        return QTest::qWaitFor([this] { return application.terminateRequests > 0; }, milliseconds);
    }

    // The reports kept in the home's pending folder, oldest first.
    QList<PendingReports::Entry> pendingReports() const { return PendingReports(pendingFolder()).entries(); }
    QString pendingFolder() const { return home.filePath(QStringLiteral(".local/share/Tolva/CrashReporter/Pending")); }

    QString serviceUrl(const QString &version, const QString &command) const
    {
        return service.baseUrl() + QStringLiteral("ui/3/") + version + QStringLiteral("/en/") + command;
    }

    TestService service;
    RecordingWindow panel;
    RecordingProgressIndicator indicator;
    std::unique_ptr<ScopedArgumentDomain> domain;
};

#pragma once

#include "Alerts.h"
#include "Application.h"
#include "DesktopNotifications.h"
#include "QuitRequest.h"
#include "Views.h"
#include "Workspace.h"

#include <QStringList>

#include <deque>
#include <functional>

// Stand-ins for the platform services the controller talks to, each installed
// while it lives. They record what was asked and answer as a test says.

class ScriptedAlerts final : public Alerts {
public:
    ScriptedAlerts() : override_(*this) {}
    int runPanel(const Panel &panel) override
    {
        shown.push_back(panel);
        if (answers.empty())
            return AlertErrorReturn;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<int> answers;
    std::vector<Panel> shown;

private:
    ScopedOverride<Alerts> override_;
};

class RecordingWorkspace final : public Workspace {
public:
    RecordingWorkspace() : override_(*this) {}
    bool openFile(const QString &path) override
    {
        calls.append(QStringLiteral("openFile ") + path);
        return answer;
    }
    bool launchApplication(const QString &name) override
    {
        calls.append(QStringLiteral("launchApplication ") + name);
        return answer;
    }
    bool openURL(const Url &url) override
    {
        calls.append(QStringLiteral("openURL ") + url.absoluteString());
        return answer;
    }

    QStringList calls;
    bool answer = true;

private:
    ScopedOverride<Workspace> override_;
};

class RecordingNotifications final : public DesktopNotifications {
public:
    RecordingNotifications() : override_(*this) {}
    void postNotification(const QString &applicationName, const QString &summary, const QString &body) override
    {
        posted.append(QStringList{applicationName, summary, body}.join(QLatin1Char('|')));
    }

    QStringList posted;

private:
    ScopedOverride<DesktopNotifications> override_;
};

// Asks the delegate as the real application does, but only records that the loop would end.
class RecordingApplication final : public Application {
public:
    RecordingApplication() : override_(*this) {}
    void setDelegate(ApplicationDelegate *delegate) override { delegate_ = delegate; }
    ApplicationDelegate *delegate() const override { return delegate_; }
    void terminate(const void *) override
    {
        ++terminateRequests;
        if (!delegate_ || delegate_->applicationShouldTerminate(*this) == TerminateReply::TerminateNow)
            ++terminations;
    }
    bool isTerminating() const override { return terminations > 0; }
    void setExitStatus(int status) override { exitStatus = status; }
    void openFileWhenRunning(const QString &path) override
    {
        if (delegate_)
            delegate_->applicationOpenFile(*this, path);
    }
    void windowDidClose() override
    {
        ++windowsClosed;
        if (!delegate_ || delegate_->applicationShouldTerminateAfterLastWindowClosed(*this))
            terminate(this);
    }
    void beginSheet(Window &sheet, Window &window) override { sheet.beginSheet(window); }
    void endSheet(Window &sheet) override { sheet.endSheet(); }
    void handleQuitSignals() override {}
    int run() override { return 0; }

    int terminateRequests = 0;
    int terminations = 0;
    int windowsClosed = 0;
    int exitStatus = 0;

private:
    ApplicationDelegate *delegate_ = nullptr;
    ScopedOverride<Application> override_;
};

// The quit request's outcome for each run, counted from 1.
class ScriptedQuitRequest final : public QuitRequest {
public:
    ScriptedQuitRequest() : override_(*this) {}
    bool quitApplicationNamed(const QString &name) override
    {
        names.append(name);
        return outcome(int(names.size()));
    }

    std::function<bool(int run)> outcome = [](int) { return false; };
    QStringList names;

private:
    ScopedOverride<QuitRequest> override_;
};

class RecordingWindow final : public Window {
public:
    void orderOut(const void *) override
    {
        visible = false;
        events.append(QStringLiteral("orderOut"));
    }
    void makeKeyAndOrderFront(const void *) override
    {
        visible = true;
        events.append(QStringLiteral("makeKeyAndOrderFront"));
    }
    void performClose(const void *) override
    {
        visible = false;
        events.append(QStringLiteral("performClose"));
    }
    bool isVisible() const override { return visible; }
    void setDelegate(WindowDelegate *) override {}
    void beginSheet(Window &) override { events.append(QStringLiteral("beginSheet")); }
    void endSheet() override { events.append(QStringLiteral("endSheet")); }

    bool visible = true;
    QStringList events;
};

class RecordingTextField final : public TextField {
public:
    QString stringValue() const override { return text; }
    void setStringValue(const QString &value) override { text = value; }
    QString text;
};

class RecordingTextView final : public TextView {
public:
    QString string() const override { return text.string; }
    void setAttributedString(const AttributedString &value) override
    {
        text = value;
        ++replacements;
    }

    AttributedString text;
    int replacements = 0;
};

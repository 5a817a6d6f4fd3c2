/*
 * Replaces the desktop and GUI services with in-memory versions, so that a test can steer a
 * controller and then read what it asked for. Most classes hold a ScopedOverride of the interface
 * they implement, built from the object itself; the window and text classes have none and are used
 * as plain objects. Answers are held in public fields, which a test sets before the call that
 * consumes them. Each request is written down before its answer is worked out, so refused requests
 * are seen too.
 */
#pragma once

#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/QuitRequest.h"
#include "platform/desktop/Workspace.h"
#include "platform/gui/Alerts.h"
#include "platform/gui/Application.h"
#include "platform/gui/Views.h"

#include <QStringList>

#include <deque>
#include <functional>

// Stand-ins for the platform services the controller talks to, each installed
// while it lives. They record what was asked and answer as a test says.

class ScriptedAlerts final : public platform::Alerts {
public:
    ScriptedAlerts() : override_(*this) {}
    platform::AlertAnswer runPanel(const Panel &panel) override
    {
        // Recorded before the script is consulted, so a panel that nobody scripted an answer for
        // still shows up in the count.
        shown.push_back(panel);
        // An exhausted script answers with the error value instead of reading the front of an
        // empty deque.
        if (answers.empty())
            return platform::AlertErrorReturn;
        const platform::AlertAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<platform::AlertAnswer> answers;
    std::vector<Panel> shown;

private:
    // Declared after the data, so it is constructed last and destroyed first: the lists outlive
    // the override.
    platform::ScopedOverride<platform::Alerts> override_;
};

class RecordingWorkspace final : public platform::Workspace {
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
    bool openURL(const platform::Url &url) override
    {
        calls.append(QStringLiteral("openURL ") + url.absoluteString());
        return answer;
    }

    // All three calls share this list, so their relative order is kept. An entry is the method
    // name, a space and the argument, such as "launchApplication Tolva".
    QStringList calls;
    bool answer = true;

private:
    platform::ScopedOverride<platform::Workspace> override_;
};

class RecordingNotifications final : public platform::DesktopNotifications {
public:
    RecordingNotifications() : override_(*this) {}
    void postNotification(const QString &applicationName, const QString &summary, const QString &body,
                          const QString &logPrefix) override
    {
        posted.append(QStringList{applicationName, summary, body}.join(QLatin1Char('|')));
        logPrefixes.append(logPrefix);
    }

    QStringList posted;
    // Kept apart from the joined text; entry i belongs to entry i of posted.
    QStringList logPrefixes;

private:
    platform::ScopedOverride<platform::DesktopNotifications> override_;
};

// Asks the delegate as the real application does, but only records that the loop would end.
class RecordingApplication final : public platform::Application {
public:
    RecordingApplication() : override_(*this) {}
    void setDelegate(platform::ApplicationDelegate *delegate) override { delegate_ = delegate; }
    platform::ApplicationDelegate *delegate() const override { return delegate_; }
    // Returns to the caller whatever the delegate says. A refusal leaves terminateRequests at 1
    // and terminations at 0; with no delegate, both become 1.
    void terminate(const void *) override
    {
        ++terminateRequests;
        if (!delegate_ || delegate_->applicationShouldTerminate(*this) == platform::TerminateReply::TerminateNow)
            ++terminations;
    }
    bool isTerminating() const override { return terminations > 0; }
    void setExitStatus(int status) override { exitStatus = status; }
    // Hands the path over at once, as there is no loop to wait for; without a delegate the path is
    // dropped.
    void openFileWhenRunning(const QString &path) override
    {
        if (delegate_)
            delegate_->applicationOpenFile(*this, path);
    }
    // Treats every close as that of the last window. A delegate that agrees here is asked again by
    // terminate, and may still refuse.
    void windowDidClose() override
    {
        ++windowsClosed;
        if (!delegate_ || delegate_->applicationShouldTerminateAfterLastWindowClosed(*this))
            terminate(this);
    }
    // The sheet receives the call, so the event lands in the sheet's list and not in that of the
    // window it covers.
    void beginSheet(platform::Window &sheet, platform::Window &window) override { sheet.beginSheet(window); }
    void endSheet(platform::Window &sheet) override { sheet.endSheet(); }
    void handleQuitSignals() override {}
    int run() override { return 0; }

    int terminateRequests = 0;
    int terminations = 0;
    int windowsClosed = 0;
    int exitStatus = 0;

private:
    platform::ApplicationDelegate *delegate_ = nullptr;
    platform::ScopedOverride<platform::Application> override_;
};

// The quit request's outcome for each run, counted from 1.
class ScriptedQuitRequest final : public platform::QuitRequest {
public:
    ScriptedQuitRequest() : override_(*this) {}
    bool quitApplicationNamed(const QString &name) override
    {
        names.append(name);
        // The name is appended first, so the size is already the run number: 1 on the first call.
        // An outcome of run >= 3 would refuse twice and then agree.
        return outcome(int(names.size()));
    }

    std::function<bool(int run)> outcome = [](int) { return false; };
    QStringList names;

private:
    platform::ScopedOverride<platform::QuitRequest> override_;
};

class RecordingWindow final : public platform::Window {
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
    // The delegate is not kept, so performClose tells nobody; it only hides the window and logs
    // the event.
    void setDelegate(platform::WindowDelegate *) override {}
    void beginSheet(platform::Window &) override { events.append(QStringLiteral("beginSheet")); }
    void endSheet() override { events.append(QStringLiteral("endSheet")); }

    // Starts out true, so a test that checks whether a window gets shown must clear it first.
    bool visible = true;
    QStringList events;
};

class RecordingTextField final : public platform::TextField {
public:
    QString stringValue() const override { return text; }
    void setStringValue(const QString &value) override { text = value; }
    QString text;
};

class RecordingTextView final : public platform::TextView {
public:
    QString string() const override { return text.string; }
    void setAttributedString(const platform::AttributedString &value) override
    {
        text = value;
        ++replacements;
    }

    platform::AttributedString text;
    // Counts every assignment, even of equal text, which tells a view left alone from one set to
    // an empty string.
    int replacements = 0;
};

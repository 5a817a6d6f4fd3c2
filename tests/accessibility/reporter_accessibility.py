"""The built reporter as a screen reader sees it and drives it.

Runs the reporter on an Xvfb screen with the AT-SPI bus of the session bus this
script runs in (start it under dbus-run-session), against the reference
service on 127.0.0.1, walks the accessible tree of the crash alert, the review
window and the progress sheet, and drives Report... -> a description -> Send
through AT-SPI actions only. Checks that the service stored the description
and that the desktop notification arrived.

Exit status: 0 passed, 1 failed, 77 skipped (the AT-SPI bus cannot start).
"""
import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
EXCEPTION_LOG = "**********\n\nException: boom in the accessibility test\nPPC Thread State\n  srr0: 0x0\n"
DESCRIPTION = "Typed through AT-SPI: it froze while dialling"
SENT_TEXT = "Crash report sent. Thank you for helping to improve Tolva."


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def end_with_this_script():
    """In a child before it runs: SIGTERM when this script goes, however it goes (an abort too)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Children:
    """Every process this script starts, ended when it ends."""

    def __init__(self):
        self.processes = []

    def start(self, arguments, **options):
        process = subprocess.Popen(arguments, preexec_fn=end_with_this_script, **options)
        self.processes.append(process)
        return process

    def end_all(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def read_line(stream, timeout, what):
    ready, _, _ = select.select([stream], [], [], timeout)
    check(ready, "no answer from " + what + " within %d s" % timeout)
    line = stream.readline()
    check(line, what + " ended before it said anything")
    return line.decode().strip() if isinstance(line, bytes) else line.strip()


def start_xvfb(children):
    read_end, write_end = os.pipe()
    children.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                   pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as stream:
        return ":" + read_line(stream, 20, "Xvfb")


def accessibility_bus_answers():
    """Whether the session bus can start the AT-SPI bus; the reason if not."""
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                             "org.a11y.Bus.GetAddress"], capture_output=True, text=True, timeout=30)
    return answer.returncode == 0, (answer.stderr or answer.stdout).strip()


def start_service(children, service, folder, *options):
    database = os.path.join(folder, "reports.sqlite")
    process = children.start([service, "--database", database, "--port", "0", *options],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = read_line(process.stdout, 20, "tolva-service")
    check(line.startswith("listening on "), "tolva-service said: " + line)
    return line[len("listening on "):], database


def lay_out(folder, bundle):
    """A copy of the reporter's bundle beside a current stand-in client, and a home with a crash log."""
    shutil.copytree(bundle, os.path.join(folder, "TolvaCrashReporter.app"), symlinks=True)
    os.makedirs(os.path.join(folder, "Tolva.app", "Contents"))
    with open(os.path.join(folder, "Tolva.app", "Contents", "Info.plist"), "w") as info:
        info.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>\n'
                   "<key>CFBundleVersion</key><string>2.5.0.154</string>\n</dict></plist>\n")
    logs = os.path.join(folder, "home", "Library", "Logs", "CrashReporter")
    os.makedirs(logs)
    with open(os.path.join(logs, "Tolva.exception.log"), "w") as log:
        log.write(EXCEPTION_LOG)
    runtime = os.path.join(folder, "runtime")
    os.makedirs(runtime, mode=0o700)
    return os.path.join(folder, "TolvaCrashReporter.app", "Contents", "MacOS", "TolvaCrashReporter")


def start_reporter(children, executable, folder, display, base_url):
    environment = dict(os.environ)
    for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "QT_SCALE_FACTOR", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    environment.update({
        "HOME": os.path.join(folder, "home"),
        "XDG_CONFIG_HOME": os.path.join(folder, "home", ".config"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "BROWSER": "/bin/false",
    })
    return children.start([executable, "-AppleLanguages", "en", "-TLServiceBaseURL", base_url],
                          env=environment, stdout=subprocess.DEVNULL,
                          stderr=open(os.path.join(folder, "reporter.log"), "w"))


def descendants(accessible):
    for index in range(accessible.childCount):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:  # gone while walking
            continue
        if child is None:
            continue
        yield child
        yield from descendants(child)


def describe(accessible):
    return "%s %r" % (accessible.getRoleName(), accessible.name)


def wait_for(what, find, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            found = find()
        except Exception:
            found = None
        if found:
            return found
        time.sleep(0.2)
    raise Failure("no " + what + " within %d s" % timeout)


def application(pyatspi, name):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        return None
    return wait_for("accessible application " + name, find)


def window_with(app, button_name):
    """The top-level window of `app` that holds a push button named `button_name`."""
    def find():
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is None:
                continue
            for item in descendants(window):
                if item.getRoleName() == "push button" and item.name == button_name:
                    return window
        return None
    return wait_for("window with the button " + button_name, find)


def named(window, role, name):
    for item in descendants(window):
        if item.getRoleName() == role and item.name == name:
            return item
    raise Failure("no %s %r in %s; it holds: %s" % (role, name, describe(window),
                                                     ", ".join(describe(item) for item in descendants(window))))


def press(button):
    action = button.queryAction()
    names = [action.getName(index) for index in range(action.nActions)]
    check(names, describe(button) + " has no action")
    action.doAction(0)


def check_alert(app):
    alert = window_with(app, "Report...")
    check(alert.getRoleName() in ("alert", "dialog"), "the crash alert is a " + alert.getRoleName())
    check(alert.name == "Tolva Crash Reporter", "the crash alert's title is %r" % alert.name)
    labels = [item.name for item in descendants(alert) if item.getRoleName() == "label"]
    check("The application Tolva quit unexpectedly." in labels, "the crash alert's labels: %r" % labels)
    for title in ("Reopen", "Close", "Report..."):
        button = named(alert, "push button", title)
        check(button.description, describe(button) + " has no accessible description")
    check_one_focus(alert)
    return named(alert, "push button", "Report...")


def check_one_focus(window):
    """Only the focused control says it has the focus (a button row around it does not)."""
    import pyatspi
    focused = wait_for("a focused control", lambda: [describe(item) for item in descendants(window)
                                                       if item.getState().contains(pyatspi.STATE_FOCUSED)])
    check(len(focused) == 1, "%s: these say they have the focus: %r" % (describe(window), focused))


def check_review_window(app):
    window = window_with(app, "Send")
    check(window.getRoleName() in ("dialog", "frame"), "the review window is a " + window.getRoleName())
    check(window.name == "Tolva Crash Reporter", "the review window's title is %r" % window.name)
    description = named(window, "text", "Description")
    check(description.description, "the description field has no accessible description")
    log = named(window, "text", "Problem details")
    log_text = log.queryText().getText(0, -1)
    check("Exception: boom in the accessibility test" in log_text, "the log view shows %r" % log_text)
    check("PPC Thread State" not in log_text, "the log view shows the registers")
    for title in ("Send", "Send and Reopen"):
        button = named(window, "push button", title)
        check(button.description, describe(button) + " has no accessible description")
    check_details(window)
    for item in descendants(window):
        if item.getRoleName() in ("push button", "text", "label"):
            check(item.name, "a %s without a name in the review window" % item.getRoleName())
    return window, description


def check_details(window):
    """The Details disclosure: a described toggle that shows what the report sends besides its texts."""
    # Qt gives a checkable button the role of a check box.
    toggles = [item for item in descendants(window)
               if item.getRoleName() in ("toggle button", "check box") and item.name == "Details of this report"]
    check(len(toggles) == 1, "no Details toggle in the review window")
    toggle = toggles[0]
    check(toggle.description, describe(toggle) + " has no accessible description")
    press(toggle)

    def shown():
        for item in descendants(window):
            # A screen reader reads the details as the description of the label so named.
            if item.getRoleName() == "label" and item.name == "Report details":
                return item.description if "Report id: " in item.description else None
        return None
    text = wait_for("the report's details", shown)
    for line in ("Sent to: 127.0.0.1:", "Client version: 2.5.0.154", "Language: en", "Crash log: "):
        check(line in text, "the details lack %r:\n%s" % (line, text))


def type_description(description):
    description.queryEditableText().setTextContents(DESCRIPTION)
    shown = wait_for("the typed description", lambda: description.queryText().getText(0, -1) == DESCRIPTION and True)
    check(shown, "the description field did not take the text")


def pump_events(done, timeout):
    """Delivers the AT-SPI events that have come in until `done()` or the timeout."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while not done() and time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.05)


def wait_for_exit(process, timeout, what):
    try:
        code = process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the reporter was still running %d s after %s" % (timeout, what))
    check(code == 0, "the reporter ended with %d after %s" % (code, what))


def stored_report(service, database):
    answer = subprocess.run([service, "--database", database, "--print-report", "latest"],
                            capture_output=True, text=True, timeout=30)
    return answer.stdout if answer.returncode == 0 else None


def sheet_run(pyatspi, arguments, children, folder, display):
    """Send against a service that never answers the version: the sheet stays; its Cancel quits."""
    os.makedirs(folder)
    base_url, database = start_service(children, arguments.service, folder, "--version-reply", "never")
    reporter = start_reporter(children, lay_out(folder, arguments.bundle), folder, display, base_url)
    app = application(pyatspi, "TolvaCrashReporter")
    press(check_alert(app))
    window, description = check_review_window(app)
    type_description(description)
    press(named(window, "push button", "Send"))

    sheet = window_with(app, "Cancel")
    check(sheet.getRoleName() in ("dialog", "frame"), "the progress sheet is a " + sheet.getRoleName())
    check(sheet.name == "Sending Report", "the progress sheet's title is %r" % sheet.name)
    bar = named(sheet, "progress bar", "Sending report")
    check(bar.getState().contains(pyatspi.STATE_BUSY), "the animated progress bar is not busy")
    named(sheet, "label", "Sending the crash report to Tolva\u2026")
    for title in ("Cancel", "Send Later"):
        button = named(sheet, "push button", title)
        check(button.description, describe(button) + " has no accessible description")
    press(named(sheet, "push button", "Cancel"))
    wait_for_exit(reporter, 20, "Cancel on the sheet")
    check(stored_report(arguments.service, database) is None, "a report was stored although Cancel was pressed")


def send_run(pyatspi, arguments, children, folder, display):
    """Report... -> a description -> Send: the service stores it and the user is told."""
    os.makedirs(folder)
    record = os.path.join(folder, "notifications.jsonl")
    notifier = children.start(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "fake_notifications.py"),
                               record], stdout=subprocess.PIPE)
    check(read_line(notifier.stdout, 20, "the notification service") == "ready", "the notification service did not start")
    base_url, database = start_service(children, arguments.service, folder)
    reporter = start_reporter(children, lay_out(folder, arguments.bundle), folder, display, base_url)
    app = application(pyatspi, "TolvaCrashReporter")
    press(check_alert(app))
    window, description = check_review_window(app)
    type_description(description)
    # What became of the report is said on the sheet's status line before the
    # reporter ends: its new name is announced (the text itself is checked in
    # the widget tests; the object is gone by the time it could be read here).
    heard = []
    listener = lambda event: heard.append(str(event.type))
    pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-name")
    press(named(window, "push button", "Send"))
    wait_for_exit(reporter, 60, "Send")
    pump_events(lambda: heard, 10)
    pyatspi.Registry.deregisterEventListener(listener, "object:property-change:accessible-name")
    check(heard, "the sheet's status line never announced what became of the report")

    report = stored_report(arguments.service, database)
    check(report is not None, "the service stored no report")
    check(DESCRIPTION in report, "the stored report lacks the description:\n" + report)
    check("Exception: boom in the accessibility test" in report, "the stored report lacks the log:\n" + report)

    def notified():
        if not os.path.exists(record):
            return None
        with open(record, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.strip()]
    calls = wait_for("desktop notification", notified, timeout=10)
    check(len(calls) == 1, "notifications: %r" % calls)
    # The notification names the report by the start of the id the service stored.
    stored_id = re.search(r"^X-Tolva-Report-Id: (\S+)$", report, re.M)
    check(stored_id is not None, "the stored report has no id:\n" + report)
    check(calls[0]["body"] == SENT_TEXT + "\nReport " + stored_id.group(1)[:8], "the notification said %r" % calls[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bundle", required=True, help="the built TolvaCrashReporter.app")
    parser.add_argument("--service", required=True, help="the built tolva-service")
    arguments = parser.parse_args()

    answers, reason = accessibility_bus_answers()
    if not answers:
        print("SKIPPED: the AT-SPI bus cannot start on this session bus: " + reason)
        return SKIPPED
    import pyatspi  # a missing package fails the test: the install script provides it

    children = Children()
    folder = tempfile.mkdtemp(prefix="tolva-a11y-")
    step = "starting"
    try:
        display = start_xvfb(children)
        step = "the progress sheet"
        sheet_run(pyatspi, arguments, children, os.path.join(folder, "sheet"), display)
        step = "sending"
        send_run(pyatspi, arguments, children, os.path.join(folder, "send"), display)
        print("passed: alert, review window and sheet read and driven through AT-SPI")
        return 0
    except Failure as failure:
        print("FAILED (%s): %s" % (step, failure))
        for log in ("sheet/reporter.log", "send/reporter.log"):
            path = os.path.join(folder, log)
            if os.path.exists(path):
                print("--- " + log)
                print(open(path, errors="replace").read()[-4000:])
        return 1
    finally:
        children.end_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

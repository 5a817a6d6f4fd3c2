#!/usr/bin/env python3
"""How long the reporter takes to end after SIGTERM while it reads, shows or
sends a large log. Runs the built reporter with "-TLAutoSubmit YES" on a log of
SIZE MiB against a service on 127.0.0.1, sends SIGTERM after each of a range of
delays, and prints the delay and the time from the signal to the exit.
Usage: bench/quit-latency.py [BUILD_DIR] [SIZE_MIB]   (default: build 64)"""
import os, re, shutil, signal, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
size = sys.argv[2] if len(sys.argv) > 2 else "64"
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from reporter_layout import ReporterLayout
work = tempfile.mkdtemp()
service = None
try:
    service = subprocess.Popen([os.path.join(build, "service/tolva-service"), "--database", os.path.join(work, "db.sqlite"),
                                "--port", "0", "--max-report-bytes", str(1 << 30)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base_url = re.match(r"listening on (http://127\.0\.0\.1:\d+/)", service.stdout.readline()).group(1)

    layout = ReporterLayout(work, build)
    subprocess.run([sys.executable, os.path.join(here, "make-crash-log.py"), layout.log, size], check=True)
    environment = layout.environment
    command = [layout.reporter,
               "-TLAutoSubmit", "YES", "-TLServiceBaseURL", base_url]
    started = time.monotonic()
    subprocess.run(command, env=environment, stderr=subprocess.DEVNULL, check=False)
    whole = time.monotonic() - started
    print("whole run without a signal: %.0f ms" % (whole * 1000))
    print("%10s %14s" % ("signal ms", "exit after ms"))
    worst = 0.0
    steps = 12
    for step in range(steps):
        delay = whole * step / steps
        reporter = subprocess.Popen(command, env=environment, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        signalled = time.monotonic()
        reporter.send_signal(signal.SIGTERM)
        reporter.wait()
        latency = time.monotonic() - signalled
        worst = max(worst, latency)
        print("%10.0f %14.0f" % (delay * 1000, latency * 1000))
    print("worst: %.0f ms" % (worst * 1000))
finally:
    if service:
        service.terminate()
        service.wait()
    shutil.rmtree(work, ignore_errors=True)

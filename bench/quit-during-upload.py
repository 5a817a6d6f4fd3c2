#!/usr/bin/env python3
"""Quitting during the upload of a large report: the built reporter, run with
"-TLAutoSubmit YES" on a log of SIZE MiB against a service on 127.0.0.1 that
answers the version and then takes the report's body very slowly, gets SIGTERM
once its upload has begun and keeps the report pending. Measures the time from
the signal to its exit and its peak memory, against the floor of writing,
syncing and renaming as many bytes (write_sync_floor) and against the peak of
a normal send of the same log to tolva-service. Runs interleaved; medians.
Usage: bench/quit-during-upload.py [BUILD_DIR] [SIZE_MIB] [RUNS]   (default: build-release 64 5)"""
import http.server, os, re, shutil, signal, socketserver, subprocess, sys, tempfile, threading, time

build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
size = sys.argv[2] if len(sys.argv) > 2 else "64"
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from reporter_layout import ReporterLayout
uploading = threading.Event()


class SlowService(http.server.BaseHTTPRequestHandler):
    """The version answer at once; an upload read a little and then held."""

    def do_GET(self):
        body = b"F2.5.0.154"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(64 * 1024)
        uploading.set()
        time.sleep(60)

    def log_message(self, *arguments):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def median(values):
    return sorted(values)[len(values) // 2]


work = tempfile.mkdtemp()
service = None
slow = Server(("127.0.0.1", 0), SlowService)
threading.Thread(target=slow.serve_forever, daemon=True).start()
try:
    service = subprocess.Popen([os.path.join(build, "service/tolva-service"), "--database", os.path.join(work, "db.sqlite"),
                                "--port", "0", "--max-report-bytes", str(1 << 30)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    base_url = re.match(r"listening on (http://127\.0\.0\.1:\d+/)", service.stdout.readline()).group(1)
    slow_url = "http://127.0.0.1:%d/" % slow.server_address[1]

    layout = ReporterLayout(work, build)
    home, log, pending, environment, reporter = (layout.home, layout.log, layout.pending, layout.environment,
                                                 layout.reporter)
    subprocess.run([sys.executable, os.path.join(here, "make-crash-log.py"), log, size], check=True)
    floor_folder = os.path.join(work, "floor")
    os.makedirs(floor_folder)

    quits, quit_peaks, floors, send_peaks, file_sizes = [], [], [], [], []
    for _ in range(runs):
        shutil.rmtree(pending, ignore_errors=True)
        uploading.clear()
        child = subprocess.Popen([reporter, "-TLAutoSubmit", "YES", "-TLServiceBaseURL", slow_url], env=environment,
                                 stderr=subprocess.DEVNULL)
        if not uploading.wait(60):
            raise SystemExit("the reporter never began its upload")
        signalled = time.monotonic()
        child.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(child.pid, 0)
        quits.append(time.monotonic() - signalled)
        quit_peaks.append(usage.ru_maxrss)
        child.returncode = 0
        kept = os.listdir(pending)
        if len(kept) != 1:
            raise SystemExit("the reporter kept %d reports" % len(kept))
        file_sizes.append(os.path.getsize(os.path.join(pending, kept[0])))

        # A fresh folder each time, as the reporter's pending folder is.
        shutil.rmtree(floor_folder, ignore_errors=True)
        os.makedirs(floor_folder)
        floor = subprocess.run([os.path.join(build, "bench/write_sync_floor"), floor_folder, str(file_sizes[-1])],
                               capture_output=True, text=True, check=True)
        floors.append(float(floor.stdout) / 1000)

        shutil.rmtree(pending, ignore_errors=True)
        child = subprocess.Popen([reporter, "-TLAutoSubmit", "YES", "-TLServiceBaseURL", base_url], env=environment,
                                 stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(child.pid, 0)
        send_peaks.append(usage.ru_maxrss)
        child.returncode = 0

    quit_ms, floor_ms = median(quits) * 1000, median(floors) * 1000
    print("quitting during the upload of a %s MiB report (median of %d): %.0f ms from SIGTERM to exit, "
          "writing, syncing and renaming %.1f MiB %.0f ms, ratio %.2f (goal: at most 1.5x)"
          % (size, runs, quit_ms, median(file_sizes) / 1048576, floor_ms, quit_ms / floor_ms))
    print("peak memory: quitting %.0f MiB, a normal send %.0f MiB, ratio %.2f (goal: at most 1)"
          % (median(quit_peaks) / 1024, median(send_peaks) / 1024, median(quit_peaks) / median(send_peaks)))
finally:
    slow.shutdown()
    if service:
        service.terminate()
        service.wait()
    shutil.rmtree(work, ignore_errors=True)

#!/usr/bin/env python3
"""The automatic report's own cost: the built reporter run with "-TLAutoSubmit
YES" on a log of each size, against `curl --data-binary` of the same body, both
as whole processes against a receiver on 127.0.0.1 that only reads the body
(and answers the version), runs interleaved. Prints the median wall and
processor time of each, the cost per MiB between the sizes, and the ratios.
Usage: bench/report-cost-vs-curl.py [BUILD_DIR] [RUNS] [SIZES_MIB...]   (default: build-release 5 16 64)"""
import http.server, os, re, shutil, socketserver, subprocess, sys, tempfile, threading, time

build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
sizes = [int(size) for size in sys.argv[3:]] or [16, 64]
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
from reporter_layout import ReporterLayout


class Sink(http.server.BaseHTTPRequestHandler):
    """Reads the whole body into nothing and answers; the version answer for a GET."""
    protocol_version = "HTTP/1.1"

    def answer(self, body):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer(b"F2.5.0.154")

    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                return
            left -= len(chunk)
        self.answer(b"ok")

    def log_message(self, *arguments):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def run(command, environment=None):
    """Wall seconds and processor seconds (user and system) of one run."""
    started = time.monotonic()
    child = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    if status != 0:
        raise SystemExit("%s ended with status %d" % (command[0], status))
    return time.monotonic() - started, usage.ru_utime + usage.ru_stime


def median(values):
    return sorted(values)[len(values) // 2]


work = tempfile.mkdtemp()
sink = Server(("127.0.0.1", 0), Sink)
threading.Thread(target=sink.serve_forever, daemon=True).start()
try:
    base_url = "http://127.0.0.1:%d/" % sink.server_address[1]
    layout = ReporterLayout(work, build)
    home, log, environment = layout.home, layout.log, layout.environment
    reporter = [layout.reporter, "-TLAutoSubmit", "YES",
                "-TLServiceBaseURL", base_url]
    body = os.path.join(work, "body")
    results = {}
    print("%-8s %12s %12s %12s %12s %8s %8s" % ("log", "reporter ms", "curl ms", "reporter cpu", "curl cpu", "wall", "cpu"))
    for size in sizes:
        subprocess.run([sys.executable, os.path.join(here, "make-crash-log.py"), log, str(size)], check=True)
        data = open(log, "rb").read()
        escaped = re.sub(rb"[^\x20-\x7e]|[%&=+]", lambda m: b"%%%02x" % m.group()[0], data)
        with open(body, "wb") as out:
            out.write(b"desc=&log=" + escaped)
        curl = ["curl", "-sS", "-o", "/dev/null", "-H", "X-Tolva-Bug-Report: Tolva", "-H",
                "Content-Type: application/x-www-form-urlencoded", "--data-binary", "@" + body,
                base_url + "ui/3/2.5.0.154/en/errorreport"]
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(run(reporter, environment))
            theirs.append(run(curl))
        results[size] = (median([r[0] for r in ours]), median([r[0] for r in theirs]),
                         median([r[1] for r in ours]), median([r[1] for r in theirs]))
        wall, curl_wall, cpu, curl_cpu = results[size]
        print("%-8s %12.0f %12.0f %12.0f %12.0f %8.2f %8.2f" % ("%d MiB" % size, wall * 1000, curl_wall * 1000,
                                                               cpu * 1000, curl_cpu * 1000, wall / curl_wall,
                                                               cpu / curl_cpu))
    if len(sizes) >= 2:
        low, high = sizes[0], sizes[-1]
        per = lambda index: (results[high][index] - results[low][index]) / (high - low) * 1000
        print("per MiB from %d to %d MiB: reporter %.1f ms, curl %.1f ms, ratio %.2f (goal: at most 1.5x); "
              "processor %.1f against %.1f ms, ratio %.2f" % (low, high, per(0), per(1), per(0) / per(1), per(2), per(3),
                                                              per(2) / per(3)))
finally:
    sink.shutdown()
    shutil.rmtree(work, ignore_errors=True)

"""The figures of `concurrency` and `retries`: a slow service hidden behind
requests in flight, large digests on both cores, the client's own CPU per
file, a throttling service, and the memory of a wide batch."""

import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.request

from . import fixtures
from .measure import BenchError, Figure, interleaved, median, mib, run, seconds_text, time_figure

LATENCY_FILES = 1000
LATENCY_DELAY_MS = 20
LATENCY_CONCURRENCY = 8
DIGEST_FILES = 8
DIGEST_SIZE = 64 * fixtures.MIB
CPU_FILES = 5000
THROTTLE_FILES = 400
THROTTLE_CAP = 4
MEMORY_FILES = 1000
INTERRUPT_SIZE = 4 << 30
INTERRUPT_LIMIT_S = 1.0


def _control(service, path, payload=None):
    data = None if payload is None else json.dumps(payload).encode()
    request = urllib.request.Request(f"http://{service.address}{path}", data=data,
                                     headers={"Content-Type": "application/json"},
                                     method="GET" if payload is None else "POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        body = reply.read()
    return json.loads(body) if body else None


def _settings(service, **settings):
    _control(service, "/_control/reset", {})
    _control(service, "/_control/settings", settings)
    _control(service, "/_control/counters/reset", {})


def _scenario(bench, name, service, extra=""):
    """A working folder for `service` whose configuration adds `extra`."""
    cwd = bench.scenario(name, service)
    if extra:
        with open(os.path.join(cwd, "configs", "config.yaml"), "a") as f:
            f.write(extra)
    return cwd


def _sign_dir(bench, cwd, folder, count, peak=False, capture=False):
    """signDir over `folder`; checks that all `count` files were recorded."""
    data = os.path.join(cwd, "data.txt")
    if os.path.exists(data):
        os.remove(data)
    out = run([bench.programs.tool, "signDir", "-p", folder], cwd=cwd, capture=True, peak=peak)
    with open(data) as f:
        recorded = sum(1 for _ in f)
    if recorded != count:
        raise BenchError(f"signDir recorded {recorded} of {count} files: {out.output[-300:]}")
    return out


def latency(bench):
    """1,000 files of 1 KiB, every reply 20 ms late: concurrency 8 against
    the ideal 1,000 x 20 ms / 8, and against concurrency 1."""
    folder = bench.path("latency")
    fixtures.tree(folder, LATENCY_FILES, per_dir=100, size=1024, seed=11)
    service = bench.slow
    wide = _scenario(bench, "latency-8", service, f"concurrency: {LATENCY_CONCURRENCY}\n")
    narrow = _scenario(bench, "latency-1", service)
    _settings(service, delay_ms=LATENCY_DELAY_MS)
    # Twenty seconds a sample: the sequential side gets fewer rounds.
    rounds = min(bench.rounds, 3)
    wide_s, narrow_s = interleaved(rounds, [
        lambda: _sign_dir(bench, wide, folder, LATENCY_FILES).seconds,
        lambda: _sign_dir(bench, narrow, folder, LATENCY_FILES).seconds,
    ])
    _settings(service)
    ideal = LATENCY_FILES * LATENCY_DELAY_MS / 1000.0 / LATENCY_CONCURRENCY
    t, n = median(wide_s), median(narrow_s)
    figure = Figure("latency-8", seconds_text(t), seconds_text(ideal) + " ideal", t / ideal, "<= 1.25x",
                    t / ideal <= 1.25 and t / n <= 0.15)
    figure.notes.append(f"concurrency 1 {seconds_text(n)}: ratio {t / n:.3f}x, target <= 0.15x")
    return figure


def digest_wide(bench):
    """8 files of 64 MiB against nginx: concurrency 2 against the
    sequential batch, on two cores."""
    folder = bench.path("digest-wide")
    fixtures.tree(folder, DIGEST_FILES, per_dir=DIGEST_FILES, size=DIGEST_SIZE, seed=12)
    service = bench.fast
    wide = _scenario(bench, "digest-2", service, "concurrency: 2\n")
    narrow = _scenario(bench, "digest-1", service)
    wide_s, narrow_s = interleaved(bench.rounds, [
        lambda: _sign_dir(bench, wide, folder, DIGEST_FILES).seconds,
        lambda: _sign_dir(bench, narrow, folder, DIGEST_FILES).seconds,
    ])
    return time_figure("digest-2", wide_s, narrow_s, 0.6, [f"{os.cpu_count()} cores"])


def cpu(bench):
    """5,000 files of 1 KiB against nginx: concurrency 1 against the bare
    keep-alive loop, and concurrency 4 against concurrency 1."""
    folder = bench.path("batch")
    paths = fixtures.tree(folder, CPU_FILES, per_dir=100, size=1024, seed=2)
    bodies = fixtures.sign_bodies(paths, bench.path("batch-bodies.txt"))
    service = bench.fast
    narrow = _scenario(bench, "cpu-1", service)
    wide = _scenario(bench, "cpu-4", service, "concurrency: 4\n")
    narrow_s, wide_s, loop_s = interleaved(bench.rounds, [
        lambda: _sign_dir(bench, narrow, folder, CPU_FILES).seconds,
        lambda: _sign_dir(bench, wide, folder, CPU_FILES).seconds,
        lambda: run([bench.programs.post_loop, bench.sign_url(service), bodies]).seconds,
    ])
    figure = time_figure("cpu-1", narrow_s, loop_s, 1.25)
    speedup = median(narrow_s) / median(wide_s)
    wide_figure = Figure("cpu-4", seconds_text(median(wide_s)), seconds_text(median(narrow_s)),
                         median(wide_s) / median(narrow_s), ">= 1.3x tp", speedup >= 1.3,
                         [f"throughput {speedup:.2f}x concurrency 1"])
    return [figure, wide_figure]


def throttled(bench):
    """A service that takes 4 requests at once and answers 429 with
    Retry-After: 1 above that; concurrency 16, retries 5. Every file must be
    signed, and the second half of the batch draw fewer 429s than the first."""
    folder = bench.path("throttled")
    fixtures.tree(folder, THROTTLE_FILES, per_dir=100, size=1024, seed=13)
    service = bench.slow
    cwd = _scenario(bench, "throttled", service, "concurrency: 16\nretries: 5\n")
    _settings(service, delay_ms=20, max_in_flight=THROTTLE_CAP, retry_after="1")
    halfway = {}
    stop = threading.Event()

    def watch():
        # The 429s drawn by the time half the files had their answer.
        while not stop.is_set():
            counters = _control(service, "/_control/counters")
            if counters["requests"] - counters["throttled"] >= THROTTLE_FILES // 2:
                halfway.setdefault("throttled", counters["throttled"])
                return
            time.sleep(0.01)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        out = _sign_dir(bench, cwd, folder, THROTTLE_FILES, capture=True)
    finally:
        stop.set()
        watcher.join()
    counters = _control(service, "/_control/counters")
    _settings(service)
    first = halfway.get("throttled", counters["throttled"])
    second = counters["throttled"] - first
    signed = re.search(rf"成功{THROTTLE_FILES}个,失败0个", out.output) is not None
    return Figure("throttled-16", seconds_text(out.seconds), f"{counters['max_in_flight']} at once",
                  second / first if first else 0.0, "2nd < 1st", signed and second < first,
                  [f"429s first half {first}, second half {second}; all signed: {signed}"])


def memory_wide(bench):
    """Peak resident memory of signDir over 1,000 files with concurrency 8."""
    folder = bench.path("latency")
    fixtures.tree(folder, MEMORY_FILES, per_dir=100, size=1024, seed=11)
    service = bench.fast
    cwd = _scenario(bench, "memory-8", service, "concurrency: 8\n")
    peaks = [_sign_dir(bench, cwd, folder, MEMORY_FILES, peak=True).peak_kib for _ in range(min(bench.rounds, 3))]
    peak = mib(max(peaks))
    return Figure("memory-8", f"{peak:.1f}MiB", "32MiB", peak / 32.0, "<= 1.00x", peak <= 32.0)


def _holds_open(pid, path):
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


def interrupt(bench):
    """From Ctrl-C to the records merged while a 4 GiB file is being digested
    ahead, one request at a time and with concurrency 3."""
    folder = bench.path("interrupt")
    os.makedirs(folder, exist_ok=True)
    small = [os.path.join(folder, name) for name in ("a.txt", "b.txt")]
    for path in small:
        with open(path, "w") as f:
            f.write(path)
    big = os.path.join(folder, "big.bin")
    with open(big, "wb") as f:
        f.truncate(INTERRUPT_SIZE)  # sparse: seconds of digest, no disk space
    list_file = os.path.join(folder, "list.txt")
    with open(list_file, "w") as f:
        f.write("".join(p + "\n" for p in [*small, big]))
    service = bench.slow
    figures = []
    for name, extra in (("interrupt", ""), ("interrupt-3", "concurrency: 3\n")):
        cwd = _scenario(bench, name, service, extra)
        data = os.path.join(cwd, "data.txt")
        samples = []
        for _ in range(bench.rounds):
            _settings(service)
            if os.path.exists(data):
                os.remove(data)
            proc = subprocess.Popen([bench.programs.tool, "signList", "--path", list_file], cwd=cwd,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            deadline = time.monotonic() + 60
            while not _holds_open(proc.pid, big) and time.monotonic() < deadline:
                time.sleep(0.005)
            time.sleep(0.3)  # the small files answered; the large digest well under way
            start = time.perf_counter()
            proc.send_signal(signal.SIGINT)
            while not os.path.exists(data) and proc.poll() is None:
                time.sleep(0.001)
            merged = time.perf_counter() - start
            err = proc.communicate(timeout=600)[1]
            answered = _control(service, "/_control/counters")["requests"]
            recorded = sum(1 for _ in open(data)) if os.path.exists(data) else 0
            if proc.returncode != 130 or recorded != answered:
                raise BenchError(f"{name}: status {proc.returncode}, {recorded} records of {answered} signed: {err}")
            samples.append(merged)
        m = median(samples)
        figures.append(Figure(name, seconds_text(m), seconds_text(INTERRUPT_LIMIT_S), m / INTERRUPT_LIMIT_S,
                              "<= 1.00x", m <= INTERRUPT_LIMIT_S))
    return figures

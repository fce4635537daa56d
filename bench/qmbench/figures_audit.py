"""The audit figure: a batch whose TCP audit collector has gone away,
against the same batch with no collector configured."""

import os
import re
import socket
import threading

from . import fixtures
from .measure import BenchError, interleaved, median, run, seconds_text, time_figure

GONE_FILES = 1000
GONE_DELAY_MS = 20


class GoneCollector:
    """A TCP port on 127.0.0.1 that takes one run's connection and then
    stops answering: the connection is closed at once and the queue of
    pending connections (backlog 0) is kept full by a connection nobody
    accepts, so that Linux drops every further handshake unanswered, as for
    a host that is gone. Nothing needs root."""

    def __init__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(0)
        self._filler = None
        self._thread = None
        self.address = "127.0.0.1:%d" % self._listener.getsockname()[1]

    def arm(self):
        """Makes the port answer the next run's first connection only."""
        if self._filler is not None:
            self._filler.close()
            self._filler = None
            self._listener.settimeout(1)
            try:
                self._listener.accept()[0].close()  # the filler's end, still queued
            except socket.timeout:
                pass
        self._thread = threading.Thread(target=self._take_one, daemon=True)
        self._thread.start()

    def _take_one(self):
        self._listener.settimeout(30)
        try:
            conn, _ = self._listener.accept()
        except socket.timeout:
            return
        conn.close()
        self._filler = socket.create_connection(self._listener.getsockname(), timeout=5)

    def disarm(self):
        if self._thread is not None:
            self._thread.join()
            self._thread = None

    def close(self):
        self.disarm()
        if self._filler is not None:
            self._filler.close()
        self._listener.close()


def _config(bench, name, service, extra):
    cwd = bench.path("run-" + name)
    os.makedirs(os.path.join(cwd, "configs"), exist_ok=True)
    with open(os.path.join(cwd, "configs", "config.yaml"), "w") as f:
        f.write(f'signWay: 1\nipaAddress: "{service.address}"\ntimeoutSec: 60\ndataFilePath: "data.txt"\n{extra}')
    return cwd


def _sign_dir(bench, cwd, folder, expect):
    """signDir over `folder`; every file recorded and `expect` in its output."""
    data = os.path.join(cwd, "data.txt")
    if os.path.exists(data):
        os.remove(data)
    out = run([bench.programs.tool, "signDir", "-p", folder], cwd=cwd, capture=True)
    with open(data) as f:
        recorded = sum(1 for _ in f)
    if recorded != GONE_FILES:
        raise BenchError(f"signDir recorded {recorded} of {GONE_FILES} files: {out.output[-300:]}")
    if not re.search(expect, out.output):
        raise BenchError(f"signDir did not log {expect!r}: {out.output[-600:]}")
    return out


def gone_collector(bench):
    """1,000 files of 1 KiB, every reply 20 ms late (a service across a
    network), with syslogTransport tcp and a collector that goes away after
    the run connected, against the same batch with no syslogAddress."""
    folder = bench.path("gone-collector")
    fixtures.tree(folder, GONE_FILES, per_dir=100, size=1024, seed=13)
    service = bench.slow
    collector = GoneCollector()
    gone = _config(bench, "gone-collector-tcp", service,
                   f'syslogAddress: "{collector.address}"\nsyslogTransport: tcp\n')
    none = _config(bench, "gone-collector-none", service, "")
    lost = []

    def with_gone_collector():
        service.delay(GONE_DELAY_MS, GONE_FILES)
        collector.arm()
        try:
            out = _sign_dir(bench, gone, folder, r"syslog发送失败,共(\d+)条审计消息未送达")
        finally:
            collector.disarm()
        lost.append(int(re.search(r"共(\d+)条", out.output).group(1)))
        return out.seconds

    def without_collector():
        service.delay(GONE_DELAY_MS, GONE_FILES)
        return _sign_dir(bench, none, folder, r"syslog连接失败,未配置syslog地址").seconds

    # Twenty seconds a sample: fewer rounds.
    rounds = min(bench.rounds, 3)
    try:
        gone_s, none_s = interleaved(rounds, [with_gone_collector, without_collector])
    finally:
        collector.close()
    figure = time_figure("gone-collector", gone_s, none_s, 1.2)
    figure.notes.append(f"audit messages lost per run {min(lost)}-{max(lost)} of {GONE_FILES}; "
                        f"{GONE_DELAY_MS} ms a reply, no collector {seconds_text(median(none_s))}")
    return figure

"""The batch figures: the per-file overhead of a long batch, and how far
digesting ahead hides the digest behind a slow service."""

import os
import re

from . import fixtures
from .measure import BenchError, interleaved, median, run, seconds_text, time_figure

BATCH_FILES = 5000
AHEAD_FILES = 200
AHEAD_SIZE = 4 * fixtures.MIB
AHEAD_DELAY_MS = 20


def _sign_dir(bench, cwd, folder, count):
    """signDir over `folder`; checks that all `count` files were signed."""
    data = os.path.join(cwd, "data.txt")
    if os.path.exists(data):
        os.remove(data)  # every run merges into the same empty start
    out = run([bench.programs.tool, "signDir", "-p", folder], cwd=cwd, capture=True)
    if not re.search(rf"文件夹内匹配的文件有{count}个", out.output):
        raise BenchError(f"signDir did not select {count} files: {out.output[:300]}")
    with open(data) as f:
        recorded = sum(1 for _ in f)
    if recorded != count:
        raise BenchError(f"signDir recorded {recorded} of {count} files")
    return out.seconds


def batch(bench):
    """signDir over 5,000 small files against nginx, against a bare
    keep-alive libcurl loop posting the same bodies; one connection each."""
    folder = bench.path("batch")
    paths = fixtures.tree(folder, BATCH_FILES, per_dir=100, size=1024, seed=2)
    bodies = fixtures.sign_bodies(paths, bench.path("batch-bodies.txt"))
    service = bench.fast
    cwd = bench.scenario("batch", service)
    connections = {"tool": set(), "loop": set()}

    def counted(kind, fn):
        def sample():
            mark = service.log_mark()
            seconds = fn()
            requests, conns = service.connections(mark)
            if requests != BATCH_FILES:
                raise BenchError(f"{kind}: nginx logged {requests} requests instead of {BATCH_FILES}")
            connections[kind].add(conns)
            return seconds
        return sample

    tool_s, ref_s = interleaved(bench.rounds, [
        counted("tool", lambda: _sign_dir(bench, cwd, folder, BATCH_FILES)),
        counted("loop", lambda: run([bench.programs.post_loop, bench.sign_url(service), bodies]).seconds),
    ])
    figure = time_figure("batch", tool_s, ref_s, 1.25)
    tool_conns = max(connections["tool"])
    figure.notes.append(f"TCP connections per batch: tool {tool_conns}, loop {max(connections['loop'])}")
    figure.met = figure.met and tool_conns == 1
    return figure


def hash_ahead(bench):
    """signDir over 200 files of 4 MiB against a service that answers after
    20 ms, against the larger of the digest alone and the bare loop."""
    folder = bench.path("ahead")
    paths = fixtures.tree(folder, AHEAD_FILES, per_dir=AHEAD_FILES, size=AHEAD_SIZE, seed=3)
    bodies = fixtures.sign_bodies(paths, bench.path("ahead-bodies.txt"))
    listing = fixtures.list_file(bench.path("ahead-list.txt"), paths)
    service = bench.slow
    cwd = bench.scenario("ahead", service)

    def delayed(fn):
        def sample():
            service.delay(AHEAD_DELAY_MS, AHEAD_FILES)
            return fn()
        return sample

    tool_s, loop_s, digest_s = interleaved(bench.rounds, [
        delayed(lambda: _sign_dir(bench, cwd, folder, AHEAD_FILES)),
        delayed(lambda: run([bench.programs.post_loop, bench.sign_url(service), bodies]).seconds),
        lambda: run([bench.programs.digest, "files", listing]).seconds,
    ])
    reference = loop_s if median(loop_s) >= median(digest_s) else digest_s
    figure = time_figure("hash-ahead", tool_s, reference, 1.15)
    figure.notes.append(f"digest alone {seconds_text(median(digest_s))}, loop alone {seconds_text(median(loop_s))}")
    return figure

"""The figures without a service in the way: the data file with a million
records, the directory walk and the start-up."""

import os
import shutil

from . import fixtures
from .measure import BenchError, interleaved, median, mib, run, time_figure

RECORDS = 1_000_000
LOOKUPS = 10_000
WALK_FILES = 200_000
NO_MATCH = r"\.nomatch$"
STARTS_PER_SAMPLE = 20


def _store(bench):
    """The million-record data file and a scenario folder whose data file
    is a fresh copy of it before every sample."""
    pristine = fixtures.data_file(bench.path("records.txt"), RECORDS)
    cwd = bench.scenario("store", bench.fast)
    data = os.path.join(cwd, "data.txt")
    if not os.path.exists(data):
        shutil.copyfile(pristine, data)
    return pristine, cwd, data


def merge(bench):
    """signOne of a new file into the data file, against `cp` of it."""
    pristine, cwd, data = _store(bench)
    with open(os.path.join(cwd, "new.txt"), "w") as f:
        f.write("a file the data file does not hold yet\n")
    copy = bench.path("records-copy.txt")
    size = os.path.getsize(pristine)
    peaks = []

    def restore():
        shutil.copyfile(pristine, data)
        if os.path.exists(copy):
            os.remove(copy)

    def tool():
        out = run([bench.programs.tool, "signOne", "-p", "new.txt"], cwd=cwd, capture=True, peak=True)
        if "new.txt 签名成功" not in out.output or os.path.getsize(data) <= size:
            raise BenchError(f"signOne did not add its record: {out.output[-300:]}")
        peaks.append(out.peak_kib)
        return out.seconds

    def durable_copy():
        return run(["cp", pristine, copy]).seconds + run(["sync", copy]).seconds

    # The tool flushes the new file to disk before renaming it over the old
    # one; "cp" alone does not, so the flushed copy is shown beside it.
    tool_s, ref_s, synced_s = interleaved(
        bench.rounds, [tool, lambda: run(["cp", pristine, copy]).seconds, durable_copy], before=restore)
    restore()
    memory = median(peaks) * 1024 / size
    figure = time_figure("store merge", tool_s, ref_s, 3.0)
    figure.notes.append(f"against cp + sync {median(tool_s) / median(synced_s):.2f}x")
    figure.notes.append(f"peak memory {mib(median(peaks)):.1f}MiB = {memory:.2f}x the {mib(size / 1024):.0f}MiB "
                        "file (target <= 2.50x)")
    figure.met = figure.met and memory <= 2.5
    return figure


def lookup(bench):
    """verifyList of 10,000 paths without a record (no round trips), against
    one sequential read of the data file."""
    _, cwd, data = _store(bench)
    missing = [f"/srv/archive/p{n % 1000:03d}/d{n % 100:02d}/missing-{n:07d}.bin" for n in range(LOOKUPS)]
    listing = fixtures.list_file(os.path.join(cwd, "missing.txt"), missing)

    def tool():
        out = run([bench.programs.tool, "verifyList", "--path", listing], cwd=cwd, capture=True)
        if f"未签名文件{LOOKUPS}个:" not in out.output:
            raise BenchError(f"verifyList did not report {LOOKUPS} unsigned files: {out.output[:300]}")
        return out.seconds

    tool_s, ref_s = interleaved(bench.rounds, [tool, lambda: run(["cat", data]).seconds])
    return time_figure("store lookup", tool_s, ref_s, 2.0)


def walk(bench):
    """signDir with an expression matching none of 200,000 files, against
    `find DIR -type f | grep -E EXPR`."""
    folder = bench.path("walk")
    fixtures.tree(folder, WALK_FILES, per_dir=1000, size=0, seed=4)
    cwd = bench.scenario("walk", bench.fast)

    def tool():
        out = run([bench.programs.tool, "signDir", "-p", folder, "-r", NO_MATCH], cwd=cwd, capture=True)
        if "文件夹内匹配的文件有0个" not in out.output:
            raise BenchError(f"signDir selected files: {out.output[:300]}")
        return out.seconds

    pipeline = f"find '{folder}' -type f | grep -E '{NO_MATCH}'"
    tool_s, ref_s = interleaved(bench.rounds, [tool, lambda: run(["sh", "-c", pipeline], ok_status=(1,)).seconds])
    return time_figure("walk", tool_s, ref_s, 1.0)


def startup(bench):
    """`quillmark --version` against `curl --version`, each the mean of a
    block of starts."""
    def block(argv):
        def sample():
            return sum(run(argv).seconds for _ in range(STARTS_PER_SAMPLE)) / STARTS_PER_SAMPLE
        return sample

    tool_s, ref_s = interleaved(bench.rounds, [block([bench.programs.tool, "--version"]),
                                               block(["curl", "--version"])])
    return time_figure("start-up", tool_s, ref_s, 1.0)

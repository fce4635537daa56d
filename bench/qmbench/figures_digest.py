"""The digest figures: a large file signed, the SM3 kernel behind Hash, and
the memory a very large file costs."""

import glob
import os
import re

from . import fixtures
from .measure import BenchError, Figure, interleaved, median, mib, run, time_figure

BIG = 512 * fixtures.MIB
HUGE = 4 << 30


def _sign_one(bench, cwd, path):
    out = run([bench.programs.tool, "signOne", "-p", path], cwd=cwd, capture=True, peak=True)
    if f"{path} 签名成功" not in out.output:
        raise BenchError(f"signOne of {path} did not succeed: {out.output[-300:]}")
    return out


def digest(bench):
    """signOne of a 512 MiB file against nginx, against `openssl dgst -sm3`."""
    big = fixtures.random_file(bench.path("big.bin"), BIG, seed=1)
    cwd = bench.scenario("digest", bench.fast)
    run(["cat", big])  # into the page cache: both sides read from memory
    peaks = []

    def tool():
        out = _sign_one(bench, cwd, big)
        peaks.append(out.peak_kib)
        return out.seconds

    tool_s, ref_s = interleaved(bench.rounds, [tool, lambda: run(["openssl", "dgst", "-sm3", big]).seconds])
    bench.results["digest_peak_kib"] = median(peaks)
    return time_figure("digest", tool_s, ref_s, 0.74)


def kernel(bench):
    """Hash over the cached file against libgcrypt's SM3 over the same bytes
    in memory; the ratio is of throughputs."""
    big = fixtures.random_file(bench.path("big.bin"), BIG, seed=1)
    out = run([bench.programs.digest, "kernel", big, str(bench.rounds)], capture=True)
    samples = {"raw": [], "hash": []}
    for line in out.output.split("\n"):
        if line:
            kind, seconds = line.split()
            samples[kind].append(float(seconds))
    raw, hashed = median(samples["raw"]), median(samples["hash"])
    ratio = raw / hashed  # throughput of Hash over throughput of the kernel
    rate = lambda s: f"{BIG / s / 1e6:.0f}MB/s"  # noqa: E731
    return Figure("digest kernel", rate(hashed), rate(raw), ratio, ">= 0.95x", ratio >= 0.95)


def memory(bench):
    """Peak resident memory of signOne of a 4 GiB (sparse) file, against the
    same for the 512 MiB file of the digest figure: flat means equal."""
    huge = fixtures.sparse_file(bench.path("huge.bin"), HUGE)
    cwd = bench.scenario("digest", bench.fast)
    try:
        peaks = [_sign_one(bench, cwd, huge).peak_kib for _ in range(min(bench.rounds, 3))]
    finally:
        os.remove(huge)
    small = bench.results.get("digest_peak_kib")
    if small is None:
        big = fixtures.random_file(bench.path("big.bin"), BIG, seed=1)
        small = median([_sign_one(bench, cwd, big).peak_kib for _ in range(3)])
    peak = median(peaks)
    ratio = peak / small
    met = mib(peak) <= 16 and peak - small <= 512  # within half a MiB of the smaller file's
    return Figure("memory", f"{mib(peak):.1f}MiB", f"{mib(small):.1f}MiB", ratio, "<= 16MiB", met,
                  ["4 GiB against 512 MiB: flat when the ratio is 1.00x"])


WINE = "/usr/lib/wine/wine64"


def _elapsed(output):
    """The run's own elapsed time from its "耗时" line, in seconds."""
    match = re.search(r"耗时([0-9.]+)(ms|µs|us|ns|h|m|s)", output)
    if match is None:
        raise BenchError(f"no elapsed-time line in: {output[-300:]}")
    scale = {"h": 3600, "m": 60, "s": 1, "ms": 1e-3, "µs": 1e-6, "us": 1e-6, "ns": 1e-9}[match.group(2)]
    return float(match.group(1)) * scale


def windows_digest(bench):
    """signOne of the 512 MiB file by the Windows build under Wine against
    the Linux build's, both against nginx; the ratio is of throughputs
    (Linux time over Windows time), so 1.00x is as fast. Each side's time is
    the run's own elapsed-time line: the starting and ending of a Wine
    process (shown in the notes) is Wine's cost, not the Windows build's.
    The exe comes from scripts/build-windows."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    run([os.path.join(root, "scripts", "build-windows"), os.path.join(root, "build-windows")])
    # The exe as released, with its DLLs beside it.
    exe = sorted(glob.glob(os.path.join(root, "build-windows", "quillmark-*-windows-x64", "quillmark.exe")))[-1]
    os.environ.setdefault("WINEPREFIX", "/var/cache/quillmark/wineprefix")
    os.environ["WINEDEBUG"] = "-all"
    run([WINE, exe, "-v"])  # makes the prefix and starts Wine's server before the rounds
    big = fixtures.random_file(bench.path("big.bin"), BIG, seed=1)
    cwd = bench.scenario("windows-digest", bench.fast)
    run(["cat", big])
    walls = []

    def windows():
        out = run([WINE, exe, "signOne", "-p", big], cwd=cwd, capture=True)
        if f"{big} 签名成功" not in out.output:
            raise BenchError(f"quillmark.exe signOne of {big} did not succeed: {out.output[-300:]}")
        walls.append(out.seconds)
        return _elapsed(out.output)

    def linux():
        return _elapsed(_sign_one(bench, cwd, big).output)

    win_s, linux_s = interleaved(bench.rounds, [windows, linux])
    w, lx = median(win_s), median(linux_s)
    ratio = lx / w
    return Figure("windows digest", f"{BIG / w / 1e6:.0f}MB/s", f"{BIG / lx / 1e6:.0f}MB/s", ratio, ">= 0.90x",
                  ratio >= 0.9, [f"whole Wine process {median(walls):.3f}s"])

"""Running programs, timing them and reporting figures.

Every figure compares the tool with a reference measured in the same run:
the two are sampled in turns (tool, reference, tool, ...) so that a burst of
load from elsewhere on a shared machine lands on both, and the medians are
compared, never single runs.
"""

import os
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field


class BenchError(Exception):
    """A scenario did not run as it must for its figure to mean anything."""


@dataclass
class Outcome:
    seconds: float
    peak_kib: int  # the program's peak resident set; 0 unless asked for
    status: int
    output: str = ""


def run(argv, cwd=None, ok_status=(0,), capture=False, peak=False):
    """Runs `argv` to its end; its wall time, and its peak memory if `peak`.

    Raises BenchError when the exit status is not in `ok_status`. Standard
    output goes to /dev/null unless `capture` is set, so that a terminal or
    pipe does not slow the tool down. The peak comes from /usr/bin/time: a
    child forked straight from this (large) interpreter would inherit its
    resident set into the high-water mark.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as peak_file:
        if peak:
            argv = ["/usr/bin/time", "-q", "-f", "%M", "-o", peak_file.name, *argv]
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdout=out if capture else subprocess.DEVNULL, stderr=err)
        _, wait_status, _ = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(wait_status)
        peak_kib = int(peak_file.read().split()[-1]) if peak and proc.returncode in ok_status else 0
        out.seek(0)
        err.seek(0)
        text = out.read().decode(errors="replace")
        errors = err.read().decode(errors="replace")
    if proc.returncode not in ok_status:
        raise BenchError(f"{' '.join(map(str, argv))} ended with status {proc.returncode}: {errors.strip()[-500:]}")
    return Outcome(seconds, peak_kib, proc.returncode, text)


def interleaved(rounds, samplers, before=None):
    """Samples every callable of `samplers` in turns, `rounds` times each.

    Each callable returns seconds; `before` (if given) runs untimed ahead of
    every sample, e.g. to restore a file the tool rewrites. The order rotates
    from round to round, so no side always runs on a cache another has just
    warmed. Returns one list of seconds per sampler.
    """
    samples = [[] for _ in samplers]
    for i in range(rounds):
        for k in range(len(samplers)):
            j = (i + k) % len(samplers)
            if before:
                before()
            samples[j].append(samplers[j]())
    return samples


def median(values):
    return statistics.median(values)


@dataclass
class Figure:
    """One line of the report."""
    name: str
    tool: str        # the tool's median, as shown
    reference: str   # the reference's median, as shown
    ratio: float
    target: str      # e.g. "<= 0.74x"
    met: bool
    notes: list = field(default_factory=list)

    def line(self):
        verdict = "met" if self.met else "MISSED"
        extra = ("  " + "; ".join(self.notes)) if self.notes else ""
        return (f"{self.name:<14} tool {self.tool:>11}  reference {self.reference:>11}  "
                f"ratio {self.ratio:6.2f}x  target {self.target:<9} {verdict}{extra}")


def seconds_text(s):
    return f"{s * 1000:.1f}ms" if s < 1 else f"{s:.3f}s"


def time_figure(name, tool_s, ref_s, limit, notes=None):
    """A figure whose ratio is tool time over reference time, at most `limit`."""
    t, r = median(tool_s), median(ref_s)
    ratio = t / r
    return Figure(name, seconds_text(t), seconds_text(r), ratio, f"<= {limit:.2f}x", ratio <= limit, notes or [])


def mib(kib):
    return kib / 1024.0

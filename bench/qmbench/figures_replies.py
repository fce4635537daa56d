"""The memory a batch costs when the service answers every file with a large
error page: each failure keeps only the head of its page as its reason, so the
batch stays near one whose files are all signed, however many fail."""

from . import fixtures
from .measure import BenchError, Figure, median, mib, run

PAGE_FILES = 20
PAGE_SIZE = 4 * fixtures.MIB
SIGNED_REPLY = '{"resultCode":20000,"data":"c2ln"}'


def _peak(bench, service, cwd, folder, body, expect):
    """Peak resident memory of signDir over `folder`, every request answered
    with `body`; `expect` must be in the report."""
    service.answer(body, PAGE_FILES)
    out = run([bench.programs.tool, "signDir", "-p", folder], cwd=cwd, capture=True, peak=True)
    if expect not in out.output:
        raise BenchError(f"signDir did not end with {expect}: {out.output[-300:]}")
    return out


def error_pages(bench):
    """signDir over 20 files, each answered with a 4 MiB page that is no JSON,
    against the same batch answered with signatures."""
    folder = bench.path("pages")
    fixtures.tree(folder, PAGE_FILES, per_dir=PAGE_FILES, size=1024, seed=17)
    service = bench.slow
    cwd = bench.scenario("pages", service)
    page = "<html>" + "x" * PAGE_SIZE + "</html>"
    failing, signed = [], []
    report = 0
    for _ in range(min(bench.rounds, 3)):
        out = _peak(bench, service, cwd, folder, page, f"成功0个,失败{PAGE_FILES}个")
        failing.append(out.peak_kib)
        report = len(out.output)
        signed.append(_peak(bench, service, cwd, folder, SIGNED_REPLY, f"成功{PAGE_FILES}个,失败0个").peak_kib)
    tool, reference = median(failing), median(signed)
    ratio = tool / reference
    return Figure("error pages", f"{mib(tool):.1f}MiB", f"{mib(reference):.1f}MiB", ratio, "<= 2.50x", ratio <= 2.5,
                  [f"report {report} bytes for {PAGE_FILES} failed files"])

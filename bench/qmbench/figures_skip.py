"""skipUnchanged: a re-run of signDir over a large tree of small files in
which 1 % changed, with `stat` against the walk alone and with `digest`
against digesting the same files alone; and the round trips made, which
must be the changed files exactly."""

import os
import random

from . import fixtures
from .measure import BenchError, Figure, median, run, seconds_text

# QM_BENCH_SKIP_FILES measures at another size where 200,000 files take too
# long to set up (the first signing of the tree is one round trip a file).
FILES = int(os.environ.get("QM_BENCH_SKIP_FILES", "200000"))
CHANGED_SHARE = 100  # one file in a hundred changes before every sample
FILE_SIZE = 512


def _signing_scenario(bench, name, mode):
    cwd = bench.scenario(name, bench.fast)
    with open(os.path.join(cwd, "configs", "config.yaml"), "a") as f:
        f.write(f"skipUnchanged: {mode}\nconcurrency: 4\n")
    return cwd


def skip(bench):
    folder = bench.path("skip-tree")
    paths = fixtures.tree(folder, FILES, per_dir=1000, size=FILE_SIZE, seed=20)
    listing = fixtures.list_file(bench.path("skip-tree.txt"), paths)
    scenarios = {mode: _signing_scenario(bench, "skip-" + mode, mode) for mode in ("stat", "digest")}
    changed = max(1, FILES // CHANGED_SHARE)
    rng = random.Random(21)
    turn = [0]

    def sign(mode, expect_signed):
        mark = bench.fast.log_mark()
        out = run([bench.programs.tool, "signDir", "-p", folder], cwd=scenarios[mode], capture=True)
        requests, _ = bench.fast.connections(mark)
        if f"成功{expect_signed}个,失败0个" not in out.output or requests != expect_signed:
            raise BenchError(f"signDir with {mode} made {requests} round trips, not {expect_signed}: "
                             f"{out.output[-300:]}")
        return out.seconds

    # Untimed: the first run signs every file and writes the index.
    for mode in scenarios:
        data = os.path.join(scenarios[mode], "data.txt")
        for leftover in (data, data + ".state"):
            if os.path.exists(leftover):
                os.remove(leftover)
        sign(mode, FILES)

    def change():
        """A fresh 1 % of the files, each given new content of another size,
        before every round; both modes then see the same changes."""
        turn[0] += 1
        for p in rng.sample(paths, changed):
            with open(p, "wb") as f:
                f.write(rng.randbytes(FILE_SIZE + turn[0]))

    stat_s, walk_s, digest_s, digests_s = [], [], [], []
    pipeline = f"find '{folder}' -type f | grep -E '\\.bin$'"
    for i in range(bench.rounds):
        change()
        # Both tools and both references, in an order rotating by round.
        samplers = [lambda: stat_s.append(sign("stat", changed)),
                    lambda: digest_s.append(sign("digest", changed)),
                    lambda: walk_s.append(run(["sh", "-c", pipeline]).seconds),
                    lambda: digests_s.append(run([bench.programs.digest, "files", listing]).seconds)]
        for k in range(len(samplers)):
            samplers[(i + k) % len(samplers)]()

    size_note = f"{FILES} files, {changed} changed a run; round trips = changed files in every run"
    figures = []
    for name, tool_s, ref_s, limit in (("skip stat", stat_s, walk_s, 1.5), ("skip digest", digest_s, digests_s, 1.2)):
        t, r = median(tool_s), median(ref_s)
        figures.append(Figure(name, seconds_text(t), seconds_text(r), t / r, f"<= {limit:.2f}x", t / r <= limit,
                              [size_note]))
    return figures

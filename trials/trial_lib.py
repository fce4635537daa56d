"""Shared pieces of the reliability trials: the programs under trial, the
development signing service, run folders, and the check of the signature
data file."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME = re.compile(r"\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d")


def add_program_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build folder; the two programs are built there when missing (default: build)")
    parser.add_argument("--quill", help="the quillmark program (default: <build>/src/quillmark)")
    parser.add_argument("--devservice", help="the development signing service (default: <build>/devservice/...)")
    parser.add_argument("--seed", type=int, help="random seed, to repeat a trial run exactly")
    parser.add_argument("--keep", action="store_true", help="keep the trial folder afterwards")


def programs(args) -> tuple:
    """The paths of quillmark and the development service, building them
    in the build folder when they are not given."""
    if args.quill and args.devservice:
        return os.path.abspath(args.quill), os.path.abspath(args.devservice)
    if not os.path.exists(os.path.join(args.build, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", args.build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "quillmark", "quillmark-devservice"],
                   check=True, stdout=subprocess.DEVNULL)
    return (os.path.abspath(args.quill or os.path.join(args.build, "src", "quillmark")),
            os.path.abspath(args.devservice or os.path.join(args.build, "devservice", "quillmark-devservice")))


class DevService:
    """The development signing service on a free loopback port, with the
    test control that scripts delays."""

    def __init__(self, program: str):
        self.process = subprocess.Popen([program, "--port", "0", "--test-control"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"://([^:]+):(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("the development service did not start: " + line)
        self.address = "127.0.0.1:" + match.group(2)

    def _control(self, path: str, body: dict) -> None:
        request = urllib.request.Request("http://" + self.address + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        # The control endpoints are local; no proxy may come between.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=10) as reply:
            reply.read()

    def reset(self) -> None:
        """Forgets recorded requests and scripted replies."""
        self._control("/_control/reset", {})

    def delay(self, ms: int) -> None:
        """Makes every following request wait `ms` milliseconds."""
        self.reset()
        if ms > 0:
            self._control("/_control/next", {"delay_ms": ms, "count": 1000000})

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(timeout=10)


class Workspace:
    """A trial folder with the configuration of the runs and the data file."""

    def __init__(self, prefix: str, keep: bool):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.keep = keep
        self.data = os.path.join(self.path, "data", "signatures.txt")
        os.makedirs(os.path.dirname(self.data))

    def configure(self, service_address: str) -> None:
        os.makedirs(os.path.join(self.path, "configs"), exist_ok=True)
        with open(os.path.join(self.path, "configs", "config.yaml"), "w") as out:
            out.write(f'signWay: 1\nipaAddress: "{service_address}"\ntimeoutSec: 60\n'
                      f'dataFilePath: "{self.data}"\n')

    def configure_link(self, service_address: str) -> str:
        """A second configuration, configs/link.yaml, that names the data file
        through a symbolic link beside it; its path, for -c."""
        link = os.path.join(self.path, "signatures-link.txt")
        os.symlink(os.path.relpath(self.data, self.path), link)
        config = os.path.join(self.path, "configs", "link.yaml")
        with open(config, "w") as out:
            out.write(f'signWay: 1\nipaAddress: "{service_address}"\ntimeoutSec: 60\n'
                      f'dataFilePath: "{link}"\n')
        return config

    def make_files(self, folder: str, count: int) -> list:
        """`count` small files in a new folder; their paths in walk order."""
        root = os.path.join(self.path, folder)
        os.makedirs(root)
        paths = []
        for i in range(count):
            path = os.path.join(root, f"f{i:05d}.txt")
            with open(path, "w") as out:
                out.write(f"{folder} {i}\n")
            paths.append(path)
        return paths

    def write_list(self, name: str, paths: list) -> str:
        list_file = os.path.join(self.path, name)
        with open(list_file, "w") as out:
            out.write("".join(p + "\n" for p in paths))
        return list_file

    def start(self, quill: str, args: list, name: str) -> subprocess.Popen:
        """Starts quillmark with `args` in the trial folder; its output goes
        to <name>.out and <name>.err there."""
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        out = open(os.path.join(self.path, name + ".out"), "w")
        err = open(os.path.join(self.path, name + ".err"), "w")
        process = subprocess.Popen([quill] + args, cwd=self.path, stdout=out, stderr=err, env=env)
        out.close()
        err.close()
        return process

    def read(self, name: str) -> str:
        with open(os.path.join(self.path, name), errors="replace") as f:
            return f.read()

    def close(self, failed: bool) -> None:
        if self.keep or failed:
            print(f"trial folder kept: {self.path}")
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def read_records(data_file: str) -> tuple:
    """The records of the data file as {path: number of lines}, and the
    problems found: lines that are no complete record. Blank lines are
    allowed (the merge may leave one at the end)."""
    counts, problems = {}, []
    if not os.path.exists(data_file):
        return counts, problems
    with open(data_file, "rb") as f:
        content = f.read()
    if content and not content.endswith(b"\n"):
        problems.append("the file does not end with a line feed (cut off?)")
    for number, raw in enumerate(content.split(b"\n")[:-1] if content else [], start=1):
        if not raw:
            continue
        fields = raw.decode("utf-8", errors="replace").split("\t")
        if len(fields) != 4 or not TIME.fullmatch(fields[0]) or not fields[1] or not fields[2] or fields[3]:
            problems.append(f"line {number} is no complete record: {raw[:120]!r}")
            continue
        counts[fields[1]] = counts.get(fields[1], 0) + 1
    return counts, problems


def fail(message: str) -> None:
    print("TRIAL FAILED: " + message, file=sys.stderr)

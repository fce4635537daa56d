"""The files the figures work on, made afresh by every run (or kept with
--keep and reused when already complete)."""

import base64
import hashlib
import os
import random
import shutil

MIB = 1 << 20

# One record as the tool writes it: time, path, Base64 signature, empty field.
RECORD = "2026.01.{day:02d} {h:02d}:{m:02d}:{s:02d}\t/srv/archive/p{p:03d}/d{d:02d}/file-{n:07d}.bin\t{sig}\t\n"


def _done(path):
    return os.path.exists(path + ".done")


def _mark_done(path):
    open(path + ".done", "w").close()


def random_file(path, size, seed):
    """A file of `size` bytes of pseudo-random content."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    rng = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MIB)
            f.write(rng.randbytes(n))
            left -= n
    return path


def sparse_file(path, size):
    """A file of `size` zero bytes that takes no disk space."""
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def tree(root, count, per_dir, size, seed):
    """`count` files of `size` random bytes under `root`, `per_dir` to a
    folder; their paths in the order the tool's walk selects them."""
    paths = []
    dirs = (count + per_dir - 1) // per_dir
    for d in range(dirs):
        for i in range(min(per_dir, count - d * per_dir)):
            paths.append(os.path.join(root, f"d{d:04d}", f"f{i:05d}.bin"))
    if _done(root):
        return paths
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(seed)
    for d in range(dirs):
        os.makedirs(os.path.join(root, f"d{d:04d}"))
    for p in paths:
        with open(p, "wb") as f:
            if size:
                f.write(rng.randbytes(size))
    _mark_done(root)
    return paths


def sign_bodies(paths, out):
    """The request bodies the tool sends for `paths` in signing mode 1, one
    per line, so the bare client loop posts exactly the same bytes."""
    with open(out, "w") as f:
        for p in paths:
            h = hashlib.new("sm3")
            with open(p, "rb") as src:
                while chunk := src.read(MIB):
                    h.update(chunk)
            f.write('{"b64Data":"' + base64.b64encode(h.digest()).decode() + '"}\n')
    return out


def data_file(path, records):
    """A signature data file of `records` distinct records, about 165 bytes
    each like those the tool writes (96-character signatures)."""
    if _done(path):
        return path
    rng = random.Random(7)
    with open(path, "w") as f:
        chunk = []
        for n in range(records):
            sig = base64.b64encode(rng.randbytes(72)).decode()
            chunk.append(RECORD.format(day=1 + n % 28, h=n % 24, m=n % 60, s=(n // 60) % 60,
                                       p=n % 1000, d=(n // 1000) % 100, n=n, sig=sig))
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))
    _mark_done(path)
    return path


def list_file(path, paths):
    with open(path, "w") as f:
        f.write("".join(p + "\n" for p in paths))
    return path


def scenario(folder, address, data_path, syslog_port):
    """A working folder whose configs/config.yaml signs in mode 1 at
    `address` and sends audit messages to a UDP port nobody reads."""
    os.makedirs(os.path.join(folder, "configs"), exist_ok=True)
    with open(os.path.join(folder, "configs", "config.yaml"), "w") as f:
        f.write(f'signWay: 1\nipaAddress: "{address}"\ntimeoutSec: 60\n'
                f'dataFilePath: "{data_path}"\nsyslogAddress: "127.0.0.1:{syslog_port}"\n')
    return folder

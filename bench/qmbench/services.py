"""The signing services the figures run against, both on 127.0.0.1 only.

FastService is nginx answering every POST with a fixed signing reply, so the
figures see the client's cost and not a service's. SlowService is the
development signing service, whose test control delays the next replies.
Both are this run's own child processes and are stopped by their own handle.
"""

import json
import os
import socket
import subprocess
import time
import urllib.request

from .measure import BenchError

SIGN_PATH = "/cipher/v1/cipher/cdbPkcs7DetachSignEx"

NGINX_CONF = """\
daemon off;
master_process on;
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 256; }}
http {{
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  log_format conn '$connection $request_uri $status';
  access_log {dir}/access.log conn;
  keepalive_requests 1000000;
  keepalive_timeout 600s;
  server {{
    listen 127.0.0.1:{port};
    location / {{
      default_type application/json;
      return 200 '{{"resultCode":20000,"message":"ok","data":"U0lH"}}';
    }}
  }}
}}
"""


def free_port(kind=socket.SOCK_STREAM):
    """A port on 127.0.0.1 that nothing was bound to a moment ago."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, what):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise BenchError(f"{what} ended at start with status {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise BenchError(f"{what} did not listen on 127.0.0.1:{port}")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class FastService:
    """nginx with a fixed JSON reply and an access log that names each
    request's connection, so a run's connections can be counted."""

    def __init__(self, nginx, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.port = free_port()
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=folder, port=self.port))
        self.log = os.path.join(folder, "access.log")
        self.proc = subprocess.Popen([nginx, "-p", folder, "-e", os.path.join(folder, "error.log"), "-c", conf],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.proc, "nginx")

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def log_mark(self):
        """A position in the access log; connections() counts from there."""
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def connections(self, mark):
        """(requests, distinct connections) logged since `mark`."""
        with open(self.log, "rb") as f:
            f.seek(mark)
            lines = f.read().decode().splitlines()
        bad = [line for line in lines if not line.endswith(" 200")]
        if bad:
            raise BenchError(f"nginx answered other than 200: {bad[0]}")
        return len(lines), len({line.split(" ", 1)[0] for line in lines})

    def stop(self):
        stop(self.proc)


class SlowService:
    """The development signing service; delay() makes its next replies wait."""

    def __init__(self, program):
        self.proc = subprocess.Popen([program, "--host", "127.0.0.1", "--port", "0", "--test-control"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().strip()
        if not first.startswith("quillmark-devservice listening on http://"):
            stop(self.proc)
            raise BenchError(f"unexpected first line of the development service: {first!r}")
        self.address = first.rsplit("/", 1)[1]
        self.port = int(self.address.rsplit(":", 1)[1])
        wait_for_port(self.port, self.proc, "the development service")

    def _post(self, path, payload):
        request = urllib.request.Request(f"http://{self.address}{path}", data=json.dumps(payload).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=10) as reply:
            reply.read()

    def delay(self, ms, count):
        """The next `count` signing requests are answered after `ms` ms."""
        self._post("/_control/reset", {})
        self._post("/_control/next", {"delay_ms": ms, "count": count})

    def answer(self, body, count):
        """The next `count` signing requests are answered with `body`."""
        self._post("/_control/reset", {})
        self._post("/_control/next", {"body": body, "count": count})

    def stop(self):
        stop(self.proc)
        self.proc.stdout.close()

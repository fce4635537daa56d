"""What every figure needs: the built programs, the services, the work
folder and the number of rounds."""

import os
import socket
from dataclasses import dataclass, field

from . import fixtures
from .services import SIGN_PATH, FastService, SlowService, free_port


@dataclass
class Programs:
    tool: str          # quillmark, Release build
    devservice: str    # quillmark-devservice
    digest: str        # qm_bench_digest
    post_loop: str     # qm_bench_post_loop
    nginx: str


@dataclass
class Bench:
    programs: Programs
    work: str
    rounds: int
    results: dict = field(default_factory=dict)  # figure name -> extra facts later figures reuse
    _fast: FastService = None
    _slow: SlowService = None
    _syslog: socket.socket = None

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    @property
    def syslog_port(self):
        """A UDP port on 127.0.0.1 that nobody reads: held bound by this run
        and never read, so the audit datagrams go out as in production and
        are dropped, and no other process can take the port meanwhile."""
        if self._syslog is None:
            self._syslog = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self._syslog.bind(("127.0.0.1", free_port(socket.SOCK_DGRAM)))
            self._syslog.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        return self._syslog.getsockname()[1]

    @property
    def fast(self):
        if self._fast is None:
            self._fast = FastService(self.programs.nginx, self.path("nginx"))
        return self._fast

    @property
    def slow(self):
        if self._slow is None:
            self._slow = SlowService(self.programs.devservice)
        return self._slow

    def scenario(self, name, service, data_file="data.txt"):
        """A working folder configured for `service`; the tool runs in it."""
        return fixtures.scenario(self.path("run-" + name), service.address, data_file, self.syslog_port)

    def sign_url(self, service):
        return f"http://{service.address}{SIGN_PATH}"

    def close(self):
        for service in (self._fast, self._slow):
            if service is not None:
                service.stop()
        if self._syslog is not None:
            self._syslog.close()

"""Runs the livekit-server binary as a child process."""
from __future__ import annotations

import asyncio
import contextlib
import json
import logging
import os
import pathlib
import signal
import socket
import subprocess

from .server_config import LOOPBACK_HOST

_VERSION_FILE = pathlib.Path(__file__).with_name("livekit-server.version")
_READY_TIMEOUT_S = 30.0
_STOP_TIMEOUT_S = 10.0

log = logging.getLogger(__name__)


class LiveKitServerError(RuntimeError):
    pass


def livekit_server_binary() -> pathlib.Path:
    override = os.environ.get("KELVRA_LIVEKIT_SERVER")
    if override:
        return pathlib.Path(override)
    version = _VERSION_FILE.read_text(encoding="ascii").strip()
    cache_root = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache")
    return cache_root / "quillet" / f"livekit-server-{version}" / "livekit-server"


def free_loopback_port(kind: int) -> int:
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind((LOOPBACK_HOST, 0))
        return probe.getsockname()[1]


def _is_free(port: int, kind: int) -> bool:
    with socket.socket(socket.AF_INET, kind) as probe:
        if kind == socket.SOCK_STREAM:
            # As the server binds its listener: a port whose last connections
            # are still closing (TIME_WAIT) is free for it.
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((LOOPBACK_HOST, port))
        except OSError:
            return False
        return True


def reusable_port(remembered: int | None, kind: int) -> int:
    """The port a previous run used when it is free again, else any free one."""
    if remembered and _is_free(remembered, kind):
        return remembered
    if remembered:
        log.warning("port %d of the last run is taken; the LiveKit server moves to another", remembered)
    return free_loopback_port(kind)


def remembered_ports(path: pathlib.Path) -> dict[str, int]:
    """The ports of the last run kept in `path`; none when it holds none (or nothing readable)."""
    try:
        ports = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    if not isinstance(ports, dict):
        return {}
    return {name: port for name, port in ports.items()
            if isinstance(port, int) and not isinstance(port, bool) and 0 < port <= 65535}


def remember_ports(path: pathlib.Path, **ports: int) -> None:
    temporary = path.with_name(path.name + ".new")
    temporary.write_text(json.dumps(ports), encoding="utf-8")
    os.replace(temporary, path)


class LiveKitServerProcess:
    def __init__(self, *, binary: pathlib.Path, config_file: pathlib.Path, work_dir: pathlib.Path,
                 log_file: pathlib.Path, http_port: int) -> None:
        self._binary = binary
        self._config_file = config_file
        self._work_dir = work_dir
        self._log_file = log_file
        self._http_port = http_port
        self._process: subprocess.Popen | None = None

    async def start(self) -> None:
        if not os.access(self._binary, os.X_OK):
            raise LiveKitServerError(
                f"livekit-server not found at {self._binary}; run scripts/build-livekit-server")
        with open(self._log_file, "ab") as log:
            # Its own session (and so process group): stop() can end the server
            # and anything it spawned without touching the sandbox.
            self._process = subprocess.Popen(
                [str(self._binary), "--config", str(self._config_file)],
                cwd=self._work_dir, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        try:
            await self._wait_until_answering()
        except BaseException:
            await self.stop()
            raise

    async def _wait_until_answering(self) -> None:
        loop = asyncio.get_running_loop()
        deadline = loop.time() + _READY_TIMEOUT_S
        while loop.time() < deadline:
            if self._process.poll() is not None:
                raise LiveKitServerError(
                    f"livekit-server exited with status {self._process.returncode}; see {self._log_file}")
            if await self._answers_http():
                return
            await asyncio.sleep(0.1)
        raise LiveKitServerError(f"livekit-server did not answer within {_READY_TIMEOUT_S:.0f} s; see {self._log_file}")

    async def _answers_http(self) -> bool:
        try:
            reader, writer = await asyncio.open_connection(LOOPBACK_HOST, self._http_port)
        except OSError:
            return False
        try:
            writer.write(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            await writer.drain()
            status_line = await asyncio.wait_for(reader.readline(), timeout=2.0)
            return b" 200 " in status_line
        except (OSError, asyncio.TimeoutError):
            return False
        finally:
            writer.close()
            with contextlib.suppress(OSError):
                await writer.wait_closed()

    async def stop(self) -> None:
        process, self._process = self._process, None
        if process is None or process.poll() is not None:
            return
        # livekit-server ignores a termination request that arrives in the first
        # ~100 ms after its listener opens, so ask once more before killing it.
        for signum, grace_s in ((signal.SIGTERM, 1.0), (signal.SIGTERM, _STOP_TIMEOUT_S)):
            self._signal_group(process, signum)
            try:
                await asyncio.wait_for(asyncio.to_thread(process.wait), timeout=grace_s)
                return
            except asyncio.TimeoutError:
                pass
        self._signal_group(process, signal.SIGKILL)
        await asyncio.to_thread(process.wait)

    @staticmethod
    def _signal_group(process: subprocess.Popen, signum: int) -> None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signum)

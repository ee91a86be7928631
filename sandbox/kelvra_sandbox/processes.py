"""Starting and stopping the background sandbox server, and finding what it left behind."""
from __future__ import annotations

import contextlib
import fcntl
import json
import os
import pathlib
import shlex
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request
from typing import Iterator

from .data_dir import DataDir, read_secret_file

START_TIMEOUT_S = 60.0
STOP_TIMEOUT_S = 20.0
_POLL_S = 0.05
_PACKAGE_PARENT = pathlib.Path(__file__).resolve().parent.parent
# The readiness probe goes straight to loopback, whatever proxy the environment names.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class StartError(RuntimeError):
    pass


@contextlib.contextmanager
def exclusive(data_dir: DataDir) -> Iterator[None]:
    data_dir.create()
    # Not inherited by the server: Python opens files non-inheritable.
    with open(data_dir.lock_file, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def _is_alive(pid: int) -> bool:
    """True for a running process; a zombie no longer counts."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return False
    return stat.rpartition(")")[2].split()[0] != "Z"


def _is_sandbox_server(pid: int, data_dir: DataDir) -> bool:
    try:
        arguments = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except OSError:
        return False
    return (b"kelvra_sandbox" in arguments and b"serve" in arguments
            and str(data_dir.root).encode() in arguments and _is_alive(pid))


def _descendants(pid: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            parent = int((entry / "stat").read_text().rpartition(")")[2].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry.name))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def running_server_pid(data_dir: DataDir) -> int | None:
    try:
        pid = int(data_dir.pid_file.read_text())
    except (FileNotFoundError, ValueError):
        return None
    return pid if _is_sandbox_server(pid, data_dir) else None


def _wait_until_gone(pids: list[int], timeout_s: float) -> bool:
    deadline = time.monotonic() + timeout_s
    while any(_is_alive(pid) for pid in pids):
        if time.monotonic() > deadline:
            return False
        time.sleep(_POLL_S)
    return True


def _kill(pid: int, *, group: bool = False) -> None:
    try:
        (os.killpg if group else os.kill)(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def stop_server(data_dir: DataDir) -> bool:
    """Stops the server and everything it started; returns whether one was running."""
    pid = running_server_pid(data_dir)
    if pid is not None:
        offspring = _descendants(pid)
        os.kill(pid, signal.SIGTERM)
        if not _wait_until_gone([pid], STOP_TIMEOUT_S):
            _kill(pid)
        # The server runs in a process group of its own; whatever is left of it,
        # or of the children it started in their own groups, goes now.
        _kill(pid, group=True)
        for child in offspring:
            if _is_alive(child):
                _kill(child)
        _wait_until_gone([pid, *offspring], STOP_TIMEOUT_S)
    data_dir.pid_file.unlink(missing_ok=True)
    data_dir.state_file.unlink(missing_ok=True)
    return pid is not None


def running_server_state(data_dir: DataDir) -> dict | None:
    """The pid and URLs of the running server, once it answers."""
    pid = running_server_pid(data_dir)
    return None if pid is None else _read_state(data_dir, pid)


def _read_state(data_dir: DataDir, pid: int) -> dict | None:
    try:
        state = json.loads(data_dir.state_file.read_text())
    except (FileNotFoundError, ValueError):
        return None
    return state if state.get("pid") == pid else None


def _answers(base_url: str, api_key: str) -> bool:
    request = urllib.request.Request(base_url + "list-agents", headers={"Authorization": f"Bearer {api_key}"})
    try:
        with _DIRECT.open(request, timeout=2) as response:
            return response.status == 200
    except (urllib.error.URLError, OSError):
        return False


def environment_lines(state: dict, api_key: str) -> str:
    """Lines that a shell's `eval` turns into exported variables, so that the
    programs it starts afterwards see them too."""
    return "".join(f"export {name}={shlex.quote(value)}\n" for name, value in (
        ("KELVRA_BASE_URL", state["base_url"]),
        ("KELVRA_MEDIA_URL", state["media_url"]),
        ("KELVRA_API_KEY", api_key)))


def exported_values(output: str) -> dict[str, str]:
    """The NAME=value pairs of `environment_lines` as a shell reads them."""
    values = {}
    for line in output.splitlines():
        command, assignment = shlex.split(line)
        if command != "export":
            raise ValueError(f"not an export line: {line!r}")
        name, value = assignment.split("=", 1)
        values[name] = value
    return values


def _wait_until_answering(data_dir: DataDir, process: subprocess.Popen) -> dict:
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise StartError(f"the sandbox server exited with status {process.returncode}")
        state = _read_state(data_dir, process.pid)
        if state is not None and _answers(state["base_url"], read_secret_file(data_dir.api_key_file)):
            return state
        time.sleep(_POLL_S)
    raise StartError(f"the sandbox server did not answer within {START_TIMEOUT_S:.0f} s")


def _launch(data_dir: DataDir, port: int) -> subprocess.Popen:
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        filter(None, [str(_PACKAGE_PARENT), environment.get("PYTHONPATH")]))
    descriptor = os.open(data_dir.log_file, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    with os.fdopen(descriptor, "ab") as log:
        return subprocess.Popen(
            [sys.executable, "-m", "kelvra_sandbox", "serve", "--port", str(port), "--data", str(data_dir.root)],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, cwd=data_dir.root,
            env=environment, start_new_session=True)


def start_server(data_dir: DataDir, port: int) -> str:
    """Starts the server in the background unless it runs; returns the lines for the shell."""
    data_dir.create()
    pid = running_server_pid(data_dir)
    if pid is None:
        process = _launch(data_dir, port)
        data_dir.pid_file.write_text(f"{process.pid}\n")
        try:
            state = _wait_until_answering(data_dir, process)
        except BaseException:
            stop_server(data_dir)
            process.wait()
            raise
    else:
        state = _read_state(data_dir, pid)
        if state is None:
            raise StartError(f"a sandbox server (pid {pid}) is starting or stopping; try again")
    return environment_lines(state, read_secret_file(data_dir.api_key_file))

"""Shared fixtures of the sandbox tests.

Fixtures for tests that need a whole running sandbox (REST service, LiveKit
server and agent), started with `scripts/sandbox start` on free loopback ports
in a temporary data folder and stopped afterwards:

- `sandbox` (session scope): one shared `RunningSandbox` with the fields
  base_url, media_url, api_key, control_token and data_dir. Tests that use it
  must leave it as they found it (create their own records, clear their faults).
- `sandbox_launcher` (function scope): a `SandboxLauncher` whose
  `start(data_dir=None, port=0)` starts a fresh `RunningSandbox` (or restarts
  one on an existing data folder) and whose `stop(running)` stops it; whatever
  it started is stopped at the end of the test.
- `api`: an `ApiClient` (tests/sandbox_client.py) bound to `sandbox`.
- `media`: a started `MediaService` (LiveKit server and agents) of its own,
  in the test's temporary folder, stopped afterwards.
"""
from __future__ import annotations

import pathlib
import subprocess
from dataclasses import dataclass

import pytest
import pytest_asyncio

from kelvra_sandbox.media import MediaService
from kelvra_sandbox.processes import exported_values
from sandbox_client import ApiClient

REPO = pathlib.Path(__file__).resolve().parents[2]
SANDBOX_SCRIPT = REPO / "scripts" / "sandbox"


@dataclass(frozen=True)
class RunningSandbox:
    base_url: str
    media_url: str
    api_key: str
    control_token: str
    data_dir: pathlib.Path

    def client(self) -> ApiClient:
        return ApiClient(self.base_url, self.api_key, self.control_token)


def run_script(*arguments: str, check: bool = True) -> subprocess.CompletedProcess:
    return subprocess.run([str(SANDBOX_SCRIPT), *arguments], capture_output=True, text=True, check=check,
                          timeout=120)


def start(data_dir: pathlib.Path, port: int = 0) -> RunningSandbox:
    result = run_script("start", "--data", str(data_dir), "--port", str(port))
    values = exported_values(result.stdout)
    return RunningSandbox(
        base_url=values["KELVRA_BASE_URL"],
        media_url=values["KELVRA_MEDIA_URL"],
        api_key=values["KELVRA_API_KEY"],
        control_token=(data_dir / "control-token").read_text().strip(),
        data_dir=data_dir,
    )


def stop(data_dir: pathlib.Path) -> None:
    run_script("stop", "--data", str(data_dir))


@pytest.fixture(scope="session")
def sandbox(tmp_path_factory) -> RunningSandbox:
    data_dir = tmp_path_factory.mktemp("shared-sandbox")
    running = start(data_dir)
    yield running
    stop(data_dir)


@pytest.fixture
def api(sandbox) -> ApiClient:
    return sandbox.client()


class SandboxLauncher:
    def __init__(self, folder: pathlib.Path) -> None:
        self._folder = folder
        self._started: set[pathlib.Path] = set()

    def start(self, data_dir: pathlib.Path | None = None, port: int = 0) -> RunningSandbox:
        data_dir = data_dir or self._folder / f"sandbox-{len(self._started)}"
        data_dir.mkdir(exist_ok=True)
        self._started.add(data_dir)
        return start(data_dir, port)

    def stop(self, running: RunningSandbox) -> None:
        stop(running.data_dir)

    def stop_all(self) -> None:
        for data_dir in self._started:
            stop(data_dir)


@pytest.fixture
def sandbox_launcher(tmp_path):
    launcher = SandboxLauncher(tmp_path)
    yield launcher
    launcher.stop_all()


@pytest_asyncio.fixture
async def media(tmp_path):
    service = MediaService(tmp_path / "media")
    await service.start()
    yield service
    await service.stop()

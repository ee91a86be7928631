"""Where the sandbox keeps its state, and the owner-only files holding its secrets."""
from __future__ import annotations

import os
import pathlib
import secrets
from dataclasses import dataclass

APP_FOLDER_NAME = "quillet-sandbox"


def default_data_dir() -> pathlib.Path:
    data_home = os.environ.get("XDG_DATA_HOME") or pathlib.Path.home() / ".local" / "share"
    return pathlib.Path(data_home) / APP_FOLDER_NAME


@dataclass(frozen=True)
class DataDir:
    root: pathlib.Path

    @property
    def database(self) -> pathlib.Path:
        return self.root / "sandbox.sqlite3"

    @property
    def api_key_file(self) -> pathlib.Path:
        return self.root / "api-key"

    @property
    def control_token_file(self) -> pathlib.Path:
        return self.root / "control-token"

    @property
    def pid_file(self) -> pathlib.Path:
        return self.root / "sandbox.pid"

    @property
    def state_file(self) -> pathlib.Path:
        """Written by a running server once it answers: its pid and URLs."""
        return self.root / "sandbox-state.json"

    @property
    def lock_file(self) -> pathlib.Path:
        """Held while a command starts, stops or resets the server, so that two never race."""
        return self.root / "sandbox.lock"

    @property
    def log_file(self) -> pathlib.Path:
        return self.root / "sandbox.log"

    @property
    def media_dir(self) -> pathlib.Path:
        return self.root / "media"

    @property
    def preview_cache_dir(self) -> pathlib.Path:
        return self.root / "voice-previews"

    def database_files(self) -> list[pathlib.Path]:
        return [self.database.with_name(self.database.name + suffix) for suffix in ("", "-wal", "-shm")]

    def create(self) -> None:
        self.root.mkdir(mode=0o700, parents=True, exist_ok=True)


def new_secret() -> str:
    return secrets.token_urlsafe(32)


def write_secret_file(path: pathlib.Path, secret: str) -> None:
    """Replaces the file atomically; the secret never exists on disk with wider permissions than 0600."""
    temporary = path.with_name(f".{path.name}.{secrets.token_hex(4)}")
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w", encoding="ascii") as stream:
        stream.write(secret + "\n")
    os.replace(temporary, path)


def read_secret_file(path: pathlib.Path) -> str:
    if path.stat().st_mode & 0o077:
        raise PermissionError(f"{path} must be readable by its owner only (mode 0600)")
    return path.read_text(encoding="ascii").strip()


def load_or_create_secret(path: pathlib.Path) -> str:
    if not path.exists():
        write_secret_file(path, new_secret())
    return read_secret_file(path)

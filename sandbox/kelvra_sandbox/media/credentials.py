"""The API key and secret that the LiveKit server and the token minting share.

They are generated on first start and kept in the data folder in the server's
own key-file format (a YAML map "key: secret"), readable by the owner only.
"""
from __future__ import annotations

import os
import pathlib
import secrets
import string
from dataclasses import dataclass, field

_ALPHABET = string.ascii_letters + string.digits
_SECRET_LENGTH = 48


@dataclass(frozen=True)
class ApiCredentials:
    key: str
    secret: str = field(repr=False)


def _random_text(length: int) -> str:
    return "".join(secrets.choice(_ALPHABET) for _ in range(length))


def load_or_create_credentials(key_file: pathlib.Path) -> ApiCredentials:
    if key_file.exists():
        return _read_key_file(key_file)
    credentials = ApiCredentials(key="API" + _random_text(12), secret=_random_text(_SECRET_LENGTH))
    # O_EXCL + mode 0600: the secret never exists on disk with wider permissions.
    descriptor = os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w", encoding="ascii") as stream:
        stream.write(f"{credentials.key}: {credentials.secret}\n")
    return credentials


def _read_key_file(key_file: pathlib.Path) -> ApiCredentials:
    if key_file.stat().st_mode & 0o077:
        raise PermissionError(f"{key_file} must be readable by its owner only (mode 0600)")
    lines = [line for line in key_file.read_text(encoding="ascii").splitlines() if line.strip()]
    if len(lines) != 1 or ":" not in lines[0]:
        raise ValueError(f"{key_file} must hold exactly one line 'key: secret'")
    key, secret = (part.strip() for part in lines[0].split(":", 1))
    if not key or len(secret) < 32:
        raise ValueError(f"{key_file} must hold an API key and a secret of at least 32 characters")
    return ApiCredentials(key=key, secret=secret)

"""Spoken voice previews: espeak-ng reads a short introduction in a voice's accent and gender.

Each preview is made on its first request and kept in the data folder.
"""
from __future__ import annotations

import asyncio
import hashlib
import os
import pathlib
import secrets

ESPEAK_LANGUAGES = {
    "American": "en-us",
    "British": "en-gb-x-rp",
    "Scottish": "en-gb-scotland",
    "Caribbean": "en-029",
    "New York": "en-us-nyc",
    "Northern English": "en-gb-x-gbclan",
}
_FEMALE_VARIANTS = ("f2", "f3", "f4", "f5")
_MALE_VARIANTS = ("m2", "m3", "m4", "m5", "m6", "m7")


class PreviewError(RuntimeError):
    pass


def espeak_voice(voice: dict) -> tuple[str, int]:
    """The espeak-ng voice and speed (words per minute) that stand in for a catalogue voice."""
    digest = hashlib.sha256(voice["voiceId"].encode("utf-8")).digest()
    variants = _FEMALE_VARIANTS if voice["gender"].lower() == "female" else _MALE_VARIANTS
    language = ESPEAK_LANGUAGES.get(voice["accent"], "en-us")
    return f"{language}+{variants[digest[0] % len(variants)]}", 150 + digest[1] % 40


def preview_text(voice: dict) -> str:
    return (f"Hi, I'm {voice['voiceName']}. "
            f"I'd love to be the voice of your agent. Let's talk about {voice['scenario'].lower()}.")


class PreviewCache:
    def __init__(self, directory: pathlib.Path) -> None:
        self._directory = directory
        self._locks: dict[str, asyncio.Lock] = {}

    async def preview_wav(self, voice: dict) -> pathlib.Path:
        # File names come from a hash, never from the id itself.
        name = hashlib.sha256(voice["voiceId"].encode("utf-8")).hexdigest() + ".wav"
        path = self._directory / name
        async with self._locks.setdefault(name, asyncio.Lock()):
            if not path.exists():
                await self._synthesize(voice, path)
        return path

    async def _synthesize(self, voice: dict, path: pathlib.Path) -> None:
        self._directory.mkdir(mode=0o700, parents=True, exist_ok=True)
        temporary = path.with_name(f".{path.name}.{secrets.token_hex(4)}")
        espeak, speed = espeak_voice(voice)
        # The text goes in on standard input so that no part of it is read as an option.
        process = await asyncio.create_subprocess_exec(
            "espeak-ng", "-v", espeak, "-s", str(speed), "--stdin", "-w", str(temporary),
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.PIPE)
        _, errors = await process.communicate(preview_text(voice).encode("utf-8"))
        if process.returncode != 0:
            temporary.unlink(missing_ok=True)
            raise PreviewError(f"espeak-ng failed: {errors.decode(errors='replace').strip()}")
        os.replace(temporary, path)
